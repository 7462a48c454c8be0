// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/store/StoreStatement.h"

#include "base/text/DateTimeText.h"

#include <strings.h>

namespace qem {

void TDMOperate::TCache::clear()
{
    // Finalizes every cached statement before the map is emptied.
    for (auto& [sql, entry] : entries) sqlite3_finalize(entry.stmt);
    entries.clear();
}

TStatement::TStatement(TDMOperate& dm, const std::string& sql, const TBindList& values) : dm_(dm)
{
    if (!dm.db_) {
        failed_ = true;
        dm.fail(QStringLiteral("the database is not open"));
        return;
    }
    auto& entries = dm.cache_->entries;
    auto it = entries.find(sql);
    // A cached statement is reused only when free. A nested use of the same SQL prepares a private
    // statement instead.
    if (it != entries.end() && !it->second.inUse) {
        entry_ = &it->second;
        stmt_ = entry_->stmt;
    } else {
        // Only SQL not yet cached is prepared as persistent and cached. A second copy made while
        // the cached one is busy is finalized in the destructor.
        const bool cacheIt = it == entries.end();
        const unsigned flags = cacheIt ? SQLITE_PREPARE_PERSISTENT : 0;
        if (sqlite3_prepare_v3(dm.db_, sql.c_str(), int(sql.size()), flags, &stmt_, nullptr) != SQLITE_OK
            || !stmt_) {
            failed_ = true;
            dm.failDb("prepare");
            // The statement is finalized on failure; sqlite3_finalize accepts a null statement.
            sqlite3_finalize(stmt_);
            stmt_ = nullptr;
            return;
        }
        if (cacheIt) entry_ = &entries.emplace(sql, TDMOperate::TCache::Entry{stmt_, false}).first->second;
    }
    if (entry_) entry_->inUse = true;

    // Bind indexes are 1-based, and binding stops at the first failure. A qint64 binds as an
    // integer, a QByteArray as text, and anything else as NULL.
    for (size_t i = 0; i < values.size() && !failed_; ++i) {
        const int index = int(i) + 1;
        int rc = SQLITE_OK;
        if (const auto* n = std::get_if<qint64>(&values[i])) {
            rc = sqlite3_bind_int64(stmt_, index, *n);
        } else if (const auto* t = std::get_if<QByteArray>(&values[i])) {
            // constData() is never null, so an empty text binds as '' and not as NULL.
            rc = sqlite3_bind_text(stmt_, index, t->constData(), int(t->size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(stmt_, index);
        }
        if (rc != SQLITE_OK) {
            failed_ = true;
            dm.failDb("bind");
        }
    }
    // The column names are captured once so that column() can look them up by name.
    const int count = sqlite3_column_count(stmt_);
    names_.reserve(size_t(count));
    for (int c = 0; c < count; ++c) {
        const char* name = sqlite3_column_name(stmt_, c);
        names_.emplace_back(name ? name : "");
    }
}

TStatement::~TStatement()
{
    if (!stmt_) return;
    if (entry_) {
        // A cached statement is reset and its bindings cleared so the next user starts clean.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
        entry_->inUse = false;
    } else {
        sqlite3_finalize(stmt_);
    }
}

bool TStatement::next()
{
    if (!ok()) return false;
    // A write outside a transaction joins the open batch, and commits it unless
    // commits are held.
    const bool write = dm_.txDepth_ == 0 && !sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_);
    if (write) dm_.joinBatch();
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) {
        failed_ = true;
        dm_.failDb("step");
    }
    // Reset at once so that no read lock outlives the result.
    sqlite3_reset(stmt_);
    if (write) {
        // settle may overwrite lastError_. The step's reason is restored when settle succeeds, and
        // a failed settle marks the statement failed.
        const QString reason = dm_.lastError_;
        if (!dm_.settle()) failed_ = true;
        else if (failed_) dm_.lastError_ = reason;
    }
    return false;
}

bool TStatement::run()
{
    // Steps through every row and discards them.
    while (next()) {
    }
    return ok();
}

int TStatement::column(const char* name) const
{
    for (size_t c = 0; c < names_.size(); ++c)
        if (strcasecmp(names_[c].c_str(), name) == 0) return int(c);
    return -1;
}

bool TStatement::isNull(int col) const
{
    return col < 0 || sqlite3_column_type(stmt_, col) == SQLITE_NULL;
}

QByteArray TStatement::text(int col) const
{
    if (isNull(col)) return {};
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    const int size = sqlite3_column_bytes(stmt_, col);
    // A null pointer from SQLite yields an empty array.
    return QByteArray(data ? data : "", data ? size : 0);
}

qint64 TStatement::integer(int col) const
{
    if (isNull(col)) return 0;
    return sqlite3_column_int64(stmt_, col);
}

QDateTime TStatement::dateTime(int col) const
{
    if (isNull(col)) return {};
    // The stored text is parsed; a malformed value gives an invalid QDateTime.
    return ParseStoreDateTime(text(col));
}

} // namespace qem
