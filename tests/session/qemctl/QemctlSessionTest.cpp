// SPDX-License-Identifier: GPL-3.0-or-later
// Several `qemctl run` copies on loopback addresses under 127.255.255.255, the
// broadcast address of lo: presence travels by real broadcast between them.
// Each test runs in a network namespace of its own (CTest's emulator), so the
// fixed ports never collide.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"
#include "StoreProbe.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <map>

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QString kIpC = QStringLiteral("127.255.255.4");
const QString kIpD = QStringLiteral("127.255.255.5");
const QString kKeyA = QStringLiteral("0A00000000A1");
const QString kKeyB = QStringLiteral("0A00000000B2");
const QString kKeyC = QStringLiteral("0A00000000C3");
const QString kKeyD = QStringLiteral("0A00000000D4");
// Starts the copies and waits until each one lists every other one online.
void StartAll(const QList<CtlCopy*>& copies)
{
    for (CtlCopy* c : copies) ASSERT_TRUE(c->Start()) << c->Stderr().constData();
    for (CtlCopy* c : copies)
        for (CtlCopy* other : copies) {
            if (other == c) continue;
            ASSERT_TRUE(c->Wait(UserEvent(other->Key(), true)))
                << c->Name().toStdString() << " never saw " << other->Name().toStdString();
        }
}

const QJsonObject* FindUser(const QJsonArray& users, const QString& key, QJsonObject& holder)
{
    for (const QJsonValue& v : users)
        if (v.toObject().value(QStringLiteral("key")).toString() == key) {
            holder = v.toObject();
            return &holder;
        }
    return nullptr;
}

void MustWriteFile(const QString& path, const QByteArray& data)
{
    ASSERT_TRUE(qem::test::WriteFile(path, data)) << path.toStdString();
}

// Relative path -> SHA-1 of every file, and the empty folders, under root.
std::map<QString, QByteArray> TreeDigest(const QString& root)
{
    std::map<QString, QByteArray> out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString rel = QDir(root).relativeFilePath(path);
        if (it.fileInfo().isDir()) {
            out[rel + QStringLiteral("/")] = {};
            continue;
        }
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) continue;
        out[rel] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha1);
    }
    return out;
}

} // namespace

// Three copies find each other by broadcast, list each other with their details,
// and a copy that quits is reported offline by the others, who then refuse to
// send to it.
TEST(QemctlSession, PresenceAmongThreeCopiesAndOfflineOnQuit)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    CtlCopy c(kIpC, kKeyC, Utf8("丙"));
    StartAll({&a, &b, &c});

    auto seen = a.Wait(UserEvent(kKeyC, true));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->value(QStringLiteral("name")).toString(), Utf8("丙"));
    EXPECT_EQ(seen->value(QStringLiteral("ip")).toString(), kIpC);
    EXPECT_EQ(seen->value(QStringLiteral("status")).toInt(), 1);
    EXPECT_EQ(seen->value(QStringLiteral("group")).toString(), QString());

    const QJsonArray users = a.Users();
    QJsonObject holder;
    ASSERT_TRUE(FindUser(users, kKeyA, holder));
    EXPECT_EQ(holder.value(QStringLiteral("name")).toString(), Utf8("甲"));
    for (const QString& key : {kKeyB, kKeyC}) {
        ASSERT_TRUE(FindUser(users, key, holder)) << key.toStdString();
        EXPECT_TRUE(holder.value(QStringLiteral("online")).toBool());
    }

    const qsizetype markA = a.Mark(), markB = b.Mark();
    ASSERT_TRUE(c.Quit());
    EXPECT_TRUE(a.Wait(UserEvent(kKeyC, false), markA));
    EXPECT_TRUE(b.Wait(UserEvent(kKeyC, false), markB));

    const qsizetype mark = a.Mark();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyC}, {QStringLiteral("text"), QStringLiteral("still there?")}});
    auto error = a.Wait(IsEvent(QStringLiteral("error")), mark);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(QStringLiteral("message")).toString(), Utf8("对方已下线，不能发送消息！"));

    // The users stay known, in memory and in the store.
    ASSERT_TRUE(FindUser(a.Users(), kKeyC, holder));
    EXPECT_FALSE(holder.value(QStringLiteral("online")).toBool());
    ASSERT_TRUE(a.Quit());
    const auto stored = StoredUsers(a.Home());
    const TUserRow* row = FindUserRow(stored, kKeyC.toLatin1());
    ASSERT_TRUE(row);
    EXPECT_EQ(GbkToUnicode(row->UserName), Utf8("丙"));
    EXPECT_EQ(row->UserIp, kIpC.toLatin1());
}

// A chat message with picture references (between NULs) and Chinese text
// arrives as it was sent, is stored on both sides, and a one-shot `send` is
// acknowledged (exit 0).
TEST(QemctlSession, ChatIsDeliveredStoredAndAcknowledged)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});

    const QString text = Utf8("你好") + QChar(0) + QStringLiteral("12") + QChar(0) + QStringLiteral(" look ") + QChar(0)
        + QStringLiteral("C:\\pics\\x.gif") + QChar(0);
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), text}});
    auto got = b.Wait(MessageFrom(kKeyA, text));
    ASSERT_TRUE(got);
    EXPECT_EQ(got->value(QStringLiteral("kind")).toString(), QStringLiteral("user"));
    EXPECT_EQ(got->value(QStringLiteral("name")).toString(), Utf8("甲"));
    EXPECT_EQ(got->value(QStringLiteral("ip")).toString(), kIpA);

    // The one-shot command: announces itself to the target address, learns its
    // key from the answer and waits for the acknowledgement.
    TempHome oneShot;
    EXPECT_EQ(RunSend(oneShot.path(), kIpC, kKeyC, kIpB, Utf8("一次")), 0);
    EXPECT_TRUE(b.Wait(MessageFrom(kKeyC, Utf8("一次"))));
    // Now the one-shot's store knows b: its key will do.
    EXPECT_EQ(RunSend(oneShot.path(), kIpC, kKeyC, kKeyB, Utf8("两次")), 0);
    EXPECT_TRUE(b.Wait(MessageFrom(kKeyC, Utf8("两次"))));

    ASSERT_TRUE(a.Quit());
    ASSERT_TRUE(b.Quit());
    const auto sent = AllRows(a.Home(), kKeyB.toLatin1());
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].IsSend, 1);
    EXPECT_EQ(sent[0].IsRead, 1);
    EXPECT_EQ(GbkToUnicode(DecodeStoredText(sent[0].SendMsg)), text);
    const auto received = UnreadRows(b.Home(), kKeyA.toLatin1());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].IsSend, 0);
    EXPECT_EQ(GbkToUnicode(received[0].SendName), Utf8("甲"));
    EXPECT_EQ(received[0].SendIP, kIpA.toLatin1());
    EXPECT_EQ(GbkToUnicode(DecodeStoredText(received[0].SendMsg)), text);

    // b is gone: the message is not acknowledged (exit 1).
    EXPECT_EQ(RunSend(oneShot.path(), kIpC, kKeyC, kKeyB, QStringLiteral("anyone?"), {QStringLiteral("QEM_ACK_TIMEOUT_MS=1000")}), 1);
}

// The pictures a message references are fetched into ReceiveFace after it, each
// reported by a picture event after the message event; emoticons are not
// fetched, and a picture the sender does not have is reported as failed.
TEST(QemctlSession, MessagePicturesAreFetchedAndReported)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    const QByteArray png = "\x89PNG picture bytes";
    MustWriteFile(a.Home() + QStringLiteral("/QemData/SendFace/A1-p.png"), png);
    StartAll({&a, &b});

    const QString shown = QStringLiteral(".\\QemData\\SendFace\\A1-p.png");
    const QString missing = QStringLiteral(".\\QemData\\SendFace\\none.png");
    const QString text = Utf8("看") + QChar(0) + shown + QChar(0) + QChar(0) + QStringLiteral("12") + QChar(0)
        + QChar(0) + missing + QChar(0);
    const qsizetype mark = b.Mark();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), text}});
    ASSERT_TRUE(b.Wait(MessageFrom(kKeyA, text), mark));
    auto isPicture = [](const QString& name) {
        return [name](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QStringLiteral("picture") && e.value(QStringLiteral("name")) == name; };
    };
    auto first = b.Wait(isPicture(shown), mark);
    auto second = b.Wait(isPicture(missing), mark);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->value(QStringLiteral("from")).toString(), kKeyA);
    EXPECT_TRUE(first->value(QStringLiteral("ok")).toBool());
    EXPECT_EQ(first->value(QStringLiteral("path")).toString(), b.Home() + QStringLiteral("/QemData/ReceiveFace/A1-p.png"));
    QFile fetched(b.Home() + QStringLiteral("/QemData/ReceiveFace/A1-p.png"));
    ASSERT_TRUE(fetched.open(QIODevice::ReadOnly));
    EXPECT_EQ(fetched.readAll(), png);
    EXPECT_FALSE(second->value(QStringLiteral("ok")).toBool());
    // The message first, then its pictures in order, and nothing for the emoticon.
    QStringList order;
    for (qsizetype i = mark; i < b.Events().size(); ++i) {
        const QString event = b.Events()[i].value(QStringLiteral("event")).toString();
        if (event == QStringLiteral("message") || event == QStringLiteral("picture")) order << event + QStringLiteral(":") + b.Events()[i].value(QStringLiteral("name")).toString();
    }
    EXPECT_EQ(order,
              QStringList({QStringLiteral("message:") + Utf8("甲"), QStringLiteral("picture:") + shown,
                           QStringLiteral("picture:") + missing}));
    ASSERT_TRUE(a.Quit());
    ASSERT_TRUE(b.Quit());
}

// A picture name belongs to the colleague it was first fetched from: another
// colleague's picture of the same name is refused (reported as failed) and the
// first one stays; its owner may send it again.
TEST(QemctlSession, AReceivedPictureIsNotReplacedByAnotherSender)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    CtlCopy c(kIpC, kKeyC, Utf8("丙"));
    const QByteArray mine = "\x89PNG first sender";
    MustWriteFile(a.Home() + QStringLiteral("/QemData/SendFace/p.png"), mine);
    MustWriteFile(c.Home() + QStringLiteral("/QemData/SendFace/p.png"), "\x89PNG someone else");
    StartAll({&a, &b, &c});
    const QString reference = QStringLiteral(".\\QemData\\SendFace\\p.png");
    const QString received = b.Home() + QStringLiteral("/QemData/ReceiveFace/p.png");

    struct Step {
        CtlCopy* from;
        const char* text;
        bool ok;
    };
    const Step steps[] = {{&a, "first", true}, {&c, "second", false}, {&a, "again", true}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.text);
        const QString text = QString::fromUtf8(step.text) + QChar(0) + reference + QChar(0);
        const qsizetype mark = b.Mark();
        step.from->Command({{QStringLiteral("cmd"), QStringLiteral("send")},
                            {QStringLiteral("to"), kKeyB},
                            {QStringLiteral("text"), text}});
        auto picture = b.Wait(
            [&](const QJsonObject& e) {
                return e.value(QStringLiteral("event")) == QStringLiteral("picture")
                    && e.value(QStringLiteral("from")) == step.from->Key();
            },
            mark);
        ASSERT_TRUE(picture);
        EXPECT_EQ(picture->value(QStringLiteral("ok")).toBool(), step.ok);
        EXPECT_EQ(ReadFile(received), mine);
    }
    ASSERT_TRUE(a.Quit());
    ASSERT_TRUE(b.Quit());
    ASSERT_TRUE(c.Quit());
}

// A message that cannot be stored still arrives; the failed write is one error
// event, however many writes fail after it.
TEST(QemctlSession, FailedStoreWritesAreOneErrorEvent)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});
    const qsizetype mark = b.Mark();
    {
        TStoreLock lock(b.DatabasePath());
        ASSERT_TRUE(lock.Locked());
        a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), QStringLiteral("one")}});
        a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), QStringLiteral("two")}});
        ASSERT_TRUE(b.Wait(MessageFrom(kKeyA, QStringLiteral("one")), mark));
        ASSERT_TRUE(b.Wait(MessageFrom(kKeyA, QStringLiteral("two")), mark));
    }
    auto isError = [](const QJsonObject& e) {
        return e.value(QStringLiteral("event")) == QStringLiteral("error")
            && e.value(QStringLiteral("message")).toString().startsWith(Utf8("数据保存失败"));
    };
    EXPECT_TRUE(b.Wait(isError, mark));
    ASSERT_TRUE(a.Quit());
    ASSERT_TRUE(b.Quit());
    int errors = 0;
    for (qsizetype i = mark; i < b.Events().size(); ++i) errors += isError(b.Events()[i]);
    EXPECT_EQ(errors, 1);
}

// Exit codes of the one-shot send: 2 for bad arguments (before anything is
// sent), 1 when nobody answers or the key's address is unknown.
TEST(QemctlSession, SendExitCodes)
{
    TempHome home;
    struct Case {
        const char* what;
        QString target;
        QString text;
        int exitCode;
    } cases[] = {
        {"target neither key nor address", QStringLiteral("not-a-key"), QStringLiteral("hi"), 2},
        {"empty text", kIpB, QStringLiteral(""), 2},
        {"only blanks", kIpB, QStringLiteral(" \t "), 2},
        {"over 1000 bytes", kIpB, QString(1001, QLatin1Char('x')), 2},
        {"nobody at the address", kIpB, QStringLiteral("hi"), 1},
        {"key without a known address", kKeyB, QStringLiteral("hi"), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunSend(home.path(), kIpA, kKeyA, c.target, c.text), c.exitCode) << c.what;
}

// With a short acknowledgement time-out: a killed copy's messages and offers
// fail with stored notices at the sender (summaries spell pictures out), while
// the message to the living copy, sent alongside, is acknowledged.
TEST(QemctlSession, DeliveryFailureAfterPeerIsKilled)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    CtlCopy d(kIpD, kKeyD, Utf8("丁"));
    a.SetEnv(QStringLiteral("QEM_ACK_TIMEOUT_MS"), QStringLiteral("1500"));
    StartAll({&a, &b, &d});
    d.Kill();   // no offline announcement: a still takes it for online

    TempHome files;
    MustWriteFile(files.file(QStringLiteral("report.txt")), "data");
    const QString failedText = QStringLiteral("hi") + QChar(0) + QStringLiteral("7") + QChar(0) + Utf8("你") + QChar(0)
        + QStringLiteral("/p/a.png") + QChar(0);
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), QStringLiteral("to the living")}});
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyD}, {QStringLiteral("text"), failedText}});
    a.Command({{QStringLiteral("cmd"), QStringLiteral("offer")}, {QStringLiteral("to"), kKeyD}, {QStringLiteral("paths"), QJsonArray{files.file(QStringLiteral("report.txt"))}}});
    EXPECT_TRUE(b.Wait(MessageFrom(kKeyA, QStringLiteral("to the living"))));

    auto failed = a.Wait([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")) == QStringLiteral("send-failed") && e.value(QStringLiteral("kind")) == QStringLiteral("message");
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->value(QStringLiteral("to")).toString(), kKeyD);
    EXPECT_EQ(failed->value(QStringLiteral("text")).toString(), failedText);
    auto offerFailed = a.Wait([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")) == QStringLiteral("send-failed") && e.value(QStringLiteral("kind")) == QStringLiteral("offer");
    });
    ASSERT_TRUE(offerFailed);
    EXPECT_EQ(offerFailed->value(QStringLiteral("to")).toString(), kKeyD);
    // Both failures came in after the message to b had been acknowledged.
    EXPECT_FALSE(a.Has([](const QJsonObject& e) { return e.value(QStringLiteral("event")) == QStringLiteral("send-failed") && e.value(QStringLiteral("to")) == kKeyB; }));

    ASSERT_TRUE(a.Quit());
    const QStringList notices = Texts(UnreadRows(a.Home(), kKeyD.toLatin1()));
    EXPECT_TRUE(notices.contains(Utf8("消息：你刚刚给 丁 发送消息：hi[表情]你[图片] 失败！")))
        << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notices.contains(Utf8("消息：你刚刚给 丁 发送文件失败！")))
        << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(UnreadRows(a.Home(), kKeyB.toLatin1()).empty());
}

// The real acknowledgement time-out: the failure comes about 8 s after the
// message to a killed copy, not before.
TEST(QemctlSession, UnacknowledgedMessageFailsAfterEightSeconds)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});
    b.Kill();
    QElapsedTimer clock;
    clock.start();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), QStringLiteral("anyone?")}});
    auto failed = a.Wait(IsEvent(QStringLiteral("send-failed")), 0, 60000);
    ASSERT_TRUE(failed);
    EXPECT_GE(clock.elapsed(), 7500);
    EXPECT_EQ(failed->value(QStringLiteral("to")).toString(), kKeyB);
    EXPECT_EQ(failed->value(QStringLiteral("kind")).toString(), QStringLiteral("message"));
}

// Invisible: the others see the copy go offline, a copy starting meanwhile gets
// no answer from it, and switching to busy brings it back everywhere with its
// status.
TEST(QemctlSession, InvisibleAndBack)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});

    qsizetype markA = a.Mark();
    b.Command({{QStringLiteral("cmd"), QStringLiteral("status")}, {QStringLiteral("value"), 5}});
    ASSERT_TRUE(a.Wait(UserEvent(kKeyB, false), markA));

    // A newcomer announces itself; the invisible copy takes it in but stays silent.
    CtlCopy c(kIpC, kKeyC, Utf8("丙"));
    ASSERT_TRUE(c.Start());
    ASSERT_TRUE(c.Wait(UserEvent(kKeyA, true)));
    ASSERT_TRUE(b.Wait(UserEvent(kKeyC, true)));

    markA = a.Mark();
    const qsizetype markC = c.Mark();
    b.Command({{QStringLiteral("cmd"), QStringLiteral("status")}, {QStringLiteral("value"), 3}});
    for (CtlCopy* other : {&a, &c}) {
        auto back = other->Wait(UserEvent(kKeyB, true), other == &a ? markA : markC);
        ASSERT_TRUE(back) << other->Name().toStdString();
        EXPECT_EQ(back->value(QStringLiteral("status")).toInt(), 3);
    }
    // An answer of b to c's announcement would have come before the status change.
    EXPECT_FALSE(c.Has(UserEvent(kKeyB, true), 0, markC));
}

// A signature change reaches the others as a changed user (still online) and
// is stored on both sides; a second identical one changes nothing.
TEST(QemctlSession, SignatureChange)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});

    const qsizetype mark = a.Mark();
    b.Command({{QStringLiteral("cmd"), QStringLiteral("sign")}, {QStringLiteral("text"), Utf8("今天在开会")}});
    auto changed = a.Wait(
        [](const QJsonObject& e) {
            return e.value(QStringLiteral("event")) == QStringLiteral("user")
                && e.value(QStringLiteral("sign")).toString() == Utf8("今天在开会");
        },
        mark);
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->value(QStringLiteral("key")).toString(), kKeyB);
    EXPECT_TRUE(changed->value(QStringLiteral("online")).toBool());

    ASSERT_TRUE(a.Quit());
    ASSERT_TRUE(b.Quit());
    const auto atA = StoredUsers(a.Home());
    ASSERT_TRUE(FindUserRow(atA, kKeyB.toLatin1()));
    EXPECT_EQ(GbkToUnicode(FindUserRow(atA, kKeyB.toLatin1())->UserSign), Utf8("今天在开会"));
    const auto atB = StoredUsers(b.Home());
    ASSERT_TRUE(FindUserRow(atB, kKeyB.toLatin1()));
    EXPECT_EQ(FindUserRow(atB, kKeyB.toLatin1())->UserIsSelf, 1);
    EXPECT_EQ(GbkToUnicode(FindUserRow(atB, kKeyB.toLatin1())->UserSign), Utf8("今天在开会"));
}

// Shakes arrive as events and stored notices while S_IsShake is on (a fresh
// store's value); with it off nothing happens, though later messages still do.
TEST(QemctlSession, ShakeFollowsTheSetting)
{
    for (bool allowed : {true, false}) {
        SCOPED_TRACE(allowed ? "shakes allowed" : "shakes off");
        CtlCopy a(kIpA, kKeyA, Utf8("甲"));
        CtlCopy b(kIpB, kKeyB, Utf8("乙"));
        if (!allowed) {
            ASSERT_TRUE(EditSettings(b.Home(), [](TQemSysInfo& s) { s.IsShake = false; }));
        }
        StartAll({&a, &b});
        EXPECT_EQ(ReadStoredSettings(b.Home()).IsShake, allowed);

        a.Command({{QStringLiteral("cmd"), QStringLiteral("shake")}, {QStringLiteral("to"), kKeyB}});
        a.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("text"), QStringLiteral("after the shake")}});
        ASSERT_TRUE(b.Wait(MessageFrom(kKeyA, QStringLiteral("after the shake"))));
        EXPECT_EQ(b.Has(IsEvent(QStringLiteral("shake"))), allowed);
        if (allowed) {
            EXPECT_EQ(b.Wait(IsEvent(QStringLiteral("shake")))->value(QStringLiteral("from")).toString(), kKeyA);
        }

        ASSERT_TRUE(a.Quit());
        ASSERT_TRUE(b.Quit());
        EXPECT_TRUE(Texts(UnreadRows(a.Home(), kKeyB.toLatin1())).contains(Utf8("消息：你给 乙 发送了一个闪屏振动")));
        EXPECT_EQ(Texts(UnreadRows(b.Home(), kKeyA.toLatin1())).contains(Utf8("消息：甲 给你发了闪屏振动")), allowed);
    }
}

// Offers: the receiver sees the items in the order the sender wrote them
// (reverse of the paths given, duplicates dropped), refuses one, receives a
// folder byte for byte, and cannot fetch anything that was not offered.
TEST(QemctlSession, OffersRefusalsAndReceiving)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});

    TempHome files;
    const QString folder = files.file(Utf8("项目"));
    QByteArray big(300 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 3);
    MustWriteFile(folder + QStringLiteral("/big.bin"), big);
    MustWriteFile(folder + Utf8("/子目录/说明.txt"), Utf8("内容").toUtf8());
    MustWriteFile(folder + QStringLiteral("/empty.txt"), {});
    QDir().mkpath(folder + QStringLiteral("/nothing"));
    MustWriteFile(files.file(QStringLiteral("notes.txt")), "notes");
    MustWriteFile(files.file(QStringLiteral("secret.txt")), "not offered");

    a.Command({{QStringLiteral("cmd"), QStringLiteral("offer")}, {QStringLiteral("to"), kKeyB},
               {QStringLiteral("paths"), QJsonArray{files.file(QStringLiteral("notes.txt")), folder, files.file(QStringLiteral("notes.txt"))}}});
    auto offer = b.Wait(IsEvent(QStringLiteral("offer")));
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->value(QStringLiteral("from")).toString(), kKeyA);
    const QJsonArray items = offer->value(QStringLiteral("items")).toArray();
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("name")).toString(), Utf8("项目"));
    EXPECT_EQ(items[0].toObject().value(QStringLiteral("type")).toString(), Utf8("目录"));
    EXPECT_TRUE(items[0].toObject().value(QStringLiteral("path")).toString().endsWith(QLatin1Char('\\')));
    EXPECT_EQ(items[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("notes.txt"));
    EXPECT_EQ(items[1].toObject().value(QStringLiteral("type")).toString(), Utf8("文件"));
    const QString folderPath = items[0].toObject().value(QStringLiteral("path")).toString();

    qsizetype markA = a.Mark();
    b.Command({{QStringLiteral("cmd"), QStringLiteral("refuse")}, {QStringLiteral("to"), kKeyA}, {QStringLiteral("names"), QJsonArray{QStringLiteral("notes.txt")}}});
    auto refused = a.Wait(IsEvent(QStringLiteral("refused")), markA);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("from")).toString(), kKeyB);
    EXPECT_EQ(refused->value(QStringLiteral("text")).toString(), QStringLiteral("notes.txt"));

    TempHome target;
    const QString into = target.file(Utf8("收到/项目"));
    markA = a.Mark();
    qsizetype markB = b.Mark();
    b.Command({{QStringLiteral("cmd"), QStringLiteral("receive")}, {QStringLiteral("from"), kKeyA}, {QStringLiteral("path"), folderPath}, {QStringLiteral("target"), into}});
    auto done = b.Wait(IsEvent(QStringLiteral("download")), markB, 60000);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->value(QStringLiteral("result")).toString(), QStringLiteral("completed"));
    EXPECT_EQ(done->value(QStringLiteral("from")).toString(), kKeyA);
    EXPECT_EQ(TreeDigest(into), TreeDigest(folder));
    auto served = a.Wait(IsEvent(QStringLiteral("serve")), markA);
    ASSERT_TRUE(served);
    EXPECT_EQ(served->value(QStringLiteral("peer")).toString(), kIpB);
    EXPECT_EQ(served->value(QStringLiteral("purpose")).toInt(), 0);
    EXPECT_EQ(served->value(QStringLiteral("status")).toInt(), 1);

    // Not offered: a sibling file, the database, and a climb out of the offered folder.
    const QStringList forbidden = {
        QString::fromUtf8(ToWirePath(files.file(QStringLiteral("secret.txt")))),
        QString::fromUtf8(ToWirePath(a.DatabasePath())),
        folderPath + QStringLiteral("..\\secret.txt"),
    };
    for (const QString& path : forbidden) {
        SCOPED_TRACE(path.toStdString());
        markA = a.Mark();
        markB = b.Mark();
        const QString local = target.file(QStringLiteral("stolen.txt"));
        b.Command({{QStringLiteral("cmd"), QStringLiteral("receive")}, {QStringLiteral("from"), kKeyA}, {QStringLiteral("path"), path}, {QStringLiteral("target"), local}});
        auto end = b.Wait(IsEvent(QStringLiteral("download")), markB, 60000);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        auto refusedServe = a.Wait(IsEvent(QStringLiteral("serve")), markA);
        ASSERT_TRUE(refusedServe);
        EXPECT_EQ(refusedServe->value(QStringLiteral("status")).toInt(), -1);
        QFile stolen(local);
        EXPECT_TRUE(!stolen.exists() || stolen.size() == 0);
    }

    ASSERT_TRUE(a.Quit());
    ASSERT_TRUE(b.Quit());
    const QStringList atA = Texts(UnreadRows(a.Home(), kKeyB.toLatin1()));
    EXPECT_TRUE(atA.contains(Utf8("消息：你给 乙 发送了2个文件(夹) "))) << atA.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(atA.contains(Utf8("消息：乙 取消接收文件 ‘notes.txt’")));
    // The file server's events, stored as notices of the conversation.
    // They name the folder as this system writes paths (the offer carried the wire form).
    const QString shownFolder = QDir::toNativeSeparators(FromWirePath(UnicodeToGbk(folderPath)));
    EXPECT_TRUE(atA.contains(Utf8("消息：乙 开始接收‘") + shownFolder + Utf8("’")))
        << atA.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(atA.contains(Utf8("消息：‘") + shownFolder + Utf8("’文件发送完成")));
    // Requests for paths never offered are refused without a word in the conversation.
    for (const QString& path : forbidden)
        EXPECT_FALSE(atA.contains(Utf8("消息：‘") + path + Utf8("’文件不存在，文件发送失败"))) << path.toStdString();
    const QStringList atB = Texts(UnreadRows(b.Home(), kKeyA.toLatin1()));
    EXPECT_TRUE(atB.contains(Utf8("消息：开始接收文件‘项目’")));
    EXPECT_TRUE(atB.contains(Utf8("消息：‘secret.txt’接收失败")));
    EXPECT_TRUE(atB.contains(Utf8("消息：甲 给你发了 2 个文件（夹）"))) << atB.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(atB.contains(Utf8("消息：你拒绝‘notes.txt’文件（夹）的接收")));
    EXPECT_TRUE(atB.contains(Utf8("消息：‘项目’接收完成，保存于‘") + QDir::toNativeSeparators(into) + Utf8("’")));
}

// Refusing every waiting item at once sends one refusal that names them all.
TEST(QemctlSession, RefusingEverythingIsOneRefusal)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});
    TempHome files;
    MustWriteFile(files.file(QStringLiteral("a.doc")), "a");
    MustWriteFile(files.file(QStringLiteral("b.xls")), "b");
    a.Command({{QStringLiteral("cmd"), QStringLiteral("offer")}, {QStringLiteral("to"), kKeyB}, {QStringLiteral("paths"), QJsonArray{files.file(QStringLiteral("b.xls")), files.file(QStringLiteral("a.doc"))}}});
    ASSERT_TRUE(b.Wait(IsEvent(QStringLiteral("offer"))));
    b.Command({{QStringLiteral("cmd"), QStringLiteral("refuse")}, {QStringLiteral("to"), kKeyA}, {QStringLiteral("names"), QJsonArray{QStringLiteral("a.doc"), QStringLiteral("b.xls")}}});
    auto refused = a.Wait(IsEvent(QStringLiteral("refused")));
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("text")).toString(), Utf8("a.doc、b.xls"));
    ASSERT_TRUE(b.Quit());
    EXPECT_TRUE(Texts(UnreadRows(b.Home(), kKeyA.toLatin1())).contains(Utf8("消息：你拒绝接收所有文件（夹）")));
}

// Bad input gives an error event each, and the copy goes on working.
TEST(QemctlSession, BadCommandsGiveErrorsAndTheCopyGoesOn)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    ASSERT_TRUE(a.Start());
    const QByteArray lines[] = {
        "this is not json",
        "[1,2,3]",
        R"({"cmd":"dance"})",
        R"({"nocmd":true})",
        R"({"cmd":"send","to":"0A0000000099","text":"hi"})",
        R"({"cmd":"send","to":"0A00000000A1","text":""})",
        R"({"cmd":"shake","to":"0A0000000099"})",
        R"({"cmd":"status","value":9})",
        R"({"cmd":"status","value":"busy"})",
        R"({"cmd":"offer","to":"0A0000000099","paths":["/tmp"]})",
        R"({"cmd":"offer","to":"0A0000000099","paths":[]})",
        R"({"cmd":"offer","to":"0A0000000099","paths":["/"]})",
        R"({"cmd":"refuse","to":"0A0000000099","names":["x"]})",
        R"({"cmd":"receive","from":"0A0000000099","path":"\\x\\y","target":"/tmp/z"})",
        R"({"cmd":"refresh"})",
    };
    for (const QByteArray& line : lines) {
        SCOPED_TRACE(line.constData());
        const qsizetype mark = a.Mark();
        a.CommandLine(line);
        auto error = a.Wait(IsEvent(QStringLiteral("error")), mark);
        ASSERT_TRUE(error);
        EXPECT_FALSE(error->value(QStringLiteral("message")).toString().isEmpty());
    }
    EXPECT_FALSE(a.Has(IsEvent(QStringLiteral("unparsed"))));
    EXPECT_EQ(a.Users().size(), 1);
    EXPECT_TRUE(a.Running());
    ASSERT_TRUE(a.Quit());
}

// The end of standard input (after the lines before it) and SIGTERM end a copy
// like quit: exit code 0 and an offline announcement.
TEST(QemctlSession, EndOfInputAndSigtermQuit)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    CtlCopy c(kIpC, kKeyC, Utf8("丙"));
    StartAll({&a, &b, &c});
    const qsizetype mark = a.Mark();
    b.Command({{QStringLiteral("cmd"), QStringLiteral("send")}, {QStringLiteral("to"), kKeyA}, {QStringLiteral("text"), QStringLiteral("last words")}});
    b.CloseInput();
    c.Terminate();
    for (CtlCopy* gone : {&b, &c}) {
        EXPECT_TRUE(gone->WaitFinished()) << gone->Name().toStdString();
        EXPECT_EQ(gone->ExitCode(), 0);
        EXPECT_TRUE(a.Wait(UserEvent(gone->Key(), false), mark)) << gone->Name().toStdString();
    }
    EXPECT_TRUE(a.Wait(MessageFrom(kKeyB, QStringLiteral("last words")), mark));
}

// A copy whose event reader is gone (its output a broken pipe from the first
// event on) keeps running until its input ends, and still announces that it
// goes offline.
TEST(QemctlSession, LostEventReaderDoesNotKillTheCopy)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    ASSERT_TRUE(a.Start());
    TempHome home;
    QProcess b;
    b.start(QStringLiteral("sh"),
            {QStringLiteral("-c"), QStringLiteral("\"$0\" \"$@\" | true"), binDir() + QStringLiteral("/qemctl"),
             QStringLiteral("--home"), home.path(), QStringLiteral("--ip"), kIpB, QStringLiteral("--user-key"), kKeyB,
             QStringLiteral("--name"), Utf8("乙"), QStringLiteral("run")});
    ASSERT_TRUE(b.waitForStarted(10000));
    ASSERT_TRUE(a.Wait(UserEvent(kKeyB, true)));
    const qsizetype mark = a.Mark();
    // b cannot tell when it has heard a's answer to its announcement (its events
    // are lost), so it says its line again until a hears it.
    bool heard = false;
    for (int attempt = 0; attempt < 10 && !heard; ++attempt) {
        b.write(R"({"cmd":"send","to":"0A00000000A1","text":"still alive"})" "\n");
        heard = a.Wait(MessageFrom(kKeyB, QStringLiteral("still alive")), mark, 2000).has_value();
    }
    ASSERT_TRUE(heard);
    b.closeWriteChannel();
    EXPECT_TRUE(WaitUntil([&] { return b.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(a.Wait(UserEvent(kKeyB, false), mark));
}

// A name given at a later start replaces the stored one, here and at the peers.
TEST(QemctlSession, NameGivenAtStartReplacesTheStoredOne)
{
    TempHome home;
    {
        CtlCopy first(kIpA, kKeyA, Utf8("甲"), home.path());
        ASSERT_TRUE(first.Start());
        ASSERT_TRUE(first.Quit());
    }
    CtlCopy a(kIpA, kKeyA, Utf8("甲经理"), home.path());
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    StartAll({&a, &b});
    EXPECT_EQ(a.Wait(IsEvent(QStringLiteral("ready")))->value(QStringLiteral("name")).toString(), Utf8("甲经理"));
    EXPECT_EQ(b.Wait(UserEvent(kKeyA, true))->value(QStringLiteral("name")).toString(), Utf8("甲经理"));
    ASSERT_TRUE(a.Quit());
    const auto stored = StoredUsers(home.path());
    ASSERT_TRUE(FindUserRow(stored, kKeyA.toLatin1()));
    EXPECT_EQ(GbkToUnicode(FindUserRow(stored, kKeyA.toLatin1())->UserName), Utf8("甲经理"));
}
