// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/Assets.h"

// Declared here instead of through a header; InitAssets only forwards to it.
void QemAssetsInitResource();  // assets/QemAssets.cpp

namespace qem {

void InitAssets()
{
    // Qt keeps one registration per resource tree, however often this runs.
    QemAssetsInitResource();
}

QString EmoticonResource(int index)
{
    // Indices outside 0 .. kBuiltInEmoticonCount - 1 give an empty string, not a path: with the
    // count at 105, index 105 is refused and index 104 gives ":/face/104.gif".
    if (index < 0 || index >= kBuiltInEmoticonCount) {
        return {};
    }
    return QStringLiteral(":/face/%1.gif").arg(index);
}

QString HeadResource(int head, bool small)
{
    if (head < 0 || head >= kBuiltInHeadCount) {
        // Any head out of range falls back to head 2, so callers always get a path: -1 or 73 both
        // give ":/heads/2.png".
        head = 2;
    }
    return small ? QStringLiteral(":/heads/small/%1.png").arg(head) : QStringLiteral(":/heads/%1.png").arg(head);
}

QString StatusResource(int status)
{
    if (status < 2 || status > 5) {
        return {};
    }
    // Statuses 2 .. 5 are shifted down to files 0 .. 3: status 5 gives ":/status/3.png".
    return QStringLiteral(":/status/%1.png").arg(status - 2);
}

QString IconResource(const QString& name, int size)
{
    // Neither size nor name is checked here: ("send", 16) gives ":/icons/16/send.png".
    return QStringLiteral(":/icons/%1/%2.png").arg(size).arg(name);
}

}  // namespace qem
