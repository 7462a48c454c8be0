// SPDX-License-Identifier: GPL-3.0-or-later
// The store at size: 1,000,000 history rows over 50 colleagues, 20 groups and 10
// discussion groups. Measures the history browser's paging calls for the last
// page of one conversation and of an all-scope search, and the message write rate.
// Goal: every paging call under 20 ms.
#include "base/store/TDMOperate.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

using namespace qem;

// IDs run 1..kRows, one row every 30 seconds, so the last row lies 30,000,000 s (about 347 days)
// after kStart; the searches' 366-day range therefore covers every row.
constexpr int kRows = 1000000;
constexpr int kUsers = 50;
constexpr int kGroups = 20;
constexpr int kDiscussions = 10;
// Rows per history page; lastPageBoundaryN counts in multiples of it.
constexpr int kPageSize = 30;

// Keys differ only in the appended 1000 + u, so every u in 0..49 gets a distinct key of the same
// length; u = 7 gives the prefix followed by 1007.
QByteArray userKey(int u) { return QByteArray("00E04C68") + QByteArray::number(1000 + u); }
// Names are stored as GBK bytes, so filters built with this same function compare byte for byte
// with the rows written by buildStore.
QByteArray userName(int u) { return UnicodeToGbk(QStringLiteral("同事%1").arg(u)); }
// Group and discussion IDs share the 1000-based numbering but differ in their first letter, so the
// two sets never coincide.
QByteArray groupId(int g) { return QByteArray("G2010") + QByteArray::number(100 + g); }
QByteArray discussionId(int d) { return QByteArray("D2010") + QByteArray::number(100 + d); }
const QDateTime kStart(QDate(2020, 1, 1), QTime(8, 0, 0));

// Members are destroyed in reverse order: dm goes first, then dir, so the data module lets go of
// the file before the temporary directory is removed.
struct TStore {
    QTemporaryDir dir;
    QString path;
    TDMOperate dm;
};
// Built once by main before any benchmark runs and reset before main returns.
std::unique_ptr<TStore> g_store;

// Prints SQLite's message on failure; most callers below ignore the result.
bool execRaw(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "bench_store: %s\n", message ? message : "?");
    sqlite3_free(message);
    return false;
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so temporaries such as the result of dates.at()
// may die as soon as the bind returns.
void bindText(sqlite3_stmt* st, int i, const QByteArray& t)
{
    sqlite3_bind_text(st, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
}

// "yyyy-mm-dd hh:mm:ss" for kStart + seconds, without a QDateTime per row (the
// rows' times are local times with no daylight saving jump in between).
class TDateTexts {
public:
    // Adds seconds to kStart's time of day and splits the total into whole days and a second of
    // the day. Example: kStart is 08:00:00 (28800 s); 30 s gives day 0 and 28830 s, that is
    // 08:00:30; 57600 s gives 86400, which is day 1 at 00:00:00.
    QByteArray at(qint64 seconds)
    {
        const qint64 total = kStart.time().msecsSinceStartOfDay() / 1000 + seconds;
        const qint64 day = total / 86400;
        // The date part is rebuilt only when the day changes: once per 2880 rows at 30 s apart.
        // Calls out of order still give correct text.
        if (day != day_) {
            day_ = day;
            dayText_ = kStart.date().addDays(day).toString(Qt::ISODate).toLatin1() + ' ';
        }
        const qint64 s = total % 86400;
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
        return dayText_ + buf;
    }
private:
    // -1 matches no day, so the first call always builds the date text.
    qint64 day_ = -1;
    QByteArray dayText_;
};

// Builds the store once: the data module prepares the file, one raw transaction
// writes the rows in ID order (the order they would have been written in), and
// a second preparation creates the history indexes over the filled tables.
bool buildStore()
{
    g_store = std::make_unique<TStore>();
    g_store->path = g_store->dir.filePath(QStringLiteral("QemInfo.dz"));
    if (!g_store->dm.PrepareDatabase(g_store->path)) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(g_store->dm.LastError()));
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    // A raw connection of its own, separate from the data module, used for the bulk load.
    if (sqlite3_open(g_store->path.toUtf8().constData(), &db) != SQLITE_OK) return false;
    // No sync and no journal: the file is temporary and rebuilt on every run, so a load that is
    // cut off costs nothing.
    execRaw(db, "pragma synchronous = off");
    execRaw(db, "pragma journal_mode = off");
    execRaw(db, "begin");
    {
        // Index names are collected first and dropped only after the listing statement is
        // finalized, so sqlite_master does not change under a running select. Without the indexes,
        // the insert loop updates only the tables.
        std::vector<QByteArray> indexes;
        sqlite3_stmt* list = nullptr;
        sqlite3_prepare_v2(db, "select name from sqlite_master where type = 'index' and name like 'IX_%'", -1, &list,
                           nullptr);
        while (sqlite3_step(list) == SQLITE_ROW)
            indexes.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
        sqlite3_finalize(list);
        for (const QByteArray& name : indexes) execRaw(db, ("drop index " + name).constData());
    }
    // The user insert has 10 parameters and the group insert 11. Parameter 10 is IsSend for users
    // but IsPicture for groups, where IsSend moves to 11.
    const char* insert[2] = {
        "insert into Tb_Talk_User (ID,MAC,UserName,FontColor,FontSize,FontName,FontStyle,SendDate,SendName,SendIP,"
        "SendMsg,IsRead,IsPicture,IsSend) values (?,?,?,0,9,?,0,?,?,?,?,?,0,?)",
        "insert into Tb_Talk_Group (ID,GroupID,GroupName,FontColor,FontSize,FontName,FontStyle,SendDate,SendName,"
        "SendIP,SendMsg,IsRead,IsPicture,IsSend) values (?,?,?,0,9,?,0,?,?,?,?,?,?,?)"};
    // st[0] writes user rows; st[1] writes group and discussion rows.
    sqlite3_stmt* st[2] = {nullptr, nullptr};
    for (int t = 0; t < 2; ++t)
        if (sqlite3_prepare_v2(db, insert[t], -1, &st[t], nullptr) != SQLITE_OK) return false;

    const QByteArray me = UnicodeToGbk(QStringLiteral("我"));
    QByteArray names[kUsers], keys[kUsers];
    for (int u = 0; u < kUsers; ++u) names[u] = userName(u), keys[u] = userKey(u);
    QByteArray groupIds[kGroups], groupNames[kGroups], discussionIds[kDiscussions], discussionNames[kDiscussions];
    for (int g = 0; g < kGroups; ++g)
        groupIds[g] = groupId(g), groupNames[g] = UnicodeToGbk(QStringLiteral("群%1").arg(g));
    for (int d = 0; d < kDiscussions; ++d)
        discussionIds[d] = discussionId(d), discussionNames[d] = UnicodeToGbk(QStringLiteral("讨论%1").arg(d));
    // Row i gets texts[i % 16]. The texts are encoded as the store keeps them, the same way
    // searchWithText encodes its pattern.
    QByteArray texts[16];
    for (int k = 0; k < 16; ++k)
        texts[k] = EncodeStoredText(UnicodeToGbk(QStringLiteral("你好，这是第%1条消息 hello it's message %1").arg(k)));
    const QByteArray font = kDefaultFontName;
    const QByteArray ip("127.0.0.2");
    TDateTexts dates;

    for (int i = 1; i <= kRows; ++i) {
        // i % 20 of 0..11 is a user row, 12..16 a group row and 17..19 a discussion row: 600,000,
        // 250,000 and 150,000 rows over the 50,000 cycles of 20.
        const int kind = i % 20 < 12 ? 0 : (i % 20 < 17 ? 1 : 2);
        // 7 and 50 share no factor, so the user index steps through all 50 values; row 1 goes to u
        // = 7, the user of conversation().
        const int u = (i * 7) % kUsers;
        const bool sent = i % 3 == 0;
        // Each multiple of 997 is left unread: 1003 rows in all.
        const int isRead = i % 997 == 0 ? 0 : 1;
        sqlite3_stmt* s = st[kind == 0 ? 0 : 1];
        sqlite3_bind_int64(s, 1, i);
        if (kind == 0) {
            bindText(s, 2, keys[u]);
            // In user rows, UserName and SendName (parameter 6) hold the colleague and "me",
            // swapped by sent.
            bindText(s, 3, sent ? names[u] : me);
        } else if (kind == 1) {
            // i / 20 changes every 20 IDs, so each block of 20 rows has one group and one
            // discussion. The 20 groups repeat every 400 IDs and the 10 discussions every 200.
            bindText(s, 2, groupIds[(i / 20) % kGroups]);
            bindText(s, 3, groupNames[(i / 20) % kGroups]);
        } else {
            bindText(s, 2, discussionIds[(i / 20) % kDiscussions]);
            bindText(s, 3, discussionNames[(i / 20) % kDiscussions]);
        }
        bindText(s, 4, font);
        bindText(s, 5, dates.at(qint64(i) * 30));
        bindText(s, 6, sent ? me : names[u]);
        bindText(s, 7, ip);
        bindText(s, 8, texts[i % 16]);
        sqlite3_bind_int(s, 9, isRead);
        if (kind == 0) {
            sqlite3_bind_int(s, 10, sent ? 1 : 0);
        } else {
            // Discussion rows share the group table and are set apart by a 1 in this column.
            sqlite3_bind_int(s, 10, kind == 2 ? 1 : 0);
            sqlite3_bind_int(s, 11, sent ? 1 : 0);
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            std::fprintf(stderr, "bench_store: insert: %s\n", sqlite3_errmsg(db));
            return false;
        }
        // Reset lets the statement run again; every row rebinds all of its statement's parameters,
        // so no value carries over.
        sqlite3_reset(s);
    }
    sqlite3_finalize(st[0]);
    sqlite3_finalize(st[1]);
    execRaw(db, "commit");
    sqlite3_close(db);
    // restart() returns the load time and starts the clock again, so the second figure covers only
    // the index build.
    const double rowsSeconds = timer.restart() / 1000.0;
    if (!g_store->dm.PrepareDatabase(g_store->path)) {
        std::fprintf(stderr, "bench_store: %s\n", qPrintable(g_store->dm.LastError()));
        return false;
    }
    std::fprintf(stderr, "bench_store: %d rows written in %.1f s, indexed in %.1f s\n", kRows, rowsSeconds,
                 timer.elapsed() / 1000.0);

    // Users and groups, through the data module (the recent contacts join them).
    if (!g_store->dm.OpenDatabase(g_store->path)) return false;
    // The && chain skips the remaining saves after the first failure and reports false.
    return g_store->dm.RunInTransaction([&] {
        bool ok = true;
        for (int u = 0; u < kUsers; ++u) {
            TUserRow row;
            row.UserMac = keys[u];
            row.UserName = names[u];
            row.UserIp = ip;
            row.UserHead = "2";
            ok = ok && g_store->dm.SaveUser(row, {}, false);
        }
        for (int g = 0; g < kGroups; ++g) {
            TGroupRow row;
            row.GroupID = groupIds[g];
            row.GroupName = groupNames[g];
            row.CreateDate = kStart;
            ok = ok && g_store->dm.SaveGroup(row);
        }
        for (int d = 0; d < kDiscussions; ++d) {
            TGroupRow row;
            row.GroupID = discussionIds[d];
            row.GroupName = discussionNames[d];
            row.CreateDate = kStart;
            ok = ok && g_store->dm.SaveDiscussionGroup(row);
        }
        return ok;
    });
}

// One query setting, registered under four paging benchmarks.
struct TScenario {
    const char* name;
    THistoryScope scope;
    THistoryFilter filter;
};

// User 7 is the colleague of row 1; see the note on the user index.
THistoryFilter conversation() { THistoryFilter f; f.Owner = userKey(7); return f; }
THistoryFilter groupConversation() { THistoryFilter f; f.Owner = groupId(3); return f; }
// The history browser's search: a sender within a date range (the whole year).
THistoryFilter search()
{
    THistoryFilter f;
    f.SendName = userName(11);
    f.From = kStart;
    // 366 days from kStart reach past the last row at about 347 days.
    f.To = kStart.addDays(366);
    return f;
}
THistoryFilter searchWithText()
{
    THistoryFilter f = search();
    // The text filter goes through the same encoding as the stored messages.
    f.Text = EncodeStoredText(UnicodeToGbk(QStringLiteral("第7条")));
    return f;
}
// Beyond the goal, for the record: a search by date range alone, and by text
// alone (every row of the year goes through Like).
THistoryFilter oneMonth()
{
    THistoryFilter f;
    f.From = kStart.addDays(100);
    f.To = kStart.addDays(130);
    return f;
}
THistoryFilter wholeYear()
{
    THistoryFilter f = search();
    // Only the date range is left, and it covers every row.
    f.SendName.clear();
    return f;
}
THistoryFilter textOnly()
{
    THistoryFilter f = searchWithText();
    f.SendName.clear();
    return f;
}

// Built during static initialization. kStart is defined earlier in this file, so it is already
// constructed when these filters copy it.
const TScenario kScenarios[] = {
    {"Conversation", THistoryScope::User, conversation()},
    {"GroupConversation", THistoryScope::Group, groupConversation()},
    {"AllSearchSender", THistoryScope::All, search()},
    {"AllSearchSenderText", THistoryScope::All, searchWithText()},
    {"AllSearchOneMonth", THistoryScope::All, oneMonth()},
    {"AllSearchWholeYear", THistoryScope::All, wholeYear()},
    {"AllSearchTextOnly", THistoryScope::All, textOnly()},
};

// Gives the number of rows before the last page. Example: a count of 100 makes 4 pages, so 90; a
// count of 30 or of 0 gives 0, the first page.
qint64 lastPageBoundaryN(const TScenario& s)
{
    qint64 count = 0;
    if (!g_store->dm.CountHistory(s.scope, s.filter, count)) return 0;   // the first page, then
    const qint64 pages = (count + kPageSize - 1) / kPageSize;
    return pages > 0 ? (pages - 1) * kPageSize : 0;
}

void BM_CountHistory(benchmark::State& state, const TScenario* s)
{
    qint64 count = 0;
    for (auto _ : state) {
        if (!g_store->dm.CountHistory(s->scope, s->filter, count)) state.SkipWithError("CountHistory failed");
        benchmark::DoNotOptimize(count);
    }
    // The count from the last iteration.
    state.counters["rows"] = double(count);
}

void BM_HistoryBoundaryId(benchmark::State& state, const TScenario* s)
{
    const qint64 n = lastPageBoundaryN(*s);
    qint64 id = 0;
    for (auto _ : state) {
        if (!g_store->dm.HistoryBoundaryId(s->scope, s->filter, n, id)) state.SkipWithError("boundary failed");
        benchmark::DoNotOptimize(id);
    }
    state.counters["n"] = double(n);
}

// The same without the count of a CountHistory call just before (the browser
// always counts first; this is the cost when it did not).
void BM_HistoryBoundaryIdCold(benchmark::State& state, const TScenario* s)
{
    const qint64 n = lastPageBoundaryN(*s);
    // No row has this owner. The untimed count of it puts another filter's count last, so each
    // timed call follows a count of a different filter.
    THistoryFilter elsewhere;
    elsewhere.Owner = "nobody";
    qint64 id = 0, ignored = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (!g_store->dm.CountHistory(THistoryScope::User, elsewhere, ignored)) state.SkipWithError("CountHistory failed");
        state.ResumeTiming();
        if (!g_store->dm.HistoryBoundaryId(s->scope, s->filter, n, id)) state.SkipWithError("boundary failed");
        benchmark::DoNotOptimize(id);
    }
    state.counters["n"] = double(n);
}

void BM_LoadHistoryPage(benchmark::State& state, const TScenario* s)
{
    const qint64 n = lastPageBoundaryN(*s);
    // With n = 0 the page starts from ID 0, the first page; otherwise it starts after the ID at
    // boundary n.
    qint64 after = 0;
    if (n > 0 && !g_store->dm.HistoryBoundaryId(s->scope, s->filter, n, after)) state.SkipWithError("boundary failed");
    std::vector<TTalkRow> rows;
    for (auto _ : state) {
        if (!g_store->dm.LoadHistoryPage(s->scope, s->filter, after, kPageSize, rows))
            state.SkipWithError("page failed");
        benchmark::DoNotOptimize(rows.data());
    }
    // The size of the last loaded page, at most kPageSize.
    state.counters["rows"] = double(rows.size());
}

void BM_LoadRecentContacts(benchmark::State& state)
{
    std::vector<TRecentContact> rows;
    for (auto _ : state) {
        if (!g_store->dm.LoadRecentContacts(20, rows)) state.SkipWithError("recent contacts failed");
        benchmark::DoNotOptimize(rows.data());
    }
    state.counters["rows"] = double(rows.size());
}

// One message per call, each its own write as the chat window does it.
void BM_AddUserMessage(benchmark::State& state)
{
    TMessageEntry e;
    e.SendName = UnicodeToGbk(QStringLiteral("我"));
    e.SendIP = "127.0.0.2";
    e.IsSend = 1;
    e.IsRead = 1;
    // Taken once, so every row this benchmark adds carries the same time.
    e.SendDate = QDateTime::currentDateTime();
    e.StoredText = EncodeStoredText(UnicodeToGbk(QStringLiteral("新消息 new message")));
    // The new rows join user 3's conversation. Main registers this benchmark last so the paging
    // figures are measured on the built data alone.
    e.Key = userKey(3);
    e.Name = userName(3);
    for (auto _ : state)
        if (!g_store->dm.AddUserMessage(e)) state.SkipWithError("AddUserMessage failed");
    state.counters["msgs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

// The same writes inside one open transaction: the cost of the statement and the
// nine index updates without the disk flush of a commit.
void BM_AddUserMessageInTransaction(benchmark::State& state)
{
    TMessageEntry e;
    e.SendName = UnicodeToGbk(QStringLiteral("我"));
    e.SendIP = "127.0.0.2";
    e.IsSend = 1;
    e.IsRead = 1;
    e.SendDate = QDateTime::currentDateTime();
    e.StoredText = EncodeStoredText(UnicodeToGbk(QStringLiteral("新消息 new message")));
    e.Key = userKey(4);
    e.Name = userName(4);
    // Every iteration runs inside the one transaction, so the commit at the end is not timed per
    // message.
    const bool committed = g_store->dm.RunInTransaction([&] {
        for (auto _ : state)
            if (!g_store->dm.AddUserMessage(e)) state.SkipWithError("AddUserMessage failed");
        return true;
    });
    if (!committed) state.SkipWithError("the transaction failed");
    state.counters["msgs/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unknown flags end the run before the costly store build.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!buildStore()) return 1;
    // &s points into the static array, so it stays valid for the whole run.
    for (const TScenario& s : kScenarios) {
        const std::string name(s.name);
        // Names take the form "CountHistory/Conversation" and similar.
        benchmark::RegisterBenchmark(("CountHistory/" + name).c_str(), BM_CountHistory, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HistoryBoundaryId/" + name + "/LastPage").c_str(), BM_HistoryBoundaryId, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("HistoryBoundaryId/" + name + "/LastPage/Cold").c_str(),
                                     BM_HistoryBoundaryIdCold, &s)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("LoadHistoryPage/" + name + "/LastPage").c_str(), BM_LoadHistoryPage, &s)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("LoadRecentContacts", BM_LoadRecentContacts)->Unit(benchmark::kMillisecond);
    // Last: it adds rows.
    // Rates by the clock on the wall: a commit waits for the disk, not the processor.
    benchmark::RegisterBenchmark("AddUserMessage", BM_AddUserMessage)->Unit(benchmark::kMicrosecond)->UseRealTime();
    benchmark::RegisterBenchmark("AddUserMessage/InTransaction", BM_AddUserMessageInTransaction)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Destroys the store, with its data module and temporary directory, while app still exists,
    // rather than at static teardown after main.
    g_store.reset();
    return 0;
}
