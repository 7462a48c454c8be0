// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Head pictures as the windows show them: a built-in head (":/heads/N.png",
// 40 x 40, or the 20 x 20 copy) or a custom picture named by UserInHead in
// QemData/UserHead, whose 20-pixel copy is kept beside it as "1" + the name
// without its first character. Offline users may be shown in grey.
#include "base/protocol/Records.h"

#include <QPixmap>
#include <QString>

namespace qem {

class THeadPictures {
public:
    static constexpr int kLarge = 40;
    static constexpr int kSmall = 20;

    // userHeadFolder: QemData/UserHead (it may not exist yet).
    explicit THeadPictures(const QString& userHeadFolder);

    // The user's picture: the custom file when it is there (its small copy made
    // when missing), else the built-in head of UserHead.
    QPixmap ForUser(const TUserInfo& info, bool small, bool grey = false) const;
    static QPixmap BuiltIn(int head, bool small, bool grey = false);
    // A picture scaled to size x size, in grey when asked.
    static QPixmap Prepared(const QPixmap& source, int size, bool grey);
    // The status badge (12 x 12) of status 2..5; null for online and others.
    static QPixmap StatusBadge(int status);
    // head with the status badge drawn over its lower right corner.
    static QPixmap WithBadge(const QPixmap& head, int status);

    // Forgets the cached custom pictures of a file (after a new one arrived).
    void Forget(const QByteArray& userInHead) const;

private:
    QString customPath(const QByteArray& userInHead, bool small) const;
    QString folder_;
};

} // namespace qem
