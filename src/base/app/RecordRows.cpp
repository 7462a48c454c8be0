// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/RecordRows.h"

#include "base/text/DateTimeText.h"

namespace qem {

// Each field is copied as it is, except the birthday: 0 means none and gives an invalid QDateTime,
// and any other value goes through DaysToDateTime.
TUserRow ToUserRow(const TUserInfo& info)
{
    TUserRow r;
    r.UserMac = info.UserMac;
    r.UserIp = info.UserIp;
    r.UserName = info.UserName;
    r.UserPcName = info.UserPcName;
    r.UserGroup = info.UserGroup;
    r.UserHead = info.UserHead;
    r.UserInHead = info.UserInHead;
    r.UserPhoto = info.UserPhoto;
    r.UserSign = info.UserSign;
    r.UserGender = info.UserGender;
    r.UserBirthday = info.UserBirthday != 0 ? DaysToDateTime(info.UserBirthday) : QDateTime();
    r.UserHomePhone = info.UserHomePhone;
    r.UserOfficePhoto = info.UserOfficePhoto;
    r.UserSim = info.UserSim;
    r.UserFax = info.UserFax;
    r.UserMail = info.UserMail;
    r.UserLike = info.UserLike;
    return r;
}

// A field-for-field copy from the wire record to the store row, with no conversion; ToFontInfo
// does the reverse.
TStoreFont ToStoreFont(const TFontInfo& font)
{
    TStoreFont s;
    s.FontColor = font.FontColor;
    s.FontHeight = font.FontHeight;
    s.FontSize = font.FontSize;
    s.FontCharset = font.FontCharset;
    s.FontPitch = font.FontPitch;
    s.Bold = font.Bold;
    s.Italic = font.Italic;
    s.Underline = font.Underline;
    s.StrikeOut = font.StrikeOut;
    s.FontName = font.FontName;
    return s;
}

// The reverse of ToStoreFont, so a font that is stored and read back keeps every field.
TFontInfo ToFontInfo(const TStoreFont& s)
{
    TFontInfo f;
    f.FontColor = s.FontColor;
    f.FontHeight = s.FontHeight;
    f.FontSize = s.FontSize;
    f.FontCharset = s.FontCharset;
    f.FontPitch = s.FontPitch;
    f.Bold = s.Bold;
    f.Italic = s.Italic;
    f.Underline = s.Underline;
    f.StrikeOut = s.StrikeOut;
    f.FontName = s.FontName;
    return f;
}

} // namespace qem
