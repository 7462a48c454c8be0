// The message manager from a script: two `qemctl run` copies on loopback
// addresses talk, then one of them browses, searches, exports and deletes its
// history (each copy started with --ip inside the netns of its test).
#include <gtest/gtest.h>

#include "support/CtlCopy.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QJsonArray>

using namespace qem;
using namespace qem::test;

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

} // namespace

TEST(QemctlHistory, BrowseSearchExportAndDelete)
{
    CtlCopy a("127.255.255.2", "0E00000000A1", U("甲"));
    CtlCopy b("127.255.255.3", "0E00000000B2", U("乙"));
    for (CtlCopy* x : {&a, &b}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    ASSERT_TRUE(a.Wait(UserEvent(b.Key(), true)));
    ASSERT_TRUE(b.Wait(UserEvent(a.Key(), true)));

    a.Command({{"cmd", "send"}, {"to", b.Key()}, {"text", U("周报已经发出")}});
    ASSERT_TRUE(b.Wait(MessageFrom(a.Key(), U("周报已经发出"))));
    a.Command({{"cmd", "send"}, {"to", b.Key()}, {"text", U("明天见")}});
    ASSERT_TRUE(b.Wait(MessageFrom(a.Key(), U("明天见"))));

    auto history = [&](const QJsonObject& command) {
        const qsizetype mark = a.Mark();
        a.Command(command);
        auto e = a.Wait([](const QJsonObject& o) { return o.value("event") == "history" || o.value("event") == "error"; },
                        mark);
        return e.value_or(QJsonObject{});
    };

    // The conversation with 乙: its last (only) page, both rows in order.
    QJsonObject page = history({{"cmd", "history"}, {"scope", "user"}, {"key", b.Key()}});
    ASSERT_EQ(page.value("event").toString(), "history") << page.value("message").toString().toStdString();
    EXPECT_EQ(page.value("count").toInt(), 2);
    EXPECT_EQ(page.value("pages").toInt(), 1);
    EXPECT_EQ(page.value("caption").toString(), U("  与 [乙] 的聊天记录"));
    QJsonArray rows = page.value("rows").toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value("text").toString(), U("周报已经发出"));
    EXPECT_EQ(rows[1].toObject().value("text").toString(), U("明天见"));

    // A search over everything, through the index and without it.
    for (bool index : {true, false}) {
        page = history({{"cmd", "history"}, {"scope", "all"}, {"text", U("周报")}, {"index", index}});
        EXPECT_EQ(page.value("indexed").toBool(), index);
        EXPECT_EQ(page.value("count").toInt(), 1);
        rows = page.value("rows").toArray();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toObject().value("name").toString(), U("甲 对 乙 说 "));
    }
    page = history({{"cmd", "history"}, {"scope", "all"}, {"from", "2030-01-02 00:00:00"}, {"to", "2030-01-01 00:00:00"}});
    EXPECT_EQ(page.value("message").toString(), U("开始时间不能大于结束时间，请重新输入！"));

    // Every page of the conversation to a name without an extension.
    TempHome out;
    const qsizetype mark = a.Mark();
    a.Command({{"cmd", "export"}, {"scope", "user"}, {"key", b.Key()}, {"all", true}, {"path", out.file("chat")}});
    auto exported = a.Wait(IsEvent("export"), mark);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->value("path").toString(), out.file("chat.txt"));
    QFile file(out.file("chat.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("\r\n\r\n"));
    EXPECT_TRUE(text.contains(QByteArray("\xD6\xDC\xB1\xA8", 4)));   // "周报" in GBK

    // Deleting the page shown leaves nothing.
    history({{"cmd", "history"}, {"scope", "user"}, {"key", b.Key()}});
    page = history({{"cmd", "history-delete"}});
    EXPECT_EQ(page.value("pages").toInt(), 0);
    page = history({{"cmd", "history"}, {"scope", "user"}, {"key", b.Key()}});
    EXPECT_EQ(page.value("count").toInt(), 0);
    EXPECT_EQ(page.value("label").toString(), U("第0页/共0页"));
    for (CtlCopy* x : {&a, &b}) EXPECT_TRUE(x->Quit());
}
