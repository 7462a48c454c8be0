// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The search over colleagues of the main window's search box: what was typed
// (blanks removed, case ignored) found in a colleague's name, department or
// computer name, or in the pinyin initials of one of them ("zs" finds 张三).
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QString>

namespace qem {

class TUserSearch {
public:
    explicit TUserSearch(const QString& typed);
    // Nothing typed (only blanks) finds nobody.
    bool IsEmpty() const { return needle_.isEmpty(); }
    bool Matches(const TUserInfo& user) const;
    bool Matches(const QByteArray& gbkValue) const;

private:
    QByteArray needle_;   // GBK, upper case
};

} // namespace qem
