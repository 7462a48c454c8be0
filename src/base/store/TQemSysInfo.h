// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The settings record: the whole settings store (Tb_SysInfo) as the program holds
// it in memory. TDMOperate::ReadSettings fills it, WriteSettings and
// WriteFontSettings write it back group by group.
#include <QByteArray>
#include <QtGlobal>

namespace qem {

// "宋体" in GBK: the face every conversation uses until the user picks another.
inline const QByteArray kDefaultFontName = QByteArrayLiteral("\xCB\xCE\xCC\xE5");

// Style bits as the store keeps them (FontStyle columns, F_Style).
enum TFontStyleBit : int { kStyleBold = 1, kStyleItalic = 2, kStyleUnderline = 4, kStyleStrikeOut = 8 };

// The look of a chat message: the members of the TFontInfo wire record, as the
// S_Font settings group and the font columns of the history tables keep them.
struct TStoreFont {
    qint32 FontColor = 0;        // 0x00BBGGRR
    qint32 FontHeight = -12;
    qint32 FontSize = 9;
    quint8 FontCharset = 134;
    quint8 FontPitch = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
    QByteArray FontName = kDefaultFontName;   // GBK, at most 32 bytes

    int StyleBits() const
    {
        return (Bold ? kStyleBold : 0) | (Italic ? kStyleItalic : 0) | (Underline ? kStyleUnderline : 0)
            | (StrikeOut ? kStyleStrikeOut : 0);
    }
    void SetStyleBits(int bits)
    {
        Bold = bits & kStyleBold;
        Italic = bits & kStyleItalic;
        Underline = bits & kStyleUnderline;
        StrikeOut = bits & kStyleStrikeOut;
    }
    bool operator==(const TStoreFont&) const = default;
};

// Shortcut values: low byte the virtual-key code, plus these modifier bits; 0 is none.
enum TShortcutBit : quint16 { kShortcutShift = 0x2000, kShortcutCtrl = 0x4000, kShortcutAlt = 0x8000 };
constexpr quint16 kDefaultMsgHotKey = 24666;   // Ctrl+Shift+Z

// Member defaults are the read defaults: what a missing or unreadable key gives.
// Texts are GBK.
struct TQemSysInfo {
    TStoreFont Font;                 // S_Font group
    // S_System group
    qint32 SendType = 1;             // S_SendType: 1 Ctrl+Enter sends, 0 Enter sends
    bool AutoRun = false;            // S_AutoRun
    bool PopMsg = false;             // S_PopMsg
    bool IsOnTop = false;            // S_IsOnTop
    quint16 MsgHotKey = 0;           // S_MsgHotKey
    bool LoginOutMsg = false;        // S_LoginOutMsg
    bool IsShake = false;            // S_IsShake
    bool IsCloseMin = false;         // S_IsCloseMin: true = the close button exits
    bool IsMinRun = false;           // S_IsMinRun
    quint16 ScreenShot = 0;          // S_ScreenShot
    quint16 PopKeepTime = 0;         // S_PopKeepTime (seconds)
    qint32 ShowType = 0;             // S_ShowType bit set
    bool PlaySound = true;           // S_PlaySound
    QByteArray SoundPath;            // S_SoundPath
    // S_PhoneServer group
    QByteArray P_Ip;
    qint32 P_Port = 0;
    QByteArray P_Agent, P_UName, P_UPwd;
    // S_PhoneServerDB group
    QByteArray Pd_Ip, Pd_DBName, Pd_UName, Pd_UPwd;
    // S_VOIPServer group
    QByteArray V_CtiIp, V_ServerIp;
    qint32 V_ServerPort = 0;
    QByteArray V_Agent, V_UName, V_UPwd, V_Wav;
    // S_SimServer group
    QByteArray Ss_Ip;
    qint32 Ss_Port = 0;

    bool operator==(const TQemSysInfo&) const = default;
};

} // namespace qem
