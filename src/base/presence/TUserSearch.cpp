// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/presence/TUserSearch.h"

#include "base/text/Gbk.h"
#include "base/text/Pinyin.h"

namespace qem {

// Removes only ASCII spaces, then converts to GBK and upper-cases it. For example, "z s" becomes
// "ZS".
TUserSearch::TUserSearch(const QString& typed)
{
    QString text = typed;
    text.remove(QLatin1Char(' '));
    needle_ = UnicodeToGbk(text).toUpper();
}

bool TUserSearch::Matches(const QByteArray& value) const
{
    if (needle_.isEmpty()) return false;
    // Matches the value as stored or its pinyin initials, both upper-cased.
    return value.toUpper().contains(needle_) || PinyinInitials(value).toUpper().contains(needle_);
}

bool TUserSearch::Matches(const TUserInfo& user) const
{
    return Matches(user.UserName) || Matches(user.UserGroup) || Matches(user.UserPcName);
}

} // namespace qem
