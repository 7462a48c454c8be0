// SPDX-License-Identifier: GPL-3.0-or-later
// The phone book and the extension list over a real store, and their spreadsheet
// files: the LibreOffice fixtures, and what the writers produce read back again.
#include "support/TestSupport.h"

#include "base/phonebook/Spreadsheet.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/store/TDMOperate.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace qem::test {
namespace {
// Spreadsheets written by LibreOffice Calc 7.4 (numbers and dates in numeric cells).
QString Sheets(const char* name) { return sourceDir() + QStringLiteral("/tests/unit/phonebook/sheets/") + QString::fromUtf8(name); }

// Builds a contact with the names turned into GBK bytes, the given phone text and a fixed birth
// date.
TLinkmanRow Contact(const char* name, const char* group, const char* sub, const QByteArray& phone)
{
    TLinkmanRow c;
    c.EmpName = Gbk(name);
    c.GroupName = Gbk(group);
    c.SmallGroup = Gbk(sub);
    c.EmpPhone = phone;
    c.EmpBirth = "1985-03-12";
    return c;
}

// Each test gets a new temporary home holding a freshly prepared and opened store; book is
// declared after dm, so dm is constructed before book takes it.
class PhoneBookTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("QemData")));
        db = home.file(QStringLiteral("QemData/QemInfo.dz"));
        ASSERT_TRUE(dm.PrepareDatabase(db));
        ASSERT_TRUE(dm.OpenDatabase(db));
    }
    // Reads the rows straight from the store rather than from book, so a test sees what was really
    // saved; each call loads again.
    std::vector<TLinkmanRow> Stored()
    {
        std::vector<TLinkmanRow> rows;
        EXPECT_TRUE(dm.LoadLinkmen(rows));
        return rows;
    }
    TempHome home;
    QString db;
    TDMOperate dm;
    TPhoneBook book{dm};
};

// Phone text is pairs of number and flag, each item followed by a comma: "123,0,456,1," splits
// into 123 with flag 0 and 456 with flag 1, and joins back to the same text.
TEST(PhoneText, SplitJoinAndMerge)
{
    const QList<TPhoneNumber> two{{"123", 0}, {"456", 1}};
    EXPECT_EQ(SplitPhoneText("123,0,456,1,"), two);
    EXPECT_EQ(JoinPhoneText(two), QByteArray("123,0,456,1,"));
    // A single item (as a spreadsheet gives it) is one local number.
    EXPECT_EQ(SplitPhoneText("13800138000"), (QList<TPhoneNumber>{{"13800138000", 0}}));
    EXPECT_TRUE(SplitPhoneText("").isEmpty());
    EXPECT_TRUE(IsSinglePhoneItem("13800138000"));
    // A flag that is not a number counts as local.
    EXPECT_EQ(SplitPhoneText("123,x,"), (QList<TPhoneNumber>{{"123", 0}}));
    EXPECT_EQ(MergePhoneText("123,0,", "456,1,"), QByteArray("123,0,456,1,"));
    // Merged into a single flagless number: it keeps its own flag, so both are read back.
    EXPECT_EQ(MergePhoneText("13800138000", "456,1,"), QByteArray("13800138000,0,456,1,"));
    EXPECT_EQ(SplitPhoneText(MergePhoneText("13800138000", "456,1,")),
              (QList<TPhoneNumber>{{"13800138000", 0}, {"456", 1}}));
}

TEST(PhoneText, ExportNames)
{
    // Contacts get a suffix only when the name has none; the extension list always.
    EXPECT_EQ(ContactExportPath(QStringLiteral("/t/a"), TSheetFormat::Xls), QStringLiteral("/t/a.xls"));
    EXPECT_EQ(ContactExportPath(QStringLiteral("/t/a.xls"), TSheetFormat::Xls), QStringLiteral("/t/a.xls"));
    EXPECT_EQ(ContactExportPath(QStringLiteral("/t/a"), TSheetFormat::Xlsx), QStringLiteral("/t/a.xlsx"));
    // The extension list appends the suffix even when the name already ends in it: "/t/a.xls"
    // becomes "/t/a.xls.xls".
    EXPECT_EQ(AgentExportPath(QStringLiteral("/t/a.xls"), TSheetFormat::Xls), QStringLiteral("/t/a.xls.xls"));
    EXPECT_EQ(AgentExportPath(QStringLiteral("/t/a"), TSheetFormat::Xlsx), QStringLiteral("/t/a.xlsx"));
}

TEST_F(PhoneBookTest, PlacingDeletingAndEmptyPlacesGo)
{
    TLinkmanRow a = Contact("张三", "研发部", "平台组", "123,0,456,1,");
    TLinkmanRow b = Contact("李四", "研发部", "测试组", "789,0,");
    ASSERT_TRUE(book.AddContact(a));
    ASSERT_TRUE(book.AddContact(b));
    ASSERT_EQ(book.Groups().size(), 1);
    ASSERT_EQ(book.Groups()[0].SubGroups.size(), 2);
    EXPECT_EQ(Stored().size(), 2u);
    // A stored contact has Flag 1 after AddContact.
    EXPECT_EQ(Stored()[0].Flag, 1);

    // The last contact of a sub-group takes the sub-group with it; the last of a
    // group the group.
    ASSERT_TRUE(book.DeleteContact(a.EmpID));
    ASSERT_EQ(book.Groups().size(), 1);
    ASSERT_EQ(book.Groups()[0].SubGroups.size(), 1);
    EXPECT_EQ(book.Groups()[0].SubGroups[0].Name, Gbk("测试组"));
    ASSERT_TRUE(book.DeleteContact(b.EmpID));
    EXPECT_TRUE(book.Groups().isEmpty());
    EXPECT_TRUE(Stored().empty());

    // The lists are what the store holds after a reload.
    TLinkmanRow c = Contact("王五", "市场部", "华东", "1,0,");
    ASSERT_TRUE(book.AddContact(c));
    // A second TPhoneBook over the same dm loads the contact, so the added contact is held by the
    // store and not only in book.
    TPhoneBook again(dm);
    ASSERT_TRUE(again.LoadContacts());
    ASSERT_EQ(again.Contacts().size(), 1);
    EXPECT_EQ(again.Contacts()[0].EmpID, c.EmpID);
}

TEST_F(PhoneBookTest, MergeAppendsNumbersToTheExistingContact)
{
    TLinkmanRow a = Contact("张三", "研发部", "平台组", "13800138000");
    ASSERT_TRUE(book.AddContact(a));
    // FindByName takes the group, then the sub-group, then the contact name.
    const TLinkmanRow* same = book.FindByName(Gbk("研发部"), Gbk("平台组"), Gbk("张三"));
    ASSERT_NE(same, nullptr);
    TLinkmanRow fields = Contact("张三", "研发部", "平台组", "456,1,");
    fields.EMail = "z@example.com";
    // The fields' numbers are appended to the existing phone text as MergePhoneText does and the
    // e-mail is taken over; the contact keeps its ID and no second row is stored.
    ASSERT_TRUE(book.MergeInto(same->EmpID, fields));
    ASSERT_EQ(book.Contacts().size(), 1);
    const TLinkmanRow merged = book.Contacts()[0];
    EXPECT_EQ(merged.EmpID, a.EmpID);
    EXPECT_EQ(merged.EmpPhone, QByteArray("13800138000,0,456,1,"));
    EXPECT_EQ(merged.EMail, QByteArray("z@example.com"));
    ASSERT_EQ(Stored().size(), 1u);
    EXPECT_EQ(Stored()[0].EmpPhone, QByteArray("13800138000,0,456,1,"));
}

TEST_F(PhoneBookTest, EditingMovesAndAFailedChangeKeepsThePlace)
{
    TLinkmanRow a = Contact("张三", "研发部", "平台组", "1,0,");
    ASSERT_TRUE(book.AddContact(a));
    TLinkmanRow moved = a;
    moved.GroupName = Gbk("市场部");
    ASSERT_TRUE(book.UpdateContact(moved));
    ASSERT_EQ(book.Groups().size(), 1);
    EXPECT_EQ(book.Groups()[0].Name, Gbk("市场部"));

    // With the store gone the change fails and the contact stays where it was.
    dm.CloseDatabase();
    TLinkmanRow back = moved;
    back.GroupName = Gbk("研发部");
    EXPECT_FALSE(book.UpdateContact(back));
    ASSERT_EQ(book.Groups().size(), 1);
    EXPECT_EQ(book.Groups()[0].Name, Gbk("市场部"));
}

TEST_F(PhoneBookTest, GroupsAndSubGroupsAreDeletedWithTheirContacts)
{
    // Contacts a, b and c land in G1/S1, G1/S2 and G2/S1, so deleting G1/S1 leaves c in G2's S1
    // untouched.
    for (auto [n, g, s] : {std::tuple{"a", "G1", "S1"}, {"b", "G1", "S2"}, {"c", "G2", "S1"}}) {
        TLinkmanRow c = Contact(n, g, s, "1,0,");
        ASSERT_TRUE(book.AddContact(c));
    }
    ASSERT_TRUE(book.DeleteSubGroup("G1", "S1"));
    EXPECT_EQ(book.Contacts().size(), 2);
    ASSERT_TRUE(book.DeleteSubGroup("G1", "S2"));   // the group is left empty and goes
    ASSERT_EQ(book.Groups().size(), 1);
    ASSERT_TRUE(book.DeleteGroup("G2"));
    EXPECT_TRUE(book.Groups().isEmpty());
    EXPECT_TRUE(Stored().empty());
}

TEST_F(PhoneBookTest, SearchByNamePinyinGroupAndNumber)
{
    TLinkmanRow a = Contact("张三", "研发部", "平台组", "13800138000,0,");
    TLinkmanRow b = Contact("Bob", "市场部", "华东", "021-87654321");
    ASSERT_TRUE(book.AddContact(a));
    ASSERT_TRUE(book.AddContact(b));
    auto names = [&](const QByteArray& needle) {
        QList<QByteArray> n;
        for (const TLinkmanRow& c : book.Search(needle)) n.append(c.EmpName);
        return n;
    };
    // "ZS" finds 张三 by the initials of its reading, a piece of the group name finds its contacts,
    // "BOB" matches "Bob" regardless of case, and "0013" and "8765" are pieces of the two numbers.
    EXPECT_EQ(names("ZS"), QList<QByteArray>{Gbk("张三")});
    EXPECT_EQ(names(Gbk("研发")), QList<QByteArray>{Gbk("张三")});
    EXPECT_EQ(names("BOB"), QList<QByteArray>{"Bob"});
    EXPECT_EQ(names("0013"), QList<QByteArray>{Gbk("张三")});
    EXPECT_EQ(names("8765"), QList<QByteArray>{"Bob"});
    EXPECT_TRUE(names("QQQ").isEmpty());
}

// The LibreOffice fixtures read as a person sees them, in both formats.
TEST(Spreadsheet, FixturesReadAsShown)
{
    for (const char* name : {"linkman.xls", "linkman.xlsx"}) {
        SCOPED_TRACE(name);
        TSheetRows rows;
        QString error;
        ASSERT_TRUE(ReadSheet(Sheets(name), rows, &error)) << error.toStdString();
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[0], TPhoneBook::ContactHeader());
        // Although the fixtures keep numbers and dates in numeric cells, the phone reads as
        // "13800138000" and the birth as "1985-03-12", the text a person sees.
        EXPECT_EQ(rows[1], (QStringList{QStringLiteral("张三"), QStringLiteral("研发部"), QStringLiteral("平台组"), QStringLiteral("男"), QStringLiteral("1985-03-12"), QStringLiteral("13800138000"),
                                        QStringLiteral("zhangsan@example.com"), QStringLiteral("")}));
        EXPECT_EQ(rows[2][5], QStringLiteral("010-12345678,0,13900000000,1,"));
        EXPECT_EQ(rows[2][7], QStringLiteral("O'Neil 的同事"));
        EXPECT_EQ(rows[3][4], QStringLiteral("1979-07-30"));
    }
    for (const char* name : {"agent.xls", "agent.xlsx"}) {
        SCOPED_TRACE(name);
        TSheetRows rows;
        ASSERT_TRUE(ReadSheet(Sheets(name), rows, nullptr));
        ASSERT_EQ(rows.size(), 4);
        EXPECT_EQ(rows[1], (QStringList{QStringLiteral("研发部"), QStringLiteral("张三"), QStringLiteral("8001")}));
        // An empty extension cell reads as an empty string, not a missing cell.
        EXPECT_EQ(rows[3][2], QStringLiteral(""));
    }
}

TEST(Spreadsheet, WrittenFilesReadBackWithTheSameCells)
{
    TempHome dir;
    // The rows cover an empty cell, a number with a leading zero that must stay "0123", and a
    // 300-character cell.
    const TSheetRows rows{{QStringLiteral("姓名"), QStringLiteral("电话"), QStringLiteral("备注")},
                          {QStringLiteral("张三"), QStringLiteral("13800138000"), QStringLiteral("O'Neil 的同事")},
                          {QStringLiteral(""), QStringLiteral("0123"), QString(300, QChar(0x4E2D))}};
    for (TSheetFormat f : {TSheetFormat::Xls, TSheetFormat::Xlsx}) {
        const QString path = dir.file(QStringLiteral("out") + SheetSuffix(f));
        QString error;
        ASSERT_TRUE(WriteSheet(path, f, rows, &error)) << error.toStdString();
        TSheetRows back;
        ASSERT_TRUE(ReadSheet(path, back, &error)) << error.toStdString();
        EXPECT_EQ(back, rows) << path.toStdString();
        // No file named with the ".part" suffix is left beside the finished workbook.
        EXPECT_FALSE(QFile::exists(path + QStringLiteral(".part")));
    }
    // A file that is no workbook is a failure, not an empty sheet.
    ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("junk.xls")), "not a workbook"));
    ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("junk.xlsx")), "not a workbook"));
    TSheetRows back;
    EXPECT_FALSE(ReadSheet(dir.file(QStringLiteral("junk.xls")), back, nullptr));
    EXPECT_FALSE(ReadSheet(dir.file(QStringLiteral("junk.xlsx")), back, nullptr));
}

TEST_F(PhoneBookTest, ImportingTheFixturesAndExportingThemAgain)
{
    for (const char* name : {"linkman.xls", "linkman.xlsx"}) {
        SCOPED_TRACE(name);
        // The groups are deleted before each format, so the second import starts from an empty
        // store; the first pass needs the call to succeed even when nothing is there yet.
        ASSERT_TRUE(dm.DeleteLinkmanGroup(Gbk("研发部")) && dm.DeleteLinkmanGroup(Gbk("市场部")));
        const TSheetResult r = book.ImportContacts(Sheets(name));
        ASSERT_TRUE(r.Ok) << r.Message.toStdString();
        EXPECT_EQ(r.Count, 3);
        ASSERT_EQ(book.Contacts().size(), 3);
        const TLinkmanRow zhang = book.Contacts()[0];
        // The phone is stored as the cell gives it, not rewritten into pairs; SplitPhoneText still
        // reads it as one number with flag 0.
        EXPECT_EQ(zhang.EmpPhone, QByteArray("13800138000")); // stored as the cell gives it
        EXPECT_EQ(SplitPhoneText(zhang.EmpPhone), (QList<TPhoneNumber>{{"13800138000", 0}}));
        EXPECT_EQ(zhang.EmpBirth, QByteArray("1985-03-12"));
        EXPECT_EQ(zhang.Flag, 1);
        EXPECT_EQ(SplitPhoneText(book.Contacts()[1].EmpPhone).size(), 2);
    }

    TempHome out;
    for (TSheetFormat f : {TSheetFormat::Xls, TSheetFormat::Xlsx}) {
        // Only group 研发部 is exported, which holds two of the three contacts; the path is given
        // without a suffix and the result's Path gains it.
        const TSheetResult r = book.ExportContacts(out.file(QStringLiteral("all")), f, Gbk("研发部"));
        ASSERT_TRUE(r.Ok);
        EXPECT_EQ(r.Message, QStringLiteral("文件导出成功！"));
        EXPECT_EQ(r.Path, out.file(QStringLiteral("all")) + SheetSuffix(f));
        TSheetRows rows;
        ASSERT_TRUE(ReadSheet(r.Path, rows, nullptr));
        ASSERT_EQ(rows.size(), 3);   // the header and the group's two contacts
        EXPECT_EQ(rows[1], (QStringList{QStringLiteral("张三"), QStringLiteral("研发部"), QStringLiteral("平台组"), QStringLiteral("男"), QStringLiteral("1985-03-12"), QStringLiteral("13800138000"),
                                        QStringLiteral("zhangsan@example.com"), QStringLiteral("")}));
    }
}

TEST_F(PhoneBookTest, RefusedFilesStoreNothing)
{
    TempHome dir;
    QStringList wrongFourth = TPhoneBook::ContactHeader();
    wrongFourth[3] = QStringLiteral("年龄");
    // The first workbook has a wrong fourth header cell; the other cases are a sheet of the other
    // kind, a file whose suffix is not a workbook, and a file that does not exist.
    ASSERT_TRUE(WriteSheet(dir.file(QStringLiteral("bad.xls")), TSheetFormat::Xls, {wrongFourth, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d"), QStringLiteral(""), QStringLiteral("1")}}, nullptr));
    ASSERT_TRUE(WriteFile(dir.file(QStringLiteral("list.csv")), "姓名\n"));
    struct Case { QString path; bool agents; const char* message; };
    const Case cases[] = {
        {dir.file(QStringLiteral("bad.xls")), false, "您选择的文件格式不正确！"},
        {Sheets("agent.xls"), false, "您选择的文件格式不正确！"},
        {Sheets("linkman.xlsx"), true, "您选择的文件格式不正确！"},
        {dir.file(QStringLiteral("list.csv")), false, "您选择的文件类型不支持！"},
        {dir.file(QStringLiteral("missing.xls")), true, "文件打开失败！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        // Each refusal must carry its own message and the error caption, and afterwards neither
        // contacts nor extensions may be stored.
        const TSheetResult r = c.agents ? book.ImportAgents(c.path) : book.ImportContacts(c.path);
        EXPECT_FALSE(r.Ok);
        EXPECT_EQ(r.Message, QString::fromUtf8(c.message));
        EXPECT_EQ(r.Caption, QStringLiteral("错误"));
    }
    EXPECT_TRUE(Stored().empty());
    std::vector<TAgentRow> agents;
    ASSERT_TRUE(dm.LoadAgents(agents));
    EXPECT_TRUE(agents.empty());
}

TEST_F(PhoneBookTest, ExtensionsImportExportAndClear)
{
    TSheetResult r = book.ImportAgents(Sheets("agent.xlsx"));
    ASSERT_TRUE(r.Ok);
    // One fixture row has no extension and is skipped, leaving two; Sequence numbers start at 1.
    EXPECT_EQ(r.Count, 2);   // the row without an extension is left out
    ASSERT_EQ(book.Agents().size(), 2);
    EXPECT_EQ(book.Agents()[0].Sequence, 1);
    EXPECT_EQ(book.Agents()[0].Row.Agent, QByteArray("8001"));
    EXPECT_EQ(book.Agents()[1].Row.WorkState, Gbk("空闲"));

    // Loading again only takes states: known extensions are not added twice.
    ASSERT_TRUE(book.ImportAgents(Sheets("agent.xls")).Ok);
    EXPECT_EQ(book.Agents().size(), 2);

    TempHome out;
    // The export name already ends in ".xls" and still gets the suffix again.
    r = book.ExportAgents(out.file(QStringLiteral("a.xls")), TSheetFormat::Xls);
    ASSERT_TRUE(r.Ok);
    EXPECT_EQ(r.Path, out.file(QStringLiteral("a.xls.xls")));
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(r.Path, rows, nullptr));
    EXPECT_EQ(rows, (TSheetRows{{QStringLiteral("部门"), QStringLiteral("员工"), QStringLiteral("分机"), QStringLiteral("状态")}, {QStringLiteral("研发部"), QStringLiteral("张三"), QStringLiteral("8001"), QStringLiteral("空闲")},
                                {QStringLiteral("市场部"), QStringLiteral("王五"), QStringLiteral("8002"), QStringLiteral("空闲")}}));

    // ClearAgents empties both the list in memory and the store.
    ASSERT_TRUE(book.ClearAgents());
    EXPECT_TRUE(book.Agents().isEmpty());
    std::vector<TAgentRow> agents;
    ASSERT_TRUE(dm.LoadAgents(agents));
    EXPECT_TRUE(agents.empty());
}

TEST(Spreadsheet, TemplatesAreWorkbooksWithTheHeaderRow)
{
    TempHome dir;
    // Each template is a workbook holding only its header row; saving into a folder that does not
    // exist fails.
    ASSERT_TRUE(TPhoneBook::SaveContactTemplate(dir.file(QStringLiteral("c.xls"))).Ok);
    ASSERT_TRUE(TPhoneBook::SaveAgentTemplate(dir.file(QStringLiteral("a.xls"))).Ok);
    TSheetRows rows;
    ASSERT_TRUE(ReadSheet(dir.file(QStringLiteral("c.xls")), rows, nullptr));
    EXPECT_EQ(rows, TSheetRows{TPhoneBook::ContactHeader()});
    ASSERT_TRUE(ReadSheet(dir.file(QStringLiteral("a.xls")), rows, nullptr));
    EXPECT_EQ(rows, TSheetRows{TPhoneBook::AgentHeader()});
    EXPECT_FALSE(TPhoneBook::SaveAgentTemplate(dir.file(QStringLiteral("no/such/folder/a.xls"))).Ok);
}

} // namespace
} // namespace qem::test
