// SPDX-License-Identifier: GPL-3.0-or-later
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>

namespace qem::test {

TRawDb::TRawDb(const QString& path)
{
    // Without SQLITE_OPEN_CREATE the file must already exist; a failed open keeps SQLite's message
    // in error_.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
        error_ = QString::fromUtf8(sqlite3_errmsg(db_));
}

// sqlite3_close also frees a handle returned by a failed open, and does nothing for a null one.
TRawDb::~TRawDb() { sqlite3_close(db_); }

bool TRawDb::exec(const QByteArray& sql)
{
    char* message = nullptr;
    // sqlite3_exec runs each statement in sql in turn and stops at the first error, whose text it
    // allocates in message.
    if (sqlite3_exec(db_, sql.constData(), nullptr, nullptr, &message) == SQLITE_OK) return true;
    // "?" stands in when SQLite gave no message text.
    error_ = QString::fromUtf8(message ? message : "?");
    sqlite3_free(message);
    return false;
}

std::vector<TRawRow> TRawDb::rows(const QByteArray& sql)
{
    std::vector<TRawRow> out;
    sqlite3_stmt* st = nullptr;
    // Only the first statement of sql is compiled; any text after it is ignored.
    if (sqlite3_prepare_v2(db_, sql.constData(), int(sql.size()), &st, nullptr) != SQLITE_OK) {
        error_ = QString::fromUtf8(sqlite3_errmsg(db_));
        ADD_FAILURE() << "SQL failed: " << sql.constData() << ": " << error_.toStdString();
        return out;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
        TRawRow row;
        for (int c = 0; c < sqlite3_column_count(st); ++c) {
            // A NULL column becomes a null QByteArray, so tests can tell it from an empty text
            // value.
            if (sqlite3_column_type(st, c) == SQLITE_NULL) {
                row.emplace_back();
            } else {
                // Values are read as text, so integers come back as decimal digits; the byte count
                // is asked after the text so it matches the converted value.
                const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, c));
                row.emplace_back(p, sqlite3_column_bytes(st, c));
            }
        }
        out.push_back(row);
    }
    sqlite3_finalize(st);
    return out;
}

QByteArray TRawDb::value(const QByteArray& sql)
{
    auto r = rows(sql);
    // No rows or no columns give a null QByteArray, the same as a NULL first value.
    return r.empty() || r[0].empty() ? QByteArray() : r[0][0];
}

QByteArray Quoted(const QByteArray& text)
{
    QByteArray out = text;
    // Doubling each quote keeps it inside the literal: it's becomes 'it''s'.
    out.replace('\'', "''");
    return '\'' + out + '\'';
}

void StoreTest::SetUp()
{
    // A failed ASSERT ends SetUp, and gtest then skips the test body.
    ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("QemData")));
    dbPath_ = home.file(QStringLiteral("QemData/QemInfo.dz"));
    ASSERT_TRUE(dm.PrepareDatabase(dbPath_)) << dm.LastError().toStdString();
    ASSERT_TRUE(dm.OpenDatabase(dbPath_)) << dm.LastError().toStdString();
}

} // namespace qem::test
