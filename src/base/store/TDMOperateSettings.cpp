// SPDX-License-Identifier: GPL-3.0-or-later
// The settings store (Tb_SysInfo), the version key and the ID sequences.
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"
#include "base/text/Gbk.h"

#include <QHash>

#include <algorithm>
#include <limits>
#include <utility>

namespace qem {
namespace {

// Each group name is the SetType value of its rows in Tb_SysInfo. SetName holds the key, and
// SetValue holds the text.
constexpr const char* kFontGroup = "S_Font";
constexpr const char* kSystemGroup = "S_System";
constexpr const char* kPhoneGroup = "S_PhoneServer";
constexpr const char* kPhoneDbGroup = "S_PhoneServerDB";
constexpr const char* kVoipGroup = "S_VOIPServer";
constexpr const char* kSimGroup = "S_SimServer";
constexpr const char* kDbGroup = "S_DB";
constexpr const char* kNetworkGroup = "S_Network";   // this program's own: other copies ignore it
// ReadSettings cuts F_Name to this many bytes with CutGbk.
constexpr int kFontNameBytes = 32;

// Strict decimal integer: optional sign, at least one digit, nothing else, in range.
bool parseInt(const QByteArray& text, qint64 min, qint64 max, qint64& out)
{
    int i = 0;
    const int n = int(text.size());
    bool negative = false;
    // A lone "+" or "-" fails at the next check. Leading or trailing spaces fail in the digit
    // loop. For example, "-42" gives 42, which is then negated to -42.
    if (i < n && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i >= n) return false;
    qint64 value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
        // The cap of 2^40 stops value * 10 from ever overflowing qint64. Any text over 2^40 is
        // refused whatever min and max allow, so "99999999999999" returns false.
        if (value > qint64(1) << 40) return false;
    }
    if (negative) value = -value;
    if (value < min || value > max) return false;
    out = value;
    return true;
}

qint32 readInt32(const QByteArray& text, qint32 fallback)
{
    qint64 v = 0;
    return parseInt(text, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max(), v) ? qint32(v)
                                                                                                       : fallback;
}

// 16-bit members (shortcuts, seconds) and byte members (charset, pitch) keep the
// low bits of the stored integer, as an assignment to the narrower member does.
quint16 readUInt16(const QByteArray& text, quint16 fallback)
{
    // The accepted range runs from qint32 min to quint32 max, and the cast then keeps the low 16
    // bits. "65537" gives 1, and "-1" gives 65535.
    qint64 v = 0;
    return parseInt(text, std::numeric_limits<qint32>::min(), std::numeric_limits<quint32>::max(), v) ? quint16(v)
                                                                                                        : fallback;
}

quint8 readUInt8(const QByteArray& text, quint8 fallback)
{
    // The cast keeps the low 8 bits: "300" gives 44, and "-1" gives 255.
    qint64 v = 0;
    return parseInt(text, std::numeric_limits<qint32>::min(), std::numeric_limits<quint32>::max(), v) ? quint8(v)
                                                                                                        : fallback;
}

// A number (integer or decimal fraction, optional exponent).
bool parseNumber(const QByteArray& text, double& out)
{
    int i = 0;
    const int n = int(text.size());
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    // Digits are counted over both the whole and the fractional part. So ".5" and "5." pass, but
    // "." alone is refused.
    int digits = 0;
    while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    if (i < n && text[i] == '.') {
        ++i;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        int expDigits = 0;
        while (i < n && text[i] >= '0' && text[i] <= '9') ++i, ++expDigits;
        // An exponent marker needs digits after it: "1e" and "1e+" are refused. Any trailing text
        // fails the next check.
        if (expDigits == 0) return false;
    }
    if (i != n) return false;
    bool ok = false;
    out = text.toDouble(&ok);
    return ok;
}

// Any number that parses counts as true unless it equals zero, so "-1" and "2.5" are true and
// "0.0" is false. Otherwise "true" or "false" in any letter case decides. Everything else,
// including an empty value, gives the fallback.
bool readBool(const QByteArray& text, bool fallback)
{
    double number = 0;
    if (parseNumber(text, number)) return number != 0;
    const QByteArray lower = text.toLower();
    if (lower == "true") return true;
    if (lower == "false") return false;
    return fallback;
}

// True is stored as "-1", which readBool reads back as true because it is non-zero.
QByteArray boolText(bool value) { return value ? QByteArrayLiteral("-1") : QByteArrayLiteral("0"); }
QByteArray intText(qint64 value) { return QByteArray::number(value); }

// One Tb_SysInfo row: the SetType, SetName and SetValue columns.
struct TSetting {
    QByteArray group;
    QByteArray key;
    QByteArray value;
};

// F_Style is written from StyleBits. ReadSettings reads it back through SetStyleBits, with 0 as
// its fallback.
std::vector<TSetting> fontSettings(const TStoreFont& f)
{
    return {
        {kFontGroup, "F_Size", intText(f.FontSize)},
        {kFontGroup, "F_Height", intText(f.FontHeight)},
        {kFontGroup, "F_Color", intText(f.FontColor)},
        {kFontGroup, "F_Charset", intText(f.FontCharset)},
        {kFontGroup, "F_Pitch", intText(f.FontPitch)},
        {kFontGroup, "F_Style", intText(f.StyleBits())},
        {kFontGroup, "F_Name", f.FontName},
    };
}

// The record's keys of the five groups that WriteSettings rewrites, in key-table order.
std::vector<TSetting> systemSettings(const TQemSysInfo& s)
{
    // Keys of the system groups that are missing here, such as S_WinArray, are not lost on a
    // rewrite, because rewriteGroups keeps rows the record does not supply.
    return {
        {kSystemGroup, "S_SendType", intText(s.SendType)},
        {kSystemGroup, "S_AutoRun", boolText(s.AutoRun)},
        {kSystemGroup, "S_PopMsg", boolText(s.PopMsg)},
        {kSystemGroup, "S_IsOnTop", boolText(s.IsOnTop)},
        {kSystemGroup, "S_MsgHotKey", intText(s.MsgHotKey)},
        {kSystemGroup, "S_LoginOutMsg", boolText(s.LoginOutMsg)},
        {kSystemGroup, "S_IsShake", boolText(s.IsShake)},
        {kSystemGroup, "S_IsCloseMin", boolText(s.IsCloseMin)},
        {kSystemGroup, "S_IsMinRun", boolText(s.IsMinRun)},
        {kSystemGroup, "S_ScreenShot", intText(s.ScreenShot)},
        {kSystemGroup, "S_PopKeepTime", intText(s.PopKeepTime)},
        {kSystemGroup, "S_ShowType", intText(s.ShowType)},
        {kSystemGroup, "S_PlaySound", boolText(s.PlaySound)},
        {kSystemGroup, "S_SoundPath", s.SoundPath},
        {kPhoneGroup, "P_Ip", s.P_Ip},
        {kPhoneGroup, "P_Port", intText(s.P_Port)},
        {kPhoneGroup, "P_Agent", s.P_Agent},
        {kPhoneGroup, "P_UName", s.P_UName},
        {kPhoneGroup, "P_UPwd", s.P_UPwd},
        {kPhoneDbGroup, "Pd_Ip", s.Pd_Ip},
        {kPhoneDbGroup, "Pd_DBName", s.Pd_DBName},
        {kPhoneDbGroup, "Pd_UName", s.Pd_UName},
        {kPhoneDbGroup, "Pd_UPwd", s.Pd_UPwd},
        {kVoipGroup, "V_CtiIp", s.V_CtiIp},
        {kVoipGroup, "V_ServerIp", s.V_ServerIp},
        {kVoipGroup, "V_ServerPort", intText(s.V_ServerPort)},
        {kVoipGroup, "V_Agent", s.V_Agent},
        {kVoipGroup, "V_UName", s.V_UName},
        {kVoipGroup, "V_UPwd", s.V_UPwd},
        {kVoipGroup, "V_Wav", s.V_Wav},
        {kSimGroup, "Ss_Ip", s.Ss_Ip},
        {kSimGroup, "Ss_Port", intText(s.Ss_Port)},
    };
}

// "?,?,?" for n values.
std::string placeholders(size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) out += i ? ",?" : "?";
    return out;
}

// Rewrites whole groups of settings: keeps the rows of those groups that the
// record does not supply, replaces or adds the ones it does.
bool rewriteGroups(TDMOperate& dm, const std::vector<QByteArray>& groups, const std::vector<TSetting>& settings)
{
    // The same group bindings serve both the select and the delete, so exactly the rows that were
    // read are the ones removed.
    TBindList groupValues(groups.begin(), groups.end());
    const std::string in = " where SetType in (" + placeholders(groups.size()) + ")";

    std::vector<TSetting> rows;
    {
        // Columns are looked up by name, so the order of Tb_SysInfo's columns does not matter.
        TStatement st(dm, "select * from Tb_SysInfo" + in, groupValues);
        const int type = st.column("SetType"), name = st.column("SetName"), value = st.column("SetValue");
        while (st.next()) rows.push_back({st.text(type), st.text(name), st.text(value)});
        if (!st.ok()) return false;
    }
    // Each setting is matched by group and key with a linear search, and only the first matching
    // row is updated. Rows that were read keep their order, and new keys are added at the end.
    for (const TSetting& s : settings) {
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const TSetting& r) { return r.group == s.group && r.key == s.key; });
        if (it != rows.end()) it->value = s.value;
        else rows.push_back(s);
    }
    // The groups are deleted and then every row is inserted again. Both callers here run this
    // inside RunInTransaction, and an insert failure returns false straight away.
    if (!TStatement(dm, "delete from Tb_SysInfo" + in, groupValues).run()) return false;
    for (const TSetting& r : rows) {
        if (!TStatement(dm, "insert into Tb_SysInfo (SetType,SetName,SetValue) values(?,?,?)",
                        {r.group, r.key, r.value})
                 .run())
            return false;
    }
    return true;
}

} // namespace

// The value is looked up first, so an existing key is updated in place and a missing one is
// inserted. If duplicate rows exist, the update changes all of them.
bool TDMOperate::writeSingleKey(const char* group, const char* key, const QByteArray& text, bool asInteger)
{
    const QByteArray g(group), k(key);
    bool exists = false;
    {
        TStatement st(*this, "select SetValue from Tb_SysInfo where SetType = ? and SetName = ?", {g, k});
        exists = st.next();
        if (!st.ok()) return false;
    }
    // The send key goes in as an integer (the column keeps it as its decimal text).
    const TBindValue value = asInteger ? TBindValue(text.toLongLong()) : TBindValue(text);
    if (exists)
        return TStatement(*this, "update Tb_SysInfo set SetValue = ? where SetType = ? and SetName = ?",
                          {value, g, k})
            .run();
    return TStatement(*this, "insert into Tb_SysInfo (SetType,SetName,SetValue) values(?,?,?)", {g, k, value})
        .run();
}

// A missing DB_Version row, or a value readInt32 cannot parse, gives version 0. If the query
// fails, version is left unchanged and false is returned.
bool TDMOperate::ReadDbVersion(int& version)
{
    TStatement st(*this, "select SetValue from Tb_SysInfo where SetType = ? and SetName = ?",
                  {QByteArray(kDbGroup), QByteArray("DB_Version")});
    int result = 0;
    if (st.next()) result = readInt32(st.text(0), 0);
    if (!st.ok()) return false;
    version = result;
    return true;
}

bool TDMOperate::WriteDbVersion(int version)
{
    return writeSingleKey(kDbGroup, "DB_Version", intText(version), false);
}

bool TDMOperate::WriteSendType(int sendType)
{
    // This is the one caller here that passes asInteger as true.
    return writeSingleKey(kSystemGroup, "S_SendType", intText(sendType), true);
}

// An absent key and a failed query both give an empty value, and a caller cannot tell them apart.
QByteArray TDMOperate::ReadWinArray()
{
    TStatement st(*this, "select SetValue from Tb_SysInfo where SetType = ? and SetName = ?",
                  {QByteArray(kSystemGroup), QByteArray("S_WinArray")});
    QByteArray value;
    if (st.next()) value = st.text(0);
    return st.ok() ? value : QByteArray();
}

bool TDMOperate::WriteWinArray(const QByteArray& text)
{
    return writeSingleKey(kSystemGroup, "S_WinArray", text, false);
}

QByteArray TDMOperate::ReadAlsoAddresses()
{
    TStatement st(*this, "select SetValue from Tb_SysInfo where SetType = ? and SetName = ?",
                  {QByteArray(kNetworkGroup), QByteArray("N_AlsoSend")});
    QByteArray value;
    if (st.next()) value = st.text(0);
    return st.ok() ? value : QByteArray();
}

bool TDMOperate::WriteAlsoAddresses(const QByteArray& text)
{
    return writeSingleKey(kNetworkGroup, "N_AlsoSend", text, false);
}

bool TDMOperate::ReadSettings(TQemSysInfo& info)
{
    // The key joins group and key with a NUL, so "AB"+"C" and "A"+"BC" stay distinct. With
    // duplicate rows, insert overwrites, so the last row read wins.
    QHash<QByteArray, QByteArray> stored;   // "group\0key" -> value
    {
        TStatement st(*this, "select * from Tb_SysInfo");
        const int type = st.column("SetType"), name = st.column("SetName"), value = st.column("SetValue");
        while (st.next()) stored.insert(st.text(type) + '\0' + st.text(name), st.text(value));
        if (!st.ok()) return false;
    }
    auto get = [&](const char* group, const char* key) {
        return stored.value(QByteArray(group) + '\0' + QByteArray(key));
    };
    // d supplies the fallback for every missing or unparsable number. s is filled completely and
    // only then moved into info, so info is unchanged when the query fails.
    const TQemSysInfo d;   // read defaults
    TQemSysInfo s;

    TStoreFont& f = s.Font;
    f.FontSize = readInt32(get(kFontGroup, "F_Size"), d.Font.FontSize);
    f.FontHeight = readInt32(get(kFontGroup, "F_Height"), d.Font.FontHeight);
    f.FontColor = readInt32(get(kFontGroup, "F_Color"), d.Font.FontColor);
    f.FontCharset = readUInt8(get(kFontGroup, "F_Charset"), d.Font.FontCharset);
    f.FontPitch = readUInt8(get(kFontGroup, "F_Pitch"), d.Font.FontPitch);
    // Style falls back to 0 rather than to the value in d.
    f.SetStyleBits(readInt32(get(kFontGroup, "F_Style"), 0));
    f.FontName = CutGbk(get(kFontGroup, "F_Name"), kFontNameBytes);
    // An empty or missing name falls back to kDefaultFontName.
    if (f.FontName.isEmpty()) f.FontName = kDefaultFontName;

    s.SendType = readInt32(get(kSystemGroup, "S_SendType"), d.SendType);
    s.AutoRun = readBool(get(kSystemGroup, "S_AutoRun"), d.AutoRun);
    s.PopMsg = readBool(get(kSystemGroup, "S_PopMsg"), d.PopMsg);
    s.IsOnTop = readBool(get(kSystemGroup, "S_IsOnTop"), d.IsOnTop);
    s.MsgHotKey = readUInt16(get(kSystemGroup, "S_MsgHotKey"), d.MsgHotKey);
    s.LoginOutMsg = readBool(get(kSystemGroup, "S_LoginOutMsg"), d.LoginOutMsg);
    s.IsShake = readBool(get(kSystemGroup, "S_IsShake"), d.IsShake);
    s.IsCloseMin = readBool(get(kSystemGroup, "S_IsCloseMin"), d.IsCloseMin);
    s.IsMinRun = readBool(get(kSystemGroup, "S_IsMinRun"), d.IsMinRun);
    s.ScreenShot = readUInt16(get(kSystemGroup, "S_ScreenShot"), d.ScreenShot);
    s.PopKeepTime = readUInt16(get(kSystemGroup, "S_PopKeepTime"), d.PopKeepTime);
    s.ShowType = readInt32(get(kSystemGroup, "S_ShowType"), d.ShowType);
    s.PlaySound = readBool(get(kSystemGroup, "S_PlaySound"), d.PlaySound);
    // Text fields are taken as stored. A missing key gives an empty value.
    s.SoundPath = get(kSystemGroup, "S_SoundPath");

    s.P_Ip = get(kPhoneGroup, "P_Ip");
    s.P_Port = readInt32(get(kPhoneGroup, "P_Port"), d.P_Port);
    s.P_Agent = get(kPhoneGroup, "P_Agent");
    s.P_UName = get(kPhoneGroup, "P_UName");
    s.P_UPwd = get(kPhoneGroup, "P_UPwd");
    s.Pd_Ip = get(kPhoneDbGroup, "Pd_Ip");
    s.Pd_DBName = get(kPhoneDbGroup, "Pd_DBName");
    s.Pd_UName = get(kPhoneDbGroup, "Pd_UName");
    s.Pd_UPwd = get(kPhoneDbGroup, "Pd_UPwd");
    s.V_CtiIp = get(kVoipGroup, "V_CtiIp");
    s.V_ServerIp = get(kVoipGroup, "V_ServerIp");
    s.V_ServerPort = readInt32(get(kVoipGroup, "V_ServerPort"), d.V_ServerPort);
    s.V_Agent = get(kVoipGroup, "V_Agent");
    s.V_UName = get(kVoipGroup, "V_UName");
    s.V_UPwd = get(kVoipGroup, "V_UPwd");
    s.V_Wav = get(kVoipGroup, "V_Wav");
    s.Ss_Ip = get(kSimGroup, "Ss_Ip");
    s.Ss_Port = readInt32(get(kSimGroup, "Ss_Port"), d.Ss_Port);

    info = std::move(s);
    return true;
}

bool TDMOperate::WriteSettings(const TQemSysInfo& info)
{
    // The font group is not touched here; WriteFontSettings rewrites it on its own.
    const auto settings = systemSettings(info);
    return RunInTransaction([&] {
        return rewriteGroups(*this, {kSystemGroup, kSimGroup, kPhoneGroup, kPhoneDbGroup, kVoipGroup}, settings);
    });
}

bool TDMOperate::WriteFontSettings(const TStoreFont& font)
{
    const auto settings = fontSettings(font);
    return RunInTransaction([&] { return rewriteGroups(*this, {kFontGroup}, settings); });
}

qint64 TDMOperate::NextMessageId()
{
    // After the first successful read, IDs come from the in-memory counter, which is shared by
    // both history tables.
    if (messageCounter_ > 0) return ++messageCounter_;
    // The largest ID of either history table, each read from its own key.
    TStatement st(*this, "select Max(ID) from Tb_Talk_User union all select Max(ID) from Tb_Talk_Group");
    qint64 max = 0;
    while (st.next())
        if (!st.isNull(0)) max = std::max(max, st.integer(0));
    // On failure the result is 0 and the counter stays 0, so the next call queries the tables
    // again.
    if (!st.ok()) return 0;
    messageCounter_ = max + 1;
    return messageCounter_;
}

// No caching here: every call reads the current maximum. For example, a maximum ID of 12 gives 13.
qint64 TDMOperate::NextTableId(TIdColumn column)
{
    const char* sql = nullptr;
    switch (column) {
    case TIdColumn::DesktopID: sql = "select Max(ID) From Tb_DesktopInfo"; break;
    case TIdColumn::LinkmanEmpID: sql = "select Max(EmpID) From Tb_LinkManInfo"; break;
    case TIdColumn::ShareID: sql = "select Max(ID) From Tb_FileShareInfo"; break;
    }
    // An unlisted column value leaves sql null and returns 0.
    if (!sql) return 0;
    TStatement st(*this, sql);
    qint64 next = 1;
    // An empty table gives a NULL maximum, so the first ID is 1. A failed query gives 0.
    if (st.next() && !st.isNull(0)) next = st.integer(0) + 1;
    return st.ok() ? next : 0;
}

} // namespace qem
