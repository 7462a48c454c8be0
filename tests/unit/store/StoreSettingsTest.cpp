// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store: read rules, group rewrites, single keys, ID sequences.
#include "StoreTestSupport.h"

#include "base/text/Gbk.h"

namespace qem::test {
namespace {

// Adds helpers that read and write Tb_SysInfo directly, bypassing the module's read rules.
class SettingsTest : public StoreTest {
protected:
    // Quotes every part with Quoted. The ASSERT inside this void helper returns only from the
    // helper, so a failed write does not stop the test.
    void setRaw(const char* group, const char* key, const QByteArray& value)
    {
        TRawDb db(dbPath());
        ASSERT_TRUE(db.exec("insert or replace into Tb_SysInfo values (" + Quoted(group) + "," + Quoted(key) + ","
                            + Quoted(value) + ")"));
    }
    // Returns the stored text unchanged, with no defaults applied.
    QByteArray raw(const char* group, const char* key)
    {
        TRawDb db(dbPath());
        return db.value("select SetValue from Tb_SysInfo where SetType = " + Quoted(group)
                        + " and SetName = " + Quoted(key));
    }
    // Uses EXPECT rather than ASSERT, so a failed read is recorded and the caller still gets a
    // default-built TQemSysInfo.
    TQemSysInfo read()
    {
        TQemSysInfo s;
        EXPECT_TRUE(dm.ReadSettings(s)) << dm.LastError().toStdString();
        return s;
    }
};

TEST_F(SettingsTest, BooleansReadNumbersAndTrueFalseInAnyCase)
{
    // S_IsOnTop reads false by default, S_PlaySound true: the unreadable cases show the default.
    struct Case {
        QByteArray stored;
        bool onTop;
        bool playSound;
    } cases[] = {
        {"-1", true, true},     {"0", false, false},   {"1", true, true},       {"2", true, true},
        {"0.0", false, false},  {"0.5", true, true},   {"True", true, true},    {"TRUE", true, true},
        {"fAlSe", false, false}, {"", false, true},    {"yes", false, true},    {" 1", false, true},
    };
    // Example: "0.5" parses as a non-zero number and reads true. "yes" and " 1" (with a leading
    // space) parse neither as a number nor as true/false, so each key shows its own default.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.constData());
        setRaw("S_System", "S_IsOnTop", c.stored);
        setRaw("S_System", "S_PlaySound", c.stored);
        const TQemSysInfo s = read();
        EXPECT_EQ(s.IsOnTop, c.onTop);
        EXPECT_EQ(s.PlaySound, c.playSound);
    }
}

TEST_F(SettingsTest, IntegersFallBackToTheReadDefault)
{
    struct Case {
        QByteArray stored;
        qint32 sendType;   // default 1
        quint16 hotKey;    // default 0
    } cases[] = {
        {"0", 0, 0},         {"-5", -5, 65531},   {"24666", 24666, 24666}, {"", 1, 0},
        {"abc", 1, 0},       {"12x", 1, 0},       {"1.5", 1, 0},           {"99999999999", 1, 0},
    };
    // The hot key is a quint16, so "-5" wraps to 65531. "99999999999" is out of qint32 range, and
    // like "12x" and "1.5" it falls back to the defaults, 1 and 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.constData());
        setRaw("S_System", "S_SendType", c.stored);
        setRaw("S_System", "S_MsgHotKey", c.stored);
        const TQemSysInfo s = read();
        EXPECT_EQ(s.SendType, c.sendType);
        EXPECT_EQ(s.MsgHotKey, c.hotKey);
    }
}

TEST_F(SettingsTest, FontGroupRoundTripAndFaceNameRules)
{
    TStoreFont font;
    font.FontColor = 0x00FF8040;
    font.FontHeight = -16;
    font.FontSize = 12;
    font.FontCharset = 0;
    font.FontPitch = 2;
    font.Bold = true;
    font.StrikeOut = true;
    font.FontName = UnicodeToGbk(QStringLiteral("微软雅黑"));
    ASSERT_TRUE(dm.WriteFontSettings(font));
    EXPECT_EQ(read().Font, font);
    // Bold together with StrikeOut is stored as 9.
    EXPECT_EQ(raw("S_Font", "F_Style"), "9");
    EXPECT_EQ(raw("S_Font", "F_Name"), font.FontName) << "stored as GBK bytes";

    // A face name longer than 32 bytes reads cut to 32 bytes, never half a character.
    setRaw("S_Font", "F_Name", QByteArray(40, 'A'));
    EXPECT_EQ(read().Font.FontName, QByteArray(32, 'A'));
    // The text is 41 bytes: "A" followed by two-byte characters in bytes 1 to 40. A cut at 32
    // bytes would split the sixteenth character, so the read stops at 31.
    const QByteArray chinese = QByteArray("A") + UnicodeToGbk(QString(20, QChar(0x5B8B)));   // 1 + 40 bytes
    setRaw("S_Font", "F_Name", chinese);
    EXPECT_EQ(read().Font.FontName, chinese.left(31));
    // Empty reads as the default face.
    setRaw("S_Font", "F_Name", "");
    EXPECT_EQ(read().Font.FontName, kDefaultFontName);
}

TEST_F(SettingsTest, WriteSettingsRewritesItsGroupsAndKeepsOtherKeys)
{
    // These keys lie outside the groups WriteSettings rewrites. The checks below show they survive
    // it.
    ASSERT_TRUE(dm.WriteWinArray("3,1,2"));
    setRaw("S_PhoneServer", "P_Extra", "kept");
    ASSERT_TRUE(dm.WriteFontSettings(TStoreFont()));

    TQemSysInfo s = read();
    s.AutoRun = false;
    s.IsCloseMin = true;
    // 0x4000 plus the character code of 'A' (65) gives 16449, which is stored as decimal text.
    s.ScreenShot = 0x4000 | 'A';
    s.SoundPath = UnicodeToGbk(QStringLiteral("C:\\声音\\it's.wav"));
    s.Ss_Ip = "203.0.113.7";
    s.Ss_Port = 7000;
    ASSERT_TRUE(dm.WriteSettings(s));

    EXPECT_EQ(read(), s);
    EXPECT_EQ(raw("S_System", "S_AutoRun"), "0");
    // True is stored as "-1" and false as "0".
    EXPECT_EQ(raw("S_System", "S_IsCloseMin"), "-1");
    EXPECT_EQ(raw("S_System", "S_ScreenShot"), "16449");
    EXPECT_EQ(raw("S_System", "S_SoundPath"), s.SoundPath);
    EXPECT_EQ(dm.ReadWinArray(), "3,1,2");
    EXPECT_EQ(raw("S_PhoneServer", "P_Extra"), "kept");
    EXPECT_EQ(raw("S_Font", "F_Size"), "9") << "the font group is not touched";
    EXPECT_EQ(raw("S_DB", "DB_Version"), "209");

    // A failing rewrite leaves the previous values.
    {
        TRawDb db(dbPath());
        // The trigger refuses an insert of S_SoundPath, so this rewrite, which inserts that key,
        // fails part-way.
        ASSERT_TRUE(db.exec("create trigger no_sound before insert on Tb_SysInfo when new.SetName = 'S_SoundPath' "
                            "begin select raise(abort, 'refused'); end;"));
    }
    TQemSysInfo changed = s;
    changed.PopKeepTime = 9;
    EXPECT_FALSE(dm.WriteSettings(changed));
    // Reading back the old values, including PopKeepTime, shows the failed rewrite was rolled back
    // as a whole.
    EXPECT_EQ(read(), s);
}

TEST_F(SettingsTest, SingleKeys)
{
    ASSERT_TRUE(dm.WriteSendType(0));
    EXPECT_EQ(raw("S_System", "S_SendType"), "0");
    EXPECT_EQ(read().SendType, 0);

    EXPECT_TRUE(dm.ReadWinArray().isEmpty());
    ASSERT_TRUE(dm.WriteWinArray("9,8"));
    // The second write replaces the first value instead of adding another.
    ASSERT_TRUE(dm.WriteWinArray("1,2,3"));
    EXPECT_EQ(dm.ReadWinArray(), "1,2,3");

    ASSERT_TRUE(dm.WriteDbVersion(300));
    int version = 0;
    ASSERT_TRUE(dm.ReadDbVersion(version));
    EXPECT_EQ(version, 300);
    {
        TRawDb db(dbPath());
        // Removes the version row so the read below has nothing to find.
        ASSERT_TRUE(db.exec("delete from Tb_SysInfo where SetType = 'S_DB'"));
    }
    version = -1;
    ASSERT_TRUE(dm.ReadDbVersion(version));
    EXPECT_EQ(version, 0) << "a missing version reads 0";
}

TEST_F(SettingsTest, NextTableIdIsTheMaximumPlusOne)
{
    // An empty table gives 1.
    EXPECT_EQ(dm.NextTableId(TIdColumn::DesktopID), 1);
    {
        TRawDb db(dbPath());
        // Inserts explicit IDs 41 and 7 directly.
        ASSERT_TRUE(db.exec("insert into Tb_DesktopInfo values (41, 'a', 'b');"
                            "insert into Tb_LinkManInfo (EmpID,EmpName,EmpSex,GroupName,SmallGroup,EmpPhone,Flag) "
                            "values (7,'n','s','g','sg','p',0);"));
    }
    EXPECT_EQ(dm.NextTableId(TIdColumn::DesktopID), 42);
    // Each call computes the value again from the table, so asking twice without inserting returns
    // the same number.
    EXPECT_EQ(dm.NextTableId(TIdColumn::DesktopID), 42) << "no counter is held";
    EXPECT_EQ(dm.NextTableId(TIdColumn::LinkmanEmpID), 8);
    // Tb_FileShareInfo is still empty, so its next ID is 1.
    EXPECT_EQ(dm.NextTableId(TIdColumn::ShareID), 1);
}

} // namespace
} // namespace qem::test
