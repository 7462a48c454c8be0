// SPDX-License-Identifier: GPL-3.0-or-later
// The shared-file catalogue between three `qemctl run` copies on loopback
// addresses (each test in a network namespace of its own): sharing, asking the
// LAN, downloading with the sharing purpose, and what the server refuses.
// Every copy binds a loopback address (CtlCopy starts it with --ip) inside the
// test's own network namespace (netns-run.sh), so nothing reaches a real interface.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"
#include "support/TestSupport.h"

#include <QJsonArray>

using namespace qem;
using namespace qem::test;

namespace {
QString S(const char* latin1) { return QString::fromLatin1(latin1); }

// The wire form of a native path (a folder's ends with '\').
QString WireOf(const QString& native, bool folder = false)
{
    QString w = native;
    w.replace(QLatin1Char('/'), QLatin1Char('\\'));
    return folder ? w + QLatin1Char('\\') : w;
}

EventMatch EventWith(const QString& name, const QString& field, const QString& value)
{
    return [=](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == name && e.value(field).toString() == value;
    };
}

QJsonObject Cmd(std::initializer_list<std::pair<const char*, QJsonValue>> fields)
{
    QJsonObject o;
    for (const auto& [k, v] : fields) o.insert(QLatin1String(k), v);
    return o;
}

// share: waits for the "shared" event of the path with a size text; returns it.
QString Share(CtlCopy& copy, const QString& path, const QString& category)
{
    const qsizetype mark = copy.Mark();
    copy.Command(Cmd({{"cmd", S("share")}, {"path", path}, {"category", category}}));
    auto shared = copy.Wait(
        [&](const QJsonObject& e) {
            return e.value(QStringLiteral("event")).toString() == S("shared")
                && e.value(QStringLiteral("path")).toString() == WireOf(QDir::cleanPath(path), path.endsWith(QLatin1Char('/')))
                && !e.value(QStringLiteral("size")).toString().isEmpty();
        },
        mark);
    return shared ? shared->value(QStringLiteral("size")).toString() : QStringLiteral("<none>");
}

// share-download: the result text ("completed", "failed", ...).
QString Download(CtlCopy& copy, const QString& ip, const QString& wirePath, const QString& target)
{
    const qsizetype mark = copy.Mark();
    copy.Command(Cmd({{"cmd", S("share-download")}, {"ip", ip}, {"path", wirePath}, {"target", target}}));
    auto done = copy.Wait(IsEvent(S("share-download")), mark);
    return done ? done->value(QStringLiteral("result")).toString() : QStringLiteral("<none>");
}

} // namespace

// Two colleagues share the same path and both answer; files, an empty file and a
// folder come down with the sharing purpose; a path no longer shared is refused
// by its server while the other colleague still serves it; the catalogue outlives
// a restart; one's own entry comes through 127.0.0.1.
TEST(QemctlShares, CatalogueAnswersDownloadsAndRefusals)
{
    CtlCopy a(S("127.255.255.2"), S("0F00000000A1"), Utf8("甲"));
    CtlCopy b(S("127.255.255.3"), S("0F00000000B2"), Utf8("乙"));
    CtlCopy c(S("127.255.255.4"), S("0F00000000C3"), Utf8("丙"));
    for (CtlCopy* x : {&a, &b, &c}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    for (CtlCopy* x : {&b, &c}) ASSERT_TRUE(a.Wait(UserEvent(x->Key(), true)));
    for (CtlCopy* x : {&b, &c}) ASSERT_TRUE(x->Wait(UserEvent(a.Key(), true)));

    TempHome files;
    const QString same = files.file(S("same.txt"));
    const QString empty = files.file(S("empty.txt"));
    const QString proj = files.file(S("proj"));
    ASSERT_TRUE(WriteFile(same, "hello"));
    ASSERT_TRUE(WriteFile(empty, ""));
    ASSERT_TRUE(WriteFile(proj + S("/a.txt"), QByteArray(1024, 'a')));
    ASSERT_TRUE(WriteFile(proj + S("/sub/.b.bin"), QByteArray(512, 'b')));

    EXPECT_EQ(Share(b, same, Utf8("办公共享")), S("5B"));
    EXPECT_EQ(Share(b, empty, QString()), S("0B"));
    // The folder's size is summed after it is listed (hidden files included).
    EXPECT_EQ(Share(b, proj + S("/"), Utf8("软件共享")), S("1.50K"));
    EXPECT_EQ(Share(c, same, Utf8("音乐共享")), S("5B"));
    // A drive root and a path that is already listed are refused.
    qsizetype mark = b.Mark();
    b.Command(Cmd({{"cmd", S("share")}, {"path", S("/")}}));
    b.Command(Cmd({{"cmd", S("share")}, {"path", files.path() + S("/./same.txt")}}));
    auto root = b.Wait(IsEvent(S("error")), mark);
    ASSERT_TRUE(root);
    EXPECT_EQ(root->value(QStringLiteral("message")).toString(), Utf8("不能设置一个盘符，请重新选择！"));
    EXPECT_TRUE(b.Wait(EventWith(S("error"), S("message"), S("already shared: ") + files.path() + S("/./same.txt")), mark));

    // Asking the LAN: one answer per colleague with shares, both with the same path.
    mark = a.Mark();
    a.Command(Cmd({{"cmd", S("shares")}}));
    auto fromB = a.Wait(EventWith(S("shares"), S("from"), b.Key()), mark);
    auto fromC = a.Wait(EventWith(S("shares"), S("from"), c.Key()), mark);
    ASSERT_TRUE(fromB && fromC);
    const QJsonArray itemsB = fromB->value(QStringLiteral("items")).toArray();
    ASSERT_EQ(itemsB.size(), 3);
    EXPECT_EQ(itemsB[0].toObject(),
              (QJsonObject{{S("category"), Utf8("办公共享")}, {S("size"), S("5B")}, {S("path"), WireOf(same)}}));
    EXPECT_EQ(itemsB[1].toObject().value(QStringLiteral("category")).toString(), Utf8("其他共享"));
    EXPECT_EQ(itemsB[2].toObject().value(QStringLiteral("path")).toString(), WireOf(proj, true));
    const QJsonArray itemsC = fromC->value(QStringLiteral("items")).toArray();
    ASSERT_EQ(itemsC.size(), 1);
    EXPECT_EQ(itemsC[0].toObject().value(QStringLiteral("path")).toString(), WireOf(same));
    EXPECT_EQ(fromC->value(QStringLiteral("ip")).toString(), c.Ip());
    // The asking copy does not answer itself.
    EXPECT_FALSE(a.Has(EventWith(S("shares"), S("from"), a.Key()), mark));

    TempHome into;
    EXPECT_EQ(Download(a, b.Ip(), WireOf(same), into.file(S("same.txt"))), S("completed"));
    EXPECT_EQ(ReadFile(into.file(S("same.txt"))), QByteArray("hello"));
    EXPECT_EQ(Download(a, b.Ip(), WireOf(empty), into.file(S("empty.txt"))), S("completed"));
    EXPECT_TRUE(QFileInfo(into.file(S("empty.txt"))).isFile());
    EXPECT_EQ(Download(a, b.Ip(), WireOf(proj, true), into.file(S("proj"))), S("completed"));
    EXPECT_EQ(Tree(into.file(S("proj"))), Tree(proj));
    // What was never shared is not served, though it is there.
    ASSERT_TRUE(WriteFile(files.file(S("secret.txt")), "secret"));
    EXPECT_EQ(Download(a, b.Ip(), WireOf(files.file(S("secret.txt"))), into.file(S("x"))), S("failed"));

    // No longer shared: b refuses it (not found, sharing purpose), c still serves it.
    mark = b.Mark();
    b.Command(Cmd({{"cmd", S("unshare")}, {"path", same}}));
    ASSERT_TRUE(b.Wait(EventWith(S("unshared"), S("path"), WireOf(same)), mark));
    EXPECT_EQ(Download(a, b.Ip(), WireOf(same), into.file(S("again.txt"))), S("failed"));
    auto refused = b.Wait(
        [&](const QJsonObject& e) {
            return e.value(QStringLiteral("event")).toString() == S("serve") && e.value(QStringLiteral("purpose")).toInt() == 10
                && e.value(QStringLiteral("status")).toInt() == -1 && e.value(QStringLiteral("path")).toString() == same;
        },
        mark);
    EXPECT_TRUE(refused);
    EXPECT_EQ(Download(a, c.Ip(), WireOf(same), into.file(S("fromc.txt"))), S("completed"));

    // The catalogue is the store's: a restarted copy serves the folder again.
    const QString homeB = b.Home();
    ASSERT_TRUE(b.Quit());
    CtlCopy b2(S("127.255.255.3"), S("0F00000000B2"), Utf8("乙"), homeB);
    ASSERT_TRUE(b2.Start()) << b2.Stderr().constData();
    EXPECT_EQ(Download(a, b2.Ip(), WireOf(proj, true), into.file(S("proj2"))), S("completed"));
    EXPECT_EQ(Tree(into.file(S("proj2"))), Tree(proj));

    // One's own entry, fetched through the local address.
    const QString own = files.file(S("own.bin"));
    ASSERT_TRUE(WriteFile(own, RandomBytes(70000, 7)));
    EXPECT_EQ(Share(a, own, Utf8("游戏共享")), S("68.36K"));
    EXPECT_EQ(Download(a, S("127.0.0.1"), WireOf(own), into.file(S("own.bin"))), S("completed"));
    EXPECT_EQ(ReadFile(into.file(S("own.bin"))), ReadFile(own));

    for (CtlCopy* x : {&a, &b2, &c}) EXPECT_TRUE(x->Quit());
}
