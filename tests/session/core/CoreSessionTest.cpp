// SPDX-License-Identifier: GPL-3.0-or-later
// Running copies (TQemCore) in this process on loopback addresses under
// 127.255.255.255, next to hand-driven peers: a bare messaging engine that says
// exactly what a test wants ("the stranger"), and a file server standing in for
// a peer's. The test thread is the copies' UI thread and runs the event loop
// while it waits.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/app/TQemCore.h"
#include "base/chat/ChatText.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/TFileSendServer.h"
#include "base/net/TUdpObject.h"
#include "base/net/WirePath.h"
#include "session/qemctl/StoreProbe.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sqlite3.h>

#include <functional>
#include <memory>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QString kIpStranger = QStringLiteral("127.255.255.9");
const QString kIpStranger2 = QStringLiteral("127.255.255.10");
const QByteArray kKeyA = "0B00000000A1";
const QByteArray kKeyB = "0B00000000B2";
const QByteArray kKeyS = "0B0000000051";
const QByteArray kKeyS2 = "0B0000000052";
struct Queued {
    QByteArray key;
    TConversationKind kind;
    QByteArray name;
    QByteArray text;
    bool popup;
};

struct Notice {
    QString title;
    QByteArray text;
    QByteArray key;
};

// A copy with every signal that tests look at recorded.
struct Copy {
    std::unique_ptr<TempHome> ownHome;
    QString home;
    std::unique_ptr<TQemCore> core;
    QList<Queued> queued;
    QList<Notice> notices;
    QList<QByteArray> added, changed, offline, shakes;
    QList<QPair<QByteArray, QByteArray>> chats;   // key, text
    QList<QPair<QByteArray, int>> failed;         // key, type
    QList<QPair<QByteArray, int>> heads;          // key, purpose

    Copy(const QString& ip, const QByteArray& key, const char* name, const QString& homePath = {},
         std::chrono::milliseconds ackTimeout = 1500ms)
    {
        if (homePath.isEmpty()) {
            ownHome = std::make_unique<TempHome>();
            home = ownHome->path();
        } else {
            home = homePath;
        }
        TQemOptions o;
        o.Home = home;
        o.Ip = ip;
        o.UserKey = key;
        o.Name = QString::fromUtf8(name);
        o.AckTimeout = ackTimeout;
        core = std::make_unique<TQemCore>(o);
        TQemCore* c = core.get();
        QObject::connect(
            &c->Conversations(), &TConversations::unreadQueued,
            [this](const QByteArray& k, TConversationKind kind, const QByteArray& n, const QByteArray& t, bool popup) {
                queued.append({k, kind, n, t, popup});
            });
        QObject::connect(&c->Presence(), &TPresence::presenceNotice, [this](const QString& title, const QByteArray& text,
                                                             const QByteArray& k) { notices.append({title, text, k}); });
        QObject::connect(&c->Presence(), &TPresence::userAdded, [this](const QByteArray& k) { added.append(k); });
        QObject::connect(&c->Presence(), &TPresence::userChanged, [this](const QByteArray& k) { changed.append(k); });
        QObject::connect(&c->Presence(), &TPresence::userOffline, [this](const QByteArray& k) { offline.append(k); });
        QObject::connect(&c->Shakes(), &TShakes::shakeReceived, [this](const QByteArray& k) { shakes.append(k); });
        QObject::connect(&c->Conversations(), &TConversations::chatMessage,
                         [this](const QByteArray& k, const QByteArray&, const QString&, const QByteArray& t) {
                             chats.append({k, t});
                         });
        QObject::connect(&c->Conversations(), &TConversations::sendFailed,
                         [this](const QByteArray& k, int type, const QByteArray&) { failed.append({k, type}); });
        QObject::connect(&c->Presence(), &TPresence::headDownloaded,
                         [this](const QByteArray& k, int purpose) { heads.append({k, purpose}); });
    }

    bool Start()
    {
        QString error;
        return core->Start(&error);
    }
    TUserObject* User(const QByteArray& key) const { return core->Users().Find(key); }
    bool Online(const QByteArray& key) const { return User(key) && User(key)->Online; }
};

// A peer made of a bare engine: announces whatever user record it is given and
// sends chat messages, and records what it receives.
struct Stranger {
    QByteArray key;
    QByteArray name;
    QString ip;
    std::unique_ptr<TUdpObject> engine;
    QList<TMessage> received;
    QList<QByteArray> failedTexts;
    qint32 msgNo = 1000;

    Stranger(const QString& address, const QByteArray& userKey, const char* displayName,
             std::chrono::milliseconds ackTimeout = 20000ms)
        : key(userKey), name(Gbk(displayName)), ip(address)
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        config.AckTimeout = ackTimeout;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, name, key), config);
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32, const QString&, const TMessage& m) { received.append(m); });
        QObject::connect(engine.get(), &TUdpObject::sendFailed, engine.get(),
                         [this](const QByteArray&, const QByteArray& text, const TMsgHead&) { failedTexts.append(text); });
        EXPECT_TRUE(engine->SetActive(true));
    }

    TUserInfo Info(int status = 1) const
    {
        TUserInfo u;
        u.UserName = name;
        u.UserMac = key;
        u.UserIp = ip.toLatin1();
        u.UserHead = "5";
        u.UserStatus = status;
        return u;
    }

    void Send(const QString& to, const TMessage& m, const QByteArray& waitKey = {})
    {
        engine->Send(to, waitKey, m, msgNo++);
    }
    void Announce(const QString& to, TMsgType type, const TUserInfo& info)
    {
        TMessage m;
        m.Head = BuildMsgHead(type, name, key);
        m.User = info;
        Send(to, m);
    }
    void Chat(const QString& to, const QByteArray& toKey, const QByteArray& text)
    {
        TMessage m;
        m.Head = BuildMsgHead(TMsgType::Chat, name, key);
        m.Font = BuildFontInfo();
        m.Text = text;
        Send(to, m, toKey);
    }
    int Count(TMsgType type) const
    {
        int n = 0;
        for (const TMessage& m : received) n += IsType(m.Head.MsgType, type);
        return n;
    }
};

// SQL of the test's own on a copy's store file (beside the copy's connection).
QByteArray RawSql(const QString& home, const char* sql)
{
    sqlite3* db = nullptr;
    QByteArray result;
    if (sqlite3_open_v2(QFile::encodeName(TDataPaths(home).DatabasePath()).constData(), &db, SQLITE_OPEN_READWRITE,
                        nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        auto row = [](void* out, int, char** values, char**) {
            *static_cast<QByteArray*>(out) = values[0] ? QByteArray(values[0]) : QByteArray();
            return 0;
        };
        char* error = nullptr;
        if (sqlite3_exec(db, sql, row, &result, &error) != SQLITE_OK) ADD_FAILURE() << (error ? error : "?") << ": " << sql;
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return result;
}

} // namespace

// A chat message is acknowledged only once its row is committed: a message
// whose row cannot be stored is not acknowledged, so its sender sees it fail.
TEST(CoreSession, OnlyStoredMessagesAreAcknowledged)
{
    Copy a(kIpA, kKeyA, "甲");
    ASSERT_TRUE(a.Start());
    Stranger s(kIpStranger, kKeyS, "乙", 3000ms);
    s.Announce(kIpA, TMsgType::UserInfo, s.Info());
    ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyS); }));
    // The store refuses every message of this colleague after the first.
    RawSql(a.home, "create trigger refuse before insert on Tb_Talk_User when "
                   "(select count(*) from Tb_Talk_User where MAC = new.MAC) >= 1 begin select raise(abort, 'full'); end");

    s.Chat(kIpA, kKeyA, "kept");
    ASSERT_TRUE(WaitUntil([&] { return s.engine->WaitingForAck() == 0; }));
    EXPECT_TRUE(s.failedTexts.isEmpty());
    s.Chat(kIpA, kKeyA, "refused");
    ASSERT_TRUE(WaitUntil([&] { return !s.failedTexts.isEmpty(); }));
    EXPECT_EQ(s.failedTexts, QList<QByteArray>{"refused"});
    EXPECT_EQ(Texts(AllRows(a.home, kKeyS)), QStringList{QStringLiteral("kept")});
}

// An announcement that changes nothing leaves the colleague's stored row alone;
// one that changes something rewrites it.
TEST(CoreSession, UnchangedAnnouncementsAreNotWrittenAgain)
{
    Copy a(kIpA, kKeyA, "甲");
    ASSERT_TRUE(a.Start());
    Stranger s(kIpStranger, kKeyS, "乙");
    TUserInfo info = s.Info();
    info.UserSign = "first";
    auto announceAndWait = [&](const TUserInfo& u) {
        const qsizetype before = a.chats.size();
        s.Announce(kIpA, TMsgType::UserInfo, u);
        s.Chat(kIpA, kKeyA, "after");   // handled after the announcement
        return WaitUntil([&] { return a.chats.size() > before; });
    };
    ASSERT_TRUE(announceAndWait(info));
    const QByteArray sign = "select UserSign from Tb_UserInfo where UserMac = '" + kKeyS + "'";
    EXPECT_EQ(RawSql(a.home, sign.constData()), QByteArray("first"));
    RawSql(a.home, ("update Tb_UserInfo set UserSign = 'marked' where UserMac = '" + kKeyS + "'").constData());

    ASSERT_TRUE(announceAndWait(info));
    EXPECT_EQ(RawSql(a.home, sign.constData()), QByteArray("marked"));
    info.UserSign = "second";
    ASSERT_TRUE(announceAndWait(info));
    EXPECT_EQ(RawSql(a.home, sign.constData()), QByteArray("second"));
}

// A chat message from a key nobody announced is acknowledged by the engine but
// leaves no trace; once the sender has announced itself, its messages count.
TEST(CoreSession, UnknownSenderIsAcknowledgedButIgnored)
{
    Copy a(kIpA, kKeyA, "甲");
    ASSERT_TRUE(a.Start());
    Stranger s(kIpStranger, kKeyS, "生人");

    s.Chat(kIpA, kKeyA, "who am I");
    // The acknowledgement empties the wait list long before the 20 s time-out.
    ASSERT_TRUE(WaitUntil([&] { return s.engine->WaitingForAck() == 0; }, 15000));
    EXPECT_TRUE(s.failedTexts.isEmpty());

    s.Announce(kIpA, TMsgType::UserInfo, s.Info());
    s.Chat(kIpA, kKeyA, "now you know me");
    ASSERT_TRUE(WaitUntil([&] { return !a.chats.isEmpty(); }));
    ASSERT_EQ(a.chats.size(), 1);
    EXPECT_EQ(a.chats[0].second, QByteArray("now you know me"));
    EXPECT_EQ(Texts(AllRows(a.home, kKeyS)), QStringList{QStringLiteral("now you know me")});
    ASSERT_EQ(a.core->Conversations().Unread().Entries().size(), 1);
    EXPECT_EQ(a.core->Conversations().Unread().Entries()[0].Count, 1);
}

// A message or offer that is not acknowledged leaves a stored notice with the
// summary of the text, queued as unread; the pop-up flag of every queued
// message follows S_PopMsg (off in a fresh store).
TEST(CoreSession, DeliveryFailureNoticesAndPopupSetting)
{
    for (bool popups : {false, true}) {
        SCOPED_TRACE(popups ? "S_PopMsg on" : "S_PopMsg off");
        Copy a(kIpA, kKeyA, "甲");
        if (popups) {
            ASSERT_TRUE(EditSettings(a.home, [](TQemSysInfo& s) { s.PopMsg = true; }));
        }
        ASSERT_TRUE(a.Start());
        EXPECT_EQ(a.core->Settings().PopMsg, popups);
        {
            Stranger s(kIpStranger, kKeyS, "乙");
            s.Announce(kIpA, TMsgType::Online, s.Info());
            ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyS); }));
            s.Chat(kIpA, kKeyA, "ping");
            ASSERT_TRUE(WaitUntil([&] { return a.queued.size() == 1; }));
            EXPECT_EQ(a.queued[0].popup, popups);
        }   // the peer is gone without a word

        const QByteArray text = "a" + QByteArray(1, '\0') + "12" + QByteArray(1, '\0') + Gbk("好") + QByteArray(1, '\0')
            + "/pics/x.png" + QByteArray(1, '\0');
        ASSERT_EQ(a.core->Conversations().SendChat(kKeyS, text, BuildFontInfo()), TSendCheck::Ok);
        TOfferItem item{"f.txt", OfferTypeFile(), "\\tmp\\f.txt"};
        ASSERT_TRUE(a.core->Transfers().SendOffer(kKeyS, {item}));
        ASSERT_TRUE(WaitUntil([&] { return a.failed.size() == 2; }));
        EXPECT_EQ(a.failed[0], qMakePair(kKeyS, 1));
        EXPECT_EQ(a.failed[1], qMakePair(kKeyS, 2));

        const auto rows = UnreadRows(a.home, kKeyS);
        const QStringList texts = Texts(rows);
        const QString chatNotice = Utf8("消息：你刚刚给 乙 发送消息：a[表情]好[图片] 失败！");
        ASSERT_TRUE(texts.contains(chatNotice)) << texts.join(QLatin1Char('|')).toStdString();
        EXPECT_TRUE(texts.contains(Utf8("消息：你刚刚给 乙 发送文件失败！")))
            << texts.join(QLatin1Char('|')).toStdString();
        const TTalkRow& row = rows[size_t(texts.indexOf(chatNotice))];
        EXPECT_EQ(row.IsSend, 2);
        EXPECT_EQ(row.IsRead, 0);
        EXPECT_EQ(GbkToUnicode(row.SendName), Utf8("甲"));
        EXPECT_EQ(row.SendIP, kIpA.toLatin1());
        EXPECT_EQ(row.FontColor, 0);
        EXPECT_EQ(GbkToUnicode(row.UserName), Utf8("乙"));

        // The incoming message and the two failures wait in one entry.
        ASSERT_EQ(a.core->Conversations().Unread().Entries().size(), 1);
        EXPECT_EQ(a.core->Conversations().Unread().Entries()[0].Count, 3);
        ASSERT_EQ(a.queued.size(), 3);
        for (const Queued& q : a.queued) EXPECT_EQ(q.popup, popups);
    }
}

// Unread rows come back at the next start in store order, without pop-ups, one
// queue entry per conversation in order of first arrival; reading a
// conversation marks its rows read for good. A known user that is offline comes
// back online (at its new address) by simply sending a message.
TEST(CoreSession, UnreadRowsReloadedInOrderAtNextStart)
{
    TempHome home;
    ASSERT_TRUE(EditSettings(home.path(), [](TQemSysInfo& s) { s.PopMsg = true; }));
    {
        Copy a(kIpA, kKeyA, "甲", home.path());
        ASSERT_TRUE(a.Start());
        Stranger s1(kIpStranger, kKeyS, "一号");
        Stranger s2(kIpStranger2, kKeyS2, "二号");
        s1.Announce(kIpA, TMsgType::UserInfo, s1.Info());
        s2.Announce(kIpA, TMsgType::UserInfo, s2.Info());
        ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyS) && a.Online(kKeyS2); }));
        s1.Chat(kIpA, kKeyA, "one");
        ASSERT_TRUE(WaitUntil([&] { return a.chats.size() == 1; }));
        s2.Chat(kIpA, kKeyA, "two");
        ASSERT_TRUE(WaitUntil([&] { return a.chats.size() == 2; }));
        s1.Chat(kIpA, kKeyA, "three");
        ASSERT_TRUE(WaitUntil([&] { return a.chats.size() == 3; }));
    }

    Copy a(kIpA, kKeyA, "甲", home.path());
    ASSERT_TRUE(a.Start());
    ASSERT_EQ(a.queued.size(), 3);
    const QByteArray order[] = {"one", "two", "three"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(a.queued[i].text, order[i]);
        EXPECT_FALSE(a.queued[i].popup);
        EXPECT_EQ(a.queued[i].kind, TConversationKind::User);
    }
    EXPECT_EQ(a.queued[0].name, Gbk("一号"));
    const auto& entries = a.core->Conversations().Unread().Entries();
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries[0].Key, kKeyS);
    EXPECT_EQ(entries[0].Count, 2);
    EXPECT_EQ(entries[1].Key, kKeyS2);
    EXPECT_EQ(entries[1].Count, 1);

    const auto rows = a.core->Conversations().TakeUnreadRows(kKeyS);
    EXPECT_EQ(Texts(rows), (QStringList{QStringLiteral("one"), QStringLiteral("three")}));
    a.core->Conversations().ConversationOpened(kKeyS);
    EXPECT_FALSE(a.core->Conversations().Unread().Contains(kKeyS));

    // The users are known from the store but offline; a message brings one back.
    ASSERT_TRUE(a.User(kKeyS));
    EXPECT_FALSE(a.Online(kKeyS));
    Stranger moved(kIpStranger2, kKeyS, "一号");
    moved.Chat(kIpA, kKeyA, "from my new desk");
    ASSERT_TRUE(WaitUntil([&] { return !a.chats.isEmpty(); }));
    EXPECT_TRUE(a.Online(kKeyS));
    EXPECT_EQ(a.User(kKeyS)->Info.UserIp, kIpStranger2.toLatin1());
    EXPECT_TRUE(a.added.contains(kKeyS));

    Copy again(kIpA, kKeyA, "甲", home.path());
    a.core->Close();
    ASSERT_TRUE(again.Start());
    ASSERT_EQ(again.core->Conversations().Unread().Entries().size(), 2);
    EXPECT_EQ(again.core->Conversations().Unread().Entries()[0].Key, kKeyS2);
    EXPECT_EQ(again.core->Conversations().Unread().Entries()[1].Key, kKeyS);
    EXPECT_EQ(again.core->Conversations().Unread().Entries()[1].Count, 1);
}

// Online and offline notices follow S_LoginOutMsg (off in a fresh store); only
// an online announcement gives one, and a signature change gives none, though
// it updates the user in memory and in the store.
TEST(CoreSession, PresenceNoticesAndSignature)
{
    for (bool notices : {false, true}) {
        SCOPED_TRACE(notices ? "S_LoginOutMsg on" : "S_LoginOutMsg off");
        Copy a(kIpA, kKeyA, "甲");
        if (notices) {
            ASSERT_TRUE(EditSettings(a.home, [](TQemSysInfo& s) { s.LoginOutMsg = true; }));
        }
        ASSERT_TRUE(a.Start());
        EXPECT_EQ(a.core->Settings().LoginOutMsg, notices);
        // a has announced itself (a listener on the broadcast address heard it) before b starts.
        {
            Stranger ear(kIpStranger, kKeyS, "耳朵");
            ASSERT_TRUE(WaitUntil([&] { return ear.Count(TMsgType::Online) >= 1; }));
        }
        // b also wants notices; it hears of a only by a's answer (type 6): none.
        Copy b(kIpB, kKeyB, "乙");
        ASSERT_TRUE(EditSettings(b.home, [](TQemSysInfo& s) { s.LoginOutMsg = true; }));
        ASSERT_TRUE(b.Start());
        ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyB) && b.Online(kKeyA); }));
        EXPECT_TRUE(b.notices.isEmpty());
        ASSERT_EQ(a.notices.size(), notices ? 1 : 0);
        if (notices) {
            EXPECT_EQ(a.notices[0].title, Utf8("上线通知"));
            EXPECT_EQ(a.notices[0].text, Gbk("\n\r乙 上线了！"));
            EXPECT_EQ(a.notices[0].key, kKeyB);
        }
        EXPECT_EQ(a.core->Presence().OnlineCount(), 2);
        // Its own announcement, heard on the broadcast address, added nobody.
        EXPECT_FALSE(a.added.contains(kKeyA));
        EXPECT_EQ(a.core->Users().Count(), 2);

        b.core->Presence().SetSignature(Gbk("出差中"));
        ASSERT_TRUE(WaitUntil([&] { return a.User(kKeyB)->Info.UserSign == Gbk("出差中"); }));
        EXPECT_TRUE(a.changed.contains(kKeyB));
        EXPECT_EQ(a.notices.size(), notices ? 1 : 0);
        // The row reaches the file with the store's next group commit, a moment
        // after the user in memory changed.
        std::vector<TUserRow> stored;
        EXPECT_TRUE(WaitUntil([&] {
            stored = StoredUsers(a.home);
            return FindUserRow(stored, kKeyB) && FindUserRow(stored, kKeyB)->UserSign == Gbk("出差中");
        }));
        ASSERT_TRUE(FindUserRow(stored, kKeyB));
        EXPECT_EQ(FindUserRow(stored, kKeyB)->UserSign, Gbk("出差中"));

        b.core->Close();
        ASSERT_TRUE(WaitUntil([&] { return !a.Online(kKeyB); }));
        EXPECT_EQ(a.core->Presence().OnlineCount(), 1);
        ASSERT_EQ(a.notices.size(), notices ? 2 : 0);
        if (notices) {
            EXPECT_EQ(a.notices[1].title, Utf8("下线通知"));
            EXPECT_EQ(a.notices[1].text, Gbk("\n\r乙 下线了！"));
        }
    }
}

// An online announcement from an invisible sender is not taken in but still
// answered; an invisible copy takes announcements in without answering, and
// its return is announced with type 6.
TEST(CoreSession, InvisibleSendersAndInvisibleCopies)
{
    Copy a(kIpA, kKeyA, "甲");
    ASSERT_TRUE(a.Start());
    Stranger s(kIpStranger, kKeyS, "隐身人");

    s.Announce(kIpA, TMsgType::Online, s.Info(kStatusInvisible));
    ASSERT_TRUE(WaitUntil([&] { return s.Count(TMsgType::UserInfo) >= 1; }));
    EXPECT_FALSE(a.User(kKeyS));

    a.core->Presence().SetStatus(kStatusInvisible);
    ASSERT_TRUE(WaitUntil([&] { return s.Count(TMsgType::Offline) >= 1; }));
    const int answersBefore = s.Count(TMsgType::UserInfo);
    s.Announce(kIpA, TMsgType::Online, s.Info());
    ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyS); }));
    a.core->Presence().SetStatus(kStatusBusy);
    ASSERT_TRUE(WaitUntil([&] { return s.Count(TMsgType::UserInfo) > answersBefore; }));
    // The one type 6 is the return announcement, carrying the new status. (The
    // capability a copy offers a colleague coming online may arrive around it.)
    EXPECT_EQ(s.Count(TMsgType::UserInfo), answersBefore + 1);
    const auto last = std::find_if(s.received.crbegin(), s.received.crend(),
                                   [](const TMessage& m) { return IsType(m.Head.MsgType, TMsgType::UserInfo); });
    ASSERT_NE(last, s.received.crend());
    EXPECT_EQ(last->User.UserStatus, kStatusBusy);
    EXPECT_EQ(last->User.UserMac, kKeyA);
}

// Head pictures and photos named in announcements are fetched into UserHead
// only under plain file names; a changed name replaces the old files.
TEST(CoreSession, HeadPicturesOnlyUnderPlainNames)
{
    // The peer's file server, serving its own UserHead.
    TempHome peerHome;
    const QString peerHeads = peerHome.file(QStringLiteral("QemData/UserHead"));
    QDir().mkpath(peerHeads);
    // The photo's name has a character whose second GBK byte is 0x5C ('\\').
    for (const char* name : {"good.png", "better.png", "照片嘰.jpg"}) {
        QFile f(peerHeads + QStringLiteral("/") + QString::fromUtf8(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray("picture ") + name);
    }
    QStringList asked;
    TFileSendServer server(peerHome.path());
    server.SetBindAddress(kIpStranger);
    server.SetAuthoriser([&](const QString& path, bool) {
        asked << path;
        return PathIsWithin(path, peerHeads);
    });
    ASSERT_TRUE(server.SetActive(true));

    Copy a(kIpA, kKeyA, "甲");
    ASSERT_TRUE(a.Start());
    Stranger s(kIpStranger, kKeyS, "头像");
    const QString heads = a.home + QStringLiteral("/QemData/UserHead/");

    // Announced by users of their own keys from the peer's address.
    const QByteArray unsafe[][2] = {
        {"..\\evil.png", "sub/x.jpg"}, {"C:x.png", ".."}, {"a\\..\\..\\b.png", "/etc/passwd"}, {".", " "},
    };
    int n = 0;
    for (const auto& names : unsafe) {
        TUserInfo u = s.Info();
        u.UserMac = "0B00000000E" + QByteArray::number(n++);
        u.UserInHead = names[0];
        u.UserPhoto = names[1];
        s.Announce(kIpA, TMsgType::UserInfo, u);
    }
    TUserInfo good = s.Info();
    good.UserInHead = "good.png";
    good.UserPhoto = Gbk("照片嘰.jpg");
    ASSERT_TRUE(good.UserPhoto.contains('\\'));
    s.Announce(kIpA, TMsgType::UserInfo, good);
    ASSERT_TRUE(WaitUntil([&] { return a.heads.size() == 2; }));
    EXPECT_TRUE(a.heads.contains(qMakePair(kKeyS, 2)));
    EXPECT_TRUE(a.heads.contains(qMakePair(kKeyS, 3)));
    EXPECT_EQ(asked, (QStringList{peerHeads + QStringLiteral("/good.png"), peerHeads + Utf8("/照片嘰.jpg")}));
    QFile got(heads + QStringLiteral("good.png"));
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), QByteArray("picture good.png"));
    EXPECT_FALSE(QFile::exists(a.home + QStringLiteral("/QemData/evil.png")));

    // A new head name: the old picture and its small copy go, the new one comes.
    QFile small(heads + QStringLiteral("1ood.png"));
    ASSERT_TRUE(small.open(QIODevice::WriteOnly));
    small.close();
    good.UserInHead = "better.png";
    s.Announce(kIpA, TMsgType::UserInfo, good);
    ASSERT_TRUE(WaitUntil([&] { return a.heads.size() == 3; }));
    EXPECT_TRUE(QFile::exists(heads + QStringLiteral("better.png")));
    EXPECT_FALSE(QFile::exists(heads + QStringLiteral("good.png")));
    EXPECT_FALSE(QFile::exists(heads + QStringLiteral("1ood.png")));
    EXPECT_TRUE(QFile::exists(heads + Utf8("照片嘰.jpg")));
    EXPECT_EQ(asked.size(), 3);
}

// The file server of a copy hands out what the copy offered (until withdrawn)
// and its own data folders for pictures and updates; nothing else.
TEST(CoreSession, FileServerServesOnlyOfferedPathsAndOwnDataFolders)
{
    Copy a(kIpA, kKeyA, "甲");
    Copy b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(b.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyB); }));

    TempHome files;
    auto write = [](const QString& path) {
        QDir().mkpath(QFileInfo(path).path());
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write("x") == 1;
    };
    const QString data = a.home + QStringLiteral("/QemData");
    for (const QString& p : {files.file(QStringLiteral("offered.txt")), files.file(QStringLiteral("sibling.txt")), files.file(QStringLiteral("dir/sub/in.txt")),
                             data + QStringLiteral("/UserHead/h.png"), data + QStringLiteral("/SendFace/p.png"), data + QStringLiteral("/Update/u.exe"),
                             data + QStringLiteral("/Temp/t.txt"), data + QStringLiteral("/ReceiveFace/r.png")})
        ASSERT_TRUE(write(p)) << p.toStdString();

    TOfferItem file, folder;
    QString refusal;
    ASSERT_TRUE(TTransfers::CheckOfferPath(files.file(QStringLiteral("offered.txt")), file, &refusal));
    ASSERT_TRUE(TTransfers::CheckOfferPath(files.file(QStringLiteral("dir")), folder, &refusal));
    ASSERT_TRUE(a.core->Transfers().SendOffer(kKeyB, {file, folder}));

    auto fetch = [&](const QByteArray& remote) {
        TFileSendClient client;
        client.SetBindAddress(kIpB);
        client.SetStreamTrust(b.core->StreamTrust()); // as B's own downloads: sealed
        int result = -1;
        QObject::connect(&client, &TFileSendClient::ended, &client,
                         [&](const QString&, const QString&, int r, int, int) { result = r; });
        TempHome target;
        const bool folderRequest = remote.endsWith('\\');
        const QString local = folderRequest ? target.path() : target.file(QStringLiteral("out"));
        // Fetched as message pictures: only a colleague's received conversation
        // download ends an offer, and the table probes the same offers many times.
        if (!client.Start(kIpA, a.core->FilePort(), remote, local, kPurposeMessagePicture, 0)) return -2;
        WaitUntil([&] { return result >= 0; });
        return result;
    };
    const QByteArray dir = ToWirePath(files.file(QStringLiteral("dir")));
    struct Case {
        QByteArray remote;
        bool served;
    } cases[] = {
        {ToWirePath(files.file(QStringLiteral("offered.txt"))), true},
        {dir + "\\", true},
        {dir + "\\sub\\in.txt", true},
        {dir + "\\sub\\", true},
        {ToWirePath(files.file(QStringLiteral("sibling.txt"))), false},
        {ToWirePath(files.path()) + "\\", false},
        {dir + "\\..\\sibling.txt", false},
        {".\\QemData\\UserHead\\h.png", true},
        {".\\QemData\\SendFace\\p.png", true},
        {".\\QemData\\Update\\u.exe", true},
        {".\\QemData\\UserHead\\", false},
        {".\\QemData\\QemInfo.dz", false},
        {".\\QemData\\UserHead\\..\\QemInfo.dz", false},
        {".\\QemData\\Temp\\t.txt", false},
        {".\\QemData\\ReceiveFace\\r.png", false},
        {ToWirePath(a.home + QStringLiteral("/QemData/QemInfo.dz")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fetch(c.remote), c.served ? TFileSendClient::kCompleted : TFileSendClient::kFailed)
            << c.remote.constData();

    a.core->Transfers().WithdrawOffer(files.file(QStringLiteral("offered.txt")));
    EXPECT_EQ(fetch(ToWirePath(files.file(QStringLiteral("offered.txt")))), TFileSendClient::kFailed);
    EXPECT_EQ(fetch(dir + "\\"), TFileSendClient::kCompleted);
}

// Offers are kept beside the database: after the sender restarts, the colleague
// still receives what was offered. A received file, a refused one and a withdrawn
// one are no longer served, and a request for any of them leaves no "file does
// not exist" notice in the conversation (that notice is for offered files that
// went missing).
TEST(CoreSession, OffersOutliveTheSendersRestart)
{
    TempHome homeA;
    TempHome files;
    for (const char* name : {"kept.txt", "refused.txt", "withdrawn.txt", "gone.txt"}) {
        QFile f(files.file(QString::fromUtf8(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly) && f.write("content") == 7);
    }
    auto offer = [&](TQemCore& core, const QStringList& names) {
        QList<TOfferItem> items;
        for (const QString& name : names) {
            TOfferItem item;
            QString refusal;
            EXPECT_TRUE(TTransfers::CheckOfferPath(files.file(name), item, &refusal));
            items.append(item);
        }
        return core.Transfers().SendOffer(kKeyB, items);
    };
    Copy b(kIpB, kKeyB, "乙");
    ASSERT_TRUE(b.Start());
    {
        Copy a(kIpA, kKeyA, "甲", homeA.path());
        ASSERT_TRUE(a.Start());
        ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyB) && b.Online(kKeyA); }));
        ASSERT_TRUE(offer(*a.core, {QStringLiteral("kept.txt"), QStringLiteral("refused.txt"), QStringLiteral("withdrawn.txt"), QStringLiteral("gone.txt")}));
        a.core->Close();
    }
    // The list is a file of its own beside the database.
    EXPECT_TRUE(QFileInfo::exists(homeA.path() + QStringLiteral("/QemData/OfferedFiles.txt")));

    Copy a(kIpA, kKeyA, "甲", homeA.path());
    ASSERT_TRUE(a.Start());
    ASSERT_TRUE(WaitUntil([&] { return a.Online(kKeyB) && b.Online(kKeyA); }));
    ASSERT_TRUE(b.core->Transfers().RefuseOffer(kKeyA, {Gbk("refused.txt")}, false));
    ASSERT_TRUE(WaitUntil([&] { return !a.core->Transfers().Offered().Contains(files.file(QStringLiteral("refused.txt"))); }));
    a.core->Transfers().WithdrawOffer(files.file(QStringLiteral("withdrawn.txt")));
    ASSERT_TRUE(QFile::remove(files.file(QStringLiteral("gone.txt"))));

    auto receive = [&](const char* name) {
        TFileSendClient client;
        client.SetBindAddress(kIpB);
        client.SetStreamTrust(b.core->StreamTrust()); // as B's own downloads: sealed
        int result = -1;
        QObject::connect(&client, &TFileSendClient::ended, &client,
                         [&](const QString&, const QString&, int r, int, int) { result = r; });
        TempHome target;
        if (!client.Start(kIpA, a.core->FilePort(), ToWirePath(files.file(QString::fromUtf8(name))), target.file(QStringLiteral("out")),
                          kPurposeConversation, 0))
            return -2;
        WaitUntil([&] { return result >= 0; });
        return result;
    };
    EXPECT_EQ(receive("kept.txt"), TFileSendClient::kCompleted);
    EXPECT_EQ(receive("kept.txt"), TFileSendClient::kFailed);   // received once: the offer is over
    EXPECT_EQ(receive("refused.txt"), TFileSendClient::kFailed);
    EXPECT_EQ(receive("withdrawn.txt"), TFileSendClient::kFailed);
    // The server's end of a request reaches the core after the client has seen
    // the answer: wait for the missing offer's end before closing the copy.
    const QString gone = files.file(QStringLiteral("gone.txt"));
    bool goneEnded = false;
    QObject::connect(&a.core->Transfers(), &TTransfers::serveEnded,
                     [&](const QString&, const QString& path, int, int) { goneEnded = goneEnded || QDir::cleanPath(path) == QDir::cleanPath(gone); });
    EXPECT_EQ(receive("gone.txt"), TFileSendClient::kFailed);
    EXPECT_TRUE(WaitUntil([&] { return goneEnded; }));

    a.core->Close();
    const QStringList notices = Texts(UnreadRows(homeA.path(), kKeyB));
    auto count = [&](const QString& text) { return notices.count(text); };
    const QString kept = QDir::toNativeSeparators(files.file(QStringLiteral("kept.txt")));
    EXPECT_EQ(count(Utf8("消息：‘") + kept + Utf8("’文件发送完成")), 1) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(count(Utf8("消息：‘") + kept + Utf8("’文件不存在，文件发送失败")), 0);
    for (const char* name : {"refused.txt", "withdrawn.txt"})
        EXPECT_EQ(count(Utf8("消息：‘") + QDir::toNativeSeparators(files.file(QString::fromUtf8(name)))
                        + Utf8("’文件不存在，文件发送失败")),
                  0);
    // Offered and missing: the colleague's request is told about.
    EXPECT_EQ(count(Utf8("消息：‘") + QDir::toNativeSeparators(files.file(QStringLiteral("gone.txt")))
                    + Utf8("’文件不存在，文件发送失败")),
              1);
}

// A store write that fails is told once (storeFailed), not at every failure
// after it; once a write went through again, the next failure is news. The
// changed setting applies to the running copy either way.
TEST(CoreSession, StoreFailuresAreReportedOnceUntilTheStoreWorksAgain)
{
    Copy a(kIpA, kKeyA, "甲");
    ASSERT_TRUE(a.Start());
    QStringList reports;
    QObject::connect(a.core.get(), &TQemCore::storeFailed, [&](const QString& m) { reports << m; });
    int changes = 0;
    QObject::connect(a.core.get(), &TQemCore::settingsChanged, [&] { ++changes; });

    auto lock = std::make_unique<TStoreLock>(a.core->Paths().DatabasePath());
    ASSERT_TRUE(lock->Locked());
    EXPECT_FALSE(a.core->SetSendType(0));
    EXPECT_FALSE(a.core->SetSendType(1));
    ASSERT_EQ(reports.size(), 1);
    EXPECT_TRUE(reports[0].contains(QStringLiteral("WriteSendType"))) << reports[0].toStdString();
    EXPECT_EQ(a.core->Settings().SendType, 1);
    EXPECT_EQ(changes, 2);

    lock.reset();
    EXPECT_TRUE(a.core->SetSendType(0));
    EXPECT_EQ(ReadStoredSettings(a.home).SendType, 0);
    lock = std::make_unique<TStoreLock>(a.core->Paths().DatabasePath());
    ASSERT_TRUE(lock->Locked());
    EXPECT_FALSE(a.core->SetSendType(1));
    EXPECT_EQ(reports.size(), 2);
}
