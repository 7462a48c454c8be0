// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/protocol/Records.h"

#include "base/protocol/WireBytes.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"

#include <QDateTime>

#include <algorithm>

namespace qem {

namespace wire {

// Writes a str[n] field: the length byte at off, then the text cut by CutGbk to at most n bytes
// without splitting a double-byte character. The bytes after the text are left as they are, which
// in every Write is the zero fill. The caller must give room for n + 1 bytes at off.
void PutStr(char* rec, int off, int n, const QByteArray& gbk)
{
    QByteArray text = CutGbk(gbk, n);
    rec[off] = char(quint8(text.size()));
    std::memcpy(rec + off + 1, text.constData(), size_t(text.size()));
}

// The length byte is clamped to n, so a peer that sends 200 in a str[20] field gets 20 bytes read
// and never spills into the next field.
QByteArray GetStr(const char* rec, int off, int n)
{
    int len = std::min<int>(quint8(rec[off]), n);
    return QByteArray(rec + off + 1, len);
}

// Copies at most size bytes into a zero-filled buffer. A short record leaves its missing trailing
// fields zero, a long one is cut, and null data or a size of zero or less gives all zeros. Every
// Read goes through here, so its fixed offsets are always in range.
QByteArray PadRecord(const char* data, qsizetype available, int size)
{
    QByteArray rec(size, '\0');
    if (data && available > 0) std::memcpy(rec.data(), data, size_t(std::min<qsizetype>(available, size)));
    return rec;
}

} // namespace wire

using namespace wire;

// ---- TMsgHead ----

QByteArray TMsgHead::Write() const
{
    // The layout is fixed: str[20] at 6 takes bytes 6..26, bytes 27..31 stay zero before the
    // double at 32, SenderMac takes 40..60, TargetKey takes 61..81, and 82..87 stay zero.
    QByteArray out(kSize, '\0');
    char* p = out.data();
    PutI32(p, 0, kSize);
    PutU16(p, 4, MsgType);
    PutStr(p, 6, 20, SenderName);
    PutF64(p, 32, SendTime);
    PutStr(p, 40, 20, SenderMac);
    PutStr(p, 61, 20, TargetKey);
    return out;
}

TMsgHead TMsgHead::Read(const char* data, qsizetype size)
{
    // The size field in bytes 0..3 is not checked; only the bytes PadRecord copied are read.
    QByteArray rec = PadRecord(data, size, kSize);
    const char* p = rec.constData();
    TMsgHead h;
    h.MsgType = GetU16(p, 4);
    h.SenderName = GetStr(p, 6, 20);
    h.SendTime = GetF64(p, 32);
    h.SenderMac = GetStr(p, 40, 20);
    h.TargetKey = GetStr(p, 61, 20);
    return h;
}

// ---- TFontInfo ----

QByteArray TFontInfo::Write() const
{
    QByteArray out(kSize, '\0');
    char* p = out.data();
    PutI32(p, 0, kSize);
    PutI32(p, 4, FontColor);
    PutI32(p, 8, FontHeight);
    PutI32(p, 12, FontSize);
    PutU8(p, 16, FontCharset);
    PutU8(p, 17, FontPitch);
    PutU8(p, 18, Bold ? 1 : 0);
    PutU8(p, 19, Italic ? 1 : 0);
    PutU8(p, 20, Underline ? 1 : 0);
    PutU8(p, 21, StrikeOut ? 1 : 0);
    // FontName at 22 takes bytes 22..54, which leaves byte 55 as the last zero byte of the 56.
    PutStr(p, 22, 32, FontName);
    return out;
}

TFontInfo TFontInfo::Read(const char* data, qsizetype size)
{
    QByteArray rec = PadRecord(data, size, kSize);
    const char* p = rec.constData();
    TFontInfo f;
    f.FontColor = GetI32(p, 4);
    f.FontHeight = GetI32(p, 8);
    f.FontSize = GetI32(p, 12);
    f.FontCharset = GetU8(p, 16);
    f.FontPitch = GetU8(p, 17);
    // Any nonzero byte reads as true, so Write followed by Read turns it into exactly 1.
    f.Bold = GetU8(p, 18) != 0;
    f.Italic = GetU8(p, 19) != 0;
    f.Underline = GetU8(p, 20) != 0;
    f.StrikeOut = GetU8(p, 21) != 0;
    f.FontName = GetStr(p, 22, 32);
    return f;
}

// ---- TUserInfo ----

QByteArray TUserInfo::Write() const
{
    QByteArray out(kSize, '\0');
    char* p = out.data();
    PutI32(p, 0, kSize);
    PutStr(p, 4, 20, UserName);
    PutStr(p, 25, 20, UserMac);
    PutStr(p, 46, 20, UserIp);
    PutStr(p, 67, 20, UserHead);
    PutStr(p, 88, 20, UserInHead);
    PutStr(p, 109, 20, UserPhoto);
    PutStr(p, 130, 40, UserPcName);
    PutStr(p, 171, 20, UserGroup);
    // Reserved is copied raw, not through PutStr, so its first byte is not treated as a length. A
    // shorter or empty Reserved leaves the rest of the 41 bytes zero.
    std::memcpy(p + 192, Reserved.constData(), size_t(std::min<qsizetype>(Reserved.size(), kReservedSize)));
    PutStr(p, 233, 20, UserHomePhone);
    PutStr(p, 254, 20, UserOfficePhoto);
    PutStr(p, 275, 20, UserSim);
    PutStr(p, 296, 20, UserFax);
    PutStr(p, 317, 40, UserMail);
    PutF64(p, 360, UserBirthday);
    PutI32(p, 368, UserGender);
    PutI32(p, 372, UserLike);
    PutI32(p, 376, UserStatus);
    PutStr(p, 380, 80, UserSign);
    return out;
}

TUserInfo TUserInfo::Read(const char* data, qsizetype size)
{
    QByteArray rec = PadRecord(data, size, kSize);
    const char* p = rec.constData();
    TUserInfo u;
    u.UserName = GetStr(p, 4, 20);
    u.UserMac = GetStr(p, 25, 20);
    u.UserIp = GetStr(p, 46, 20);
    u.UserHead = GetStr(p, 67, 20);
    u.UserInHead = GetStr(p, 88, 20);
    u.UserPhoto = GetStr(p, 109, 20);
    u.UserPcName = GetStr(p, 130, 40);
    u.UserGroup = GetStr(p, 171, 20);
    // Kept only when it holds something, so an untouched record compares equal
    // to a default one.
    QByteArray reserved(p + 192, kReservedSize);
    // When even one byte is nonzero, all 41 bytes are kept, including trailing zeros, so Write
    // gives them back unchanged.
    if (reserved.count('\0') != kReservedSize) u.Reserved = reserved;
    u.UserHomePhone = GetStr(p, 233, 20);
    u.UserOfficePhoto = GetStr(p, 254, 20);
    u.UserSim = GetStr(p, 275, 20);
    u.UserFax = GetStr(p, 296, 20);
    u.UserMail = GetStr(p, 317, 40);
    u.UserBirthday = GetF64(p, 360);
    u.UserGender = GetI32(p, 368);
    u.UserLike = GetI32(p, 372);
    u.UserStatus = GetI32(p, 376);
    u.UserSign = GetStr(p, 380, 80);
    return u;
}

// ---- TGroupInfo ----

QByteArray TGroupInfo::Write() const
{
    // GroupMemo at 127 ends at 207, so the dates sit at 208 and 216. GroupAdminPWD at 359 ends at
    // 369, and bytes 370..375 stay zero.
    QByteArray out(kSize, '\0');
    char* p = out.data();
    PutI32(p, 0, kSize);
    PutStr(p, 4, 20, GroupID);
    PutStr(p, 25, 20, GroupName);
    PutStr(p, 46, 80, GroupNote);
    PutStr(p, 127, 80, GroupMemo);
    PutF64(p, 208, CreateDate);
    PutF64(p, 216, EditDate);
    PutStr(p, 224, 20, EditName);
    PutStr(p, 245, 40, EditComputer);
    PutStr(p, 286, 40, CreateComputer);
    PutStr(p, 327, 20, CreateName);
    PutStr(p, 348, 10, GroupOwnPWD);
    PutStr(p, 359, 10, GroupAdminPWD);
    return out;
}

TGroupInfo TGroupInfo::Read(const char* data, qsizetype size)
{
    QByteArray rec = PadRecord(data, size, kSize);
    const char* p = rec.constData();
    TGroupInfo g;
    g.GroupID = GetStr(p, 4, 20);
    g.GroupName = GetStr(p, 25, 20);
    g.GroupNote = GetStr(p, 46, 80);
    g.GroupMemo = GetStr(p, 127, 80);
    g.CreateDate = GetF64(p, 208);
    g.EditDate = GetF64(p, 216);
    g.EditName = GetStr(p, 224, 20);
    g.EditComputer = GetStr(p, 245, 40);
    g.CreateComputer = GetStr(p, 286, 40);
    g.CreateName = GetStr(p, 327, 20);
    g.GroupOwnPWD = GetStr(p, 348, 10);
    g.GroupAdminPWD = GetStr(p, 359, 10);
    return g;
}

// ---- builders ----

TMsgHead BuildMsgHead(quint16 type, const QByteArray& senderName, const QByteArray& senderKey,
                      const QByteArray& targetKey, double sendTime)
{
    TMsgHead h;
    h.MsgType = type;
    // The fields are cut to 20 here as well, so the struct already holds the bytes Write will
    // send, and a head read back compares equal to the one built.
    h.SenderName = CutGbk(senderName, 20);
    h.SendTime = sendTime;
    h.SenderMac = CutGbk(senderKey, 20);
    h.TargetKey = CutGbk(targetKey, 20);
    return h;
}

TMsgHead BuildMsgHead(quint16 type, const QByteArray& senderName, const QByteArray& senderKey,
                      const QByteArray& targetKey)
{
    // SendTime is the current local time converted by DateTimeToDays to days since 1899-12-30.
    return BuildMsgHead(type, senderName, senderKey, targetKey, DateTimeToDays(QDateTime::currentDateTime()));
}

TFontInfo BuildFontInfo(const std::optional<TFontDesc>& font)
{
    TFontInfo f;
    // Without a font, the values match the TFontDesc defaults (colour 0, 9 points, height -12,
    // charset 134, pitch 0, no styles), with the family set here in GBK.
    if (!font) {
        f.FontName = QByteArray("\xCB\xCE\xCC\xE5");   // 宋体 in GBK
        f.FontColor = 0;
        f.FontSize = 9;
        f.FontHeight = -12;
        f.FontCharset = 134;
        f.FontPitch = 0;
        return f;
    }
    // The family is converted to GBK and cut to 32 bytes for the str[32] field.
    f.FontName = CutGbk(UnicodeToGbk(font->Family), 32);
    f.FontColor = font->Color;
    f.FontSize = font->PointSize;
    f.FontHeight = font->PixelHeight;
    f.FontCharset = font->Charset;
    f.FontPitch = font->Pitch;
    f.Bold = font->Bold;
    f.Italic = font->Italic;
    f.Underline = font->Underline;
    f.StrikeOut = font->StrikeOut;
    return f;
}

} // namespace qem
