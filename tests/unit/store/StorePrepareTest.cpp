// SPDX-License-Identifier: GPL-3.0-or-later
// Preparation of the store file: the twelve tables, the version steps, failures.
#include "StoreTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>

namespace qem::test {
namespace {

// Every table with its columns in order, as other copies' files have them.
const std::map<QByteArray, std::vector<QByteArray>> kTables = {
    {"Tb_Talk_User",
     {"ID", "MAC", "UserName", "FontColor", "FontSize", "FontName", "FontStyle", "SendDate", "SendName", "SendIP",
      "SendMsg", "IsRead", "IsPicture", "IsSend"}},
    {"Tb_Talk_Group",
     {"ID", "GroupID", "GroupName", "FontColor", "FontSize", "FontName", "FontStyle", "SendDate", "SendName",
      "SendIP", "SendMsg", "IsRead", "IsPicture", "IsSend"}},
    {"Tb_UserInfo",
     {"UserMac", "UserIp", "UserName", "UserPcName", "UserGroup", "UserHead", "UserInHead", "UserPhoto", "UserSign",
      "UserGender", "UserBirthday", "UserHomePhone", "UserOfficePhoto", "UserSim", "UserFax", "UserMail", "UserLike",
      "UserIsSelf", "UserRemark"}},
    {"Tb_GroupInfo",
     {"GroupID", "GroupName", "CreateDate", "CreateComputer", "CreateName", "EditName", "EditComputer", "EditDate",
      "GroupOwnPWD", "GroupAdminPWD", "GroupNote", "GroupMemo", "DelFlag", "ShowMsgType", "GroupType"}},
    {"Tb_DesktopInfo", {"ID", "FilePath", "ShortcutName"}},
    {"Tb_AgentInfo", {"Agent", "Employee", "WorkState", "Flag", "Department"}},
    {"Tb_LinkManInfo",
     {"EmpID", "EmpName", "EmpSex", "EmpBirth", "GroupName", "SmallGroup", "EMail", "EmpPhone", "Remark", "Flag"}},
    {"Tb_FileShareInfo", {"ID", "AppType", "FileSize", "FileName"}},
    {"Tb_UpdateInfo", {"Version", "UpdateFileName", "UpdateTime", "IsUpdate", "IsDelete"}},
    {"Tb_PhoneTalkInfo",
     {"AutoID", "EmpNumber", "Agent", "CallNumber", "RingStartTime", "TallStartTime", "TallLength", "CallType",
      "NumberType", "LineNumber", "RecordPath"}},
    {"Tb_SimMsgInfo", {"ID", "SendDate", "RecName", "RecNumber", "MsgText"}},
    {"Tb_SysInfo", {"SetType", "SetName", "SetValue"}},
};

using TSettingRows = std::set<std::tuple<QByteArray, QByteArray, QByteArray>>;

// What a fresh store holds in Tb_SysInfo after preparation.
const TSettingRows kFreshSettings = {
    {"S_DB", "DB_Version", "209"},
    {"S_System", "S_SendType", "1"},
    {"S_System", "S_AutoRun", "-1"},
    {"S_System", "S_PopMsg", "0"},
    {"S_System", "S_IsOnTop", "0"},
    {"S_System", "S_MsgHotKey", "24666"},
    {"S_System", "S_LoginOutMsg", "0"},
    {"S_System", "S_IsShake", "-1"},
    {"S_System", "S_IsCloseMin", "0"},
    {"S_System", "S_IsMinRun", "0"},
    {"S_System", "S_ScreenShot", "0"},
    {"S_System", "S_PopKeepTime", "0"},
    {"S_System", "S_ShowType", "0"},
    {"S_System", "S_PlaySound", "-1"},
    {"S_System", "S_SoundPath", ""},
    {"S_PhoneServer", "P_Ip", "192.0.2.10"},
    {"S_PhoneServer", "P_Port", "6111"},
    {"S_PhoneServer", "P_Agent", ""},
    {"S_PhoneServer", "P_UName", ""},
    {"S_PhoneServer", "P_UPwd", ""},
    {"S_PhoneServerDB", "Pd_Ip", "192.0.2.10"},
    {"S_PhoneServerDB", "Pd_DBName", "QemPhone"},
    {"S_PhoneServerDB", "Pd_UName", "qm"},
    {"S_PhoneServerDB", "Pd_UPwd", "00000"},
    {"S_VOIPServer", "V_CtiIp", "198.51.100.10"},
    {"S_VOIPServer", "V_ServerIp", "198.51.100.10"},
    {"S_VOIPServer", "V_ServerPort", "6111"},
    {"S_VOIPServer", "V_Agent", ""},
    {"S_VOIPServer", "V_UName", ""},
    {"S_VOIPServer", "V_UPwd", ""},
    {"S_VOIPServer", "V_Wav", ""},
    {"S_SimServer", "Ss_Ip", ""},
    {"S_SimServer", "Ss_Port", "0"},
};

// Collects each Tb_SysInfo row as a (type, name, value) triple in a set, so the comparison with
// kFreshSettings ignores row order and checks exact content: an extra key, a missing key or a
// changed value, including an empty one, all make the sets differ.
TSettingRows settingRows(TRawDb& db)
{
    TSettingRows out;
    for (const TRawRow& r : db.rows("select SetType, SetName, SetValue from Tb_SysInfo")) out.insert({r[0], r[1], r[2]});
    return out;
}

// gtest builds a new fixture for each test, so each test gets its own TempHome and its own
// TDMOperate.
class PrepareTest : public ::testing::Test {
protected:
    // The ASSERT stops the test if the QemData folder cannot be made. Without the folder,
    // preparation fails the way the missing-folder case in FailuresGiveFalseAndAReason shows.
    void SetUp() override { ASSERT_TRUE(QDir(home.path()).mkpath(QStringLiteral("QemData"))); }
    QString path() const { return home.file(QStringLiteral("QemData/QemInfo.dz")); }
    TempHome home;
    TDMOperate dm;
};

TEST_F(PrepareTest, FreshStoreHasTheTwelveTablesAndFreshSettings)
{
    // The file must not exist yet, so this test covers creation from nothing rather than an
    // upgrade.
    ASSERT_FALSE(QFileInfo::exists(path()));
    ASSERT_TRUE(dm.PrepareDatabase(path())) << dm.LastError().toStdString();
    // Because preparation leaves the module closed, the read-back below must call OpenDatabase
    // before ReadDbVersion or ReadSettings.
    EXPECT_FALSE(dm.IsOpen()) << "preparation closes the connection again";

    TRawDb db(path());
    std::set<QByteArray> tables;
    // The schema is checked through a separate raw connection, not through the module. A count of
    // 12, equal to the size of kTables, means no table exists beyond the expected ones.
    for (const TRawRow& r : db.rows("select name from sqlite_master where type = 'table'")) tables.insert(r[0]);
    EXPECT_EQ(tables.size(), 12u);
    for (const auto& [table, columns] : kTables) {
        std::vector<QByteArray> actual;
        for (const TRawRow& r : db.rows("pragma table_info(" + table + ")")) actual.push_back(r[1]);
        EXPECT_EQ(actual, columns) << table.constData();
    }
    // A healthy SQLite file answers integrity_check with the single row "ok".
    EXPECT_EQ(db.value("pragma integrity_check"), "ok");
    EXPECT_EQ(db.value("pragma journal_mode"), "delete") << "a plain file without a write-ahead log";
    // No rows anywhere but the settings.
    for (const auto& [table, columns] : kTables) {
        // Tb_SysInfo is skipped here because its rows are the fresh settings compared in full
        // below.
        if (table != "Tb_SysInfo") {
            EXPECT_EQ(db.value("select count(*) from " + table), "0") << table.constData();
        }
    }
    // Includes the version row "209" and the empty-valued keys. kFreshSettings has no S_Font rows,
    // so the font read later can only come from defaults.
    EXPECT_EQ(settingRows(db), kFreshSettings);
    // The history indexes exist.
    EXPECT_EQ(db.value("select count(*) from sqlite_master where type = 'index' and tbl_name like 'Tb_Talk_%' "
                       "and name like 'IX_%'"),
              "9");

    // Read back through the data module: the font comes from the read defaults.
    ASSERT_TRUE(dm.OpenDatabase(path()));
    // Starts at 0 so that a read which did not write the value cannot pass the check against 209.
    int version = 0;
    ASSERT_TRUE(dm.ReadDbVersion(version));
    EXPECT_EQ(version, 209);
    TQemSysInfo s;
    ASSERT_TRUE(dm.ReadSettings(s));
    // With no S_Font rows stored, the whole font must equal a default-constructed TStoreFont. The
    // field checks below then pin those defaults.
    EXPECT_EQ(s.Font, TStoreFont());
    // The face name is compared as raw bytes, not as converted text.
    EXPECT_EQ(s.Font.FontName, QByteArray("\xCB\xCE\xCC\xE5"));
    EXPECT_EQ(s.Font.FontSize, 9);
    EXPECT_EQ(s.Font.FontHeight, -12);
    EXPECT_EQ(s.Font.FontCharset, 134);
    // The stored "-1" reads as true for AutoRun, IsShake and PlaySound, and the stored "0" reads
    // as false for PopMsg.
    EXPECT_TRUE(s.AutoRun);
    EXPECT_TRUE(s.IsShake);
    EXPECT_TRUE(s.PlaySound);
    EXPECT_FALSE(s.PopMsg);
    EXPECT_EQ(s.MsgHotKey, 24666);
    EXPECT_EQ(s.SendType, 1);
    EXPECT_EQ(s.P_Port, 6111);
    EXPECT_EQ(s.V_ServerIp, QByteArray("198.51.100.10"));
}

// Upgrade steps run only above the stored version; a store at 209 or more is left alone.
TEST_F(PrepareTest, StepsRunOnlyAboveTheStoredVersion)
{
    // Creates the file once. Each case then edits it through a raw connection and prepares it
    // again.
    ASSERT_TRUE(dm.PrepareDatabase(path()));
    struct Case {
        const char* version;
        // What the steps that run would overwrite: the auto-start flag (203) and
        // the voice server address (206).
        bool step203Runs;
        // Each case says whether a step is expected to overwrite its marker value.
        bool step206Runs;
    } cases[] = {{"0", true, true}, {"202", true, true}, {"203", false, true}, {"206", false, false},
                 {"209", false, false}, {"215", false, false}};
    // All cases share one file. Each case first resets both markers and the version, so the
    // outcome of an earlier case cannot leak into a later one.
    for (const Case& c : cases) {
        // Labels any failure inside the loop with the version string of the case.
        SCOPED_TRACE(c.version);
        {
            // The raw connection exists only in this block, so it has gone out of scope before
            // PrepareDatabase opens the file.
            TRawDb db(path());
            // Plants "0" in S_AutoRun and "x" in V_CtiIp. A value changes back only if the step
            // that writes it runs again. The version is spliced into the SQL as text.
            ASSERT_TRUE(db.exec("update Tb_SysInfo set SetValue = '0' where SetName = 'S_AutoRun';"
                                "update Tb_SysInfo set SetValue = 'x' where SetName = 'V_CtiIp';"
                                "update Tb_SysInfo set SetValue = '"
                                + QByteArray(c.version) + "' where SetName = 'DB_Version';"));
        }
        ASSERT_TRUE(dm.PrepareDatabase(path())) << dm.LastError().toStdString();
        TRawDb db(path());
        // Example: at version "202" step 203 runs and S_AutoRun becomes "-1" again. At "203" the
        // step is skipped and the planted "0" stays.
        EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'S_AutoRun'"),
                  c.step203Runs ? "-1" : "0");
        EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'V_CtiIp'"),
                  c.step206Runs ? "198.51.100.10" : "x");
        // A stored version of 209 or more is kept as it is, so "215" stays "215". Anything lower,
        // including "0", ends at "209".
        const QByteArray expected = QByteArray(c.version).toInt() >= 209 ? QByteArray(c.version) : "209";
        EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'DB_Version'"), expected);
    }
}

TEST_F(PrepareTest, FailingStepLeavesTheVersionOfTheLastCompletedStep)
{
    ASSERT_TRUE(dm.PrepareDatabase(path()));
    {
        // Back to an empty settings store, and step 206 cannot write its voice server key.
        TRawDb db(path());
        // Emptying Tb_SysInfo removes the version row, and a missing version reads as 0, so every
        // step runs. The trigger aborts only inserts of a non-empty V_CtiIp.
        ASSERT_TRUE(db.exec("delete from Tb_SysInfo;"
                            "create trigger no_voice before insert on Tb_SysInfo when new.SetName = 'V_CtiIp' and new.SetValue <> '' "
                            "begin select raise(abort, 'refused'); end;"));
    }
    // The abort raised in step 206 makes the whole preparation report false.
    EXPECT_FALSE(dm.PrepareDatabase(path()));
    // The text given to raise() reaches LastError, so the caller sees the reason SQLite gave.
    EXPECT_TRUE(dm.LastError().contains(QStringLiteral("refused"))) << dm.LastError().toStdString();
    // The connection is closed on the failure path as well as on success.
    EXPECT_FALSE(dm.IsOpen());
    TRawDb db(path());
    // "204" is the version of the last step that completed, so the version is recorded step by
    // step and not only at the end.
    EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'DB_Version'"), "204");
    // S_AutoRun holds "-1", which shows that step 203 ran before the failure.
    EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'S_AutoRun'"), "-1");
    // The failed settings write rolled back as a whole: 204's values are intact.
    EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'S_IsCloseMin'"), "0");
    // Seven rows match the seven S_VOIPServer keys of a fresh store.
    EXPECT_EQ(db.value("select count(*) from Tb_SysInfo where SetType = 'S_VOIPServer'"), "7");

    // Once the obstacle is gone, the next start resumes at step 206.
    ASSERT_TRUE(db.exec("drop trigger no_voice"));
    // The raw connection db is still open while the module prepares the same file. The run starts
    // from the recorded 204.
    EXPECT_TRUE(dm.PrepareDatabase(path())) << dm.LastError().toStdString();
    EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'DB_Version'"), "209");
    // The value the trigger refused is now present, so step 206 completed on this run.
    EXPECT_EQ(db.value("select SetValue from Tb_SysInfo where SetName = 'V_CtiIp'"), "198.51.100.10");
}

TEST_F(PrepareTest, FailuresGiveFalseAndAReason)
{
    // The folder is missing: the file cannot be created, and nothing is left behind.
    const QString missing = home.file(QStringLiteral("nowhere/QemInfo.dz"));
    // The parent folder "nowhere" was never created.
    EXPECT_FALSE(dm.PrepareDatabase(missing));
    EXPECT_FALSE(dm.LastError().isEmpty());
    // A failed creation leaves no file behind.
    EXPECT_FALSE(QFileInfo::exists(missing));

    // A file that is not a database.
    {
        // The block closes the QFile before preparation reads the file.
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // The text is long enough to cover a database header. SQLite rejects such a file with an
        // error whose text contains "not a database".
        f.write("this is not a database, just some text long enough to have a header.........................");
    }
    EXPECT_FALSE(dm.PrepareDatabase(path()));
    EXPECT_TRUE(dm.LastError().contains(QStringLiteral("not a database"))) << dm.LastError().toStdString();
    // Even when opening fails this way, the module is left closed.
    EXPECT_FALSE(dm.IsOpen());

    // A folder where the file should be.
    QFile::remove(path());
    // Creates a directory at the exact path where the store file should be.
    ASSERT_TRUE(QDir().mkpath(path()));
    EXPECT_FALSE(dm.PrepareDatabase(path()));
    EXPECT_FALSE(dm.LastError().isEmpty());

    // Opening needs an existing file; operations on a closed module fail quietly.
    EXPECT_FALSE(dm.OpenDatabase(missing));
    // Starts at -1 so the next check shows that a failed read leaves its output untouched.
    int version = -1;
    EXPECT_FALSE(dm.ReadDbVersion(version));
    EXPECT_EQ(version, -1);
    // With no open connection, NextMessageId gives 0 and ReadWinArray gives an empty result,
    // instead of an error.
    EXPECT_EQ(dm.NextMessageId(), 0);
    EXPECT_TRUE(dm.ReadWinArray().isEmpty());
}

} // namespace
} // namespace qem::test
