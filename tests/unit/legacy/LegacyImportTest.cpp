// SPDX-License-Identifier: GPL-3.0-or-later
// The legacy import: the libmdb reader on real Jet 4 files, and the copying into
// the store through tables made here.
#include "support/TestSupport.h"

#include "base/legacy/TAccessImportASqlite.h"
#include "base/app/TDataPaths.h"
#include "base/legacy/TMdbSource.h"
#include "base/store/TDMOperate.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <map>

namespace qem::test {
namespace {

// ---- the reader ------------------------------------------------------------------

// The shared fixtures sit beside the checkout; QEM_FIXTURES names them for a checkout elsewhere.
QString Fixture(const char* name)
{
    // The path is the fixtures directory plus "/legacy/" plus the name. For a directory D,
    // Fixture("test.mdb") gives D/legacy/test.mdb.
    const QString dir = qEnvironmentVariableIsSet("QEM_FIXTURES") ? qEnvironmentVariable("QEM_FIXTURES") : fixturesDir();
    return dir + QStringLiteral("/legacy/") + QString::fromUtf8(name);
}

// This reads a real Jet 4 file through TMdbSource. TableNames lists the four tables in their
// stored order, RowCount is known before any row is read, and every value comes back as text.
TEST(MdbSource, ReadsTablesRowsAndTypedValuesOfJet4Files)
{
    TMdbSource mdb;
    QString error;
    ASSERT_TRUE(mdb.Open(Fixture("test.mdb"), &error)) << error.toStdString();
    EXPECT_EQ(mdb.TableNames(), QStringList({QStringLiteral("Table1"), QStringLiteral("Table2"), QStringLiteral("Table3"), QStringLiteral("Table4")}));
    auto t = mdb.OpenTable(QStringLiteral("table1"), &error);   // names compare without case
    ASSERT_TRUE(t) << error.toStdString();
    // RowCount is available right after OpenTable, before the first Next.
    EXPECT_EQ(t->RowCount(), 2);
    EXPECT_TRUE(t->HasColumn(QStringLiteral("a")));
    EXPECT_FALSE(t->HasColumn(QStringLiteral("Z")));
    // The cursor starts before the first row, so Next has to return true once before Value has a
    // row to read.
    ASSERT_TRUE(t->Next());
    EXPECT_EQ(t->Value(QStringLiteral("A")), QStringLiteral("abcdefg"));
    EXPECT_EQ(t->Value(QStringLiteral("E")), QStringLiteral("333333333"));
    // A date column reads as "yyyy-MM-dd HH:mm:ss" text, and the number and flag columns read as
    // decimal text.
    EXPECT_EQ(t->Value(QStringLiteral("G")), QStringLiteral("1974-09-21 00:00:00"));
    EXPECT_EQ(t->Value(QStringLiteral("I")), QStringLiteral("1"));
    ASSERT_TRUE(t->Next());
    EXPECT_EQ(t->Value(QStringLiteral("A")), QStringLiteral("a"));
    EXPECT_FALSE(t->Next());
    // A table the file lacks gives a null table rather than an empty one.
    EXPECT_FALSE(mdb.OpenTable(QStringLiteral("Tb_UserInfo"), &error));
}

TEST(MdbSource, OpensAPasswordProtectedFileWithoutThePassword)
{
    TMdbSource mdb;
    QString error;
    // The password fixture opens with no password given, and its rows read like any other file's.
    ASSERT_TRUE(mdb.Open(Fixture("V2000_with-password.mdb"), &error)) << error.toStdString();
    auto t = mdb.OpenTable(QStringLiteral("Table1"), &error);
    ASSERT_TRUE(t);
    QStringList data;
    while (t->Next()) data << t->Value(QStringLiteral("ID")).value_or(QStringLiteral("-")) + QStringLiteral("=") + t->Value(QStringLiteral("Data")).value_or(QStringLiteral("-"));
    // value_or("-") would show a missing or NULL value as "-", so the expected list also proves
    // that no field of the three rows is NULL.
    EXPECT_EQ(data, QStringList({QStringLiteral("1=One"), QStringLiteral("2=Two"), QStringLiteral("3=Three")}));
}

TEST(MdbSource, RefusesMissingAndForeignFiles)
{
    TempHome home;
    // These 8192 bytes of 'x' exist on disk but are not an Access file, so Open has to reject the
    // content, not only a missing path.
    WriteFile(home.path() + QStringLiteral("/not.mdb"), QByteArray(8192, 'x'));
    TMdbSource mdb;
    QString error;
    EXPECT_FALSE(mdb.Open(home.path() + QStringLiteral("/missing.mdb"), &error));
    // A missing file fills the error text. For the foreign file below, only the false result is
    // checked.
    EXPECT_FALSE(error.isEmpty());
    EXPECT_FALSE(mdb.Open(home.path() + QStringLiteral("/not.mdb"), &error));
    // The same TMdbSource opens a good file after two failed opens. An empty database opens and
    // lists no tables.
    EXPECT_TRUE(mdb.Open(Fixture("empty.mdb"), &error));
    EXPECT_TRUE(mdb.TableNames().isEmpty());
}

// ---- the copying -----------------------------------------------------------------

// Tables made in the test: every column named in a row, values as the reader gives them.
using TRow = std::map<QString, std::optional<QString>>;

// This is an in-memory TLegacyTable built from rows of column-to-value maps. HasColumn goes by the
// keys of the first row only, and the cursor semantics match the reader's: Next before the first
// Value.
class TMemoryTable : public TLegacyTable {
public:
    explicit TMemoryTable(std::vector<TRow> rows) : rows_(std::move(rows)) {}
    qint64 RowCount() const override { return qint64(rows_.size()); }
    // An empty table claims every column, so the importer's column check never fails on a table
    // without rows.
    bool HasColumn(const QString& name) const override { return rows_.empty() || rows_[0].count(name); }
    // at_ starts at -1, so the first call moves to row 0. For two rows the calls return true,
    // true, false.
    bool Next() override { return ++at_ < int(rows_.size()); }
    // A key missing from the current row reads as nullopt, just like a NULL value. Value must only
    // be called after Next has returned true, because at -1 or past the end there is no row to
    // index.
    std::optional<QString> Value(const QString& column) const override
    {
        auto it = rows_[size_t(at_)].find(column);
        return it == rows_[size_t(at_)].end() ? std::nullopt : it->second;
    }

private:
    std::vector<TRow> rows_;
    int at_ = -1;
};

// This source keeps its tables in a std::map keyed by the exact name, so unlike TMdbSource it
// matches names with case. A name that is absent writes "no table <name>" into *error and returns
// null.
class TMemorySource : public TLegacySource {
public:
    // Tests fill or erase entries here before calling Import. Changes made after one import are
    // seen by the next one.
    std::map<QString, std::vector<TRow>> Tables;
    std::unique_ptr<TLegacyTable> OpenTable(const QString& name, QString* error) override
    {
        auto it = Tables.find(name);
        if (it == Tables.end()) {
            *error = QStringLiteral("no table ") + name;
            return nullptr;
        }
        // The row vector is copied into a new table, so every open starts a fresh cursor at -1 and
        // leaves the map untouched.
        return std::make_unique<TMemoryTable>(it->second);
    }
};

// A source with every table: rows where a test needs them, the rest empty.
TMemorySource FullSource()
{
    // This builds the source most import tests start from.
    TMemorySource s;
    // Every name the importer asks for gets an empty table, so OpenTable fails only when a test
    // erases a name.
    for (const char* t : TAccessImportASqlite::TableNames()) s.Tables[QString::fromUtf8(t)] = {};
    // This is one settings row. The import is expected to put it in place of the prepared
    // settings.
    s.Tables[QStringLiteral("Tb_SysInfo")] = {{{QStringLiteral("SetType"), QStringLiteral("S_System")}, {QStringLiteral("SetName"), QStringLiteral("S_PopMsg")}, {QStringLiteral("SetValue"), QStringLiteral("-1")}}};
    // The name holds an apostrophe and Chinese text to exercise SQL quoting and GBK storage.
    // UserGroup and UserBirthday are NULL, and several text columns are empty strings rather than
    // NULL.
    TRow user = {{QStringLiteral("UserMac"), QStringLiteral("00AABBCCDDEE")}, {QStringLiteral("UserIp"), QStringLiteral("10.0.0.2")}, {QStringLiteral("UserName"), QString::fromUtf8("O'Brien 张三")},
                 {QStringLiteral("UserPcName"), QStringLiteral("PC2")}, {QStringLiteral("UserGroup"), std::nullopt}, {QStringLiteral("UserHead"), QStringLiteral("5")}, {QStringLiteral("UserInHead"), QStringLiteral("")},
                 {QStringLiteral("UserPhoto"), QStringLiteral("")}, {QStringLiteral("UserSign"), QStringLiteral("it's me")}, {QStringLiteral("UserGender"), QStringLiteral("1")}, {QStringLiteral("UserBirthday"), std::nullopt},
                 {QStringLiteral("UserHomePhone"), QStringLiteral("")}, {QStringLiteral("UserOfficePhoto"), QStringLiteral("")}, {QStringLiteral("UserSim"), QStringLiteral("")}, {QStringLiteral("UserFax"), QStringLiteral("")},
                 {QStringLiteral("UserMail"), QStringLiteral("")}, {QStringLiteral("UserLike"), QStringLiteral("3")}, {QStringLiteral("UserIsSelf"), QStringLiteral("0")}, {QStringLiteral("UserRemark"), QStringLiteral("")}};
    s.Tables[QStringLiteral("Tb_UserInfo")] = {user};
    std::vector<TRow> talk;
    // There are 45 talk rows with IDs 1 to 45. The expected events show progress reported at 20,
    // 40 and then at the last row, 45.
    for (int i = 1; i <= 45; ++i)
        talk.push_back({{QStringLiteral("ID"), QString::number(i)}, {QStringLiteral("Mac"), QStringLiteral("00AABBCCDDEE")}, {QStringLiteral("UserName"), QStringLiteral("me")}, {QStringLiteral("FontColor"), QStringLiteral("0")},
                        {QStringLiteral("FontSize"), QStringLiteral("9")}, {QStringLiteral("FontName"), QStringLiteral("Song")}, {QStringLiteral("FontStyle"), QStringLiteral("0")},
                        {QStringLiteral("SendDate"), QStringLiteral("2009-03-04 05:06:07")}, {QStringLiteral("SendName"), QStringLiteral("x")}, {QStringLiteral("SendIP"), QStringLiteral("10.0.0.2")},
                        {QStringLiteral("SendMsg"), QStringLiteral("$41")}, {QStringLiteral("IsRead"), QStringLiteral("1")}, {QStringLiteral("IsPicture"), QStringLiteral("0")}, {QStringLiteral("IsSend"), QStringLiteral("1")}});
    s.Tables[QStringLiteral("Tb_Talk_User")] = talk;
    // The group row has ShowMsgType and GroupType set to 1 and a NULL EditDate. The test expects
    // both flags stored as 0 and the NULL kept.
    s.Tables[QStringLiteral("Tb_GroupInfo")] = {{{QStringLiteral("GroupID"), QStringLiteral("G1")}, {QStringLiteral("GroupName"), QStringLiteral("team")}, {QStringLiteral("CreateDate"), QStringLiteral("2008-01-02 03:04:05")},
                                 {QStringLiteral("CreateComputer"), QStringLiteral("PC")}, {QStringLiteral("CreateName"), QStringLiteral("me")}, {QStringLiteral("EditName"), QStringLiteral("")},
                                 {QStringLiteral("EditComputer"), QStringLiteral("PC")}, {QStringLiteral("EditDate"), std::nullopt}, {QStringLiteral("GroupOwnPWD"), QStringLiteral("a")},
                                 {QStringLiteral("GroupAdminPWD"), QStringLiteral("b")}, {QStringLiteral("GroupNote"), QStringLiteral("")}, {QStringLiteral("GroupMemo"), QStringLiteral("")}, {QStringLiteral("DelFlag"), QStringLiteral("0")},
                                 {QStringLiteral("ShowMsgType"), QStringLiteral("1")}, {QStringLiteral("GroupType"), QStringLiteral("1")}}};
    return s;
}

// Each test gets a prepared store at <temp home>/QemInfo.dz. The store holds one update row, which
// makes it count as a store with rows for the backup rule.
class LegacyImport : public ::testing::Test {
protected:
    void SetUp() override
    {
        dbPath_ = home_.path() + QStringLiteral("/QemInfo.dz");
        TDMOperate store;
        // PrepareDatabase creates the file before OpenDatabase opens it. A failed ASSERT here
        // stops the test before its body runs.
        ASSERT_TRUE(store.PrepareDatabase(dbPath_));
        ASSERT_TRUE(store.OpenDatabase(dbPath_));
        // A row the import replaces and one it keeps only when it fails.
        ASSERT_TRUE(store.SaveUpdate("1.0.0.1", "old.exe", 1, 0, QDateTime::currentDateTime()));
    }

    // Every row of a query, columns joined with "|", NULL as "<null>", text as UTF-8.
    QStringList Rows(const char* sql) { return RowsOf(dbPath_, sql); }
    // This opens its own read-only connection for each call, so reading never changes the store
    // and never depends on the importer's connection. If the file cannot be opened, the only row
    // is "<cannot open>".
    QStringList RowsOf(const QString& path, const char* sql)
    {
        sqlite3* db = nullptr;
        QStringList out;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            return {QStringLiteral("<cannot open>")};
        sqlite3_stmt* st = nullptr;
        // The prepare result is not checked. A statement that fails to prepare leaves st null, the
        // loop does not run, and the result is an empty list.
        sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
        while (st && sqlite3_step(st) == SQLITE_ROW) {
            QStringList cols;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                // sqlite3_column_text turns numbers into text and returns null only for SQL NULL,
                // which is written as "<null>".
                const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
                // sqlite3_column_bytes is read after the text conversion, so it gives the length
                // of that text. The bytes are decoded as GBK because that is how the store keeps
                // text.
                cols << (text ? GbkToUnicode(QByteArray(text, sqlite3_column_bytes(st, i))) : QStringLiteral("<null>"));
            }
            out << cols.join(QLatin1Char('|'));
        }
        // sqlite3_finalize accepts a null statement, so this line is reached safely even when
        // prepare failed.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    // The temporary home lives as long as the fixture, so the store file stays until the test
    // ends.
    TempHome home_;
    QString dbPath_;
};

// This is a first import into a store without the mark. It checks the copied values, the order of
// progress signals, and the per-table counts.
TEST_F(LegacyImport, CopiesEveryTableWithItsValuesAndMarksTheStore)
{
    TMemorySource source = FullSource();
    // The signals are connected before Import, so every event of the run lands in events in the
    // order it was emitted.
    TAccessImportASqlite importer;
    QStringList events;
    QObject::connect(&importer, &TAccessImportASqlite::OnTableStart,
                     [&](const QString& t, qint64 n) { events << QStringLiteral("start ") + t + QStringLiteral(" ") + QString::number(n); });
    QObject::connect(&importer, &TAccessImportASqlite::OnRowDone,
                     [&](const QString& t, qint64 n) { events << QStringLiteral("row ") + t + QStringLiteral(" ") + QString::number(n); });
    QObject::connect(&importer, &TAccessImportASqlite::OnTableEnd, [&](const QString& t) { events << QStringLiteral("end ") + t; });
    QString error;
    ASSERT_TRUE(importer.Import(source, dbPath_, &error)) << error.toStdString();
    // AlreadyImported is false because this run found no mark and copied.
    EXPECT_FALSE(importer.AlreadyImported());

    // The old settings replace the prepared ones; the mark is added.
    EXPECT_EQ(Rows("select SetType, SetName, SetValue from Tb_SysInfo order by SetType, SetName"),
              QStringList({QStringLiteral("S_DB|DB_Type|asqlite3"), QStringLiteral("S_System|S_PopMsg|-1")}));
    // Apostrophes and Chinese text arrive intact (as GBK); NULLs stay NULL where allowed.
    EXPECT_EQ(Rows("select UserName, UserSign, UserGroup, UserBirthday, UserGender, UserLike from Tb_UserInfo"),
              QStringList({QString::fromUtf8("O'Brien 张三|it's me|<null>|<null>|1|3")}));
    // hex() compares the raw stored bytes of the name, which the GBK decoding in Rows would
    // otherwise hide.
    EXPECT_EQ(Rows("select hex(UserName) from Tb_UserInfo"), QStringList({QStringLiteral("4F27427269656E20D5C5C8FD")}));
    // Group rows arrive as ordinary groups shown normally, whatever the old file held.
    EXPECT_EQ(Rows("select GroupID, ShowMsgType, GroupType, CreateDate, EditDate from Tb_GroupInfo"),
              QStringList({QStringLiteral("G1|0|0|2008-01-02 03:04:05|<null>")}));
    // All 45 talk rows arrive with their own IDs and dates.
    EXPECT_EQ(Rows("select count(*), min(ID), max(ID), min(SendDate) from Tb_Talk_User"),
              QStringList({QStringLiteral("45|1|45|2009-03-04 05:06:07")}));
    EXPECT_EQ(Rows("select count(*) from Tb_UpdateInfo"), QStringList({QStringLiteral("0")}));   // emptied by the copy

    // Only the four tables with rows appear here: a table without rows emits no start, row or end.
    // Tables follow the importer's own order, and row events come at 20, 40 and the final row.
    EXPECT_EQ(events, QStringList({QStringLiteral("start Tb_SysInfo 1"), QStringLiteral("row Tb_SysInfo 1"), QStringLiteral("end Tb_SysInfo"), QStringLiteral("start Tb_UserInfo 1"),
                                   QStringLiteral("row Tb_UserInfo 1"), QStringLiteral("end Tb_UserInfo"), QStringLiteral("start Tb_Talk_User 45"),
                                   QStringLiteral("row Tb_Talk_User 20"), QStringLiteral("row Tb_Talk_User 40"), QStringLiteral("row Tb_Talk_User 45"),
                                   QStringLiteral("end Tb_Talk_User"), QStringLiteral("start Tb_GroupInfo 1"), QStringLiteral("row Tb_GroupInfo 1"),
                                   QStringLiteral("end Tb_GroupInfo")}));
    // Counts has 12 entries, so tables copied without rows are counted too, even though they
    // emitted no events.
    ASSERT_EQ(importer.Counts().size(), 12u);
    // Entry 2 is the third table in the importer's order, paired with the number of rows copied
    // from it.
    EXPECT_EQ(importer.Counts()[2], std::make_pair(QStringLiteral("Tb_Talk_User"), qint64(45)));
}

// Once the store carries the mark, a second Import returns true without starting any table.
// Changes made to the source afterwards never reach the store.
TEST_F(LegacyImport, ASecondImportCopiesNothingAndSucceeds)
{
    TMemorySource source = FullSource();
    TAccessImportASqlite importer;
    ASSERT_TRUE(importer.Import(source, dbPath_));
    // These changes to the source would show up in the store if anything were copied again.
    source.Tables[QStringLiteral("Tb_UserInfo")][0][QStringLiteral("UserName")] = QStringLiteral("changed");
    source.Tables[QStringLiteral("Tb_SysInfo")].clear();
    bool started = false;
    // The slot takes no arguments, which Qt accepts for a signal that has some. It only records
    // that a table was started.
    QObject::connect(&importer, &TAccessImportASqlite::OnTableStart, [&] { started = true; });
    ASSERT_TRUE(importer.Import(source, dbPath_));
    EXPECT_TRUE(importer.AlreadyImported());
    EXPECT_FALSE(started);
    EXPECT_EQ(Rows("select UserName from Tb_UserInfo"), QStringList({QStringLiteral("O'Brien 张三")}));
    // There are still two settings rows, the mark and S_PopMsg, even though the source's settings
    // table was emptied.
    EXPECT_EQ(Rows("select count(*) from Tb_SysInfo"), QStringList({QStringLiteral("2")}));
}

// The copy replaces every table: a store that holds rows is written to a dated
// backup beside it first, which goes again when the import fails; an empty
// store (settings only) needs none.
TEST_F(LegacyImport, AStoreWithRowsIsBackedUpFirst)
{
    // This lists the backup files next to the store that match the naming pattern.
    auto backups = [&] {
        return QDir(home_.path()).entryList({QStringLiteral("QemInfo.dz.before-import-*")}, QDir::Files);
    };
    // The update row saved in SetUp is what makes this store need a backup.
    const QStringList before = Rows("select Version, UpdateFileName from Tb_UpdateInfo");
    ASSERT_EQ(before, QStringList({QStringLiteral("1.0.0.1|old.exe")}));

    // A failed import leaves no backup behind.
    TMemorySource broken = FullSource();
    // Without this table the import fails partway, after a backup would already have been due.
    broken.Tables.erase(QStringLiteral("Tb_FileShareInfo"));
    TAccessImportASqlite importer;
    EXPECT_FALSE(importer.Import(broken, dbPath_));
    // A failed import reports no backup path and leaves no backup file.
    EXPECT_TRUE(importer.BackupPath().isEmpty());
    EXPECT_EQ(backups(), QStringList());

    TMemorySource source = FullSource();
    // The time is taken before Import so that the stamp in the backup name can be compared with
    // it.
    const QDateTime start = QDateTime::currentDateTime();
    // The same importer that just failed is reused, and this time the import succeeds.
    ASSERT_TRUE(importer.Import(source, dbPath_));
    ASSERT_EQ(backups().size(), 1);
    EXPECT_EQ(importer.BackupPath(), QDir(home_.path()).filePath(backups()[0]));
    // Named after the time of the import.
    const QDateTime stamp = QDateTime::fromString(backups()[0].mid(QStringLiteral("QemInfo.dz.before-import-").size()),
                                                  QStringLiteral("yyyyMMdd-HHmmss"));
    // The stamp is the part of the file name after the fixed prefix, parsed as yyyyMMdd-HHmmss. An
    // unparsable name fails here and prints the name.
    ASSERT_TRUE(stamp.isValid()) << backups()[0].toStdString();
    // Up to 5 seconds are allowed between the time taken before Import and the stamp.
    EXPECT_LE(qAbs(stamp.secsTo(start)), 5);
    // The backup holds the store as it was; the store holds the old data now.
    EXPECT_EQ(RowsOf(importer.BackupPath(), "select Version, UpdateFileName from Tb_UpdateInfo"), before);
    EXPECT_EQ(RowsOf(importer.BackupPath(), "select count(*) from Tb_Talk_User"), QStringList({QStringLiteral("0")}));
    // The copy emptied the update table and filled the talk table with the 45 source rows.
    EXPECT_EQ(Rows("select count(*) from Tb_UpdateInfo"), QStringList({QStringLiteral("0")}));
    EXPECT_EQ(Rows("select count(*) from Tb_Talk_User"), QStringList({QStringLiteral("45")}));
    // When a backup with the stamp's name already exists, BackupPathFor adds "-2", so a second
    // import within the same second gets its own file.
    EXPECT_EQ(TAccessImportASqlite::BackupPathFor(dbPath_, stamp), importer.BackupPath() + QStringLiteral("-2"));

    // A store with settings only is imported into without a backup.
    TempHome empty;
    // This is a second home whose store is only prepared and holds settings alone.
    const QString emptyDb = empty.path() + QStringLiteral("/QemInfo.dz");
    {
        // The store object goes out of scope before Import touches the file.
        TDMOperate store;
        ASSERT_TRUE(store.PrepareDatabase(emptyDb));
    }
    // The same importer imports into the settings-only store.
    ASSERT_TRUE(importer.Import(source, emptyDb));
    EXPECT_TRUE(importer.BackupPath().isEmpty());
    // Importing into the settings-only store reports no backup path, and no file with the backup
    // pattern appears in that home.
    EXPECT_EQ(QDir(empty.path()).entryList({QStringLiteral("*.before-import-*")}, QDir::Files), QStringList());
}

// A failed or cancelled import leaves the store exactly as it was.
TEST_F(LegacyImport, CancelOrFailureLeavesTheStoreAsItWas)
{
    // These snapshots are taken before any case runs. Every case has to end with the store
    // matching them.
    const QStringList settings = Rows("select * from Tb_SysInfo order by SetType, SetName");
    const QStringList updates = Rows("select * from Tb_UpdateInfo");
    ASSERT_FALSE(settings.isEmpty());

    // arrange changes the source or hooks into the importer before Import. An empty error means
    // the exact text is not checked, only that some text was given.
    struct Case {
        const char* what;
        std::function<void(TMemorySource&, TAccessImportASqlite&)> arrange;
        QString error;
    };
    const std::vector<Case> cases = {
        {"cancel in the third table",
         [](TMemorySource&, TAccessImportASqlite& importer) {
             // The slot runs inside Import, as each row signal is emitted. Cancel at the 20th row
             // of the third table stops a copy that is already under way.
             QObject::connect(&importer, &TAccessImportASqlite::OnRowDone, [&importer](const QString& t, qint64 n) {
                 if (t == QStringLiteral("Tb_Talk_User") && n == 20) importer.Cancel();
             });
         },
         QString::fromUtf8("取消操作")},
        {"a table missing from the old file",
         [](TMemorySource& s, TAccessImportASqlite&) { s.Tables.erase(QStringLiteral("Tb_FileShareInfo")); }, QStringLiteral("no table Tb_FileShareInfo")},
        {"a column missing", [](TMemorySource& s, TAccessImportASqlite&) { s.Tables[QStringLiteral("Tb_UserInfo")][0].erase(QStringLiteral("UserIp")); },
         QStringLiteral("Tb_UserInfo has no column UserIp")},
        {"a row the store refuses (duplicate key)",
         [](TMemorySource& s, TAccessImportASqlite&) {
             // Repeating the first talk row gives 46 rows with a duplicate ID, which the store
             // refuses. The error text comes from the store, so only its presence is checked.
             s.Tables[QStringLiteral("Tb_Talk_User")].push_back(s.Tables[QStringLiteral("Tb_Talk_User")][0]);
         },
         QStringLiteral("")},
    };
    // Every case runs against the same store file. Each case passes only if the previous one also
    // left the store unchanged.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TMemorySource source = FullSource();
        TAccessImportASqlite importer;
        c.arrange(source, importer);
        QString error;
        // Import returns false for a cancel just as it does for a failure.
        EXPECT_FALSE(importer.Import(source, dbPath_, &error));
        if (!c.error.isEmpty()) {
            EXPECT_EQ(error, c.error);
        }
        // Every failure, including a cancel, fills the error text.
        EXPECT_FALSE(error.isEmpty());
        // IsRunning is false once Import has returned, even after a cancel in the middle of a
        // table.
        EXPECT_FALSE(importer.IsRunning());
        // The settings and the update row are back as they were. Rolling back undoes the copy's
        // replacements as well as its additions.
        EXPECT_EQ(Rows("select * from Tb_SysInfo order by SetType, SetName"), settings);
        EXPECT_EQ(Rows("select * from Tb_UpdateInfo"), updates);
        // The fixture's store had no users and no talk rows, so none of a case's copied rows
        // remain.
        EXPECT_EQ(Rows("select count(*) from Tb_UserInfo"), QStringList({QStringLiteral("0")}));
        EXPECT_EQ(Rows("select count(*) from Tb_Talk_User"), QStringList({QStringLiteral("0")}));
    }
}

} // namespace
} // namespace qem::test

namespace qem::test {
namespace {

// exitCode stays -1 when the process does not finish normally or in time.
struct TCtlRun {
    int exitCode = -1;
    QString out, err;
};

// This runs the qemctl built next to the tests and waits up to 60 seconds. Its stdout and stderr
// are read as UTF-8.
TCtlRun Qemctl(const QStringList& args)
{
    QProcess p;
    p.start(binDir() + QStringLiteral("/qemctl"), args);
    TCtlRun run;
    // A timeout or a failed start returns the defaults, with exitCode -1 and empty output.
    if (!p.waitForFinished(60000)) return run;
    // A crash counts as -1, so it never matches a real exit code.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.out = QString::fromUtf8(p.readAllStandardOutput());
    run.err = QString::fromUtf8(p.readAllStandardError());
    return run;
}

// qemctl import-legacy: a file without the messenger's tables fails with the
// window's text and stores nothing; a store that records an import copies nothing.
TEST(QemctlImportLegacy, FailsWithoutStoringAndSkipsAnImportedStore)
{
    TempHome home;
    // test.mdb lacks the messenger's tables, so the command has to fail at the first one it opens.
    const TCtlRun failed = Qemctl({QStringLiteral("--home"), home.path(), QStringLiteral("import-legacy"), Fixture("test.mdb")});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(failed.err.contains(QString::fromUtf8("导入数据失败"))) << failed.err.toStdString();
    // stderr holds both the window's failure text and the importer's own error naming the missing
    // table.
    EXPECT_TRUE(failed.err.contains(QStringLiteral("no table Tb_SysInfo")));

    TDMOperate store;
    // The failed run still left a store at the home's database path, but with no DbType recorded.
    ASSERT_TRUE(store.OpenDatabase(TDataPaths(home.path()).DatabasePath()));
    EXPECT_TRUE(store.ReadDbType().isEmpty());
    // Writing the mark by hand makes the store look as if an import has already finished.
    ASSERT_TRUE(store.WriteDbType(TAccessImportASqlite::kImportedMark));
    // The store is closed so the qemctl process opens the file on its own.
    store.CloseDatabase();

    const TCtlRun skipped = Qemctl({QStringLiteral("--home"), home.path(), QStringLiteral("import-legacy"), Fixture("test.mdb")});
    // With the mark present, the same command succeeds and says so on stdout.
    EXPECT_EQ(skipped.exitCode, 0) << skipped.err.toStdString();
    EXPECT_TRUE(skipped.out.contains(QStringLiteral("already imported")));
    // Without a file argument the exit code is 2, unlike the 1 for a failed import.
    EXPECT_EQ(Qemctl({QStringLiteral("--home"), home.path(), QStringLiteral("import-legacy")}).exitCode, 2);
}

} // namespace
} // namespace qem::test
