// SPDX-License-Identifier: GPL-3.0-or-later
// Message history: writers, the shared ID sequence, unread rows, the history
// browser's keyset paging in every scope (checked against the plain SQL that
// other copies run with quoted values), deletes and recent contacts.
#include "StoreTestSupport.h"

#include "base/store/StoreStatement.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <algorithm>

namespace qem::test {
namespace {

// Converts a UTF-8 literal to the GBK bytes the store keeps, so every name and text in these tests
// is stored as GBK.
QByteArray gbk(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }

// Fixed base time; each fixture row lies a whole number of minutes after it, so date filters can
// be given in minutes.
const QDateTime kBase(QDate(2010, 5, 7), QTime(14, 3, 9));

struct TPerson {
    QByteArray key;
    QByteArray name;
};

// Builds an incoming entry (IsSend 0) with a bold font, read or unread by isRead; the text goes
// through EncodeStoredText, as the browser's text filters expect.
TMessageEntry entry(const QByteArray& key, const QByteArray& name, const QByteArray& sender, const QByteArray& text,
                    const QDateTime& when, int isRead)
{
    TMessageEntry e;
    e.Key = key;
    e.Name = name;
    e.SendName = sender;
    e.SendIP = "127.0.0.2";
    e.IsSend = 0;
    e.IsRead = isRead;
    e.SendDate = when;
    e.StoredText = EncodeStoredText(text);
    e.Font.FontName = gbk("宋体");
    e.Font.Bold = true;
    return e;
}

// ---------------------------------------------------------------------------
// Writers and the ID sequence

TEST_F(StoreTest, MessagesKeepGbkBytesAndFontColumns)
{
    // Names and texts with single and double quotes check that values reach the table as bound
    // bytes and are not cut at a quote.
    TMessageEntry e = entry("00E04C000002", gbk("O'Neil 的'电脑'"), gbk("张三's"), gbk("它说：'你好' -- \"引号\""),
                            kBase, 1);
    e.Font.FontColor = 0x00112233;
    e.Font.FontSize = 11;
    e.Font.Italic = true;
    e.Font.Underline = true;
    e.IsSend = 2;
    qint64 id = 0;
    ASSERT_TRUE(dm.AddUserMessage(e, &id)) << dm.LastError().toStdString();
    // A fresh store hands out 1 as its first message ID.
    EXPECT_EQ(id, 1);

    // Read back with plain SQL: TEXT values holding the very GBK bytes.
    TRawDb db(dbPath());
    // hex() compares the exact bytes, and typeof() shows the GBK values are stored as TEXT, not
    // BLOB.
    const auto rows = db.rows("select hex(UserName), typeof(UserName), hex(SendName), SendMsg, FontStyle, FontColor, "
                              "FontSize, SendDate, IsSend, typeof(SendMsg) from Tb_Talk_User");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], e.Name.toHex().toUpper());
    EXPECT_EQ(rows[0][1], "text");
    EXPECT_EQ(rows[0][2], e.SendName.toHex().toUpper());
    EXPECT_EQ(rows[0][3], e.StoredText);
    EXPECT_EQ(rows[0][4], "7");   // 1 bold + 2 italic + 4 underline
    EXPECT_EQ(rows[0][5], QByteArray::number(0x00112233));
    EXPECT_EQ(rows[0][6], "11");
    // The date is stored as text in the form yyyy-MM-dd hh:mm:ss, the same form
    // FormatStoreDateTime gives.
    EXPECT_EQ(rows[0][7], "2010-05-07 14:03:09");
    EXPECT_EQ(rows[0][8], "2");
    EXPECT_EQ(rows[0][9], "text");

    // And through the data module, found by the name with its quotes.
    THistoryFilter f;
    // The search uses the sender's name, quote and all, which a quoted SQL string would need to
    // escape.
    f.SendName = e.SendName;
    std::vector<TTalkRow> found;
    ASSERT_TRUE(dm.FindUserMessages(f, found));
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].UserName, e.Name);
    EXPECT_EQ(found[0].MAC, e.Key);
    EXPECT_EQ(DecodeStoredText(found[0].SendMsg), gbk("它说：'你好' -- \"引号\""));
    EXPECT_EQ(found[0].SendDate, kBase);
    EXPECT_EQ(found[0].FontStyle, 7);
    // Outside the All scope no IsGroup tag is set, so it stays at -1.
    EXPECT_EQ(found[0].IsGroup, -1);
    EXPECT_TRUE(found[0].GroupID.isEmpty());
}

TEST_F(StoreTest, MessageIdsComeFromOneSequenceAcrossBothTables)
{
    TMessageEntry e = entry("00E04C000001", gbk("张三"), gbk("我"), "x", kBase, 1);
    qint64 a = 0, b = 0, c = 0, d = 0;
    ASSERT_TRUE(dm.AddUserMessage(e, &a));
    // Group and discussion rows take the group's ID as their key.
    e.Key = "G1";
    ASSERT_TRUE(dm.AddGroupMessage(e, &b));
    ASSERT_TRUE(dm.AddDiscussionMessage(e, &c));
    e.Key = "00E04C000001";
    ASSERT_TRUE(dm.AddUserMessage(e, &d));
    // One counter feeds both tables: the user, group, discussion and user rows get 1, 2, 3 and 4
    // in the order written.
    EXPECT_EQ(std::vector<qint64>({a, b, c, d}), std::vector<qint64>({1, 2, 3, 4}));

    // The counter is held: rows written behind its back do not move it...
    {
        TRawDb db(dbPath());
        // Moves the discussion row (ID 3) to 50 through a second connection.
        ASSERT_TRUE(db.exec("update Tb_Talk_Group set ID = 50 where ID = 3"));
    }
    // Four IDs were handed out, so the next is 5, whatever the table now holds.
    EXPECT_EQ(dm.NextMessageId(), 5);
    // ...until the store is opened again, which continues after the largest ID of either table.
    ASSERT_TRUE(dm.OpenDatabase(dbPath()));
    // After reopening, the largest stored ID is 50, so the counter continues at 51.
    EXPECT_EQ(dm.NextMessageId(), 51);

    // The group writers set IsPicture themselves; an empty partner key writes nothing.
    TRawDb db(dbPath());
    // Ordered by ID, the group row (ID 2) comes before the discussion row (now 50), so the group
    // writer wrote 0 and the discussion writer wrote 1.
    EXPECT_EQ(db.value("select group_concat(IsPicture) from (select IsPicture from Tb_Talk_Group order by ID)"),
              "0,1");
    e.Key.clear();
    EXPECT_FALSE(dm.AddUserMessage(e));
    // Only the two user rows written above exist; the keyless entry added none.
    EXPECT_EQ(db.value("select count(*) from Tb_Talk_User"), "2");
}

TEST_F(StoreTest, NextMessageIdStartsAtOneAndFailsWithoutTables)
{
    // Each call takes one ID, so asking moves the counter forward.
    EXPECT_EQ(dm.NextMessageId(), 1);
    EXPECT_EQ(dm.NextMessageId(), 2);
    EXPECT_EQ(dm.NextMessageId(), 3);

    TDMOperate other;
    // A second module on the same file, opened before the table disappears.
    ASSERT_TRUE(other.OpenDatabase(dbPath()));
    {
        TRawDb db(dbPath());
        ASSERT_TRUE(db.exec("alter table Tb_Talk_Group rename to Tb_Gone"));
    }
    // With a table gone the largest ID cannot be read, and 0 stands for that failure.
    EXPECT_EQ(other.NextMessageId(), 0);
    // The write fails too, and the failure is not remembered: the next call tries the query again.
    EXPECT_FALSE(other.AddUserMessage(entry("K", "n", "s", "t", kBase, 1)));
    EXPECT_EQ(other.NextMessageId(), 0) << "the next call queries again";
}

TEST_F(StoreTest, UnreadRowsAreLoadedInIdOrderAndMarkedRead)
{
    const TPerson a{"00E04C00000A", gbk("甲")}, b{"00E04C00000B", gbk("乙")};
    // Rows 1, 2 and 5 are unread incoming user rows, row 3 is read, and row 4 is an unread group
    // row.
    ASSERT_TRUE(dm.AddUserMessage(entry(a.key, gbk("我"), a.name, "1", kBase, 0)));
    ASSERT_TRUE(dm.AddUserMessage(entry(b.key, gbk("我"), b.name, "2", kBase, 0)));
    ASSERT_TRUE(dm.AddUserMessage(entry(a.key, a.name, gbk("我"), "3", kBase, 1)));
    ASSERT_TRUE(dm.AddGroupMessage(entry("G1", gbk("群"), a.name, "4", kBase, 0)));
    ASSERT_TRUE(dm.AddUserMessage(entry(a.key, gbk("我"), a.name, "5", kBase, 0)));

    auto ids = [](const std::vector<TTalkRow>& rows) {
        std::vector<qint64> out;
        for (const TTalkRow& r : rows) out.push_back(r.ID);
        return out;
    };
    std::vector<TTalkRow> rows;
    // An empty key loads unread rows of every partner, in ID order.
    ASSERT_TRUE(dm.LoadUnreadUserMessages({}, rows));
    EXPECT_EQ(ids(rows), std::vector<qint64>({1, 2, 5}));
    ASSERT_TRUE(dm.LoadUnreadUserMessages(a.key, rows));
    EXPECT_EQ(ids(rows), std::vector<qint64>({1, 5}));
    ASSERT_TRUE(dm.LoadUnreadGroupMessages("G1", rows));
    EXPECT_EQ(ids(rows), std::vector<qint64>({4}));
    EXPECT_EQ(rows[0].GroupID, "G1");

    // Unread rows never show in the history.
    qint64 count = -1;
    ASSERT_TRUE(dm.CountHistory(THistoryScope::All, {}, count));
    // Only row 3 is read, so the history counts one row.
    EXPECT_EQ(count, 1);

    // Marks a's rows 1 and 5 read; b's row 2 stays unread.
    ASSERT_TRUE(dm.MarkUserMessagesRead(a.key));
    ASSERT_TRUE(dm.LoadUnreadUserMessages({}, rows));
    EXPECT_EQ(ids(rows), std::vector<qint64>({2}));
    ASSERT_TRUE(dm.MarkGroupMessagesRead("G1"));
    ASSERT_TRUE(dm.LoadUnreadGroupMessages({}, rows));
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(dm.CountHistory(THistoryScope::All, {}, count));
    // Rows 3, 1, 5 and the group row 4 are now read: four rows.
    EXPECT_EQ(count, 4);
}

// ---------------------------------------------------------------------------
// The history browser's queries against the plain SQL of the same shapes

const TPerson kZhang{"00E04C000001", gbk("张三")};
// A quote in the name exercises quoting in the plain SQL and binding in the module.
const TPerson kONeil{"00E04C000002", "O'Neil"};
// Li speaks in every discussion row the fixture writes (i % 4 is 3, so speakers[3]), yet Li has no
// user entry.
const TPerson kLi{"00E04C000003", gbk("李四")};   // never saved as a user
const TPerson kGroup1{"G1001", gbk("开发群")};
const TPerson kGroup2{"G1002", gbk("It's群")};
const TPerson kDiscussion{"D1001", gbk("讨论甲")};
const QByteArray kMe = gbk("我");
// The raw row's ID, far above the 48 fixture IDs, so paging by ID and ordering by date give
// different ends.
constexpr qint64 kFarId = 100000;

// Fixture: 48 rows written through the module with IDs 1 to 48 in the order of i, plus one far row
// written behind its back.
class HistoryTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        const TPerson users[] = {kZhang, kONeil, kLi};
        const TPerson groups[] = {kGroup1, kGroup2};
        const QByteArray speakers[] = {kMe, kZhang.name, kONeil.name, kLi.name};
        const QByteArray texts[] = {gbk("你好 world"), gbk("It's done"), "abc", "ABC", gbk("第二条 消息，你好")};
        // One transaction for the lot: the fixture need not wait for the disk 48 times.
        const bool written = dm.RunInTransaction([&] {
            bool ok = true;
            for (int i = 0; i < 48; ++i) {
                // Rows 10 and 11 share a time; every row lies a minute after the one before.
                const QDateTime when = kBase.addSecs(60 * (i == 11 ? 10 : i));
                // Rows 8, 17, 26, 35 and 44 stay unread and must never show in the history.
                const int isRead = i % 9 == 8 ? 0 : 1;
                const QByteArray& text = texts[i % 5];
                // i % 4 picks the table: 0 and 1 user rows, 2 group rows, 3 discussion rows.
                switch (i % 4) {
                case 0:
                case 1: {
                    const TPerson& p = users[i % 3];
                    const bool sent = i % 2 == 0;
                    ok = ok && dm.AddUserMessage(entry(p.key, sent ? p.name : kMe, sent ? kMe : p.name, text, when, isRead));
                    break;
                }
                case 2: {
                    // Groups alternate every four rows: i 2, 10, 18 and so on go to the first
                    // group, i 6, 14, 22 to the second.
                    const TPerson& g = groups[(i / 4) % 2];
                    ok = ok && dm.AddGroupMessage(entry(g.key, g.name, speakers[(i / 4) % 4], text, when, isRead));
                    break;
                }
                default:
                    ok = ok && dm.AddDiscussionMessage(
                                   entry(kDiscussion.key, kDiscussion.name, speakers[i % 4], text, when, isRead));
                }
            }
            return ok;
        });
        // One failed writer makes the whole lambda return false, so a partly written fixture is
        // caught here.
        ASSERT_TRUE(written) << dm.LastError().toStdString();
        // A row far up the ID range, so that walks by ID and by date differ in length.
        TRawDb db(dbPath());
        // Fourteen values, in the table's column order: an incoming read row from Zhang with a
        // later time than any fixture row; the module's counter is not told of it.
        ASSERT_TRUE(db.exec("insert into Tb_Talk_User values (" + QByteArray::number(kFarId) + ","
                            + Quoted(kZhang.key) + "," + Quoted(kMe) + ",0,9,'x',0,'2010-05-07 16:00:00',"
                            + Quoted(kZhang.name) + ",'127.0.0.3'," + Quoted(EncodeStoredText("late")) + ",1,0,0)"));
    }

    // The plain SQL text that other copies run for each query, values quoted.
    static QByteArray filters(THistoryScope scope, bool allPart, const THistoryFilter& f, qint64 afterId)
    {
        // Builds the plain-SQL tail of conditions that each query's shape expects, with values
        // quoted inline.
        QByteArray sql;
        // The keyset: a page starts after the given ID, and 0 means from the start.
        if (afterId > 0) sql += " and ID >" + QByteArray::number(afterId);
        if (!f.SendName.isEmpty()) {
            // In the user scope a name matches either side of a conversation; in group scopes and
            // in each part of the All union only the sender.
            if (scope == THistoryScope::User && !allPart)
                sql += " and (UserName = " + Quoted(f.SendName) + " or SendName = " + Quoted(f.SendName) + ")";
            else
                sql += " and SendName = " + Quoted(f.SendName);
        }
        // The owner narrows a single scope only; in the All union it is ignored.
        if (!f.Owner.isEmpty() && !allPart)
            sql += (scope == THistoryScope::User ? " and MAC = " : " and GroupID = ") + Quoted(f.Owner);
        // A range needs both ends; between includes both, so rows 10 and 11 go in or out together.
        if (f.From.isValid() && f.To.isValid())
            sql += " and SendDate between " + Quoted(FormatStoreDateTime(f.From)) + " and "
                + Quoted(FormatStoreDateTime(f.To));
        if (!f.Text.isEmpty()) {
            const QByteArray pattern = Quoted('%' + f.Text + '%');
            // In the user scope a text search skips rows with IsPicture set.
            sql += scope == THistoryScope::User && !allPart ? " and (SendMsg Like " + pattern + " and IsPicture = 0)"
                                                            : " and SendMsg Like " + pattern;
        }
        return sql;
    }
    static QByteArray base(THistoryScope scope, const char* what)
    {
        switch (scope) {
        // Group and discussion rows share Tb_Talk_Group and differ only in IsPicture: 0 for
        // groups, 1 for discussions.
        case THistoryScope::User: return QByteArray("select ") + what + " from Tb_Talk_User where IsRead = 1";
        case THistoryScope::Group:
            return QByteArray("select ") + what + " from Tb_Talk_Group where IsRead = 1 and IsPicture = 0";
        case THistoryScope::Discussion:
            return QByteArray("select ") + what + " from Tb_Talk_Group where IsRead = 1 and IsPicture = 1";
        case THistoryScope::All: break;
        }
        // The All scope has no single base; its callers build the union themselves.
        return {};
    }
    static QByteArray refCount(THistoryScope scope, const THistoryFilter& f)
    {
        if (scope != THistoryScope::All) return base(scope, "Count(1)") + filters(scope, false, f, 0);
        // The All count unions both tables without an IsPicture condition, so it covers the user,
        // group and discussion rows that a page of the All scope lists.
        return "select Count(1) from (select SendDate from Tb_Talk_Group where IsRead = 1"
            + filters(scope, true, f, 0) + " union all select SendDate from Tb_Talk_User where IsRead = 1"
            + filters(scope, true, f, 0) + ") aa";
    }
    // The boundary before a page is the largest ID among the first n matching rows by ID; n of 0
    // drops the limit and gives the largest ID overall.
    static QByteArray refBoundary(THistoryScope scope, const THistoryFilter& f, qint64 n)
    {
        const QByteArray limit = n > 0 ? " Limit(" + QByteArray::number(n) + ")" : QByteArray();
        if (scope != THistoryScope::All)
            return "select Max(ID) from (" + base(scope, "ID") + filters(scope, false, f, 0) + "\norder by ID" + limit
                + ") aa";
        return "select Max(ID) from (select ID from (select ID from Tb_Talk_Group where IsRead = 1"
            + filters(scope, true, f, 0) + " union all select ID from Tb_Talk_User where IsRead = 1"
            + filters(scope, true, f, 0) + ") aa order by ID" + limit + ") bb";
    }
    static QByteArray refPage(THistoryScope scope, const THistoryFilter& f, qint64 afterId, qint64 limit)
    {
        // With no limit the query ends in a space instead of a Limit clause.
        const QByteArray lim = limit > 0 ? " Limit(" + QByteArray::number(limit) + ")" : QByteArray(" ");
        if (scope != THistoryScope::All)
            return base(scope, "*") + filters(scope, false, f, afterId) + " order by ID" + lim;
        // Each part of the union is tagged: 1 group, 0 user, 2 discussion; the tag becomes the
        // column after the table's fourteen.
        return "select * from (select *,1 as IsGroup from Tb_Talk_Group where IsRead = 1 and IsPicture = 0"
            + filters(scope, true, f, afterId) + " union all select *,0 as IsGroup from Tb_Talk_User where IsRead = 1"
            + filters(scope, true, f, afterId)
            + " union all select *,2 as IsGroup from Tb_Talk_Group where IsRead = 1 and IsPicture = 1"
            + filters(scope, true, f, afterId) + ") aa order by ID" + lim;
    }

    // Our rows against the plain SQL's "select *" rows, column by column.
    static void expectSameRows(THistoryScope scope, const std::vector<TTalkRow>& ours,
                               const std::vector<TRawRow>& ref)
    {
        ASSERT_EQ(ours.size(), ref.size());
        for (size_t i = 0; i < ours.size(); ++i) {
            const TTalkRow& r = ours[i];
            const TRawRow& x = ref[i];
            SCOPED_TRACE(i);
            EXPECT_EQ(QByteArray::number(r.ID), x[0]);
            // Only the user scope names its columns MAC and UserName; the group scopes and the
            // whole All union return them as GroupID and GroupName, so the other pair stays empty.
            const bool userColumns = scope == THistoryScope::User;
            EXPECT_EQ(userColumns ? r.MAC : r.GroupID, x[1]);
            EXPECT_EQ(userColumns ? r.UserName : r.GroupName, x[2]);
            EXPECT_TRUE((userColumns ? r.GroupID : r.MAC).isEmpty());
            EXPECT_EQ(QByteArray::number(r.FontStyle), x[6]);
            EXPECT_EQ(FormatStoreDateTime(r.SendDate), x[7]);
            EXPECT_EQ(r.SendName, x[8]);
            EXPECT_EQ(r.SendMsg, x[10]);
            EXPECT_EQ(QByteArray::number(r.IsRead), x[11]);
            EXPECT_EQ(QByteArray::number(r.IsPicture), x[12]);
            if (scope == THistoryScope::All) {
                // Index 14 is the IsGroup tag added after the table's fourteen columns.
                EXPECT_EQ(QByteArray::number(r.IsGroup), x[14]);
            } else {
                EXPECT_EQ(r.IsGroup, -1);
            }
        }
    }
};

struct TFilterCase {
    const char* name;
    THistoryFilter filter;
    // When set, the test fills in its scope's owner before running the case.
    bool withOwner;   // the scope's own owner (partner key, group or discussion ID)
};

THistoryFilter sender(const QByteArray& s) { THistoryFilter f; f.SendName = s; return f; }
THistoryFilter dates(int fromMinute, int toMinute)
{
    THistoryFilter f;
    f.From = kBase.addSecs(60 * fromMinute);
    f.To = kBase.addSecs(60 * toMinute);
    return f;
}
// The needle is encoded like stored texts, so the Like compares encoded forms.
THistoryFilter text(const QByteArray& t) { THistoryFilter f; f.Text = EncodeStoredText(t); return f; }
// Fields set in b replace those in a; the two dates always move as a pair.
THistoryFilter combine(THistoryFilter a, const THistoryFilter& b)
{
    if (!b.SendName.isEmpty()) a.SendName = b.SendName;
    if (b.From.isValid()) a.From = b.From, a.To = b.To;
    if (!b.Text.isEmpty()) a.Text = b.Text;
    return a;
}

// Fourteen filters, each run in all four scopes, for 56 cases.
const TFilterCase kFilterCases[] = {
    {"nothing", {}, false},
    {"owner", {}, true},
    {"sender", sender(kZhang.name), false},
    {"sender with quote", sender("O'Neil"), false},
    {"sender and owner", sender(kMe), true},
    {"dates inclusive", dates(5, 20), false},
    {"dates holding the newest rows", dates(30, 200), false},
    {"dates before the newest rows", dates(0, 12), false},
    {"dates and owner", dates(3, 40), true},
    {"text", text(gbk("你好")), false},
    {"text in lower case", text("abc"), false},
    {"sender, dates and text", combine(combine(sender(kMe), dates(0, 30)), text("It")), false},
    {"dates and text", combine(dates(0, 60), text(gbk("消息"))), false},
    {"no match", sender(gbk("无人")), false},
};

TEST_F(HistoryTest, KeysetPagingMatchesThePlainQueriesInEveryScope)
{
    TRawDb db(dbPath());
    const std::pair<THistoryScope, QByteArray> scopes[] = {{THistoryScope::User, kZhang.key},
                                                           {THistoryScope::Group, kGroup2.key},
                                                           {THistoryScope::Discussion, kDiscussion.key},
                                                           {THistoryScope::All, kZhang.key}};
    int nonEmpty = 0;
    for (const auto& [scope, owner] : scopes) {
        for (const TFilterCase& c : kFilterCases) {
            SCOPED_TRACE(testing::Message() << "scope " << int(scope) << ", " << c.name);
            THistoryFilter f = c.filter;
            if (c.withOwner) f.Owner = owner;

            qint64 count = -1;
            ASSERT_TRUE(dm.CountHistory(scope, f, count)) << dm.LastError().toStdString();
            ASSERT_EQ(QByteArray::number(count), db.value(refCount(scope, f)));
            if (count > 0) ++nonEmpty;

            // Everything at once: after-ID 0, no limit.
            std::vector<TTalkRow> all;
            ASSERT_TRUE(dm.LoadHistoryPage(scope, f, 0, 0, all));
            expectSameRows(scope, all, db.rows(refPage(scope, f, 0, 0)));
            ASSERT_EQ(qint64(all.size()), count) << "the count and the rows agree";

            for (const qint64 pageSize : {3, 7}) {
                SCOPED_TRACE(pageSize);
                std::vector<TTalkRow> joined;
                // Pages rounded up: 10 rows at 3 a page make 4 pages, the last holding one row.
                const qint64 pages = (count + pageSize - 1) / pageSize;
                // Pages in the browser's order: the last one first, then back to the start.
                for (qint64 page = pages; page >= 1; --page) {
                    // Rows before this page: for page 4 of size 3, n is 9, and the page starts
                    // after the 9th matching ID.
                    const qint64 n = (page - 1) * pageSize;
                    qint64 after = 0;
                    if (page > 1) {
                        ASSERT_TRUE(dm.HistoryBoundaryId(scope, f, n, after));
                        ASSERT_EQ(QByteArray::number(after), db.value(refBoundary(scope, f, n)));
                    }
                    std::vector<TTalkRow> rows;
                    ASSERT_TRUE(dm.LoadHistoryPage(scope, f, after, pageSize, rows));
                    expectSameRows(scope, rows, db.rows(refPage(scope, f, after, pageSize)));
                    // Pages arrive last first, so each goes in front and the joined list ends in
                    // ID order.
                    joined.insert(joined.begin(), rows.begin(), rows.end());
                }
                ASSERT_EQ(joined.size(), all.size());
                for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(joined[i].ID, all[i].ID);
            }

            // Boundaries past the end and without a limit give the largest matching ID, or 0.
            const QByteArray largest = count > 0 ? QByteArray::number(all.back().ID) : QByteArray("0");
            // 0 means no limit, and n at or past the count takes every row: all three give the
            // largest ID.
            for (const qint64 n : {qint64(0), count, count + 5}) {
                qint64 id = -1;
                ASSERT_TRUE(dm.HistoryBoundaryId(scope, f, n, id));
                EXPECT_EQ(QByteArray::number(id), largest);
            }
        }
    }
    // At least 41 of the 56 cases must find rows, so the comparisons are not vacuous.
    EXPECT_GT(nonEmpty, 40) << "the cases should mostly find rows";
}

TEST_F(HistoryTest, AllScopeRowsCarryTheGroupColumnNames)
{
    std::vector<TTalkRow> rows;
    ASSERT_TRUE(dm.LoadHistoryPage(THistoryScope::All, {}, 0, 0, rows));
    int kinds[3] = {0, 0, 0};
    for (const TTalkRow& r : rows) {
        ASSERT_GE(r.IsGroup, 0);
        ASSERT_LE(r.IsGroup, 2);
        ++kinds[r.IsGroup];
        // In the All scope every row reports its owner and name under the group column names.
        EXPECT_TRUE(r.MAC.isEmpty());
        EXPECT_TRUE(r.UserName.isEmpty());
        if (r.ID == kFarId) {
            // A colleague's row: the partner key in GroupID, the receiving side in GroupName.
            EXPECT_EQ(r.IsGroup, 0);
            EXPECT_EQ(r.GroupID, kZhang.key);
            EXPECT_EQ(r.GroupName, kMe);
        }
        if (r.IsGroup == 2) {
            EXPECT_EQ(r.GroupID, kDiscussion.key);
        }
    }
    EXPECT_GT(kinds[0], 0);
    EXPECT_GT(kinds[1], 0);
    EXPECT_GT(kinds[2], 0);
    // Ordered by ID, the far row comes last.
    EXPECT_EQ(rows.back().ID, kFarId);
}

TEST_F(HistoryTest, BoundaryIsRecountedAfterTheStoreChanges)
{
    // Reopening lets the counter continue after the raw row, so the next ID is kFarId + 1.
    ASSERT_TRUE(dm.OpenDatabase(dbPath()));   // the message counter continues after the far row
    const THistoryFilter f = sender(kZhang.name);
    qint64 count = 0, id = 0;
    ASSERT_TRUE(dm.CountHistory(THistoryScope::All, f, count));
    ASSERT_TRUE(dm.HistoryBoundaryId(THistoryScope::All, f, count, id));
    EXPECT_EQ(id, kFarId);

    // Another row of the same sender, written by this module and then by another connection.
    ASSERT_TRUE(dm.AddUserMessage(entry(kZhang.key, kMe, kZhang.name, "new", kBase, 1)));
    // The boundary at count + 1 takes the new row's ID, so it is computed from the current rows.
    ASSERT_TRUE(dm.HistoryBoundaryId(THistoryScope::All, f, count + 1, id));
    EXPECT_EQ(id, kFarId + 1);
    {
        TRawDb db(dbPath());
        // Moving the row through another connection must show up too, so nothing is kept from the
        // last query.
        ASSERT_TRUE(db.exec("update Tb_Talk_User set ID = 200000 where ID = " + QByteArray::number(kFarId + 1)));
    }
    ASSERT_TRUE(dm.HistoryBoundaryId(THistoryScope::All, f, count + 1, id));
    EXPECT_EQ(id, 200000);
}

TEST_F(HistoryTest, DeletesRemoveExactlyTheFilteredRows)
{
    TRawDb db(dbPath());
    auto countWhere = [&](const QByteArray& table, const QByteArray& where) {
        return db.value("select count(*) from " + table + " where " + where).toInt();
    };
    const int unread = countWhere("Tb_Talk_User", "IsRead = 0") + countWhere("Tb_Talk_Group", "IsRead = 0");
    ASSERT_GT(unread, 0);

    // Group scope with a sender: only that sender's read rows of that group.
    THistoryFilter f = sender(kMe);
    f.Owner = kGroup1.key;
    const int before = countWhere("Tb_Talk_Group", "1");
    const int target = countWhere("Tb_Talk_Group", "IsRead = 1 and IsPicture = 0 and GroupID = 'G1001' and SendName = "
                                                       + Quoted(kMe));
    ASSERT_GT(target, 0);
    ASSERT_TRUE(dm.DeleteHistory(THistoryScope::Group, f));
    EXPECT_EQ(countWhere("Tb_Talk_Group", "1"), before - target);
    // Every read row of mine in that group is gone; unread ones would stay.
    EXPECT_EQ(countWhere("Tb_Talk_Group", "GroupID = 'G1001' and SendName = " + Quoted(kMe) + " and IsRead = 1"), 0);

    // The discussion scope: that discussion group's read rows with the sender, as
    // its count selects them; its group rows of the other kind stay.
    THistoryFilter d = sender(kLi.name);
    d.Owner = kDiscussion.key;
    qint64 found = 0;
    // The discussion rows are i 3, 7 and so on up to 47, twelve in all, each spoken by Li; row 35
    // is unread, so the count is 11.
    ASSERT_TRUE(dm.CountHistory(THistoryScope::Discussion, d, found));
    ASSERT_GT(found, 0);
    const int groupRows = countWhere("Tb_Talk_Group", "1");
    ASSERT_TRUE(dm.DeleteHistory(THistoryScope::Discussion, d));
    // Exactly the counted rows go; the group rows are left.
    EXPECT_EQ(countWhere("Tb_Talk_Group", "1"), groupRows - int(found));
    EXPECT_EQ(countWhere("Tb_Talk_Group", "IsPicture = 1 and IsRead = 1 and GroupID = 'D1001' and SendName = "
                                              + Quoted(kLi.name)),
              0);

    // User scope with a name: rows sent by or to O'Neil.
    ASSERT_TRUE(dm.DeleteHistory(THistoryScope::User, sender("O'Neil")));
    EXPECT_EQ(countWhere("Tb_Talk_User", "IsRead = 1 and (UserName = 'O''Neil' or SendName = 'O''Neil')"), 0);
    // Read user rows of other partners remain.
    EXPECT_GT(countWhere("Tb_Talk_User", "IsRead = 1"), 0);

    // All scope: both tables, both kinds of group rows; unread rows stay.
    ASSERT_TRUE(dm.DeleteHistory(THistoryScope::All, dates(0, 100)));
    EXPECT_EQ(countWhere("Tb_Talk_User", "IsRead = 1") + countWhere("Tb_Talk_Group", "IsRead = 1"), 1)
        << "only the far row, written at 16:00, is outside the range";
    // Unread rows of both tables survive every delete.
    EXPECT_EQ(countWhere("Tb_Talk_User", "IsRead = 0") + countWhere("Tb_Talk_Group", "IsRead = 0"), unread);
}

TEST_F(HistoryTest, DeleteByIdRunsInOneTransaction)
{
    TRawDb db(dbPath());
    // The first three user IDs and the first two group IDs.
    const QByteArray userIds = db.value("select group_concat(ID) from (select ID from Tb_Talk_User limit 3)");
    const QByteArray groupIds = db.value("select group_concat(ID) from (select ID from Tb_Talk_Group limit 2)");
    std::vector<qint64> users, groups;
    for (const QByteArray& id : userIds.split(',')) users.push_back(id.toLongLong());
    for (const QByteArray& id : groupIds.split(',')) groups.push_back(id.toLongLong());
    const QByteArray totals = "select (select count(*) from Tb_Talk_User) || '/' || (select count(*) from Tb_Talk_Group)";
    const QByteArray before = db.value(totals);

    // A group row that refuses to go takes the user rows' deletes back with it.
    ASSERT_TRUE(db.exec("create trigger keep before delete on Tb_Talk_Group when old.ID = "
                        + QByteArray::number(groups[1]) + " begin select raise(abort, 'kept'); end;"));
    // The trigger aborts the second group row's delete, and the rows deleted before it come back
    // as well.
    EXPECT_FALSE(dm.DeleteMessagesById(users, groups));
    EXPECT_EQ(db.value(totals), before);

    ASSERT_TRUE(db.exec("drop trigger keep"));
    ASSERT_TRUE(dm.DeleteMessagesById(users, groups));
    EXPECT_EQ(db.value("select count(*) from Tb_Talk_User where ID in (" + userIds + ")"), "0");
    // Without the trigger, every listed row is gone from both tables.
    EXPECT_EQ(db.value("select count(*) from Tb_Talk_Group where ID in (" + groupIds + ")"), "0");
}

TEST_F(HistoryTest, RecentContactsAreTheLatestReadConversations)
{
    TUserRow u;
    u.UserIp = "127.0.0.2";
    u.UserHead = "2";
    for (const TPerson& p : {kZhang, kONeil}) {   // Li stays unknown
        u.UserMac = p.key;
        u.UserName = p.name;
        // Li is never saved, so the join in the reference query drops Li's conversation.
        ASSERT_TRUE(dm.SaveUser(u, {}, false));
    }
    TGroupRow g;
    g.CreateDate = kBase;
    for (const TPerson& p : {kGroup1, kGroup2}) {
        g.GroupID = p.key;
        g.GroupName = p.name;
        ASSERT_TRUE(dm.SaveGroup(g));
    }
    g.GroupID = kDiscussion.key;
    g.GroupName = kDiscussion.name;
    // The reference query joins discussion rows with Tb_GroupInfo too, so the discussion group is
    // found there once saved.
    ASSERT_TRUE(dm.SaveDiscussionGroup(g));

    // The grouping query other copies run, for comparison.
    TRawDb db(dbPath());
    const QByteArray reference =
        "select Mac,UserName,IsGroup from ("
        "select a.Mac as Mac,b.UserName as UserName,Max(a.SendDate) as SendDate,0 as IsGroup "
        "from Tb_Talk_User a,Tb_UserInfo b where IsRead = 1 and a.Mac=b.UserMac group by a.MAC,b.UserName"
        " union all "
        "select c.GroupID,d.GroupName,Max(c.SendDate) as SendDate,1 as IsGroup from Tb_Talk_Group c,Tb_GroupInfo d "
        "where IsRead = 1 and IsPicture = 0 and c.GroupID=d.GroupID group by c.GroupID,d.GroupName"
        " union all "
        "select e.GroupID,f.GroupName,Max(e.SendDate) as SendDate,2 as IsGroup from Tb_Talk_Group e,Tb_GroupInfo f "
        "where IsRead = 1 and IsPicture = 1 and e.GroupID=f.GroupID group by e.GroupID,f.GroupName"
        ") aa order by senddate desc Limit(";
    // A limit of 10 takes every contact; 3 checks that the newest come first and the rest are cut.
    for (const int n : {10, 3}) {
        std::vector<TRecentContact> rows;
        ASSERT_TRUE(dm.LoadRecentContacts(n, rows));
        const auto ref = db.rows(reference + QByteArray::number(n) + ")");
        ASSERT_EQ(rows.size(), ref.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].Mac, ref[i][0]);
            EXPECT_EQ(rows[i].UserName, ref[i][1]);
            EXPECT_EQ(QByteArray::number(rows[i].IsGroup), ref[i][2]);
        }
    }
    std::vector<TRecentContact> rows;
    ASSERT_TRUE(dm.LoadRecentContacts(10, rows));
    ASSERT_EQ(rows.size(), 5u) << "two known colleagues, two groups, one discussion group";
    // The far row, later than any fixture row, makes Zhang the most recent.
    EXPECT_EQ(rows[0].Mac, kZhang.key) << "the far row at 16:00 is the latest";
    EXPECT_EQ(rows[0].IsGroup, 0);
    // Rows of an unknown colleague give no contact.
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const TRecentContact& r) { return r.Mac == kLi.key; }), 0);
}

} // namespace
} // namespace qem::test

namespace qem::test {
namespace {

// The text test of index searches answers exactly what SQLite's Like answers,
// for stored texts as other programs may have written them.
TEST(StoreTextTest, ContainsAnswersAsLike)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    // The needle is wrapped in % on both sides, as in a text filter; one statement is reset and
    // reused for every pair.
    ASSERT_EQ(sqlite3_prepare_v2(db, "select ?1 like '%' || ?2 || '%'", -1, &st, nullptr), SQLITE_OK);
    const QByteArray stored[] = {
        QByteArray("$41$42$43"),          QByteArray("$41$62$43"), QByteArray("x$41$42"),
        QByteArray("$4$41$42"),           QByteArray("AB"),        QByteArray("$41\0$42$43", 10),
        QByteArray("\xC3$41$42\xE4\xBD"), QByteArray("$41$4"),     QByteArray(""),
        QByteArray("$$41$42$$"),          QByteArray("$a1$B2"),
    };
    // Needles mixing $ sequences, a lone $, doubled $ and case changes.
    const QByteArray needles[] = {"$41$42", "$42$43", "$62", "$4", "$41$42$43$44", "$A1$b2", "$", "$$"};
    int found = 0;
    for (const QByteArray& hay : stored) {
        for (const QByteArray& needle : needles) {
            // Each needle here must be one the text test takes over; otherwise the comparison
            // below would test nothing.
            ASSERT_TRUE(ContainsServesLike(needle));
            sqlite3_reset(st);
            // The explicit size keeps the embedded zero byte in the bound value; SQLITE_TRANSIENT
            // makes SQLite copy the bytes.
            sqlite3_bind_text(st, 1, hay.constData(), int(hay.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, needle.constData(), int(needle.size()), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
            // SQLite's Like ignores ASCII case by default, so the mixed-case pairs check that
            // ContainsLikeText does too.
            const bool like = sqlite3_column_int(st, 0) != 0;
            found += like;
            // The text test gets the stored text as a zero-terminated string and must still agree
            // with Like.
            EXPECT_EQ(ContainsLikeText(hay.constData(), needle), like)
                << hay.toStdString() << " / " << needle.toStdString();
        }
    }
    EXPECT_GT(found, 10); // not vacuous
    sqlite3_finalize(st);
    sqlite3_close(db);
    // Anything else stays with the Like itself.
    for (const QByteArray& other :
         {QByteArray(), QByteArray("a%b"), QByteArray("a_b"), QByteArray("\xC4\xE3"), QByteArray(1001, '$')})
        EXPECT_FALSE(ContainsServesLike(other)) << other.toStdString();
}

} // namespace
} // namespace qem::test
