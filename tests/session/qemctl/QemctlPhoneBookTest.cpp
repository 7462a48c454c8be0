// The phone-book commands of `qemctl run`: imports answer with the count or with the
// window's refusal, a refused sheet stores nothing, exports write the file. The copy is
// started with --ip on a loopback address inside the netns of its test.
#include "support/CtlCopy.h"
#include "StoreProbe.h"

#include "base/phonebook/Spreadsheet.h"

#include <gtest/gtest.h>

namespace qem::test {
namespace {

QString Sheets(const char* name) { return sourceDir() + "/tests/unit/phonebook/sheets/" + name; }

EventMatch PhoneBookEvent(const char* field)
{
    return [field](const QJsonObject& e) { return e.value("event").toString() == "phonebook" && e.contains(field); };
}

TEST(QemctlPhoneBook, ImportRefuseExport)
{
    CtlCopy a("127.255.255.2", "0A00000000A1", QString::fromUtf8("甲"));
    ASSERT_TRUE(a.Start()) << a.Stderr().constData();

    qsizetype mark = a.Mark();
    a.Command({{"cmd", "phonebook-import"}, {"path", Sheets("agent.xls")}});
    auto refused = a.Wait(IsEvent("error"), mark);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->value("message").toString(), QString::fromUtf8("您选择的文件格式不正确！"));

    mark = a.Mark();
    a.Command({{"cmd", "phonebook-import"}, {"path", Sheets("linkman.xls")}});
    auto imported = a.Wait(PhoneBookEvent("imported"), mark);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->value("imported").toInt(), 3);

    mark = a.Mark();
    a.Command({{"cmd", "agents-import"}, {"path", Sheets("agent.xlsx")}});
    imported = a.Wait(PhoneBookEvent("imported"), mark);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->value("imported").toInt(), 2);

    TempHome out;
    mark = a.Mark();
    a.Command({{"cmd", "phonebook-export"}, {"path", out.file("book")}, {"format", "xlsx"}});
    auto exported = a.Wait(PhoneBookEvent("exported"), mark);
    ASSERT_TRUE(exported);
    EXPECT_EQ(exported->value("exported").toInt(), 3);
    EXPECT_EQ(exported->value("path").toString(), out.file("book.xlsx"));
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(out.file("book.xlsx"), rows, nullptr));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[1][5], "13800138000");

    mark = a.Mark();
    a.Command({{"cmd", "phonebook-export"}, {"path", out.file("x")}, {"format", "csv"}});
    EXPECT_TRUE(a.Wait(IsEvent("error"), mark));
    ASSERT_TRUE(a.Quit());

    // Only the accepted sheets reached the store.
    TDMOperate store;
    ASSERT_TRUE(store.OpenDatabase(a.DatabasePath()));
    std::vector<TLinkmanRow> contacts;
    std::vector<TAgentRow> agents;
    ASSERT_TRUE(store.LoadLinkmen(contacts));
    ASSERT_TRUE(store.LoadAgents(agents));
    EXPECT_EQ(contacts.size(), 3u);
    EXPECT_EQ(agents.size(), 2u);
}

} // namespace
} // namespace qem::test
