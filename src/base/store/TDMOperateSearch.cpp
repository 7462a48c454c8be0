// The search index of the history: a side file of full-text tables (trigrams)
// over the decoded message text, attached to the store's connection so that a
// search reads it in the same query as the history tables.
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"
#include "base/text/StoredText.h"

#include <QFile>
#include <QString>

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

} // namespace

QByteArray SearchIndexText(const QByteArray& storedText) { return bytesAsText(DecodeStoredText(storedText)); }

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
    // The index can always be built again: no waiting for the disk on its writes.
    if (!exec("pragma si.synchronous = off;"
              "create virtual table if not exists si.UserText using fts5(Body, tokenize = 'trigram case_sensitive 1');"
              "create virtual table if not exists si.GroupText using fts5(Body, tokenize = 'trigram case_sensitive 1');"
              "create table if not exists si.IndexState (Tab text primary key not null, FilledTo integer not null);"
              "insert or ignore into si.IndexState values ('UserText', 0), ('GroupText', 0);")) {
        const QString reason = lastError_;
        DetachSearchIndex();
        return fail(QStringLiteral("search index %1: %2").arg(path, reason));
    }
    return true;
}

void TDMOperate::DetachSearchIndex()
{
    if (!searchIndexAttached_) return;
    commitBeforeSchemaChange();
    cache_->clear();
    if (!exec("detach database si")) return;
    searchIndexAttached_ = false;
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

} // namespace qem
