// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts the contact trees and the main window show for a user.
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QString>

namespace qem {

// What the user tree shows after a name (S_ShowType: bit 1 computer name,
// 2 address, 4 user key, 8 signature, 16 phone numbers).
struct TShowSwitches {
    bool PcName = false;
    bool Ip = false;
    bool Mac = false;
    bool Sign = false;
    bool Phones = false;
    static TShowSwitches FromShowType(qint32 showType);
};

// "在线", "离开", "忙碌", "工作", "隐身" for status 1..5; empty otherwise.
QString StatusCaption(int status);

// The node text (GBK): the trimmed name, then for status 2..5 "[离开]" .. "[隐身]";
// otherwise the switched-on values that are not blank (computer name, address,
// user key, signature, mobile, home and office phone) joined by "," in "(" ")".
QByteArray UserNodeText(const TUserInfo& info, const TShowSwitches& switches);

// The department a user is listed under: the trimmed UserGroup, "未分组" when empty (GBK).
QByteArray DepartmentOf(const TUserInfo& info);

// The built-in head of UserHead: its number 0..72, 2 for anything else.
int BuiltInHeadNumber(const QByteArray& userHead);

// The corner pop-up text for a waiting message: "\n\r" + name + "：" + "\n\r\n\r"
// + " " + the summary's first line, cut to kNoticeLineChars characters ("..." when
// cut or when more lines follow) (GBK).
QByteArray UnreadNoticeText(const QByteArray& name, const QByteArray& chatText);
// Characters of the message's first line a new-message pop-up shows.
inline constexpr int kNoticeLineChars = 60;

} // namespace qem
