// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Inside the data module only: one SQL statement with its bound values. Prepared
// statements are kept in a per-connection cache keyed by their SQL text (the
// text never holds values, so the set of texts is small); a statement is reset
// and its bindings cleared when the TStatement that used it goes away.
#include "base/store/TDMOperate.h"

#include <QByteArray>
#include <QDateTime>

#include <sqlite3.h>

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace qem {

// A value bound to one "?" of a statement: NULL, an integer or GBK text (bound as
// TEXT with its raw bytes, never converted).
using TBindValue = std::variant<std::nullptr_t, qint64, QByteArray>;
using TBindList = std::vector<TBindValue>;

struct TDMOperate::TCache {
    struct Entry {
        sqlite3_stmt* stmt = nullptr;
        bool inUse = false;
    };
    std::unordered_map<std::string, Entry> entries;
    void clear();
};

class TStatement {
public:
    TStatement(TDMOperate& dm, const std::string& sql, const TBindList& values = {});
    ~TStatement();
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    // True while the statement is prepared and bound and no step has failed.
    bool ok() const { return stmt_ != nullptr && !failed_; }
    // Steps once: true when a row is ready; false at the end or on failure (then ok() is false).
    bool next();
    // Runs to the end; true when every step succeeded.
    bool run();

    // Result columns by name (case-insensitive); -1 when the result has no such column.
    int column(const char* name) const;
    bool isNull(int col) const;
    QByteArray text(int col) const;         // raw bytes; empty for NULL or a missing column
    qint64 integer(int col) const;          // 0 for NULL or a missing column
    QDateTime dateTime(int col) const;      // invalid for NULL, malformed text or a missing column
    QByteArray text(const char* name) const { return text(column(name)); }
    qint64 integer(const char* name) const { return integer(column(name)); }
    QDateTime dateTime(const char* name) const { return dateTime(column(name)); }

private:
    TDMOperate& dm_;
    sqlite3_stmt* stmt_ = nullptr;
    TDMOperate::TCache::Entry* entry_ = nullptr;   // null for a statement outside the cache
    bool failed_ = false;
    std::vector<std::string> names_;
};

// The search index's table for a history table: "si.UserText" or "si.GroupText"
// (without the schema when qualified is false).
const char* SearchIndexTable(const char* historyTable, bool qualified = true);
// The text the index holds for a stored message: its GBK bytes, each byte one
// character (so a substring of the index text is exactly a substring of the bytes
// the plain query's Like finds), NUL as U+0100; UTF-8.
QByteArray SearchIndexText(const QByteArray& storedText);
// A full-text phrase for the stored search text; the index serves it when the
// search text has at least three bytes.
QByteArray SearchIndexPhrase(const QByteArray& storedSearchText);
// The index text of a stored text that is not plain "$HH" groups begins with
// this mark (three characters no byte becomes): only for such rows may the
// index's match and the Like disagree.
extern const char kIndexMarkPhrase[];

// "%text%" for a Like filter.
inline QByteArray LikePattern(const QByteArray& text) { return '%' + text + '%'; }

// Whether "SendMsg Like '%text%'" may be written "qem_contains(SendMsg, text)":
// a stored search text (only '$' and hex digits, no wildcard) of a sane length.
bool ContainsServesLike(const QByteArray& text);
// What Like '%needle%' answers for such a needle: needle occurs in the C string
// haystack, ASCII letters compared without case (SQLite's default Like).
bool ContainsLikeText(const char* haystack, const QByteArray& needle);

} // namespace qem
