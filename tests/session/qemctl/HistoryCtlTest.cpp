// SPDX-License-Identifier: GPL-3.0-or-later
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
QString S(const char* text) { return QString::fromUtf8(text); }

} // namespace

TEST(QemctlHistory, BrowseSearchExportAndDelete)
{
    CtlCopy a(S("127.255.255.2"), S("0E00000000A1"), Utf8("甲"));
    CtlCopy b(S("127.255.255.3"), S("0E00000000B2"), Utf8("乙"));
    for (CtlCopy* x : {&a, &b}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    ASSERT_TRUE(a.Wait(UserEvent(b.Key(), true)));
    ASSERT_TRUE(b.Wait(UserEvent(a.Key(), true)));

    a.Command({{S("cmd"), S("send")}, {S("to"), b.Key()}, {S("text"), Utf8("周报已经发出")}});
    ASSERT_TRUE(b.Wait(MessageFrom(a.Key(), Utf8("周报已经发出"))));
    a.Command({{S("cmd"), S("send")}, {S("to"), b.Key()}, {S("text"), Utf8("明天见")}});
    ASSERT_TRUE(b.Wait(MessageFrom(a.Key(), Utf8("明天见"))));

    auto history = [&](const QJsonObject& command) {
        const qsizetype mark = a.Mark();
        a.Command(command);
        auto e = a.Wait([](const QJsonObject& o) { return o.value(S("event")) == S("history") || o.value(S("event")) == S("error"); },
                        mark);
        return e.value_or(QJsonObject{});
    };

    // The conversation with 乙: its last (only) page, both rows in order.
    QJsonObject page = history({{S("cmd"), S("history")}, {S("scope"), S("user")}, {S("key"), b.Key()}});
    ASSERT_EQ(page.value(S("event")).toString(), S("history")) << page.value(S("message")).toString().toStdString();
    EXPECT_EQ(page.value(S("count")).toInt(), 2);
    EXPECT_EQ(page.value(S("pages")).toInt(), 1);
    EXPECT_EQ(page.value(S("caption")).toString(), Utf8("  与 [乙] 的聊天记录"));
    QJsonArray rows = page.value(S("rows")).toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0].toObject().value(S("text")).toString(), Utf8("周报已经发出"));
    EXPECT_EQ(rows[1].toObject().value(S("text")).toString(), Utf8("明天见"));

    // A search over everything, through the index and without it.
    for (bool index : {true, false}) {
        page =
            history({{S("cmd"), S("history")}, {S("scope"), S("all")}, {S("text"), Utf8("周报")}, {S("index"), index}});
        EXPECT_EQ(page.value(S("indexed")).toBool(), index);
        EXPECT_EQ(page.value(S("count")).toInt(), 1);
        rows = page.value(S("rows")).toArray();
        ASSERT_EQ(rows.size(), 1);
        EXPECT_EQ(rows[0].toObject().value(S("name")).toString(), Utf8("甲 对 乙 说 "));
    }
    page = history({{S("cmd"), S("history")}, {S("scope"), S("all")}, {S("from"), S("2030-01-02 00:00:00")}, {S("to"), S("2030-01-01 00:00:00")}});
    EXPECT_EQ(page.value(S("message")).toString(), Utf8("开始时间不能大于结束时间，请重新输入！"));

    // Every page of the conversation to a name without an extension.
    TempHome out;
    const qsizetype mark = a.Mark();
    a.Command({{S("cmd"), S("export")}, {S("scope"), S("user")}, {S("key"), b.Key()}, {S("all"), true}, {S("path"), out.file(S("chat"))}});
    auto exported = a.Wait(IsEvent(S("export")), mark);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->value(S("path")).toString(), out.file(S("chat.txt")));
    QFile file(out.file(S("chat.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains(QByteArrayLiteral("\r\n\r\n")));
    EXPECT_TRUE(text.contains(QByteArray("\xD6\xDC\xB1\xA8", 4)));   // "周报" in GBK

    // Deleting the page shown leaves nothing.
    history({{S("cmd"), S("history")}, {S("scope"), S("user")}, {S("key"), b.Key()}});
    page = history({{S("cmd"), S("history-delete")}});
    EXPECT_EQ(page.value(S("pages")).toInt(), 0);
    page = history({{S("cmd"), S("history")}, {S("scope"), S("user")}, {S("key"), b.Key()}});
    EXPECT_EQ(page.value(S("count")).toInt(), 0);
    EXPECT_EQ(page.value(S("label")).toString(), Utf8("第0页/共0页"));
    for (CtlCopy* x : {&a, &b}) EXPECT_TRUE(x->Quit());
}
