// SPDX-License-Identifier: GPL-3.0-or-later
// The phone-book commands of `qemctl run`: imports answer with the count or with the
// window's refusal, a refused sheet stores nothing, exports write the file. The copy is
// started with --ip on a loopback address inside the netns of its test.
#include "support/CtlCopy.h"
#include "StoreProbe.h"

#include "base/phonebook/Spreadsheet.h"

#include <gtest/gtest.h>

namespace qem::test {
namespace {

// Builds the path of a sample sheet kept in the source tree, so the test reads the same input
// files as the phone-book unit tests.
QString Sheets(const char* name) { return sourceDir() + QStringLiteral("/tests/unit/phonebook/sheets/") + QString::fromUtf8(name); }

// Matches a "phonebook" event carrying the given field, which tells import answers from export
// answers; the lambda keeps the raw pointer, so callers pass string literals.
EventMatch PhoneBookEvent(const char* field)
{
    return [field](const QJsonObject& e) { return e.value(QStringLiteral("event")).toString() == QStringLiteral("phonebook") && e.contains(QString::fromUtf8(field)); };
}

TEST(QemctlPhoneBook, ImportRefuseExport)
{
    CtlCopy a(QStringLiteral("127.255.255.2"), QStringLiteral("0A00000000A1"), QString::fromUtf8("甲"));
    ASSERT_TRUE(a.Start()) << a.Stderr().constData();

    // Each command takes a mark first, so Wait only looks at events after it and an earlier error
    // or answer cannot satisfy the next check.
    qsizetype mark = a.Mark();
    // agent.xls given to the contact import is refused with the window's format message.
    a.Command({{QStringLiteral("cmd"), QStringLiteral("phonebook-import")}, {QStringLiteral("path"), Sheets("agent.xls")}});
    auto refused = a.Wait(IsEvent(QStringLiteral("error")), mark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value(QStringLiteral("message")).toString(), QString::fromUtf8("您选择的文件格式不正确！"));

    mark = a.Mark();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("phonebook-import")}, {QStringLiteral("path"), Sheets("linkman.xls")}});
    auto imported = a.Wait(PhoneBookEvent("imported"), mark);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->value(QStringLiteral("imported")).toInt(), 3);

    mark = a.Mark();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("agents-import")}, {QStringLiteral("path"), Sheets("agent.xlsx")}});
    imported = a.Wait(PhoneBookEvent("imported"), mark);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->value(QStringLiteral("imported")).toInt(), 2);

    TempHome out;
    mark = a.Mark();
    // The path has no extension; the answer names book.xlsx, so the chosen format adds it.
    a.Command({{QStringLiteral("cmd"), QStringLiteral("phonebook-export")}, {QStringLiteral("path"), out.file(QStringLiteral("book"))}, {QStringLiteral("format"), QStringLiteral("xlsx")}});
    auto exported = a.Wait(PhoneBookEvent("exported"), mark);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->value(QStringLiteral("exported")).toInt(), 3);
    EXPECT_EQ(exported->value(QStringLiteral("path")).toString(), out.file(QStringLiteral("book.xlsx")));
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(out.file(QStringLiteral("book.xlsx")), rows, nullptr));
    // Four rows for three exported contacts leaves one more row than the count; rows[1] is the
    // first contact.
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1][5], QStringLiteral("13800138000"));

    mark = a.Mark();
    // A csv export only has to produce an error event.
    a.Command({{QStringLiteral("cmd"), QStringLiteral("phonebook-export")}, {QStringLiteral("path"), out.file(QStringLiteral("x"))}, {QStringLiteral("format"), QStringLiteral("csv")}});
    EXPECT_TRUE(a.Wait(IsEvent(QStringLiteral("error")), mark));
    // Quitting first lets the store be opened directly once the copy is done with it.
    ASSERT_TRUE(a.Quit());

    // Only the accepted sheets reached the store.
    TDMOperate store;
    ASSERT_TRUE(store.OpenDatabase(a.DatabasePath()));
    std::vector<TLinkmanRow> contacts;
    std::vector<TAgentRow> agents;
    ASSERT_TRUE(store.LoadLinkmen(contacts));
    ASSERT_TRUE(store.LoadAgents(agents));
    // Three contacts means the refused agent.xls stored nothing in the contact table.
    EXPECT_EQ(contacts.size(), 3u);
    EXPECT_EQ(agents.size(), 2u);
}

} // namespace
} // namespace qem::test
