// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TAccessImportASqlite: copies the twelve tables of an old Access database into
// the SQLite store, in one transaction, once. The store records a finished import
// as S_DB/DB_Type = "asqlite3"; an import into such a store copies nothing and
// succeeds. A failed or cancelled import leaves the store exactly as it was.
//
// Import runs on the calling thread and raises its signals there; Cancel may be
// called from any thread (the progress window runs Import on a worker thread,
// see TLegacyImportRun).
#include "base/legacy/TLegacySource.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <utility>
#include <vector>

namespace qem {

class TAccessImportASqlite : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~TAccessImportASqlite() override;

    // The twelve tables in the order they are copied.
    static const std::vector<const char*>& TableNames();
    // The value S_DB/DB_Type holds after an import.
    static constexpr char kImportedMark[] = "asqlite3";

    // Both connections can be made here (libmdb and SQLite are linked in).
    bool IsReady() const { return true; }
    // Copies source into the store at dbPath (an existing, prepared store). True on
    // success or when the store already records an import; false with the reason
    // (the text "取消操作" after Cancel). A store holding rows (besides the
    // settings) is first copied to BackupPathFor(dbPath, now); no backup, no
    // import. A failed import removes the backup again.
    bool Import(TLegacySource& source, const QString& dbPath, QString* error = nullptr);
    // Asks a running import to stop after the current row.
    void Cancel();
    bool IsRunning() const { return running_; }
    // True when the last successful Import found an earlier import and copied nothing.
    bool AlreadyImported() const { return alreadyImported_; }
    // The backup the last successful Import wrote; empty when the store held no rows.
    const QString& BackupPath() const { return backupPath_; }
    // "<dbPath>.before-import-yyyyMMdd-HHmmss" (with "-2", "-3", ... when taken).
    static QString BackupPathFor(const QString& dbPath, const QDateTime& when);
    // Rows copied by the last successful Import, per table in copy order.
    const std::vector<std::pair<QString, qint64>>& Counts() const { return counts_; }

signals:
    void OnTableStart(const QString& table, qint64 rows);
    // Raised for every 20th row and the last row of a table.
    void OnRowDone(const QString& table, qint64 done);
    void OnTableEnd(const QString& table);

private:
    std::atomic<bool> running_{false};
    std::atomic<bool> cancel_{false};
    bool alreadyImported_ = false;
    QString backupPath_;
    std::vector<std::pair<QString, qint64>> counts_;
};

} // namespace qem
