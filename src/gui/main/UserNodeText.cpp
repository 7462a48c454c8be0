// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/UserNodeText.h"

#include "base/chat/ChatText.h"
#include "base/text/Gbk.h"

#include <QRegularExpression>

using namespace Qt::Literals::StringLiterals;

namespace qem {

TShowSwitches TShowSwitches::FromShowType(qint32 showType)
{
    TShowSwitches s;
    // Each bit of S_ShowType switches on one detail. For example, 9 (1|8) shows the computer name
    // and the signature.
    s.PcName = showType & 1;
    s.Ip = showType & 2;
    s.Mac = showType & 4;
    s.Sign = showType & 8;
    s.Phones = showType & 16;
    return s;
}

QString StatusCaption(int status)
{
    switch (status) {
    case 1: return QStringLiteral("在线");
    case 2: return QStringLiteral("离开");
    case 3: return QStringLiteral("忙碌");
    case 4: return QStringLiteral("工作");
    case 5: return QStringLiteral("隐身");
    default: return {};
    }
}

QByteArray UserNodeText(const TUserInfo& info, const TShowSwitches& switches)
{
    const QByteArray name = info.UserName.trimmed();
    // Statuses 2 to 5 show only the name with the status in brackets, such as "name[忙碌]", and hide
    // every detail; other statuses fall through to the details.
    if (info.UserStatus >= 2 && info.UserStatus <= 5)
        return name + UnicodeToGbk(u"["_s) + UnicodeToGbk(StatusCaption(info.UserStatus)) + UnicodeToGbk(u"]"_s);
    QByteArray items;
    auto add = [&](bool on, const QByteArray& value) {
        if (on && !value.trimmed().isEmpty()) items += value.trimmed() + ',';
    };
    add(switches.PcName, info.UserPcName);
    add(switches.Ip, info.UserIp);
    add(switches.Mac, info.UserMac);
    add(switches.Sign, info.UserSign);
    add(switches.Phones, info.UserSim);
    add(switches.Phones, info.UserHomePhone);
    add(switches.Phones, info.UserOfficePhoto);
    // Removes the trailing comma; it does nothing when no item was added.
    items.chop(1);
    items = items.trimmed();
    return items.isEmpty() ? name : name + '(' + items + ')';
}

QByteArray DepartmentOf(const TUserInfo& info)
{
    const QByteArray group = info.UserGroup.trimmed();
    // Users without a department are grouped under "未分组".
    return group.isEmpty() ? UnicodeToGbk(u"未分组"_s) : group;
}

int BuiltInHeadNumber(const QByteArray& userHead)
{
    bool ok = false;
    const int n = userHead.trimmed().toInt(&ok);
    // Anything that is not a number from 0 to 72 falls back to head 2.
    return ok && n >= 0 && n <= 72 ? n : 2;
}

QByteArray UnreadNoticeText(const QByteArray& name, const QByteArray& chatText)
{
    // The first line of the message, up to kNoticeLineChars characters: enough
    // to tell what it is about without opening it.
    QString line = GbkToUnicode(SummarizeChatText(chatText));
    const qsizetype end = line.indexOf(QRegularExpression(u"[\r\n]"_s));
    // The ellipsis marks cut text only when the lines after the first are not blank: "hi\nthere"
    // gives "hi...", but "hi\n  " gives "hi".
    const bool more = end >= 0 && !line.mid(end).trimmed().isEmpty();
    if (end >= 0) line.truncate(end);
    if (line.size() > kNoticeLineChars) line = line.left(kNoticeLineChars) + u"..."_s;
    else if (more) line += u"..."_s;
    // The name is already GBK and is added unconverted; the other parts are encoded, with "\n\r"
    // pairs placing the name and the line on separate rows.
    return UnicodeToGbk(u"\n\r"_s) + name + UnicodeToGbk(u"："_s) + UnicodeToGbk(u"\n\r\n\r"_s) + ' '
        + UnicodeToGbk(line);
}

} // namespace qem
