// SPDX-License-Identifier: GPL-3.0-or-later
// The message manager at size: 1,000,000 history rows of varied text over 50
// colleagues, 20 groups and 10 discussion groups. Measures what a person waits
// for: opening a conversation (count and last page), paging, and a text search
// over the whole history (count and first page shown) through the search index
// beside the plain query. Goals: a text search under 50 ms with the index, and
// at most 30 ms of processor time for a common word (goal_cpu_ms).
// Also prints how long the index takes to build from nothing, and to be compared
// with the store (as after every attach).
#include "base/history/THistoryService.h"
#include "base/store/TDMOperate.h"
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

constexpr int kRows = 1000000;
constexpr int kUsers = 50;
constexpr int kGroups = 20;

QByteArray userKey(int u) { return QByteArray("00E04C68") + QByteArray::number(1000 + u); }
QByteArray G(const QString& text) { return UnicodeToGbk(text); }

struct TStore {
    QTemporaryDir dir;
    QString path;
    TDMOperate dm;
    std::unique_ptr<THistoryService> history;
};
std::unique_ptr<TStore> g_store;

// A row's text: a few words out of a vocabulary of two-character words, now and
// then an English word, and every 10,000th row the rare phrase "季度预算".
class TTexts {
public:
    TTexts()
    {
        const QString chars = QStringLiteral(
            "的一是在不了有和人这中大为上个国我以要他时来用们生到作地于出就分对成会可主发年动同工也能下过子说产种面"
            "而方后多定行学法所民得经十三之进着等部度家电力里如水化高自二理起小物现实加量都两体制机当使点从业本去把性"
            "好应开它合还因由其些然前外天政四日那社义事平形相全表间样与关各重新线内数正心反你明看原又么利比或但质气第"
            "向道命此变条只没结解问意建月公无系军很情者最立代想已通并提直题党程展五果料象员革位入常文总次品式活设及管"
            "特件长求老头基资边流路级少图山统接知较将组见计别她手角期根论运农指几九区强放决西被干做必战先回则任取据处");
        for (int i = 0; i < 4000; ++i)
            words_.push_back(G(QString(chars.at((i * 37) % chars.size())) + chars.at((i * 101 + 7) % chars.size())));
        for (const char* w : {" hello", " ok", " meeting", " report", " 3pm", " thanks"}) words_.push_back(w);
    }
    QByteArray at(int row)
    {
        if (row % 10000 == 5000) return G(QStringLiteral("请看一下季度预算表"));
        QByteArray text;
        quint32 x = quint32(row) * 2654435761u;
        const int n = 3 + int(x % 6);
        for (int i = 0; i < n; ++i) {
            x = x * 1664525u + 1013904223u;
            text += words_[size_t((x >> 8) % words_.size())];
        }
        return text;
    }
private:
    std::vector<QByteArray> words_;
};

bool execRaw(sqlite3* db, const char* sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    std::fprintf(stderr, "bench_history_search: %s\n", message ? message : "?");
    sqlite3_free(message);
    return false;
}

void bindText(sqlite3_stmt* st, int i, const QByteArray& t)
{
    sqlite3_bind_text(st, i, t.constData(), int(t.size()), SQLITE_TRANSIENT);
}

bool buildStore()
{
    g_store = std::make_unique<TStore>();
    g_store->path = g_store->dir.filePath(QStringLiteral("QemInfo.dz"));
    if (!g_store->dm.PrepareDatabase(g_store->path)) return false;
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    if (sqlite3_open(g_store->path.toUtf8().constData(), &db) != SQLITE_OK) return false;
    execRaw(db, "pragma synchronous = off");
    execRaw(db, "pragma journal_mode = off");
    execRaw(db, "begin");
    const char* insert[2] = {
        "insert into Tb_Talk_User (ID,MAC,UserName,FontColor,FontSize,FontName,FontStyle,SendDate,SendName,SendIP,"
        "SendMsg,IsRead,IsPicture,IsSend) values (?,?,?,0,9,'SimSun',0,?,?,'127.0.0.2',?,?,0,?)",
        "insert into Tb_Talk_Group (ID,GroupID,GroupName,FontColor,FontSize,FontName,FontStyle,SendDate,SendName,"
        "SendIP,SendMsg,IsRead,IsPicture,IsSend) values (?,?,?,0,9,'SimSun',0,?,?,'127.0.0.2',?,?,?,?)"};
    sqlite3_stmt* st[2] = {nullptr, nullptr};
    for (int t = 0; t < 2; ++t)
        if (sqlite3_prepare_v2(db, insert[t], -1, &st[t], nullptr) != SQLITE_OK) return false;
    TTexts texts;
    const QByteArray me = G(QStringLiteral("我"));
    const QDateTime start(QDate(2020, 1, 1), QTime(8, 0, 0));
    QByteArray day;
    for (int i = 1; i <= kRows; ++i) {
        const int kind = i % 20 < 12 ? 0 : (i % 20 < 17 ? 1 : 2);
        const int u = (i * 7) % kUsers;
        const QByteArray name = G(QStringLiteral("同事%1").arg(u));
        const bool sent = i % 3 == 0;
        sqlite3_stmt* s = st[kind == 0 ? 0 : 1];
        sqlite3_bind_int64(s, 1, i);
        if (kind == 0) {
            bindText(s, 2, userKey(u));
            bindText(s, 3, sent ? name : me);
        } else {
            const int g = (i / 20) % kGroups;
            bindText(s, 2, (kind == 1 ? "G" : "D") + QByteArray::number(g));
            bindText(s, 3, G(QStringLiteral("群%1").arg(g)));
        }
        if (i % 2880 == 1) day = start.addSecs(qint64(i) * 30).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toLatin1();
        bindText(s, 4, day);
        bindText(s, 5, sent ? me : name);
        bindText(s, 6, EncodeStoredText(texts.at(i)));
        sqlite3_bind_int(s, 7, i % 997 == 0 ? 0 : 1);
        if (kind == 0) {
            sqlite3_bind_int(s, 8, sent ? 1 : 0);
        } else {
            sqlite3_bind_int(s, 8, kind == 2 ? 1 : 0);
            sqlite3_bind_int(s, 9, sent ? 1 : 0);
        }
        if (sqlite3_step(s) != SQLITE_DONE) return false;
        sqlite3_reset(s);
    }
    sqlite3_finalize(st[0]);
    sqlite3_finalize(st[1]);
    execRaw(db, "commit");
    sqlite3_close(db);
    if (!g_store->dm.PrepareDatabase(g_store->path) || !g_store->dm.OpenDatabase(g_store->path)) return false;
    std::fprintf(stderr, "bench_history_search: %d rows written in %.1f s\n", kRows, timer.restart() / 1000.0);
    g_store->history = std::make_unique<THistoryService>(g_store->dm, g_store->dir.filePath(QStringLiteral("HistoryIndex.db")));
    if (!g_store->history->FillIndexNow()) return false;
    std::fprintf(stderr, "bench_history_search: search index built in %.1f s\n", timer.restart() / 1000.0);
    // What an attach costs once the index is full: every entry compared with its row.
    qint64 fixed = 0;
    if (!g_store->dm.VerifySearchIndex(THistoryService::kIndexChunk, fixed)) return false;
    std::fprintf(stderr, "bench_history_search: search index compared with the store in %.2f s (%lld repaired)\n",
                 timer.elapsed() / 1000.0, static_cast<long long>(fixed));
    return true;
}

const QDateTime kEver(QDate(1900, 1, 1), QTime(0, 0));
const QDateTime kNever(QDate(9999, 12, 31), QTime(23, 59, 59));

void BM_OpenConversation(benchmark::State& state)
{
    for (auto _ : state)
        if (!g_store->history->Open(TConversationKind::User, userKey(7), "x")) state.SkipWithError("open failed");
    state.counters["rows"] = double(g_store->history->Count());
}

// From the last page one back, then to the first and the last again.
void BM_Paging(benchmark::State& state)
{
    THistoryService& h = *g_store->history;
    if (!h.Open(TConversationKind::User, userKey(7), "x")) state.SkipWithError("open failed");
    for (auto _ : state) {
        h.GoTo(h.Pages() - 1);
        h.GoTo(1);
        h.GoTo(h.Pages());
    }
    state.counters["pages"] = double(h.Pages());
}

// A text search: its count and the page shown (the last one).
void BM_TextSearch(benchmark::State& state, const char* text, bool index)
{
    THistoryService& h = *g_store->history;
    h.SetIndexEnabled(index);
    const QByteArray gbk = G(QString::fromUtf8(text));
    int round = 0;
    for (auto _ : state) {
        // Each search as the first after a change of the store: nothing read for
        // an earlier search of the same text is reused.
        state.PauseTiming();
        if (!g_store->dm.WriteSettingText("S_Bench", "Round", QByteArray::number(++round)))
            state.SkipWithError("store write failed");
        state.ResumeTiming();
        if (h.Search({}, gbk, kEver, kNever) == THistoryService::TSearch::Failed) state.SkipWithError("search failed");
    }
    state.counters["found"] = double(h.Count());
    state.counters["indexed"] = h.IndexCurrent() ? 1 : 0;
    if (index) state.counters["goal_cpu_ms"] = 30;
    h.SetIndexEnabled(true);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (!buildStore()) {
        std::fprintf(stderr, "bench_history_search: %s\n", qPrintable(g_store->dm.LastError()));
        return 1;
    }
    benchmark::RegisterBenchmark("OpenConversation", BM_OpenConversation)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Paging/3Pages", BM_Paging)->Unit(benchmark::kMillisecond);
    struct Search {
        const char* name;
        const char* text;
    };
    // A rare phrase (100 rows), a word of the vocabulary, an English word, and one character
    // (shorter than a trigram: the plain query either way).
    for (const Search& s : {Search{"Rare", "季度预算"}, Search{"Word", "的和"}, Search{"English", "meeting"},
                            Search{"OneCharacter", "预"}}) {
        for (bool index : {true, false}) {
            const std::string name = std::string("TextSearch/") + s.name + (index ? "/Index" : "/Plain");
            benchmark::RegisterBenchmark(name.c_str(), BM_TextSearch, s.text, index)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
