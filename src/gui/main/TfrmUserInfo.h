// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A colleague's details, read only ("好友信息"): one window per user, found
// again by its caption "好友 " + name + " 的详细信息". Escape closes it.
#include "base/protocol/Records.h"

#include <QDialog>

class QLineEdit;

namespace qem {

class THeadPictures;

class TfrmUserInfo : public QDialog {
    Q_OBJECT
public:
    TfrmUserInfo(const TUserInfo& info, const THeadPictures& heads, QWidget* parent = nullptr);

    static QString CaptionFor(const TUserInfo& info);
    // The open window of that caption, or a new one; shown and raised.
    static TfrmUserInfo* ShowFor(const TUserInfo& info, const THeadPictures& heads);

    QString FieldText(const QString& objectName) const;
};

} // namespace qem
