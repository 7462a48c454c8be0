// SPDX-License-Identifier: GPL-3.0-or-later
// The search index of the history: a side file of full-text tables (trigrams)
// over the decoded message text, attached to the store's connection so that a
// search reads it in the same query as the history tables.
#include "base/store/TDMOperate.h"

#include "platform/Logging.h"
#include "base/store/StoreStatement.h"
#include "base/text/StoredText.h"

#include <QFile>
#include <QString>

#include <cstring>
#include <limits>

namespace qem {

const char* SearchIndexTable(const char* historyTable, bool qualified)
{
    const bool user = std::string_view(historyTable) == "Tb_Talk_User";
    if (qualified) return user ? "si.UserText" : "si.GroupText";
    return user ? "UserText" : "GroupText";
}

namespace {

QByteArray bytesAsText(const QByteArray& gbk)
{
    QString text;
    text.reserve(gbk.size());
    for (char c : gbk) {
        const auto b = static_cast<unsigned char>(c);
        text.append(QChar(b == 0 ? char16_t(0x100) : char16_t(b)));
    }
    return text.toUtf8();
}

// A trigram needs three characters: shorter searches stay with the plain query.
constexpr qsizetype kIndexedBytes = 3;

// qem_index_text(SendMsg): the index text of a stored message, so that the
// verification compares entries with their rows inside one query.
void IndexTextFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    const auto* text = static_cast<const char*>(sqlite3_value_blob(values[0]));
    const QByteArray stored = text ? QByteArray(text, sqlite3_value_bytes(values[0])) : QByteArray();
    const QByteArray indexed = SearchIndexText(stored);
    sqlite3_result_text(context, indexed.constData(), int(indexed.size()), SQLITE_TRANSIENT);
}

// qem_contains(SendMsg, text): the Like re-check of an index search without
// SQLite's general pattern matcher (see ContainsLikeText).
void ContainsFunction(sqlite3_context* context, int, sqlite3_value** values)
{
    if (sqlite3_value_type(values[0]) == SQLITE_NULL || sqlite3_value_type(values[1]) == SQLITE_NULL) {
        sqlite3_result_null(context);
        return;
    }
    const auto* hay = reinterpret_cast<const char*>(sqlite3_value_text(values[0]));
    const auto* needle = static_cast<const char*>(sqlite3_value_blob(values[1]));
    if (!hay) {
        sqlite3_result_null(context);
        return;
    }
    const QByteArray n = QByteArray::fromRawData(needle ? needle : "", sqlite3_value_bytes(values[1]));
    sqlite3_result_int(context, ContainsLikeText(hay, n) ? 1 : 0);
}

const char* ContentTable(bool userTable) { return userTable ? "si.UserText_content" : "si.GroupText_content"; }

} // namespace

bool ContainsServesLike(const QByteArray& text)
{
    if (text.isEmpty() || text.size() > 1000) return false;
    for (char c : text)
        if (!(c == '$' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool ContainsLikeText(const char* haystack, const QByteArray& needle)
{
    const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : int(c); };
    const qsizetype n = needle.size();
    if (n == 0) return true;
    const auto first = static_cast<unsigned char>(needle[0]);
    const char stops[] = {char(first), char(lower(first) == first ? first - ('a' - 'A') : lower(first)), 0};
    // Only letters have a second case; strcspn stops at either.
    const char* stop = (first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') ? stops : nullptr;
    const char one[] = {char(first), 0};
    for (const char* p = haystack;;) {
        p += std::strcspn(p, stop ? stop : one);
        if (*p == 0) return false;
        qsizetype i = 1;
        while (i < n && p[i] != 0
               && lower(static_cast<unsigned char>(p[i])) == lower(static_cast<unsigned char>(needle[i])))
            ++i;
        if (i == n) return true;
        if (p[i] == 0) return false;
        ++p;
    }
}

const char kIndexMarkPhrase[] = "\"\u0101\u0101\u0101\"";

namespace {

const QByteArray kIndexMark = QByteArrayLiteral("\u0101\u0101\u0101");

bool hexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// Every whole group is "$" and two hex digits: the text holds a substring of
// bytes exactly when it holds their stored form, letters in either case, which
// is what Like finds.
bool plainGroups(const QByteArray& stored)
{
    const qsizetype groups = stored.size() / 3;
    const char* p = stored.constData();
    for (qsizetype g = 0; g < groups; ++g, p += 3)
        if (p[0] != '$' || !hexDigit(p[1]) || !hexDigit(p[2])) return false;
    return true;
}

} // namespace

QByteArray SearchIndexText(const QByteArray& storedText)
{
    QByteArray text = bytesAsText(DecodeStoredText(storedText));
    return plainGroups(storedText) ? text : kIndexMark + text;
}

QByteArray SearchIndexPhrase(const QByteArray& storedSearchText)
{
    QByteArray text = SearchIndexText(storedSearchText);
    text.replace('"', QByteArray("\"\""));
    return '"' + text + '"';
}

bool TDMOperate::useTextIndex(const THistoryFilter& filter) const
{
    return SearchIndexInUse() && !filter.Text.isEmpty() && DecodeStoredText(filter.Text).size() >= kIndexedBytes;
}

bool TDMOperate::AttachSearchIndex(const QString& path)
{
    if (!db_) return fail(QStringLiteral("the database is not open"));
    commitBeforeSchemaChange();
    DetachSearchIndex();
    // Statements prepared before know nothing of the attached tables.
    cache_->clear();
    // The store's connection opens files without creating them: a missing index
    // file starts as an empty one, which SQLite takes as an empty database.
    if (QFile index(path); !index.exists() && !index.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("search index %1: %2").arg(path, index.errorString()));
    if (!TStatement(*this, "attach database ? as si", {QFile::encodeName(path)}).run()) return false;
    searchIndexAttached_ = true;
    searchIndexVerifiedAt_ = -1;
    verifyPassAt_ = 0;
    if (sqlite3_create_function_v2(db_, "qem_index_text", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   IndexTextFunction, nullptr, nullptr, nullptr)
        != SQLITE_OK) {
        DetachSearchIndex();
        return failDb("qem_index_text");
    }
    if (sqlite3_create_function_v2(db_, "qem_contains", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                   ContainsFunction, nullptr, nullptr, nullptr)
        != SQLITE_OK) {
        DetachSearchIndex();
        return failDb("qem_contains");
    }
    // The index can always be built again: no waiting for the disk on its writes.
    if (!exec("pragma si.synchronous = off;") || !createSearchTable(true) || !createSearchTable(false)
        || !exec("create table if not exists si.IndexState (Tab text primary key not null, FilledTo integer not null);"
                 "insert or ignore into si.IndexState values ('UserText', 0), ('GroupText', 0);")) {
        const QString reason = lastError_;
        DetachSearchIndex();
        return fail(QStringLiteral("search index %1: %2").arg(path, reason));
    }
    return true;
}

bool TDMOperate::createSearchTable(bool userTable)
{
    return exec(
        userTable
            ? "create virtual table if not exists si.UserText using fts5(Body, tokenize = 'trigram case_sensitive 1');"
            : "create virtual table if not exists si.GroupText using fts5(Body, tokenize = 'trigram case_sensitive "
              "1');");
}

void TDMOperate::DetachSearchIndex()
{
    if (!searchIndexAttached_) return;
    commitBeforeSchemaChange();
    cache_->clear();
    if (!exec("detach database si")) return;
    searchIndexAttached_ = false;
    searchIndexVerifiedAt_ = -1;
    verifyPassAt_ = 0;
}

void TDMOperate::indexWrittenRow(bool userTable, qint64 id, const QByteArray& storedText)
{
    if (!searchIndexAttached_) return;
    const char* table = userTable ? "Tb_Talk_User" : "Tb_Talk_Group";
    const std::string entry = std::string("insert or replace into ") + SearchIndexTable(table) + "(rowid, Body) values (?, ?)";
    // The highest indexed ID moves on only when nothing before this row waits.
    const std::string state = std::string("update si.IndexState set FilledTo = ? where Tab = '")
        + SearchIndexTable(table, false) + "' and FilledTo >= (select coalesce(Max(ID), 0) from main." + table
        + " where ID < ?)";
    const bool ok = RunInTransaction([&] {
        return TStatement(*this, entry, {id, SearchIndexText(storedText)}).run()
            && TStatement(*this, state, {id, id}).run();
    });
    // The row itself is stored; a search simply goes without the index until it
    // has been filled again.
    if (!ok) searchIndexInUse_ = false;
}

bool TDMOperate::fillSearchTable(bool userTable, qint64 limit, qint64& taken)
{
    const char* table = userTable ? "Tb_Talk_User" : "Tb_Talk_Group";
    const std::string name = SearchIndexTable(table, false);
    TStatement state(*this, "select FilledTo from si.IndexState where Tab = ?", {QByteArray::fromStdString(name)});
    if (!state.next()) return false;
    const qint64 filled = state.integer(0);
    std::vector<std::pair<qint64, QByteArray>> rows;
    {
        TStatement st(*this, std::string("select ID, SendMsg from main.") + table + " where ID > ? order by ID limit ?",
                      {filled, limit});
        while (st.next()) rows.emplace_back(st.integer(0), st.text(1));
        if (!st.ok()) return false;
    }
    if (rows.empty()) return true;
    const std::string entry = std::string("insert or replace into ") + SearchIndexTable(table) + "(rowid, Body) values (?, ?)";
    for (const auto& [id, text] : rows)
        if (!TStatement(*this, entry, {id, SearchIndexText(text)}).run()) return false;
    taken += qint64(rows.size());
    return TStatement(*this, "update si.IndexState set FilledTo = ? where Tab = ?",
                      {rows.back().first, QByteArray::fromStdString(name)})
        .run();
}

bool TDMOperate::FillSearchIndex(qint64 limit, qint64& backlog)
{
    if (!searchIndexAttached_) return fail(QStringLiteral("no search index is attached"));
    const bool ok = RunInTransaction([&] {
        qint64 taken = 0;
        if (!fillSearchTable(true, limit, taken)) return false;
        return taken >= limit || fillSearchTable(false, limit - taken, taken);
    });
    return ok && SearchIndexBacklog(backlog);
}

bool TDMOperate::SearchIndexBacklog(qint64& backlog)
{
    if (!searchIndexAttached_) return fail(QStringLiteral("no search index is attached"));
    TStatement st(*this,
                  "select (select Count(1) from main.Tb_Talk_User where ID > "
                  "(select FilledTo from si.IndexState where Tab = 'UserText'))"
                  " + (select Count(1) from main.Tb_Talk_Group where ID > "
                  "(select FilledTo from si.IndexState where Tab = 'GroupText'))");
    qint64 result = 0;
    if (st.next()) result = st.integer(0);
    if (!st.ok()) return false;
    backlog = result;
    return true;
}

bool TDMOperate::verifySearchTable(bool userTable, qint64 fromId, qint64 toId, qint64 repairLimit, qint64& fixed)
{
    const char* table = userTable ? "Tb_Talk_User" : "Tb_Talk_Group";
    const std::string index = SearchIndexTable(table);
    const std::string content = ContentTable(userTable);
    const QByteArray state = SearchIndexTable(table, false);
    qint64 filled = 0;
    {
        TStatement st(*this, "select FilledTo from si.IndexState where Tab = ?", {state});
        if (!st.next()) return st.ok() && fail(QStringLiteral("the search index has no state"));
        filled = st.integer(0);
    }
    // Rows up to the mark without their entry or with another text, and entries
    // without their row.
    const std::string wrongRows = std::string(" from main.") + table + " m left join " + content
        + " c on c.id = m.ID where m.ID between ? and ? and m.ID <= ?"
          " and (c.id is null or c.c0 is not qem_index_text(m.SendMsg))";
    const std::string strayEntries = " from " + content + " c left join main." + table
        + " m on m.ID = c.id where c.id between ? and ? and (m.ID is null or c.c0 is not qem_index_text(m.SendMsg))";
    qint64 wrong = 0;
    {
        TStatement st(*this, "select (select count(*)" + wrongRows + ") + (select count(*)" + strayEntries + ")",
                      {fromId, toId, filled, fromId, toId});
        if (st.next()) wrong = st.integer(0);
        if (!st.ok()) return false;
    }
    if (wrong > repairLimit) {
        // Mostly other rows (a store put in place of this one): indexed again from the start.
        qCWarning(lcStore, "search index %s: %lld entries differ from the store; filling it again", index.c_str(),
                  static_cast<long long>(wrong));
        fixed += repairLimit + 1;
        return exec(userTable ? "drop table si.UserText" : "drop table si.GroupText") && createSearchTable(userTable)
            && TStatement(*this, "update si.IndexState set FilledTo = 0 where Tab = ?", {state}).run();
    }
    if (wrong > 0) {
        qCWarning(lcStore, "search index %s: %lld entries differ from the store; repaired", index.c_str(),
                  static_cast<long long>(wrong));
        fixed += wrong;
        if (!TStatement(*this, "delete from " + index + " where rowid in (select c.id" + strayEntries + ")",
                        {fromId, toId})
                 .run()
            || !TStatement(*this,
                           "insert into " + index + "(rowid, Body) select m.ID, qem_index_text(m.SendMsg) from main."
                               + table + " m where m.ID between ? and ? and m.ID <= ? and not exists (select 1 from "
                               + content + " c where c.id = m.ID)",
                           {fromId, toId, filled})
                    .run())
            return false;
    }
    // Every row up to the mark is indexed now; a smaller store moves the mark
    // down, so that rows written later below the old mark are not skipped.
    return TStatement(*this,
                      std::string("update si.IndexState set FilledTo = (select coalesce(Max(ID), 0) from main.") + table
                          + " where ID <= ?) where Tab = ?",
                      {filled, state})
        .run();
}

bool TDMOperate::SearchIndexIdCeiling(qint64& ceiling)
{
    if (!searchIndexAttached_) return fail(QStringLiteral("no search index is attached"));
    TStatement st(*this,
                  "select max(coalesce((select max(ID) from main.Tb_Talk_User), 0),"
                  " coalesce((select max(ID) from main.Tb_Talk_Group), 0),"
                  " coalesce((select max(id) from si.UserText_content), 0),"
                  " coalesce((select max(id) from si.GroupText_content), 0))");
    qint64 result = 0;
    if (st.next()) result = st.integer(0);
    if (!st.ok()) return false;
    ceiling = result;
    return true;
}

bool TDMOperate::VerifySearchIndexStep(qint64 ids, qint64 repairLimit, qint64& fixed, bool& done)
{
    if (!searchIndexAttached_) return fail(QStringLiteral("no search index is attached"));
    done = false;
    fixed = 0;
    qint64 changes = 0, dataVersion = 0, ceiling = 0;
    if (!storeVersion(changes, dataVersion) || !SearchIndexIdCeiling(ceiling)) return false;
    if (verifyPassAt_ == 0 || dataVersion != verifyPassVersion_) {
        // A new pass (or another program wrote meanwhile: from the start again).
        verifyPassAt_ = 0;
        verifyPassVersion_ = dataVersion;
    }
    // IDs below 1 are compared with the first step, IDs above the ceiling with the last.
    const qint64 from = verifyPassAt_ == 0 ? std::numeric_limits<qint64>::min() : verifyPassAt_ + 1;
    const qint64 to = ids >= ceiling - verifyPassAt_ ? std::numeric_limits<qint64>::max() : verifyPassAt_ + ids;
    cache_->clear(); // a table may be made again
    if (!RunInTransaction([&] {
            return verifySearchTable(true, from, to, repairLimit, fixed)
                && verifySearchTable(false, from, to, repairLimit, fixed);
        })) {
        verifyPassAt_ = 0;
        return false;
    }
    if (to != std::numeric_limits<qint64>::max()) {
        verifyPassAt_ = to;
        return true;
    }
    verifyPassAt_ = 0;
    searchIndexVerifiedAt_ = dataVersion;
    done = true;
    return true;
}

bool TDMOperate::VerifySearchIndex(qint64 repairLimit, qint64& fixed)
{
    qint64 step = 0;
    bool done = false;
    verifyPassAt_ = 0;
    if (!VerifySearchIndexStep(std::numeric_limits<qint64>::max(), repairLimit, step, done)) return false;
    fixed = step;
    return done;
}

bool TDMOperate::SearchIndexVerified()
{
    if (!searchIndexAttached_ || searchIndexVerifiedAt_ < 0) return false;
    qint64 changes = 0, dataVersion = 0;
    return storeVersion(changes, dataVersion) && dataVersion == searchIndexVerifiedAt_;
}

} // namespace qem
