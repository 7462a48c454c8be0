// SPDX-License-Identifier: GPL-3.0-or-later
// The message manager's service over a real store file: paging by keyset, the
// search, deleting a page or everything found, the text export, and the search
// index beside the store (same results as the plain query, kept current).
#include "support/TestSupport.h"

#include "base/history/THistoryService.h"
#include "base/store/TDMOperate.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace qem::test {
namespace {

QByteArray gbk(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }
QString u(const char* utf8) { return QString::fromUtf8(utf8); }

const QDateTime kBase(QDate(2010, 5, 7), QTime(14, 3, 9));
const QDateTime kEver(QDate(1900, 1, 1), QTime(0, 0));
const QDateTime kNever(QDate(9999, 12, 31), QTime(23, 59, 59));

// Plain SQL on a file, as another program would run it.
qint64 RawInteger(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 value = -1;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
            value = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return value;
}

bool RawExec(const QString& path, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(path).constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

class HistoryService : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(home.file(QStringLiteral("QemData"))));
        ASSERT_TRUE(dm.PrepareDatabase(dbPath())) << dm.LastError().toStdString();
        ASSERT_TRUE(dm.OpenDatabase(dbPath())) << dm.LastError().toStdString();
        service = std::make_unique<THistoryService>(dm, indexPath());
    }
    QString dbPath() const { return home.file(QStringLiteral("QemData/QemInfo.dz")); }
    QString indexPath() const { return home.file(QStringLiteral("QemData/HistoryIndex.db")); }

    // kind 0 colleague (key = partner), 1 group, 2 discussion group (key = group ID).
    qint64 add(int kind, const QByteArray& key, const QByteArray& name, const QByteArray& sender,
               const QByteArray& text, const QDateTime& when = kBase, int isRead = 1, int isSend = 0)
    {
        TMessageEntry e;
        e.Key = key;
        e.Name = name;
        e.SendName = sender;
        e.SendIP = "127.0.0.2";
        e.IsSend = isSend;
        e.IsRead = isRead;
        e.SendDate = when;
        e.StoredText = EncodeStoredText(text);
        e.Font.FontName = gbk("宋体");
        qint64 id = 0;
        const bool ok = kind == 0 ? dm.AddUserMessage(e, &id)
            : kind == 1           ? dm.AddGroupMessage(e, &id)
                                  : dm.AddDiscussionMessage(e, &id);
        EXPECT_TRUE(ok) << dm.LastError().toStdString();
        return id;
    }
    std::vector<qint64> ids() const
    {
        std::vector<qint64> r;
        for (const TTalkRow& row : service->Rows()) r.push_back(row.ID);
        return r;
    }
    // Every ID a search finds (count, then all its rows), for comparing two ways.
    std::vector<qint64> searchAll(const QByteArray& sender, const QByteArray& text)
    {
        THistoryFilter f;
        f.SendName = sender;
        f.Text = EncodeStoredText(text);
        qint64 count = -1;
        EXPECT_TRUE(dm.CountHistory(THistoryScope::All, f, count));
        std::vector<TTalkRow> rows;
        EXPECT_TRUE(dm.LoadHistoryPage(THistoryScope::All, f, 0, 0, rows));
        EXPECT_EQ(count, qint64(rows.size()));
        std::vector<qint64> r;
        for (const TTalkRow& row : rows) r.push_back(row.ID);
        return r;
    }

    TempHome home;
    TDMOperate dm;
    std::unique_ptr<THistoryService> service;
};

// ---- Browsing ------------------------------------------------------------------------

TEST_F(HistoryService, AConversationOpensOnItsLastPageAndPagesByKeyset)
{
    std::vector<qint64> rows;
    ASSERT_TRUE(dm.RunInTransaction([&] {
        for (int i = 0; i < 61; ++i) {
            rows.push_back(add(0, "00E04C000002", gbk("李四"), gbk("张三"), "m" + QByteArray::number(i)));
            if (i % 20 == 0) add(0, "00E04C000002", gbk("李四"), gbk("李四"), "unread", kBase, 0);   // never shown
            if (i % 25 == 0) add(0, "00E04C000003", gbk("王五"), gbk("王五"), "other");             // another partner
        }
        return true;
    }));
    ASSERT_TRUE(service->Open(TConversationKind::User, "00E04C000002", gbk("李四")));
    EXPECT_EQ(service->Mode(), THistoryMode::User);
    EXPECT_EQ(service->Count(), 61);
    EXPECT_EQ(service->Pages(), 3);
    EXPECT_EQ(service->Current(), 3);
    EXPECT_EQ(ids(), std::vector<qint64>{rows[60]});
    EXPECT_EQ(service->Caption(), u("  与 [李四] 的聊天记录"));
    EXPECT_EQ(service->PageLabel(), u("第3页/共3页"));

    ASSERT_TRUE(service->GoTo(1));
    EXPECT_EQ(ids(), std::vector<qint64>(rows.begin(), rows.begin() + 30));
    ASSERT_TRUE(service->GoTo(2));
    EXPECT_EQ(ids(), std::vector<qint64>(rows.begin() + 30, rows.begin() + 60));
    // Paging that would not move, or leaves 1..pages, does nothing.
    for (qint64 page : {qint64(2), qint64(0), qint64(4)}) EXPECT_FALSE(service->GoTo(page)) << page;
    EXPECT_EQ(service->Current(), 2);

    // A conversation without read rows shows nothing.
    ASSERT_TRUE(service->Open(TConversationKind::Group, "G-NONE", gbk("空群")));
    EXPECT_EQ(service->Pages(), 0);
    EXPECT_FALSE(service->PageShown());
    EXPECT_EQ(service->Caption(), u("  在 [空群] 群的聊天记录"));
    EXPECT_EQ(service->PageLabel(), u("第0页/共0页"));
}

TEST_F(HistoryService, DeletingAPageShowsThePageNowAtThatNumber)
{
    struct Case {
        const char* key;
        int rows;
        qint64 deletePage;
        qint64 pagesAfter;
        qint64 currentAfter;
        int firstRowAfter;   // index into the rows written, -1: nothing shown
        int rowsShown;
    };
    const Case cases[] = {
        {"00E04C000010", 90, 2, 2, 2, 60, 30},   // page 2 of 3: the former page 3 shows
        {"00E04C000011", 90, 3, 2, 2, 30, 30},   // the last page: the new last page
        {"00E04C000012", 20, 1, 0, 0, -1, 0},    // the only page: nothing left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<qint64> rows;
        ASSERT_TRUE(dm.RunInTransaction([&] {
            for (int i = 0; i < c.rows; ++i) rows.push_back(add(0, c.key, "peer", "me", "x"));
            return true;
        }));
        ASSERT_TRUE(service->Open(TConversationKind::User, c.key, "peer"));
        ASSERT_TRUE(service->ShowPage(c.deletePage));
        ASSERT_TRUE(service->DeletePage());
        EXPECT_EQ(service->Pages(), c.pagesAfter);
        EXPECT_EQ(service->Current(), c.currentAfter);
        ASSERT_EQ(int(service->Rows().size()), c.rowsShown);
        if (c.firstRowAfter >= 0) {
            EXPECT_EQ(service->Rows().front().ID, rows[size_t(c.firstRowAfter)]);
        }
        EXPECT_EQ(service->PageLabel(), HistoryPageLabel(c.currentAfter, c.pagesAfter));
        if (c.pagesAfter == 0) {
            EXPECT_FALSE(service->DeletePage());   // nothing shown, nothing deleted
        }
    }
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_User"), 90 + 90 + 20 - 30 - 30 - 20);
}

TEST_F(HistoryService, ASearchFromASecondToTheSameSecondFindsItsRows)
{
    const QDateTime t = kBase;
    add(0, "00E04C000002", "b", "a", "before", t.addSecs(-1));
    const qint64 first = add(0, "00E04C000002", "b", "a", "in", t);
    const qint64 second = add(1, "G1", "g", "c", "in", t);
    add(2, "D1", "d", "c", "after", t.addSecs(1));
    EXPECT_EQ(service->Search({}, {}, t, t), THistoryService::TSearch::Found);
    EXPECT_EQ(ids(), (std::vector<qint64>{first, second}));
    EXPECT_EQ(service->Caption(), u("  搜索到2条记录"));

    EXPECT_EQ(service->Search({}, {}, t, t.addSecs(-1)), THistoryService::TSearch::BadRange);
    EXPECT_EQ(service->Search({}, "nowhere", t, t), THistoryService::TSearch::NothingFound);
    EXPECT_EQ(service->Caption(), u("  没有搜索到结果"));
}

TEST_F(HistoryService, AMixedSearchNamesEachKindAndItsDeletionHitsBothTables)
{
    const qint64 a = add(0, "00E04C000002", gbk("李四"), gbk("张三"), gbk("周报已发"));
    const qint64 b = add(1, "G1", gbk("项目群"), gbk("王五"), gbk("周报收到"));
    add(0, "00E04C000002", gbk("李四"), gbk("李四"), gbk("周报未读"), kBase, 0);
    const qint64 c = add(2, "D1", gbk("午饭"), gbk("赵六"), gbk("周报呢"));
    const qint64 d = add(0, "00E04C000003", gbk("王五"), gbk("王五"), gbk("周报好了"));
    add(1, "G1", gbk("项目群"), gbk("王五"), gbk("别的事"));

    ASSERT_EQ(service->Search({}, gbk("周报"), kEver, kNever), THistoryService::TSearch::Found);
    ASSERT_EQ(ids(), (std::vector<qint64>{a, b, c, d}));
    const std::vector<QString> names = {u("张三 对 李四 说 "), u("群[项目群]  王五"), u("讨论组[午饭]  赵六"),
                                        u("王五 对 王五 说 ")};
    for (size_t i = 0; i < names.size(); ++i)
        EXPECT_EQ(GbkToUnicode(HistoryRowName(service->Rows()[i], THistoryMode::Search)), names[i]) << i;

    ASSERT_TRUE(service->DeletePage());
    EXPECT_EQ(service->Pages(), 0);
    // Colleague rows left the one-to-one table, group and discussion rows the group
    // table; the unread row and the row not found stay.
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_User"), 1);
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_User where IsRead = 0"), 1);
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_Group"), 1);
}

TEST_F(HistoryService, DeleteAllRemovesWhatTheQueryFindsInEveryMode)
{
    add(2, "D1", "d", "x", "one");
    add(2, "D1", "d", "x", "two", kBase, 0);   // unread: stays
    add(1, "D1", "d", "x", "group row of the same ID");
    add(2, "D2", "e", "x", "other discussion");
    ASSERT_TRUE(service->Open(TConversationKind::Discussion, "D1", "d"));
    EXPECT_EQ(service->Caption(), u("  在 [d] 讨论组的聊天记录"));
    ASSERT_EQ(service->Count(), 1);
    ASSERT_TRUE(service->DeleteAll());
    EXPECT_EQ(service->PageLabel(), u("第0页/共0页"));
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_Group"), 3);
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_Group where IsPicture = 1 and IsRead = 1 "
                                   "and GroupID = 'D1'"),
              0);

    add(0, "00E04C000002", "b", "me", "keep");
    add(0, "00E04C000002", "b", "you", "drop");
    ASSERT_EQ(service->Search("you", {}, kEver, kNever), THistoryService::TSearch::Found);
    ASSERT_TRUE(service->DeleteAll());
    EXPECT_EQ(RawInteger(dbPath(), "select Count(1) from Tb_Talk_User"), 1);
    // Nothing shown: nothing to delete.
    EXPECT_FALSE(service->DeleteAll());
}

// ---- Export ----------------------------------------------------------------------------

TEST_F(HistoryService, ExportWritesGbkLinesEndingCrLfToATxtName)
{
    add(0, "00E04C000002", gbk("李四"), gbk("张三"), gbk("你好") + QByteArray("\0" "12" "\0", 4) + gbk("看图")
            + QByteArray("\0" "C:\\a.jpg" "\0", 10));
    add(0, "00E04C000002", gbk("李四"), gbk("李四"), gbk("对方已收到"), kBase.addSecs(1), 1, 2);
    add(1, "G1", gbk("项目群"), gbk("王五"), "ok", kBase.addSecs(2));
    ASSERT_TRUE(service->Open(TConversationKind::User, "00E04C000002", gbk("李四")));

    struct Case {
        QString chosen;
        QString written;
    };
    const Case cases[] = {{home.file(QStringLiteral("plain")), home.file(QStringLiteral("plain.txt"))},
                          {home.file(QStringLiteral("upper.TXT")), home.file(QStringLiteral("upper.TXT"))},
                          {home.file(QStringLiteral("name.log")), home.file(QStringLiteral("name.log.txt"))}};
    for (const Case& c : cases) {
        QString written, error;
        ASSERT_TRUE(service->ExportPage(c.chosen, &written, &error)) << error.toStdString();
        EXPECT_EQ(written, c.written);
        EXPECT_TRUE(QFile::exists(c.written));
    }
    EXPECT_FALSE(QFile::exists(home.file(QStringLiteral("plain"))));
    QFile f(home.file(QStringLiteral("plain.txt")));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), gbk("张三　2010-05-07 14:03:09\r\n你好[表情]看图[图片]\r\n\r\n"
                               "2010-05-07 14:03:10\r\n对方已收到\r\n\r\n"));

    // The other encodings and line ends the desktop offers: the same lines.
    const QString same = QString::fromUtf8("张三　2010-05-07 14:03:09\n你好[表情]看图[图片]\n\n"
                                           "2010-05-07 14:03:10\n对方已收到\n\n");
    struct Format {
        TExportFormat format;
        QByteArray expected;
    };
    const Format formats[] = {
        {{true, true}, same.toUtf8()},
        {{true, false}, QString(same).replace(QStringLiteral("\n"), QStringLiteral("\r\n")).toUtf8()},
        {{false, true}, gbk(same.toUtf8().constData())},
    };
    for (const Format& c : formats) {
        const QString name = home.file(QStringLiteral("format.txt"));
        ASSERT_TRUE(service->ExportPage(name, nullptr, nullptr, c.format));
        QFile out(name);
        ASSERT_TRUE(out.open(QIODevice::ReadOnly));
        EXPECT_EQ(out.readAll(), c.expected) << c.format.Utf8 << c.format.Lf;
    }

    // All pages of a search, with the search headings.
    ASSERT_EQ(service->Search({}, {}, kEver, kNever), THistoryService::TSearch::Found);
    ASSERT_TRUE(service->ExportAll(home.file(QStringLiteral("all")), nullptr, nullptr));
    QFile all(home.file(QStringLiteral("all.txt")));
    ASSERT_TRUE(all.open(QIODevice::ReadOnly));
    const QByteArray text = all.readAll();
    EXPECT_TRUE(text.startsWith(gbk("张三 对 李四 说  2010-05-07 14:03:09\r\n"))) << text.toStdString();
    EXPECT_TRUE(text.endsWith(gbk("群[项目群]  王五 2010-05-07 14:03:11\r\nok\r\n\r\n"))) << text.toStdString();

    service->Clear();
    EXPECT_FALSE(service->ExportPage(home.file(QStringLiteral("none")), nullptr, nullptr));
}

// ---- Search index ----------------------------------------------------------------------

TEST_F(HistoryService, TheIndexFindsWhatThePlainQueryFinds)
{
    const char* texts[] = {"hello world", "你好世界", "好", "世界和平", "a", "ab", "abc", "say \"hi\"", "100%_done",
                           "好好学习", "HELLO"};
    ASSERT_TRUE(dm.RunInTransaction([&] {
        for (int round = 0; round < 3; ++round)
            for (const char* t : texts) add(round, round == 0 ? "00E04C000002" : "G1", "n", round == 1 ? "s1" : "s2", gbk(t));
        return true;
    }));
    add(0, "00E04C000002", "n", "s1", gbk("你") + QByteArray("\0" "12" "\0", 4) + gbk("好"));   // a picture between
    add(0, "00E04C000002", "n", "s1", gbk("世界和平"), kBase, 0);                               // unread

    struct Query {
        const char* sender;
        const char* text;
    };
    const Query queries[] = {{"", "a"},   {"", "ab"},    {"", "abc"},  {"", "好"},      {"", "你好"},
                             {"", "世界和平"}, {"", "o w"},  {"", "\"hi\""}, {"", "%_"},   {"", "hello"},
                             {"", "不存在"}, {"s1", "好"}, {"s1", "world"}, {"s2", "世界"}};
    std::vector<std::vector<qint64>> plain;
    service->SetIndexEnabled(false);
    for (const Query& q : queries) plain.push_back(searchAll(q.sender, gbk(q.text)));
    ASSERT_TRUE(service->FillIndexNow());
    service->SetIndexEnabled(true);
    ASSERT_TRUE(service->IndexCurrent());
    for (size_t i = 0; i < std::size(queries); ++i) {
        SCOPED_TRACE(queries[i].text);
        EXPECT_EQ(searchAll(queries[i].sender, gbk(queries[i].text)), plain[i]);
    }
    EXPECT_EQ(plain[5].size(), 3u);   // not vacuous: rows of all three kinds

    // The index really serves searches of three bytes or more: an entry taken
    // out behind its back hides that row from them, not from a shorter search.
    const qint64 id = plain[2].front();
    ASSERT_TRUE(RawExec(indexPath(), "delete from UserText where rowid = " + QByteArray::number(id)));
    EXPECT_EQ(searchAll({}, "abc").size(), plain[2].size() - 1);
    EXPECT_EQ(searchAll({}, "ab"), plain[1]);
}

TEST_F(HistoryService, TheIndexFollowsWritesDeletesAndOtherPrograms)
{
    add(0, "00E04C000002", "n", "s", gbk("旧的消息"));
    ASSERT_TRUE(service->FillIndexNow());
    ASSERT_TRUE(service->IndexCurrent());

    // The store's own writes go straight into it.
    const qint64 mine = add(1, "G1", "g", "s", gbk("新的消息"));
    EXPECT_TRUE(service->IndexCurrent());
    EXPECT_EQ(RawInteger(indexPath(), "select Count(1) from GroupText"), 1);
    ASSERT_EQ(service->Search({}, gbk("新的消息"), kEver, kNever), THistoryService::TSearch::Found);
    EXPECT_EQ(ids(), std::vector<qint64>{mine});

    // A row another program wrote is picked up by its ID before the next search.
    ASSERT_TRUE(RawExec(dbPath(), "insert into Tb_Talk_User (ID,MAC,UserName,FontColor,FontSize,FontName,FontStyle,"
                                  "SendDate,SendName,SendIP,SendMsg,IsRead,IsPicture,IsSend) values (1000,"
                                  "'00E04C000002','n',0,9,'x',0,'2010-05-07 14:03:09','s','1.2.3.4','"
                                  + EncodeStoredText(gbk("别处写的消息")) + "',1,0,0)"));
    ASSERT_EQ(service->Search({}, gbk("写的消"), kEver, kNever), THistoryService::TSearch::Found);
    EXPECT_EQ(ids(), std::vector<qint64>{1000});
    EXPECT_TRUE(service->IndexCurrent());

    // Deleting rows takes their entries along.
    ASSERT_EQ(service->Search({}, gbk("消息"), kEver, kNever), THistoryService::TSearch::Found);
    ASSERT_EQ(service->Count(), 3);
    ASSERT_TRUE(service->DeleteAll());
    EXPECT_EQ(RawInteger(indexPath(), "select Count(1) from UserText") + RawInteger(indexPath(), "select Count(1) from GroupText"), 0);

    // A lost side file is built again in the background, with progress.
    add(0, "00E04C000002", "n", "s", gbk("重建以后"));
    dm.DetachSearchIndex();
    ASSERT_TRUE(QFile::remove(indexPath()));
    THistoryService fresh(dm, indexPath());
    std::vector<std::pair<qint64, qint64>> progress;
    int ready = 0;
    QObject::connect(&fresh, &THistoryService::indexProgress, [&](qint64 done, qint64 total) { progress.emplace_back(done, total); });
    QObject::connect(&fresh, &THistoryService::indexReady, [&] { ++ready; });
    ASSERT_TRUE(fresh.StartIndex());
    EXPECT_FALSE(fresh.IndexCurrent());
    ASSERT_TRUE(WaitUntil([&] { return ready == 1; }));
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress.front().first, 0);
    EXPECT_EQ(progress.back().first, progress.back().second);
    EXPECT_TRUE(fresh.IndexCurrent());
    ASSERT_EQ(fresh.Search({}, gbk("重建以"), kEver, kNever), THistoryService::TSearch::Found);
    EXPECT_EQ(fresh.Count(), 1);
}

// The store put in place of the one the index was filled from (an older
// database moved over it at start, an import through another connection) or
// rows edited below the highest indexed ID by another program: the next search
// finds exactly what the plain query finds, whether the index is repaired row
// by row or, past the limit, filled again from the start.
TEST_F(HistoryService, AfterTheStoreIsReplacedASearchFindsWhatThePlainQueryFinds)
{
    // The store the index describes: 40 rows.
    ASSERT_TRUE(dm.RunInTransaction([&] {
        for (int i = 0; i < 40; ++i)
            add(i % 2, i % 2 ? "G1" : "00E04C000002", "n", "s", gbk("旧库消息") + QByteArray::number(i));
        return true;
    }));
    ASSERT_TRUE(service->FillIndexNow());
    ASSERT_TRUE(service->IndexCurrent());
    service.reset();
    dm.CloseDatabase();

    // Another store with rows of its own under the same IDs, moved over it.
    {
        TempHome other;
        const QString otherDb = other.file(QStringLiteral("QemInfo.dz"));
        TDMOperate o;
        ASSERT_TRUE(o.PrepareDatabase(otherDb) && o.OpenDatabase(otherDb));
        ASSERT_TRUE(o.RunInTransaction([&] {
            for (int i = 0; i < 30; ++i) {
                TMessageEntry e;
                e.Key = i % 3 ? "00E04C000003" : "G2";
                e.Name = "m";
                e.SendName = "t";
                e.SendIP = "127.0.0.3";
                e.SendDate = kBase;
                e.IsRead = 1;
                e.StoredText = EncodeStoredText(gbk(i % 5 ? "新库记录" : "旧库消息") + QByteArray::number(i));
                e.Font.FontName = gbk("宋体");
                if (!(i % 3 ? o.AddUserMessage(e) : o.AddGroupMessage(e))) return false;
            }
            return true;
        }));
        o.CloseDatabase();
        ASSERT_TRUE(QFile::remove(dbPath()));
        ASSERT_TRUE(QFile::copy(otherDb, dbPath()));
    }
    const char* queries[] = {"旧库消息", "新库记录", "记录1", "消息3", "消息39"};
    struct Case {
        const char* what;
        qint64 repairLimit; // 0: through the service as at start
        qint64 stepIds; // compared in steps of so many IDs (0: at once)
    };
    const Case cases[] = {
        {"at start", 0, 0}, {"repaired row by row", 1000, 0}, {"filled again", 5, 0}, {"in steps", 1000, 7}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(dm.OpenDatabase(dbPath()));
        service = std::make_unique<THistoryService>(dm, indexPath());
        service->SetIndexEnabled(false);
        std::vector<std::vector<qint64>> plain;
        for (const char* q : queries) plain.push_back(searchAll({}, gbk(q)));
        EXPECT_EQ(plain[1].size(), 24u); // not vacuous
        service->SetIndexEnabled(true);
        ASSERT_TRUE(service->StartIndex());
        if (c.stepIds > 0) {
            qint64 fixed = 0, total = 0;
            int steps = 0;
            for (bool done = false; !done; ++steps) {
                ASSERT_TRUE(dm.VerifySearchIndexStep(c.stepIds, c.repairLimit, fixed, done));
                EXPECT_EQ(dm.SearchIndexVerified(), done);
                total += fixed;
            }
            EXPECT_GT(steps, 3);
            EXPECT_GT(total, 0);
            ASSERT_TRUE(service->FillIndexNow());
            ASSERT_TRUE(service->IndexCurrent());
        } else if (c.repairLimit > 0) {
            qint64 fixed = 0;
            ASSERT_TRUE(dm.VerifySearchIndex(c.repairLimit, fixed));
            EXPECT_GT(fixed, 0);
            ASSERT_TRUE(service->FillIndexNow());
            ASSERT_TRUE(service->IndexCurrent());
        }
        // The service's own search: counted and listed through the index when current.
        ASSERT_EQ(service->Search({}, gbk("新库记录"), kEver, kNever), THistoryService::TSearch::Found);
        EXPECT_EQ(service->Count(), 24);
        for (size_t i = 0; i < std::size(queries); ++i) {
            SCOPED_TRACE(queries[i]);
            EXPECT_EQ(searchAll({}, gbk(queries[i])), plain[i]);
        }
        ASSERT_TRUE(service->FillIndexNow());
        EXPECT_TRUE(service->IndexCurrent());
        for (size_t i = 0; i < std::size(queries); ++i) EXPECT_EQ(searchAll({}, gbk(queries[i])), plain[i]);
        service.reset();
        dm.CloseDatabase();
        // The next round starts from an index describing the 40 old rows again.
        if (&c != &cases[std::size(cases) - 1]) {
            ASSERT_TRUE(QFile::remove(indexPath()));
            TempHome old;
            TDMOperate o;
            const QString oldDb = old.file(QStringLiteral("QemInfo.dz"));
            ASSERT_TRUE(o.PrepareDatabase(oldDb) && o.OpenDatabase(oldDb));
            ASSERT_TRUE(o.RunInTransaction([&] {
                for (int i = 0; i < 40; ++i) {
                    TMessageEntry e;
                    e.Key = i % 2 ? "G1" : "00E04C000002";
                    e.Name = "n";
                    e.SendName = "s";
                    e.SendDate = kBase;
                    e.IsRead = 1;
                    e.StoredText = EncodeStoredText(gbk("旧库消息") + QByteArray::number(i));
                    if (!(i % 2 ? o.AddGroupMessage(e) : o.AddUserMessage(e))) return false;
                }
                return true;
            }));
            THistoryService filler(o, indexPath());
            ASSERT_TRUE(filler.FillIndexNow());
            o.CloseDatabase();
        }
    }

    // A row edited below the highest indexed ID by another program while the
    // index is in use: the next search sees the new text, not the old one.
    ASSERT_TRUE(dm.OpenDatabase(dbPath()));
    service = std::make_unique<THistoryService>(dm, indexPath());
    ASSERT_TRUE(service->FillIndexNow());
    const std::vector<qint64> before = searchAll({}, gbk("新库记录1"));
    ASSERT_FALSE(before.empty());
    const QByteArray edited = "'" + EncodeStoredText(gbk("新库记录1")) + "'"; // a colleague's row (i = 1)
    const qint64 id = RawInteger(dbPath(), ("select ID from Tb_Talk_User where SendMsg = " + edited).constData());
    ASSERT_GT(id, 0);
    ASSERT_TRUE(RawExec(dbPath(),
                        "update Tb_Talk_User set SendMsg = '" + EncodeStoredText(gbk("改过的文字"))
                            + "' where SendMsg = " + edited));
    ASSERT_EQ(service->Search({}, gbk("改过的"), kEver, kNever), THistoryService::TSearch::Found);
    EXPECT_EQ(ids(), std::vector<qint64>{id});
    EXPECT_TRUE(service->IndexCurrent());
    EXPECT_EQ(searchAll({}, gbk("新库记录1")).size(), before.size() - 1);
}

} // namespace
} // namespace qem::test

namespace qem::test {
namespace {

// Stored texts as other programs may write them, unread rows and rows outside
// the dates: a search over all history finds exactly what the plain query finds,
// also from an index filled before texts that are not plain "$HH" groups were
// marked in it (the comparison at attach repairs those entries).
TEST_F(HistoryService, IndexSearchesAgreeWithThePlainQueryOnOddRows)
{
    struct Row {
        const char* table;
        const char* stored;
        int isRead;
        const char* date;
    };
    const Row rows[] = {
        {"Tb_Talk_User", "$41$42$43$20$78", 1, "2010-05-07 14:03:09"},
        {"Tb_Talk_User", "$41$42$43", 0, "2010-05-07 14:03:09"}, // unread
        {"Tb_Talk_User", "$41$42$43", 2, "2010-05-07 14:03:09"}, // neither read nor unread
        {"Tb_Talk_User", "$41$42$43", 1, "2001-01-01 00:00:00"}, // outside the narrow range
        {"Tb_Talk_User", "065066067", 1, "2010-05-07 14:03:09"}, // decimal groups: ABC, but no Like
        {"Tb_Talk_User", "$4a$4b$4c", 1, "2010-05-07 14:03:09"}, // lower-case hex: JKL
        {"Tb_Talk_User", "say $41$42$43", 1, "2010-05-07 14:03:09"}, // not stored text: the Like finds it
        {"Tb_Talk_Group", "$41$42$43$4A$4B$4C", 1, "2010-05-07 14:03:10"},
        {"Tb_Talk_Group", "$41$42$43", 1, "2030-01-01 00:00:00"},
    };
    QByteArray sql = "begin;";
    int id = 100;
    for (const Row& r : rows) {
        const bool user = std::string_view(r.table) == "Tb_Talk_User";
        sql += QByteArray("insert into ") + r.table + (user ? "(ID,MAC,UserName," : "(ID,GroupID,GroupName,")
            + "FontColor,FontSize,FontName,FontStyle,SendDate,SendName,SendIP,SendMsg,IsRead,IsPicture,IsSend) values ("
            + QByteArray::number(id++) + ",'00E04C000002','n',0,9,'x',0,'" + r.date + "','s','1.2.3.4','" + r.stored
            + "'," + QByteArray::number(r.isRead) + ",0,0);";
    }
    ASSERT_TRUE(RawExec(dbPath(), sql + "commit;"));

    const QDateTime narrowFrom(QDate(2010, 1, 1), QTime(0, 0)), narrowTo(QDate(2010, 12, 31), QTime(0, 0));
    struct Query {
        const char* text;
        QDateTime from, to;
    };
    const Query queries[] = {{"ABC", kEver, kNever},
                             {"ABC", narrowFrom, narrowTo},
                             {"JKL", kEver, kNever},
                             {"C J", kEver, kNever},
                             {"BC x", narrowFrom, narrowTo}};
    // Every ID found: the count, then page by page as the window reads them.
    const auto found = [&](const Query& q) {
        THistoryFilter f;
        f.Text = EncodeStoredText(q.text);
        f.From = q.from;
        f.To = q.to;
        qint64 count = -1;
        EXPECT_TRUE(dm.CountHistory(THistoryScope::All, f, count));
        std::vector<qint64> r;
        for (qint64 after = 0;;) {
            std::vector<TTalkRow> page;
            EXPECT_TRUE(dm.LoadHistoryPage(THistoryScope::All, f, after, 2, page));
            if (page.empty()) break;
            for (const TTalkRow& row : page) r.push_back(row.ID);
            after = page.back().ID;
        }
        EXPECT_EQ(count, qint64(r.size()));
        return r;
    };
    service->SetIndexEnabled(false);
    std::vector<std::vector<qint64>> plain;
    for (const Query& q : queries) plain.push_back(found(q));
    EXPECT_EQ(plain[0], (std::vector<qint64>{100, 103, 106, 107, 108})); // not vacuous
    EXPECT_EQ(plain[1], (std::vector<qint64>{100, 106, 107}));

    for (const char* layout : {"current", "unmarked"}) {
        SCOPED_TRACE(layout);
        service->SetIndexEnabled(true);
        ASSERT_TRUE(service->StartIndex());
        ASSERT_TRUE(service->FillIndexNow());
        qint64 fixed = 0;
        ASSERT_TRUE(dm.VerifySearchIndex(1000, fixed));
        ASSERT_TRUE(service->IndexCurrent());
        ASSERT_TRUE(dm.SearchIndexVerified());
        for (size_t i = 0; i < std::size(queries); ++i) {
            SCOPED_TRACE(queries[i].text);
            EXPECT_EQ(found(queries[i]), plain[i]);
        }
        // The index as filled before texts were marked: attached again, it is
        // compared with the store and the entries are repaired.
        service.reset();
        dm.DetachSearchIndex();
        ASSERT_TRUE(RawExec(indexPath(),
                            "update UserText set Body = substr(Body, 4) where Body like '\u0101\u0101\u0101%';"
                            "update GroupText set Body = substr(Body, 4) where Body like '\u0101\u0101\u0101%';"));
        service = std::make_unique<THistoryService>(dm, indexPath());
    }
    // Rows emptied through the import's writer leave entries behind: they are
    // not taken for rows.
    ASSERT_TRUE(service->StartIndex());
    qint64 fixed = 0;
    ASSERT_TRUE(dm.VerifySearchIndex(1000, fixed));
    ASSERT_TRUE(service->FillIndexNow());
    ASSERT_TRUE(dm.ClearTable("Tb_Talk_User"));
    EXPECT_EQ(found(queries[0]), (std::vector<qint64>{107, 108}));
}

} // namespace
} // namespace qem::test
