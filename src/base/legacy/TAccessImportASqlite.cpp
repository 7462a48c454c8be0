// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/legacy/TAccessImportASqlite.h"

#include "base/store/TDMOperate.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"

#include "platform/Logging.h"

#include <QDateTime>
#include <QFile>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// How a column's value is read from the old file and written to the store.
enum class TKind { Integer, DateTime, Text, Zero };

// One column written: Name is both the column looked up in the old table and the store's column it
// goes to.
struct TColumn {
    const char* Name;
    TKind Kind;
    bool Nullable;   // the store's column takes NULL: a NULL stays NULL
};

struct TTable {
    const char* Name;
    std::vector<TColumn> Columns;
};

// One-letter aliases keep the column lists below to a few lines each.
constexpr TKind I = TKind::Integer, D = TKind::DateTime, T = TKind::Text, Z = TKind::Zero;

// The columns written, as the store declares them.
const std::vector<TTable>& Tables()
{
    // Built once on first use; this order is the order tables are cleared, copied and reported in,
    // and the order of the per-table counts.
    static const std::vector<TTable> tables = {
        {"Tb_SysInfo", {{"SetType", T, false}, {"SetName", T, false}, {"SetValue", T, false}}},
        {"Tb_UserInfo",
         {{"UserMac", T, false},     {"UserIp", T, false},         {"UserName", T, false},
          {"UserPcName", T, false},  {"UserGroup", T, true},       {"UserHead", T, false},
          {"UserInHead", T, true},   {"UserPhoto", T, true},       {"UserSign", T, true},
          {"UserGender", I, true},   {"UserBirthday", D, true},    {"UserHomePhone", T, true},
          {"UserOfficePhoto", T, true}, {"UserSim", T, true},      {"UserFax", T, true},
          {"UserMail", T, true},     {"UserLike", I, false},       {"UserIsSelf", I, false},
          {"UserRemark", T, true}}},
        {"Tb_Talk_User",
         {{"ID", I, false},        {"Mac", T, false},      {"UserName", T, false}, {"FontColor", I, false},
          {"FontSize", I, false},  {"FontName", T, false}, {"FontStyle", I, false}, {"SendDate", D, false},
          {"SendName", T, false},  {"SendIP", T, false},   {"SendMsg", T, true},    {"IsRead", I, false},
          {"IsPicture", I, false}, {"IsSend", I, false}}},
        {"Tb_Talk_Group",
         {{"ID", I, false},        {"GroupID", T, false},  {"GroupName", T, true}, {"FontColor", I, false},
          {"FontSize", I, false},  {"FontName", T, false}, {"FontStyle", I, false}, {"SendDate", D, false},
          {"SendName", T, false},  {"SendIP", T, false},   {"SendMsg", T, true},    {"IsRead", I, false},
          {"IsPicture", I, false}, {"IsSend", I, false}}},
        {"Tb_GroupInfo",
         {{"GroupID", T, false},      {"GroupName", T, true},      {"CreateDate", D, false},
          {"CreateComputer", T, false}, {"CreateName", T, false},  {"EditName", T, true},
          {"EditComputer", T, false}, {"EditDate", D, true},       {"GroupOwnPWD", T, false},
          {"GroupAdminPWD", T, false}, {"GroupNote", T, true},     {"GroupMemo", T, true},
          {"DelFlag", I, false},      {"ShowMsgType", Z, false},   {"GroupType", Z, false}}},
        {"Tb_DesktopInfo", {{"ID", I, false}, {"FilePath", T, false}, {"ShortcutName", T, false}}},
        {"Tb_AgentInfo",
         {{"Agent", T, false}, {"Employee", T, false}, {"WorkState", T, false}, {"Flag", I, false},
          {"Department", T, false}}},
        {"Tb_LinkManInfo",
         {{"EmpID", I, false}, {"EmpName", T, false}, {"EmpSex", T, false}, {"EmpBirth", T, true},
          {"GroupName", T, false}, {"SmallGroup", T, false}, {"EMail", T, true}, {"EmpPhone", T, false},
          {"Remark", T, true}, {"Flag", I, false}}},
        {"Tb_PhoneTalkInfo",
         {{"AutoID", I, false}, {"EmpNumber", T, false}, {"Agent", T, false}, {"CallNumber", T, false},
          {"RingStartTime", D, false}, {"TallStartTime", D, true}, {"TallLength", I, true},
          {"CallType", I, false}, {"NumberType", I, false}, {"LineNumber", I, false}, {"RecordPath", T, true}}},
        {"Tb_SimMsgInfo",
         {{"ID", I, false}, {"SendDate", D, false}, {"RecName", T, false}, {"RecNumber", T, false},
          {"MsgText", T, false}}},
        {"Tb_UpdateInfo",
         {{"Version", T, false}, {"UpdateFileName", T, false}, {"UpdateTime", D, false}, {"IsUpdate", I, false},
          {"IsDelete", I, false}}},
        {"Tb_FileShareInfo", {{"ID", I, false}, {"AppType", T, false}, {"FileSize", T, false}, {"FileName", T, false}}},
    };
    return tables;
}

// Integers the way the old engine hands them over: whole numbers as they are,
// numbers with a fraction rounded, anything else 0.
qint64 ToInteger(const QString& text)
{
    // Examples: "12" gives 12, " 7 " (trimmed) gives 7, "3.6" gives 4 via qRound64, and "abc"
    // gives 0.
    bool ok = false;
    const qint64 n = text.trimmed().toLongLong(&ok);
    if (ok) return n;
    const double d = text.trimmed().toDouble(&ok);
    return ok ? qRound64(d) : 0;
}

// A Zero column ignores any value and writes 0; a missing value becomes NULL where the column is
// nullable, else 0, an empty text or the fixed date below.
TStoreValue Convert(const TColumn& column, const std::optional<QString>& value)
{
    switch (column.Kind) {
    case TKind::Zero:
        return qint64(0);
    case TKind::Integer:
        if (!value) return column.Nullable ? TStoreValue(nullptr) : TStoreValue(qint64(0));
        return ToInteger(*value);
    case TKind::DateTime: {
        QDateTime when;
        if (value) {
            // The store's own text form is tried first, then ISO 8601 (e.g. a value with a 'T'
            // between date and time); text neither accepts is treated like a missing value.
            when = ParseStoreDateTime(value->trimmed().toLatin1());
            if (!when.isValid()) when = QDateTime::fromString(value->trimmed(), Qt::ISODate);
        }
        if (when.isValid()) return FormatStoreDateTime(when);
        // Day 0 of the old engine's calendar where the store insists on a date.
        return column.Nullable ? TStoreValue(nullptr) : TStoreValue(QByteArray("1899-12-30 00:00:00"));
    }
    case TKind::Text:
        if (!value) return column.Nullable ? TStoreValue(nullptr) : TStoreValue(QByteArray());
        // Text is written in GBK, the store's encoding for text columns.
        return UnicodeToGbk(*value);
    }
    // Reached only for a Kind value outside the enum.
    return nullptr;
}

} // namespace

TAccessImportASqlite::~TAccessImportASqlite()
{
    // Cancel only raises the flag while an import runs; it does not wait for that import to stop.
    Cancel();
}

const std::vector<const char*>& TAccessImportASqlite::TableNames()
{
    // Derived once from Tables(), so the names follow the same order as the copy.
    static const std::vector<const char*> names = [] {
        std::vector<const char*> out;
        for (const TTable& t : Tables()) out.push_back(t.Name);
        return out;
    }();
    return names;
}

QString TAccessImportASqlite::BackupPathFor(const QString& dbPath, const QDateTime& when)
{
    const QString stem = dbPath + QStringLiteral(".before-import-") + when.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = stem;
    // When the stamped name is taken, "-2", "-3" and so on are appended until a free name is
    // found.
    for (int n = 2; QFile::exists(path); ++n) path = stem + QLatin1Char('-') + QString::number(n);
    return path;
}

void TAccessImportASqlite::Cancel()
{
    // Setting the flag only while running keeps a cancel that comes with no import running from
    // applying to a later one; Import also resets it.
    if (running_) cancel_ = true;
}

bool TAccessImportASqlite::Import(TLegacySource& source, const QString& dbPath, QString* error)
{
    bool expected = false;
    // The atomic compare-and-set lets exactly one caller claim the run; a second concurrent call
    // fails here without touching running_.
    if (!running_.compare_exchange_strong(expected, true)) {
        if (error) *error = QStringLiteral("an import is already running");
        return false;
    }
    // Per-run state is reset so results of an earlier run cannot be mistaken for this one's.
    cancel_ = false;
    alreadyImported_ = false;
    backupPath_.clear();
    QString reason;
    std::vector<std::pair<QString, qint64>> counts;

    TDMOperate store;
    bool ok = store.OpenDatabase(dbPath);
    if (!ok) reason = store.LastError();
    QString backup;
    // A store already carrying the import mark is left untouched and the call still succeeds.
    if (ok && store.ReadDbType() == kImportedMark) {
        alreadyImported_ = true;
    } else if (ok) {
        // The copy replaces every table: a store that already holds rows is
        // first written to a dated file beside it.
        bool holds = false;
        ok = store.HoldsRows(holds);
        if (!ok) reason = store.LastError();
        if (ok && holds) {
            backup = BackupPathFor(dbPath, QDateTime::currentDateTime());
            ok = store.BackupInto(backup);
            if (ok) {
                qCInfo(lcStore, "the store was backed up to %s before the import", qPrintable(backup));
            } else {
                reason = QStringLiteral("cannot back up the store to %1: %2").arg(backup, store.LastError());
                // Cleared so the failure path below does not try to remove a backup that was not
                // made.
                backup.clear();
            }
        }
    }
    if (ok && !alreadyImported_) {
        // Every table is replaced inside one transaction; a false return from the lambda makes ok
        // false, and the failure branch then treats the store as not replaced.
        ok = store.RunInTransaction([&] {
            for (const TTable& table : Tables()) {
                const QByteArray name(table.Name);
                const QString tableName = QString::fromLatin1(table.Name);
                // The comma expression records the store's error, then yields false.
                if (!store.ClearTable(name)) return (reason = store.LastError()), false;
                std::unique_ptr<TLegacyTable> rows = source.OpenTable(tableName, &reason);
                if (!rows) return false;
                // All non-Zero columns must exist in the old table before any row is copied; Zero
                // columns are never read, so they need not exist there.
                for (const TColumn& c : table.Columns)
                    if (c.Kind != TKind::Zero && !rows->HasColumn(QString::fromLatin1(c.Name))) {
                        reason = QStringLiteral("%1 has no column %2").arg(tableName, QLatin1String(c.Name));
                        return false;
                    }
                std::vector<QByteArray> columns;
                for (const TColumn& c : table.Columns) columns.emplace_back(c.Name);

                qint64 done = 0;
                // The row count feeds only the progress signals; copying goes on until Next()
                // reports no more rows or a cancel is seen.
                const qint64 total = rows->RowCount();
                // A table with no rows emits no start or end signal but is still counted, with 0.
                if (total > 0) emit OnTableStart(tableName, total);
                // One buffer is reused: every slot is overwritten for each row.
                std::vector<TStoreValue> values(table.Columns.size());
                while (!cancel_ && rows->Next()) {
                    for (size_t i = 0; i < table.Columns.size(); ++i) {
                        const TColumn& c = table.Columns[i];
                        values[i] = Convert(c, c.Kind == TKind::Zero ? std::nullopt
                                                                      : rows->Value(QString::fromLatin1(c.Name)));
                    }
                    if (!store.InsertRow(name, columns, values)) {
                        reason = QStringLiteral("%1: %2").arg(tableName, store.LastError());
                        return false;
                    }
                    ++done;
                    // Progress goes out every 20 rows and on the last: with 45 rows, at 20, 40 and
                    // 45.
                    if (done % 20 == 0 || done == total) emit OnRowDone(tableName, done);
                }
                if (total > 0) emit OnTableEnd(tableName);
                counts.emplace_back(tableName, done);
                // A cancel is honoured once the current table's loop ends; returning false fails
                // the whole transaction.
                if (cancel_) {
                    reason = u"取消操作"_s;
                    return false;
                }
            }
            // The mark is written last in the transaction, so it is only stored together with
            // every table's copy.
            if (!store.WriteDbType(kImportedMark)) return (reason = store.LastError()), false;
            return true;
        });
    }
    // The store is closed before a backup file is removed below.
    store.CloseDatabase();
    if (ok) {
        // The counts and backup path are replaced only on success; a failed run leaves counts_
        // from any earlier run.
        counts_ = std::move(counts);
        backupPath_ = backup;
    } else {
        // Nothing was replaced: the backup is not needed.
        if (!backup.isEmpty() && !QFile::remove(backup))
            qCWarning(lcStore, "cannot remove the backup %s", qPrintable(backup));
        qCWarning(lcStore, "legacy import failed: %s", qPrintable(reason));
        if (error) *error = reason;
    }
    // Cleared last, after the results are stored, so a new Import can only claim the run once this
    // one's results are in place.
    running_ = false;
    return ok;
}

} // namespace qem
