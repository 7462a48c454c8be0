// SPDX-License-Identifier: GPL-3.0-or-later
// Sending to many: a running copy (TQemCore) in this process and ten colleagues
// made of bare messaging engines on loopback addresses, which record what they get.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/groupsend/TGroupSend.h"
#include "base/net/TUdpObject.h"
#include "session/qemctl/StoreProbe.h"
#include "support/TestSupport.h"

#include <algorithm>
#include <memory>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QByteArray kKeyA = "0B00000000A1";
// A colleague: announces itself to the copy and keeps what arrives.
struct Peer {
    QByteArray key;
    QByteArray name;
    QString ip;
    std::unique_ptr<TUdpObject> engine;
    QList<TMessage> received;   // chat, offers and shakes
    qint32 msgNo = 1000;

    Peer(int n)
        : key(QByteArray("0B00000000") + QByteArray::number(10 + n)),
          name(Gbk(Utf8("同事") + QString::number(n))),
          ip(QStringLiteral("127.255.255.%1").arg(20 + n))
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, name, key), config);
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32, const QString&, const TMessage& m) {
                             for (TMsgType t : {TMsgType::Chat, TMsgType::FileOffer, TMsgType::Shake})
                                 if (IsType(m.Head.MsgType, t)) received.append(m);
                         });
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Announce(TMsgType type)
    {
        TMessage m;
        m.Head = BuildMsgHead(type, name, key);
        m.User.UserName = name;
        m.User.UserMac = key;
        m.User.UserIp = ip.toLatin1();
        m.User.UserHead = "5";
        m.User.UserStatus = 1;
        engine->Send(kIpA, {}, m, msgNo++);
    }
    QList<TMessage> Of(TMsgType type) const
    {
        QList<TMessage> out;
        for (const TMessage& m : received)
            if (IsType(m.Head.MsgType, type)) out.append(m);
        return out;
    }
};

struct Fixture {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    std::vector<std::unique_ptr<Peer>> peers;
    QList<QByteArray> keys;

    explicit Fixture(int count)
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = kIpA;
        o.UserKey = kKeyA;
        o.Name = Utf8("甲");
        o.AckTimeout = 1500ms;
        core = std::make_unique<TQemCore>(o);
        QString error;
        EXPECT_TRUE(core->Start(&error)) << error.toStdString();
        for (int i = 0; i < count; ++i) {
            peers.push_back(std::make_unique<Peer>(i));
            peers.back()->Announce(TMsgType::Online);
            keys.append(peers.back()->key);
        }
        EXPECT_TRUE(WaitUntil([&] {
            return std::all_of(keys.begin(), keys.end(), [&](const QByteArray& k) {
                const TUserObject* u = core->Users().Find(k);
                return u && u->Online;
            });
        }));
    }
    // Every conversation row of the copy, in store order.
    std::vector<TTalkRow> Rows() const
    {
        std::vector<TTalkRow> all;
        for (const QByteArray& k : keys) {
            auto rows = AllRows(home.path(), k);
            all.insert(all.end(), rows.begin(), rows.end());
        }
        std::sort(all.begin(), all.end(), [](const TTalkRow& a, const TTalkRow& b) { return a.ID < b.ID; });
        return all;
    }
};

TOfferItem Item(const char* name, bool folder)
{
    return {name, folder ? OfferTypeFolder() : OfferTypeFile(),
            QByteArray("\\tmp\\") + name + (folder ? "\\" : "")};
}

} // namespace

// Ten recipients and three files with text: ten offers (items last to first) each
// followed by its history notice, then ten chat messages; every peer gets its offer
// before the text.
TEST(GroupSend, OffersNoticesThenMessagesToEveryRecipient)
{
    Fixture f(10);
    TGroupSend send(*f.core);
    const QList<TOfferItem> items{Item("a.txt", false), Item("b.doc", false), Item("proj", true)};
    ASSERT_EQ(send.Send(f.keys, items, Gbk(Utf8("  大家好 ")), BuildFontInfo()), TGroupSend::TResult::Sent);

    ASSERT_TRUE(WaitUntil([&] {
        return std::all_of(f.peers.begin(), f.peers.end(), [](const auto& p) { return p->received.size() >= 2; });
    }));
    const QList<TOfferItem> reversed{items[2], items[1], items[0]};
    for (const auto& p : f.peers) {
        SCOPED_TRACE(p->ip.toStdString());
        ASSERT_EQ(p->received.size(), 2);
        EXPECT_TRUE(IsType(p->received[0].Head.MsgType, TMsgType::FileOffer));
        EXPECT_EQ(ParseOfferText(p->received[0].Text), reversed);
        EXPECT_TRUE(IsType(p->received[1].Head.MsgType, TMsgType::Chat));
        EXPECT_EQ(p->received[1].Text, Gbk(Utf8("大家好")));
    }

    const auto rows = f.Rows();
    ASSERT_EQ(rows.size(), 20u);
    for (int i = 0; i < 10; ++i) {
        const TTalkRow& notice = rows[size_t(i)];
        const TTalkRow& chat = rows[size_t(10 + i)];
        EXPECT_EQ(notice.MAC, f.keys[i]);
        EXPECT_EQ(GbkToUnicode(DecodeStoredText(notice.SendMsg)),
                  Utf8("消息：你给 ") + GbkToUnicode(f.peers[size_t(i)]->name) + Utf8(" 发送了3个文件(夹) "));
        EXPECT_EQ(notice.IsSend, 2);
        EXPECT_EQ(notice.IsRead, 1);
        EXPECT_EQ(chat.MAC, f.keys[i]);
        EXPECT_EQ(GbkToUnicode(DecodeStoredText(chat.SendMsg)), Utf8("大家好"));
        EXPECT_EQ(chat.IsSend, 1);
        EXPECT_EQ(chat.IsRead, 1);
    }
    // Nothing waits as unread: no window would show these rows.
    EXPECT_TRUE(f.core->Conversations().Unread().Entries().empty());
}

// The refusals, files with an empty message, and a recipient gone offline.
TEST(GroupSend, RefusalsFilesAloneAndOfflineRecipients)
{
    Fixture f(3);
    TGroupSend send(*f.core);
    EXPECT_EQ(send.Send({}, {Item("a.txt", false)}, "hi", BuildFontInfo()), TGroupSend::TResult::NoRecipient);
    EXPECT_EQ(send.Send(f.keys, {}, " \r\n ", BuildFontInfo()), TGroupSend::TResult::Empty);
    EXPECT_EQ(send.Send({"0B0000000099"}, {}, "hi", BuildFontInfo()), TGroupSend::TResult::NoRecipient);

    f.peers[1]->Announce(TMsgType::Offline);
    ASSERT_TRUE(WaitUntil([&] { return !f.core->Users().Find(f.keys[1])->Online; }));
    ASSERT_EQ(send.Send(f.keys, {Item("a.txt", false)}, {}, BuildFontInfo()), TGroupSend::TResult::Sent);
    ASSERT_TRUE(WaitUntil([&] { return f.peers[0]->received.size() == 1 && f.peers[2]->received.size() == 1; }));
    for (int i : {0, 2}) EXPECT_TRUE(IsType(f.peers[size_t(i)]->received[0].Head.MsgType, TMsgType::FileOffer));
    EXPECT_TRUE(f.peers[1]->received.isEmpty());
    EXPECT_EQ(f.Rows().size(), 2u);   // the two notices, no chat rows
}

// A second shake within the lock is refused and sends nothing; after the lock
// it goes out again. Each shake leaves a read notice per recipient.
TEST(GroupSend, ShakeLock)
{
    Fixture f(2);
    TGroupSend send(*f.core);
    int unlocked = 0;
    QObject::connect(&send, &TGroupSend::shakeUnlocked, [&] { ++unlocked; });
    ASSERT_EQ(send.Shake(f.keys), TGroupSend::TResult::Sent);
    EXPECT_EQ(send.Shake(f.keys), TGroupSend::TResult::ShakeLocked);
    ASSERT_TRUE(WaitUntil([&] { return unlocked == 1; }));
    EXPECT_FALSE(send.ShakeLocked());
    ASSERT_EQ(send.Shake(f.keys), TGroupSend::TResult::Sent);
    ASSERT_TRUE(WaitUntil([&] { return f.peers[0]->Of(TMsgType::Shake).size() == 2 && f.peers[1]->Of(TMsgType::Shake).size() == 2; }));

    const auto rows = f.Rows();
    ASSERT_EQ(rows.size(), 4u);
    for (const TTalkRow& r : rows) {
        EXPECT_EQ(r.IsRead, 1);
        EXPECT_TRUE(GbkToUnicode(DecodeStoredText(r.SendMsg)).endsWith(Utf8(" 发送了一个闪屏振动")));
    }
}
