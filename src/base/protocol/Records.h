// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The message records peers exchange: the head of every message and the three
// second records (font, user, group). On the wire each is a packed little-endian
// block whose first int32 is its own size; text fields are str[N] (one length
// byte, then N bytes of GBK). In memory they are plain structs: GBK text as
// QByteArray, date-times as days since 1899-12-30 (local time), integers.
//
// Write() gives exactly the record's wire bytes (size field set, zero-filled,
// text cut to its field without splitting a double-byte character). Read()
// accepts a shorter or longer record from a peer: it takes the common prefix,
// missing trailing fields read as zero, and extra bytes are ignored.
#include "base/protocol/TMsgType.h"
#include <QByteArray>
#include <QString>

#include <optional>

namespace qem {

// TMsgHead, 88 bytes: the head of every message.
struct TMsgHead {
    static constexpr int kSize = 88;

    quint16 MsgType = 0;      // 4
    QByteArray SenderName;    // 6   str[20]
    double SendTime = 0;      // 32  when the head was built
    QByteArray SenderMac;     // 40  str[20] the sender's user key
    QByteArray TargetKey;     // 61  str[20] group ID, user key or empty

    QByteArray Write() const;
    static TMsgHead Read(const char* data, qsizetype size);
    static TMsgHead Read(const QByteArray& bytes) { return Read(bytes.constData(), bytes.size()); }
    bool operator==(const TMsgHead&) const = default;
};

// TFontInfo, 56 bytes: the look of a chat message.
struct TFontInfo {
    static constexpr int kSize = 56;

    qint32 FontColor = 0;     // 4   0x00BBGGRR
    qint32 FontHeight = 0;    // 8   pixels, negative for character height
    qint32 FontSize = 0;      // 12  points
    quint8 FontCharset = 0;   // 16  Windows character set number
    quint8 FontPitch = 0;     // 17  0 default, 1 variable, 2 fixed
    bool Bold = false;        // 18
    bool Italic = false;      // 19
    bool Underline = false;   // 20
    bool StrikeOut = false;   // 21
    QByteArray FontName;      // 22  str[32]

    QByteArray Write() const;
    static TFontInfo Read(const char* data, qsizetype size);
    static TFontInfo Read(const QByteArray& bytes) { return Read(bytes.constData(), bytes.size()); }
    bool operator==(const TFontInfo&) const = default;
};

// TUserInfo, 464 bytes: a user as presence messages announce it.
struct TUserInfo {
    static constexpr int kSize = 464;
    static constexpr int kReservedSize = 41;

    QByteArray UserName;        // 4   str[20]
    QByteArray UserMac;         // 25  str[20]
    QByteArray UserIp;          // 46  str[20]
    QByteArray UserHead;        // 67  str[20]
    QByteArray UserInHead;      // 88  str[20]
    QByteArray UserPhoto;       // 109 str[20]
    QByteArray UserPcName;      // 130 str[40]
    QByteArray UserGroup;       // 171 str[20]
    QByteArray Reserved;        // 192 the raw 41 bytes of an unused str[40], carried unchanged
    QByteArray UserHomePhone;   // 233 str[20]
    QByteArray UserOfficePhoto; // 254 str[20]
    QByteArray UserSim;         // 275 str[20]
    QByteArray UserFax;         // 296 str[20]
    QByteArray UserMail;        // 317 str[40]
    double UserBirthday = 0;    // 360
    qint32 UserGender = 0;      // 368
    qint32 UserLike = 0;        // 372
    qint32 UserStatus = 0;      // 376 1 online, 2 away, 3 busy, 4 working, 5 invisible
    QByteArray UserSign;        // 380 str[80]

    QByteArray Write() const;
    static TUserInfo Read(const char* data, qsizetype size);
    static TUserInfo Read(const QByteArray& bytes) { return Read(bytes.constData(), bytes.size()); }
    bool operator==(const TUserInfo&) const = default;
};

// TGroupInfo, 376 bytes: a group or discussion group.
struct TGroupInfo {
    static constexpr int kSize = 376;

    QByteArray GroupID;         // 4   str[20]
    QByteArray GroupName;       // 25  str[20]
    QByteArray GroupNote;       // 46  str[80]
    QByteArray GroupMemo;       // 127 str[80]
    double CreateDate = 0;      // 208
    double EditDate = 0;        // 216 a later EditDate replaces an older copy
    QByteArray EditName;        // 224 str[20]
    QByteArray EditComputer;    // 245 str[40]
    QByteArray CreateComputer;  // 286 str[40]
    QByteArray CreateName;      // 327 str[20]
    QByteArray GroupOwnPWD;     // 348 str[10]
    QByteArray GroupAdminPWD;   // 359 str[10]

    QByteArray Write() const;
    static TGroupInfo Read(const char* data, qsizetype size);
    static TGroupInfo Read(const QByteArray& bytes) { return Read(bytes.constData(), bytes.size()); }
    bool operator==(const TGroupInfo&) const = default;
};

// A head for a message of `type` built now: SenderName (cut to 20 bytes),
// SendTime = the current local time, SenderMac = senderKey, TargetKey.
TMsgHead BuildMsgHead(quint16 type, const QByteArray& senderName, const QByteArray& senderKey,
                      const QByteArray& targetKey = {});
// The same with an explicit send time (days since 1899-12-30).
TMsgHead BuildMsgHead(quint16 type, const QByteArray& senderName, const QByteArray& senderKey,
                      const QByteArray& targetKey, double sendTime);
inline TMsgHead BuildMsgHead(TMsgType type, const QByteArray& senderName, const QByteArray& senderKey,
                             const QByteArray& targetKey = {})
{
    return BuildMsgHead(WireType(type), senderName, senderKey, targetKey);
}

// A font as a window describes it (base/ knows no QFont).
struct TFontDesc {
    QString Family;
    qint32 Color = 0;          // 0x00BBGGRR
    qint32 PointSize = 9;
    qint32 PixelHeight = -12;  // negative: character height
    quint8 Charset = 134;
    quint8 Pitch = 0;
    bool Bold = false;
    bool Italic = false;
    bool Underline = false;
    bool StrikeOut = false;
};

// The font record of a chat message; without a font the default look
// ("宋体", colour 0, 9 points, height -12, charset 134, pitch 0, no styles).
TFontInfo BuildFontInfo(const std::optional<TFontDesc>& font = std::nullopt);

} // namespace qem
