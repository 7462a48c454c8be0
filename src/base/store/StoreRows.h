// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Rows that TDMOperate reads and writes. Every text is GBK bytes exactly as
// stored; date-times are the store's "yyyy-mm-dd hh:mm:ss" text read into a
// local QDateTime (invalid when the column is NULL or malformed). Integer columns
// that hold NULL read as 0.
#include "base/store/TQemSysInfo.h"

#include <QByteArray>
#include <QDateTime>
#include <QtGlobal>

namespace qem {

// One history row. The members are named after the columns that the query
// returned: rows of Tb_Talk_User fill MAC and UserName, rows of Tb_Talk_Group
// fill GroupID and GroupName. Rows of the all scope come out of a union whose
// first part is the group table, so they carry every partner key in GroupID and
// every name in GroupName, and IsGroup tells them apart.
struct TTalkRow {
    qint64 ID = 0;
    QByteArray MAC;          // Tb_Talk_User: the other party's key
    QByteArray UserName;     // Tb_Talk_User: name of the receiving side
    QByteArray GroupID;      // Tb_Talk_Group and the all scope
    QByteArray GroupName;    // Tb_Talk_Group and the all scope
    qint32 FontColor = 0;
    qint32 FontSize = 0;
    QByteArray FontName;
    qint32 FontStyle = 0;    // TFontStyleBit
    QDateTime SendDate;
    QByteArray SendName;
    QByteArray SendIP;
    QByteArray SendMsg;      // stored hex form; DecodeStoredText gives the text
    qint32 IsRead = 0;
    qint32 IsPicture = 0;
    qint32 IsSend = 0;       // 1 sent, 0 received, 2 system notice
    qint32 IsGroup = -1;     // all scope only: 0 user, 1 group, 2 discussion; -1 elsewhere
};

// A message to write into the history (AddUserMessage, AddGroupMessage,
// AddDiscussionMessage).
struct TMessageEntry {
    QByteArray SendName;     // sender's display name
    QByteArray SendIP;
    qint32 IsSend = 0;
    qint32 IsRead = 0;
    qint32 IsPicture = 0;    // user table only; the group writers set it themselves
    QDateTime SendDate;
    TStoreFont Font;
    QByteArray StoredText;   // already in the stored hex form (EncodeStoredText)
    QByteArray Key;          // partner key, or group ID
    QByteArray Name;         // receiving side's name, or group name
};

enum class THistoryScope { User, Group, Discussion, All };

// Filters of the history queries. Each applies only when given: texts when not
// empty, dates when both are valid and after 1899-12-30.
struct THistoryFilter {
    QByteArray SendName;     // user scope: sender or receiver; other scopes: sender
    QByteArray Owner;        // user scope: partner key; group scopes: group ID; ignored by the all scope
    QDateTime From;          // SendDate between From and To (inclusive)
    QDateTime To;
    QByteArray Text;         // search text in the stored hex form (EncodeStoredText)

    bool operator==(const THistoryFilter&) const = default;
};

// Tb_UserInfo. SaveUser takes the TUserInfo members from it; UserIsSelf and
// UserRemark are set by SaveUser's own arguments.
struct TUserRow {
    QByteArray UserMac;
    QByteArray UserIp;
    QByteArray UserName;
    QByteArray UserPcName;
    QByteArray UserGroup;
    QByteArray UserHead;
    QByteArray UserInHead;
    QByteArray UserPhoto;
    QByteArray UserSign;
    qint32 UserGender = -1;
    QDateTime UserBirthday;  // written as 1899-12-30 00:00:00 when invalid
    QByteArray UserHomePhone;
    QByteArray UserOfficePhoto;
    QByteArray UserSim;
    QByteArray UserFax;
    QByteArray UserMail;
    qint32 UserLike = 0;
    qint32 UserIsSelf = 0;
    QByteArray UserRemark;
};

// Tb_GroupInfo. SaveGroup takes the TGroupInfo members; DelFlag, ShowMsgType and
// GroupType are the store's own.
struct TGroupRow {
    QByteArray GroupID;
    QByteArray GroupName;
    QDateTime CreateDate;
    QByteArray CreateComputer;
    QByteArray CreateName;
    QByteArray EditName;
    QByteArray EditComputer;
    QDateTime EditDate;      // written as 1899-12-30 00:00:00 when invalid
    QByteArray GroupOwnPWD;
    QByteArray GroupAdminPWD;
    QByteArray GroupNote;
    QByteArray GroupMemo;
    qint32 DelFlag = 0;
    qint32 ShowMsgType = 0;  // 1: the group's messages are blocked
    qint32 GroupType = 0;    // 0 group, 1 discussion group
};

// LoadRecentContacts: a user (IsGroup 0), group (1) or discussion group (2);
// groups carry their ID in Mac and their name in UserName.
struct TRecentContact {
    QByteArray Mac;
    QByteArray UserName;
    qint32 IsGroup = 0;
};

struct TUpdateRow {           // Tb_UpdateInfo
    QByteArray Version;
    QByteArray UpdateFileName;
    QDateTime UpdateTime;
    qint32 IsUpdate = 0;
    qint32 IsDelete = 0;
};

struct TShortcutRow {         // Tb_DesktopInfo
    qint64 ID = 0;
    QByteArray FilePath;
    QByteArray ShortcutName;
};

struct TAgentRow {            // Tb_AgentInfo: the extension list
    QByteArray Agent;
    QByteArray Employee;
    QByteArray WorkState;
    qint32 Flag = 0;
    QByteArray Department;
};

struct TLinkmanRow {          // Tb_LinkManInfo: the phone book
    qint64 EmpID = 0;
    QByteArray EmpName;
    QByteArray EmpSex;
    QByteArray EmpBirth;
    QByteArray GroupName;
    QByteArray SmallGroup;
    QByteArray EMail;
    QByteArray EmpPhone;
    QByteArray Remark;
    qint32 Flag = 0;
};

struct TShareRow {            // Tb_FileShareInfo: the shared-file catalogue
    qint64 ID = 0;
    QByteArray AppType;
    QByteArray FileSize;
    QByteArray FileName;
};

// The tables whose IDs NextTableId hands out (maximum plus one).
enum class TIdColumn { DesktopID, LinkmanEmpID, ShareID };

} // namespace qem
