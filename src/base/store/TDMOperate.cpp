// SPDX-License-Identifier: GPL-3.0-or-later
// The data module: connection, transactions, the file's tables and indexes, and
// the preparation that brings a store up to the current version.
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"

#include <QFile>
#include <QFileInfo>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace qem {
namespace {

constexpr int kCurrentDbVersion = 209;

// The twelve tables of the store, column order as peers' and older copies' files
// have them (the history tables' unions rely on both having the same order).
// The history tables' ID is declared "Integer primary key" so that it is the
// row's own key: paging by ID then walks the table and every index in ID order.
const char* const kSchema = R"SQL(
create table Tb_Talk_User (
  ID Integer primary key not null,
  MAC Varchar(20) not null,
  UserName Varchar(20) not null,
  FontColor Int not null,
  FontSize int not null,
  FontName Varchar(32) not null,
  FontStyle int not null,
  SendDate Datetime not null,
  SendName Varchar(20) not null,
  SendIP VarChar(20) not null,
  SendMsg Text null,
  IsRead int not null,
  IsPicture int not null,
  IsSend Int not null);
create table Tb_Talk_Group (
  ID Integer primary key not null,
  GroupID Varchar(20) not null,
  GroupName Varchar(20) null,
  FontColor Int not null,
  FontSize int not null,
  FontName Varchar(32) not null,
  FontStyle int not null,
  SendDate Datetime not null,
  SendName Varchar(20) not null,
  SendIP VarChar(20) not null,
  SendMsg Text null,
  IsRead int not null,
  IsPicture int not null,
  IsSend Int not null);
create table Tb_UserInfo (
  UserMac Varchar(20) primary key not null,
  UserIp Varchar(20) not null,
  UserName Varchar(20) not null,
  UserPcName Varchar(40) not null,
  UserGroup Varchar(20) null,
  UserHead Varchar(20) not null,
  UserInHead Varchar(20) null,
  UserPhoto Varchar(20) null,
  UserSign Varchar(80) null,
  UserGender int null,
  UserBirthday DateTime null,
  UserHomePhone Varchar(20) null,
  UserOfficePhoto Varchar(20) null,
  UserSim VarChar(20) null,
  UserFax VarChar(20) null,
  UserMail VarChar(40) null,
  UserLike int not null,
  UserIsSelf Int not null,
  UserRemark VarChar(100) null);
create table Tb_GroupInfo (
  GroupID Varchar(20) primary key not null,
  GroupName Varchar(20) null,
  CreateDate datetime not null,
  CreateComputer Varchar(40) not null,
  CreateName Varchar(20) not null,
  EditName Varchar(20) null,
  EditComputer Varchar(40) not null,
  EditDate datetime null,
  GroupOwnPWD Varchar(10) not null,
  GroupAdminPWD Varchar(10) not null,
  GroupNote VarChar(80) null,
  GroupMemo VarChar(80) null,
  DelFlag int not null default 0,
  ShowMsgType Int not null default 0,
  GroupType int not null default 0);
create table Tb_DesktopInfo (
  ID Int primary key not null,
  FilePath Text not null,
  ShortcutName Text not null);
create table Tb_AgentInfo (
  Agent Varchar(20) primary key not null,
  Employee Varchar(200) not null,
  WorkState VarChar(20) not null,
  Flag int not null,
  Department Varchar(50) not null);
create table Tb_LinkManInfo (
  EmpID Int primary key not null,
  EmpName VarChar(20) not null,
  EmpSex Varchar(20) not null,
  EmpBirth Varchar(20) null,
  GroupName Varchar(20) not null,
  SmallGroup Varchar(20) not null,
  EMail Varchar(40) null,
  EmpPhone Text not null,
  Remark Varchar(200) null,
  Flag Int not null);
create table Tb_FileShareInfo (
  ID Int primary key not null,
  AppType Varchar(20) not null,
  FileSize Varchar(20) not null,
  FileName Text not null);
create table Tb_UpdateInfo (
  Version Varchar(20) primary key not null,
  UpdateFileName Varchar(255) not null,
  UpdateTime Datetime not null,
  IsUpdate Int not null,
  IsDelete Int not null);
create table Tb_PhoneTalkInfo (
  AutoID Int primary key not null,
  EmpNumber Varchar(50) not null,
  Agent Varchar(20) not null,
  CallNumber Varchar(20) not null,
  RingStartTime datetime not null,
  TallStartTime datetime null,
  TallLength Int null,
  CallType Int not null,
  NumberType Int not null,
  LineNumber Int not null,
  RecordPath Text null);
create table Tb_SimMsgInfo (
  ID Int primary key not null,
  SendDate Datetime not null,
  RecName VarChar(20) not null,
  RecNumber VarChar(20) not null,
  MsgText Text not null);
create table Tb_SysInfo (
  SetType varchar(50) not null,
  SetName varchar(50) not null,
  SetValue text not null,
  primary key (SetType, SetName));
)SQL";

// What the history queries look rows up by. Every index of the history tables
// ends with the row's ID (the table's own key), so rows with equal leading
// columns come out in ID order: the owner indexes page a conversation without
// sorting. The sender indexes carry SendDate so that a search by sender and date
// range is answered from the index alone. The owner-and-date indexes give the
// latest message per conversation (recent contacts) with one seek.
const char* const kIndexes = R"SQL(
create index if not exists IX_Talk_User_Mac on Tb_Talk_User (MAC, IsRead);
create index if not exists IX_Talk_User_MacDate on Tb_Talk_User (MAC, IsRead, SendDate);
create index if not exists IX_Talk_User_SendName on Tb_Talk_User (SendName, IsRead, SendDate);
create index if not exists IX_Talk_User_UserName on Tb_Talk_User (UserName, IsRead, SendDate);
create index if not exists IX_Talk_User_Date on Tb_Talk_User (IsRead, SendDate);
create index if not exists IX_Talk_Group_GroupID on Tb_Talk_Group (GroupID, IsRead, IsPicture);
create index if not exists IX_Talk_Group_GroupIDDate on Tb_Talk_Group (GroupID, IsRead, IsPicture, SendDate);
create index if not exists IX_Talk_Group_SendName on Tb_Talk_Group (SendName, IsRead, IsPicture, SendDate);
create index if not exists IX_Talk_Group_Date on Tb_Talk_Group (IsRead, SendDate);
)SQL";

// Placeholders that steps 203 to 206 write into the phone and voice server groups.
// Nothing reads them; they come from the documentation address ranges.
const QByteArray kPlaceholderPhoneServer = QByteArrayLiteral("192.0.2.10");
const QByteArray kPlaceholderVoiceServer = QByteArrayLiteral("198.51.100.10");
const QByteArray kPlaceholderDbName = QByteArrayLiteral("QemPhone");
const QByteArray kPlaceholderDbUser = QByteArrayLiteral("qm");
const QByteArray kPlaceholderDbPassword = QByteArrayLiteral("00000");
constexpr int kPlaceholderPort = 6111;

} // namespace

// Copies the write-ahead log into the database file from a connection of its own,
// so that the disk's waits (the log and the file are synced here) never fall on
// the thread that writes. Passive: it never blocks the writer or readers.
class TDMOperate::TCheckpointer {
public:
    explicit TCheckpointer(QByteArray path) : path_(std::move(path)), thread_([this] { run(); }) {}
    ~TCheckpointer()
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        thread_.join();
    }

private:
    void run()
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(path_.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            return;
        }
        sqlite3_busy_timeout(db, 2000);
        std::unique_lock lock(mutex_);
        while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; })) {
            lock.unlock();
            int logFrames = 0, copied = 0;
            sqlite3_wal_checkpoint_v2(db, "main", SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied);
            lock.lock();
        }
        sqlite3_close(db);
    }

    const QByteArray path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

TDMOperate::TDMOperate() : cache_(std::make_unique<TCache>()) {}

TDMOperate::~TDMOperate() { CloseDatabase(); }

bool TDMOperate::fail(const QString& what)
{
    lastError_ = what;
    return false;
}

bool TDMOperate::failDb(const char* what)
{
    const char* message = db_ ? sqlite3_errmsg(db_) : "no connection";
    fail(QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromUtf8(message)));
    checkBatch();
    return false;
}

bool TDMOperate::exec(const char* sql)
{
    if (!db_) return fail(QStringLiteral("the database is not open"));
    char* message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    fail(QString::fromUtf8(message ? message : sqlite3_errmsg(db_)));
    sqlite3_free(message);
    return false;
}

bool TDMOperate::OpenDatabase(const QString& dbPath)
{
    CloseDatabase();
    if (!QFileInfo(dbPath).isFile()) return fail(QStringLiteral("no database file at %1").arg(dbPath));
    const QByteArray name = QFile::encodeName(dbPath);
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        fail(QStringLiteral("cannot open %1: %2").arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db))));
        sqlite3_close(db);
        return false;
    }
    db_ = db;
    messageCounter_ = 0;
    countMemo_ = {};
    idMemo_ = {};
    // Another process reading the file (a backup, the sqlite3 shell) delays a
    // write for a moment instead of failing it.
    sqlite3_busy_timeout(db_, 2000);
    // The engine reads a file lazily; make sure this is a database now.
    if (!exec("select count(*) from sqlite_master")) {
        const QString reason = lastError_;
        CloseDatabase();
        return fail(QStringLiteral("cannot open %1: %2").arg(dbPath, reason));
    }
    // Room for the rows a history search reads again while the user pages (the
    // engine's default is 2 MiB; memory is taken only as pages are read), and
    // reads through a memory map, which halves the cost of a search that visits
    // rows all over a large file. Writes still go through the journal as usual.
    exec("pragma cache_size = -32768");
    exec("pragma mmap_size = 1073741824");
    return true;
}

void TDMOperate::CloseDatabase()
{
    if (!db_) return;
    if (groupCommit_) {
        // Owners commit (and report a failure) before they close; this only ends
        // what was written since.
        commitBeforeSchemaChange();
        groupCommit_ = false;
        checkpointer_.reset();
        // Back to the rollback journal (this checkpoints and removes the log), so
        // that the file alone holds everything for any SQLite 3 that opens it. With
        // another program holding the file open it stays in the log mode, which
        // every SQLite since 3.7 reads.
        cache_->clear();
        exec("pragma journal_mode = delete");
    }
    cache_->clear();
    sqlite3_close(db_);
    db_ = nullptr;
    searchIndexAttached_ = false;
    searchIndexInUse_ = false;
    searchIndexVerifiedAt_ = -1;
    verifyPassAt_ = 0;
    messageCounter_ = 0;
    countMemo_ = {};
    idMemo_ = {};
}

// Changes made through this connection, and the engine's counter of changes
// committed by any other connection to the file.
bool TDMOperate::storeVersion(qint64& changes, qint64& dataVersion)
{
    if (!db_) return false;
    TStatement st(*this, "pragma data_version");
    if (!st.next()) return false;
    dataVersion = st.integer(0);
    changes = sqlite3_total_changes64(db_);
    return true;
}

bool TDMOperate::RunInTransaction(const std::function<bool()>& work)
{
    if (!db_) return fail(QStringLiteral("the database is not open"));
    const bool top = txDepth_ == 0;
    if (top) joinBatch();
    // Savepoints nest; the outermost one is the transaction (or, inside a batch,
    // undoes this work alone).
    const bool outermost = sqlite3_get_autocommit(db_);
    bool done = exec("savepoint qem_tx");
    if (done) {
        ++txDepth_;
        done = work() && exec("release qem_tx");
        --txDepth_;
        if (!done) {
            const QString reason = lastError_;
            exec("rollback to qem_tx");
            exec("release qem_tx");
            // Never leave the connection inside a transaction that nobody will end.
            if (outermost && db_ && !sqlite3_get_autocommit(db_)) exec("rollback");
            lastError_ = reason;
        }
    }
    checkBatch();
    if (!done) {
        const QString reason = lastError_;
        if (top) settle();
        return fail(reason);
    }
    return !top || settle();
}

bool TDMOperate::EnableGroupCommit()
{
    if (!db_) return fail(QStringLiteral("the database is not open"));
    if (groupCommit_) return true;
    {
        TStatement st(*this, "pragma journal_mode = wal");
        if (!st.next()) return false;
        if (st.text(0) != "wal") return fail(QStringLiteral("the file cannot use a write-ahead log"));
    }
    if (!exec("pragma synchronous = normal; pragma wal_autocheckpoint = 0; pragma journal_size_limit = 8388608"))
        return false;
    const char* file = sqlite3_db_filename(db_, "main");
    checkpointer_ = std::make_unique<TCheckpointer>(QByteArray(file ? file : ""));
    groupCommit_ = true;
    return true;
}

void TDMOperate::joinBatch()
{
    if (!groupCommit_ || !db_ || txDepth_ > 0) return;
    checkBatch();
    if (batchOpen_ && batchAge_.elapsed() >= kMaxBatchMs && !commitOpenBatch()) {
        // Reported by the next CommitBatch of the holder.
        batchLost_ = true;
    }
    if (batchOpen_ || !sqlite3_get_autocommit(db_)) return;
    // Without a batch the write simply runs on its own.
    if (!exec("begin")) return;
    batchOpen_ = true;
    batchAge_.start();
    if (batchOpened_) batchOpened_();
}

void TDMOperate::checkBatch()
{
    // A failed disk write (full, I/O error) makes the engine roll back the whole
    // transaction: the batch's rows are gone, and so is the promise to those who waited.
    if (batchOpen_ && db_ && sqlite3_get_autocommit(db_)) {
        batchLost_ = true;
        endBatch(false);
    }
}

void TDMOperate::endBatch(bool committed)
{
    batchOpen_ = false;
    if (!committed) {
        // IDs handed out and counts read inside the batch may not hold any more.
        messageCounter_ = 0;
        countMemo_ = {};
        idMemo_ = {};
    }
    auto waiting = std::move(afterCommit_);
    afterCommit_.clear();
    for (auto& work : waiting) work(committed);
}

bool TDMOperate::commitOpenBatch()
{
    checkBatch();
    if (!batchOpen_) return true;
    const bool ok = exec("commit");
    if (!ok) {
        const QString reason = lastError_;
        if (!sqlite3_get_autocommit(db_)) exec("rollback");
        lastError_ = reason;
    }
    endBatch(ok);
    return ok;
}

bool TDMOperate::settle()
{
    if (holdDepth_ > 0 || !batchOpen_) return true;
    if (commitOpenBatch()) return true;
    batchLost_ = true;   // the holder hears of it too
    return false;
}

qint64 TDMOperate::TotalChanges() const { return db_ ? static_cast<qint64>(sqlite3_total_changes(db_)) : 0; }

bool TDMOperate::CommitBatch()
{
    const bool ok = commitOpenBatch();
    if (std::exchange(batchLost_, false)) {
        if (ok) lastError_ = QStringLiteral("a batch of writes was rolled back: %1").arg(lastError_);
        return false;
    }
    return ok;
}

void TDMOperate::commitBeforeSchemaChange()
{
    // Attaching, detaching and changing the journal cannot happen inside a
    // transaction. A failure stays to be reported by the owner's next commit.
    if (batchOpen_ && !commitOpenBatch()) batchLost_ = true;
}

void TDMOperate::AfterCommit(std::function<void(bool committed)> work)
{
    if (batchOpen_)
        afterCommit_.push_back(std::move(work));
    else
        work(true);
}

bool TDMOperate::createSchema()
{
    return RunInTransaction([this] { return exec(kSchema); });
}

bool TDMOperate::createIndexes()
{
    return RunInTransaction([this] { return exec(kIndexes); });
}

bool TDMOperate::PrepareDatabase(const QString& dbPath)
{
    CloseDatabase();
    if (!QFileInfo::exists(dbPath)) {
        // A new store: the twelve tables, no rows. A half-made file is removed so
        // that the next start tries again.
        const QByteArray name = QFile::encodeName(dbPath);
        sqlite3* db = nullptr;
        const int rc = sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        if (rc != SQLITE_OK) {
            fail(QStringLiteral("cannot create %1: %2").arg(dbPath, QString::fromUtf8(sqlite3_errmsg(db))));
            sqlite3_close(db);
            return false;
        }
        db_ = db;
        const bool created = createSchema();
        const QString reason = lastError_;
        CloseDatabase();
        if (!created) {
            QFile::remove(dbPath);
            return fail(QStringLiteral("cannot create %1: %2").arg(dbPath, reason));
        }
    }
    if (!OpenDatabase(dbPath)) return false;
    const bool ok = runUpgradeSteps() && createIndexes();
    CloseDatabase();
    return ok;
}

bool TDMOperate::runUpgradeSteps()
{
    int version = 0;
    if (!ReadDbVersion(version)) return false;

    auto versionOnly = [this](int to) { return RunInTransaction([this, to] { return WriteDbVersion(to); }); };

    if (version < 202) {
        if (!versionOnly(202)) return false;
    }
    if (version < 203) {
        TQemSysInfo info;
        if (!ReadSettings(info)) return false;
        info.AutoRun = true;
        info.PopMsg = false;
        info.IsOnTop = false;
        info.MsgHotKey = kDefaultMsgHotKey;
        info.LoginOutMsg = false;
        info.IsShake = true;
        info.P_Ip = kPlaceholderPhoneServer;
        info.Pd_Ip = kPlaceholderPhoneServer;
        info.P_Port = kPlaceholderPort;
        info.Pd_DBName = kPlaceholderDbName;
        info.Pd_UName = kPlaceholderDbUser;
        info.Pd_UPwd = kPlaceholderDbPassword;
        if (!WriteSettings(info) || !WriteDbVersion(203)) return false;
    }
    if (version < 204) {
        TQemSysInfo info;
        if (!ReadSettings(info)) return false;
        info.P_Ip = kPlaceholderPhoneServer;
        info.Pd_Ip = kPlaceholderPhoneServer;
        if (!WriteSettings(info) || !WriteDbVersion(204)) return false;
    }
    if (version < 206) {
        TQemSysInfo info;
        if (!ReadSettings(info)) return false;
        info.IsCloseMin = false;
        info.IsMinRun = false;
        info.V_CtiIp = kPlaceholderVoiceServer;
        info.V_ServerIp = kPlaceholderVoiceServer;
        info.V_ServerPort = kPlaceholderPort;
        if (!WriteSettings(info) || !WriteDbVersion(206)) return false;
    }
    if (version < kCurrentDbVersion) {
        if (!versionOnly(kCurrentDbVersion)) return false;
    }
    return true;
}

} // namespace qem
