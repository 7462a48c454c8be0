// The data module: connection, transactions, the file's tables and indexes, and
// the preparation that brings a store up to the current version.
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"

#include <QFile>
#include <QFileInfo>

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
    return fail(QStringLiteral("%1: %2").arg(QString::fromLatin1(what), QString::fromUtf8(message)));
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
    cache_->clear();
    sqlite3_close(db_);
    db_ = nullptr;
    searchIndexAttached_ = false;
    searchIndexInUse_ = false;
    searchIndexVerifiedAt_ = -1;
    verifyPassAt_ = 0;
    messageCounter_ = 0;
    countMemo_ = {};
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
    // Savepoints nest; the outermost one is the transaction.
    const bool outermost = db_ && sqlite3_get_autocommit(db_);
    if (!exec("savepoint qem_tx")) return false;
    if (work() && exec("release qem_tx")) return true;
    const QString reason = lastError_;
    exec("rollback to qem_tx");
    exec("release qem_tx");
    // Never leave the connection inside a transaction that nobody will end.
    if (outermost && db_ && !sqlite3_get_autocommit(db_)) exec("rollback");
    return fail(reason);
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
