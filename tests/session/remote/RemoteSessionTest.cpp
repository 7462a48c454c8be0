// SPDX-License-Identifier: GPL-3.0-or-later
// Remote assistance between running copies (TQemCore) in this process on
// loopback addresses: the sharing side asks, the viewing side answers, frames
// travel on the picture stream, input events come back and are replayed only
// from the controlling peer. Bare engines stand in for copies that say exactly
// what a test wants. The test thread is the copies' UI thread.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/PicBitmap.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpPicObject.h"
#include "base/remote/TRemoteAssist.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <memory>
#include <mutex>
#include <vector>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QString kIpC = QStringLiteral("127.255.255.4");
const QString kIpStranger = QStringLiteral("127.255.255.9");
const QByteArray kKeyA = "0C00000000A1";
const QByteArray kKeyB = "0C00000000B2";
const QByteArray kKeyC = "0C00000000C3";
const QByteArray kKeyS = "0C0000000051";
QByteArray SmallFrame(quint32 colour)
{
    std::vector<quint32> pixels(size_t(64 * 48), colour);
    return EncodeBitmap8(reinterpret_cast<const uchar*>(pixels.data()), 64, 48, 64 * 4);
}

// A running copy with the remote assistance signals recorded.
struct Copy {
    TempHome home;
    QStringList notices;                        // notice texts, in order
    QList<QByteArray> questions;                // "assistance <key>" / "control <key>"
    QList<QPair<QByteArray, bool>> commands;    // word, taken
    QList<TRemoteAssist::TViewEnd> viewEnds;
    std::mutex replayedMutex;
    std::vector<TRemoteInputEvent> replayed;    // filled on the engine's thread
    std::unique_ptr<TQemCore> core;             // last: it goes first, while the records still exist

    Copy(const QString& ip, const QByteArray& key, const char* name)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        core = std::make_unique<TQemCore>(o);
    }
    bool Start()
    {
        QString error;
        if (!core->Start(&error)) return false;
        TRemoteAssist* r = Remote();
        QObject::connect(r, &TRemoteAssist::notice,
                         [this](const QByteArray&, const QByteArray& t) { notices.append(GbkToUnicode(t)); });
        QObject::connect(r, &TRemoteAssist::assistanceRequested, [this](const QByteArray& k) { questions.append("assistance " + k); });
        QObject::connect(r, &TRemoteAssist::controlRequested, [this](const QByteArray& k) { questions.append("control " + k); });
        QObject::connect(r, &TRemoteAssist::commandReceived,
                         [this](const QByteArray&, const QByteArray& w, bool taken) { commands.append({w, taken}); });
        QObject::connect(r, &TRemoteAssist::viewingEnded,
                         [this](const QByteArray&, TRemoteAssist::TViewEnd why) { viewEnds.append(why); });
        r->SetInputReplayer([this](const TRemoteInputEvent& e) {
            std::lock_guard lock(replayedMutex);
            replayed.push_back(e);
        });
        return true;
    }
    TRemoteAssist* Remote() const { return core->Remote(); }
    bool Knows(const QByteArray& key) const
    {
        TUserObject* u = core->Users().Find(key);
        return u && u->Online;
    }
    std::vector<TRemoteInputEvent> Replayed()
    {
        std::lock_guard lock(replayedMutex);
        return replayed;
    }
    int Taken(const char* word) const
    {
        int n = 0;
        for (const auto& c : commands) n += c.first == word && c.second;
        return n;
    }
    int Heard(const char* word) const
    {
        int n = 0;
        for (const auto& c : commands) n += c.first == word;
        return n;
    }
};

// Copies that know each other (presence over the loopback broadcast).
bool Meet(std::initializer_list<Copy*> copies)
{
    for (Copy* c : copies)
        if (!c->Start()) return false;
    return WaitUntil([&] {
        for (Copy* a : copies)
            for (Copy* b : copies)
                if (a != b && !a->Knows(b->core->LocalKey())) return false;
        return true;
    });
}

// A bare engine that speaks with any key from its own address.
struct Forger {
    std::unique_ptr<TUdpObject> engine;
    qint32 msgNo = 5000;
    Forger(const QString& ip, quint16 port)
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        config.Port = port;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, "x", kKeyS), config);
        engine->SetPort(port);
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Say(const QString& to, TMsgType type, const QByteArray& asKey, const QByteArray& text)
    {
        TMessage m;
        m.Head = BuildMsgHead(type, "x", asKey);
        m.Text = text;
        engine->Send(to, {}, m, msgNo++, 0);
    }
};

// A and B in a remote assistance that B views (A shares).
void StartViewing(Copy& a, Copy& b)
{
    a.Remote()->CaptureFrame = [] { return SmallFrame(0xFF2060A0); };
    const qsizetype asked = b.questions.size();
    ASSERT_EQ(a.Remote()->AskAssistance(kKeyB), TRemoteAssist::TAsk::Sent);
    ASSERT_TRUE(WaitUntil([&] { return b.questions.size() == asked + 1; }));
    ASSERT_TRUE(b.Remote()->AnswerAssistance(kKeyA, true));
    ASSERT_TRUE(WaitUntil([&] { return a.Remote()->Sharing() && b.Remote()->FramesReceived() >= 1; }));
}

} // namespace

// The whole road: request, acceptance, frames, control asked and granted, input
// replayed, control withdrawn, sharing stopped; each step leaves its notice on
// both sides.
TEST(RemoteSession, SharingViewingAndControl)
{
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(Meet({&a, &b}));
    StartViewing(a, b);
    EXPECT_EQ(a.Remote()->State().Stage, TRemoteState::Viewing);
    EXPECT_EQ(b.Remote()->State().Stage, TRemoteState::Viewing);
    EXPECT_TRUE(b.Remote()->Viewing());
    ASSERT_TRUE(WaitUntil([&] { return b.Remote()->FramesReceived() >= 2; }));   // twice a second, on and on
    // No control yet: nothing may be sent.
    EXPECT_FALSE(b.Remote()->SendInput({TRemoteInputEvent::Kind::MouseMove, {}, 1, 1, 0}));

    ASSERT_TRUE(a.Remote()->AskControl());
    ASSERT_TRUE(WaitUntil([&] { return b.questions.size() == 2; }));
    EXPECT_EQ(b.questions[1], "control " + kKeyA);
    ASSERT_TRUE(b.Remote()->AnswerControl(kKeyA, true));
    ASSERT_TRUE(WaitUntil([&] { return a.Remote()->State().Stage == TRemoteState::UnderControl; }));

    using K = TRemoteInputEvent::Kind;
    using B = TRemoteInputEvent::Button;
    const std::vector<TRemoteInputEvent> sent = {
        {K::MouseMove, B::Left, 300, 200, 0}, {K::MouseDown, B::Right, 301, 202, 0},
        {K::MouseUp, B::Right, 301, 202, 0},  {K::KeyDown, B::Left, 0, 0, 0x41},
        {K::KeyUp, B::Left, 0, 0, 0x41},
    };
    for (const TRemoteInputEvent& e : sent) ASSERT_TRUE(b.Remote()->SendInput(e));
    ASSERT_TRUE(WaitUntil([&] { return a.Replayed().size() == sent.size(); }));
    EXPECT_EQ(a.Replayed(), sent);

    ASSERT_TRUE(a.Remote()->WithdrawControl());
    ASSERT_TRUE(WaitUntil([&] { return !b.Remote()->ControlOn(); }));
    EXPECT_FALSE(b.Remote()->SendInput(sent[0]));
    EXPECT_EQ(a.Remote()->State().Stage, TRemoteState::Viewing);

    a.Remote()->CancelAssistance();
    EXPECT_FALSE(a.Remote()->Sharing());
    ASSERT_TRUE(WaitUntil([&] { return !b.viewEnds.isEmpty(); }));
    EXPECT_EQ(b.viewEnds[0], TRemoteAssist::TViewEnd::PeerStopped);
    // The viewer still says it stopped; the sharing side, idle by now, ignores it.
    ASSERT_TRUE(WaitUntil([&] { return a.Heard("StopRecLongHelp") == 1; }));
    EXPECT_EQ(a.Taken("StopRecLongHelp"), 0);
    EXPECT_FALSE(a.Remote()->State().Active());
    EXPECT_FALSE(b.Remote()->State().Active());

    EXPECT_EQ(a.notices, (QStringList{
        QStringLiteral("你向 乙 申请了远程协助。"), QStringLiteral("乙 同意了你远程协助申请。"),
        QStringLiteral("对方可以看到你的桌面了。"), QStringLiteral("你向 乙 申请了远程控制。"),
        QStringLiteral("乙 同意了你的控制申请。"), QStringLiteral("你停止了远程控制。"),
        QStringLiteral("你中断了远程协助。")}));
    EXPECT_EQ(b.notices, (QStringList{
        QStringLiteral("甲 向你发来了远程协助申请。"), QStringLiteral("开始显示对方桌面。"),
        QStringLiteral("甲 向你发来了远程控制申请。"), QStringLiteral("开始控制对方桌面。"),
        QStringLiteral("甲 停止了控制。"), QStringLiteral("甲 停止了与你的远程协助。"),
        QStringLiteral("终止了与 甲 的远程")}));
}

// Asking yourself sends nothing; asking twice is refused; a copy already in a
// remote assistance answers a second request with "ILongHelpQem" and asks its
// user nothing.
TEST(RemoteSession, SelfBusyAndSecondRequests)
{
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙"), c(kIpC, kKeyC, "丙");
    ASSERT_TRUE(Meet({&a, &b, &c}));
    EXPECT_EQ(a.Remote()->AskAssistance(kKeyA), TRemoteAssist::TAsk::Self);
    EXPECT_FALSE(a.Remote()->State().Active());

    ASSERT_EQ(a.Remote()->AskAssistance(kKeyB), TRemoteAssist::TAsk::Sent);
    EXPECT_EQ(a.Remote()->AskAssistance(kKeyC), TRemoteAssist::TAsk::Busy);
    ASSERT_TRUE(WaitUntil([&] { return b.questions.size() == 1; }));

    ASSERT_EQ(c.Remote()->AskAssistance(kKeyB), TRemoteAssist::TAsk::Sent);
    ASSERT_TRUE(WaitUntil([&] { return c.Taken("ILongHelpQem") == 1; }));
    EXPECT_EQ(c.notices.last(), QStringLiteral("乙 正在远程，拒绝了你的远程申请。"));
    // The request stands until its sender withdraws it.
    EXPECT_EQ(c.Remote()->State().Stage, TRemoteState::Requested);
    EXPECT_EQ(b.questions.size(), 1);
    EXPECT_EQ(b.Remote()->State().PeerKey, kKeyA);
    // The sender itself was never asked (nothing reached A from its own key).
    EXPECT_EQ(a.Heard("LongHelp"), 0);
}

// Answers that come too late change nothing: accepting after the requester
// withdrew, accepting control after it was withdrawn, and an "OKControl" that
// reaches the sharing side after it took its request back.
TEST(RemoteSession, LateAnswersAreIgnored)
{
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(Meet({&a, &b}));

    ASSERT_EQ(a.Remote()->AskAssistance(kKeyB), TRemoteAssist::TAsk::Sent);
    ASSERT_TRUE(WaitUntil([&] { return b.questions.size() == 1; }));
    a.Remote()->CancelAssistance();
    ASSERT_TRUE(WaitUntil([&] { return b.Taken("StopSendLongHelp") == 1; }));
    EXPECT_FALSE(b.Remote()->AnswerAssistance(kKeyA, true));
    EXPECT_FALSE(b.Remote()->Viewing());
    EXPECT_TRUE(b.viewEnds.isEmpty());   // never viewed, so nothing to stop

    StartViewing(a, b);
    ASSERT_TRUE(a.Remote()->AskControl());
    ASSERT_TRUE(WaitUntil([&] { return b.questions.size() == 3; }));
    ASSERT_TRUE(a.Remote()->WithdrawControl());
    ASSERT_TRUE(WaitUntil([&] { return b.Taken("StopSendControl") == 1; }));
    EXPECT_FALSE(b.Remote()->AnswerControl(kKeyA, true));
    EXPECT_EQ(b.notices.last(), QStringLiteral("对方已取消远程控制。"));
    EXPECT_FALSE(b.Remote()->ControlOn());

    // An "OKControl" from B's address and key arriving now is not taken.
    Forger late(kIpB, 0);
    late.Say(kIpA, TMsgType::RemoteCommand, kKeyB, "OKControl");
    ASSERT_TRUE(WaitUntil([&] { return a.Heard("OKControl") == 1; }));
    EXPECT_EQ(a.Taken("OKControl"), 0);
    EXPECT_EQ(a.Remote()->State().Stage, TRemoteState::Viewing);
    EXPECT_FALSE(a.Remote()->State().Control);
}

// Under control, only the controlling peer's input is replayed: the same text
// from a third copy, from the peer's key at another address, or from another key
// at the peer's address is dropped, as is a malformed one.
TEST(RemoteSession, InputOnlyFromTheControllingPeer)
{
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(Meet({&a, &b}));
    StartViewing(a, b);
    ASSERT_TRUE(a.Remote()->AskControl());
    ASSERT_TRUE(WaitUntil([&] { return b.questions.size() == 2; }));
    ASSERT_TRUE(b.Remote()->AnswerControl(kKeyA, true));
    ASSERT_TRUE(WaitUntil([&] { return a.Remote()->State().Stage == TRemoteState::UnderControl; }));

    Forger stranger(kIpStranger, 0), atPeersAddress(kIpB, 0);
    const struct {
        const char* what;
        Forger* from;
        QByteArray key;
        QByteArray text;
    } dropped[] = {
        {"a third copy", &stranger, kKeyS, "MouseMove,1,1"},
        {"the peer's key at another address", &stranger, kKeyB, "MouseMove,2,2"},
        {"another key at the peer's address", &atPeersAddress, kKeyS, "MouseMove,3,3"},
        {"malformed numbers from the peer", &atPeersAddress, kKeyB, "MouseMove,4x,4"},
    };
    for (const auto& d : dropped) d.from->Say(kIpA, TMsgType::RemoteInput, d.key, d.text);
    ASSERT_TRUE(WaitUntil([&] { return a.Remote()->InputDropped() == std::size(dropped); }));
    EXPECT_TRUE(a.Replayed().empty());

    ASSERT_TRUE(b.Remote()->SendInput({TRemoteInputEvent::Kind::MouseMove, {}, 5, 5, 0}));
    ASSERT_TRUE(WaitUntil([&] { return a.Replayed().size() == 1; }));
    EXPECT_EQ(a.Replayed()[0].X, 5);
    EXPECT_EQ(a.Remote()->InputDropped(), std::size(dropped));
}

// Frames are shown only from the peer being viewed; when the peer's frames stop,
// the viewing side ends the assistance and tells the sharing side.
TEST(RemoteSession, FramesOnlyFromThePeerAndTheFrameWatch)
{
    Copy a(kIpA, kKeyA, "甲"), b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(Meet({&a, &b}));
    StartViewing(a, b);
    a.Remote()->CaptureFrame = [] { return QByteArray(); };   // the screen stops coming
    ASSERT_TRUE(WaitUntil([&] { return b.Remote()->FramesReceived() == a.Remote()->FramesSent(); }));
    const quint64 shown = b.Remote()->FramesReceived();

    // Another copy's desktop pictures reach B's stream but are not shown: one
    // with its own key, one claiming to be A.
    TUdpPicObject other(kIpStranger, 0);
    ASSERT_TRUE(other.SetActive(true));
    const quint64 before = b.core->PictureEngine()->CompletedPictures();
    for (const QByteArray& key : {kKeyS, kKeyA}) {
        TPicHead head;
        head.PicKind = PicKindDesktop;
        head.PicKey = key;
        ASSERT_TRUE(other.SendPicture(kIpB, PicPort, PicChannel, 0, PicPackingZlib, 77, head, SmallFrame(0xFFFFFFFF)));
    }
    ASSERT_TRUE(WaitUntil([&] { return b.core->PictureEngine()->CompletedPictures() >= before + 2; }));
    ASSERT_TRUE(b.Remote()->Viewing());
    EXPECT_EQ(b.Remote()->FramesReceived(), shown);

    b.Remote()->FrameWatch = 300ms;
    ASSERT_TRUE(WaitUntil([&] { return !b.viewEnds.isEmpty(); }));
    EXPECT_EQ(b.viewEnds[0], TRemoteAssist::TViewEnd::NoFrames);
    ASSERT_TRUE(WaitUntil([&] { return !a.Remote()->State().Active(); }));
    EXPECT_EQ(a.Taken("StopRecLongHelp"), 1);
    EXPECT_EQ(a.notices.last(), QStringLiteral("乙 停止了与你的远程协助。"));
}
