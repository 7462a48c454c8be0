// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Store tests: a prepared store in a temporary program folder, and a second,
// plain connection to read the file back with SQL of the test's own.
#include "support/TestSupport.h"

#include "base/store/TDMOperate.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include <vector>

namespace qem::test {

using TRawRow = std::vector<QByteArray>;   // NULL reads as a null QByteArray

// A plain sqlite3 connection to a file, for reading back and for setting up
// states the data module would not produce.
class TRawDb {
public:
    explicit TRawDb(const QString& path);
    ~TRawDb();
    // Runs SQL (several statements allowed); false with the message in error().
    bool exec(const QByteArray& sql);
    std::vector<TRawRow> rows(const QByteArray& sql);
    QByteArray value(const QByteArray& sql);   // first column of the first row
    QString error() const { return error_; }
private:
    sqlite3* db_ = nullptr;
    QString error_;
};

// SQL text literal of GBK bytes, quotes doubled (for the reference queries only).
QByteArray Quoted(const QByteArray& text);

// A store prepared in a TempHome and opened.
class StoreTest : public ::testing::Test {
protected:
    void SetUp() override;
    QString dbPath() const { return dbPath_; }
    TempHome home;
    TDMOperate dm;
private:
    QString dbPath_;
};

} // namespace qem::test
