// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmGroupInfo "修改群资料": the details of a group, editable by role (owner:
// name, both passwords, bulletin, introduction; administrator: all but the
// owner password; member: nothing). Works on a copy of the held record.
#include "base/protocol/Records.h"

#include <QDialog>

class QLineEdit;
class QPlainTextEdit;

namespace qem {

class TQemCore;

class TfrmGroupInfo : public QDialog {
    Q_OBJECT
public:
    TfrmGroupInfo(TQemCore& core, const TGroupInfo& info, int role, QWidget* parent = nullptr);
    // "确定": checks the confirmations, then an owner's or administrator's edit
    // is sent and applied. False when a confirmation differs.
    bool Confirm();
    QLineEdit* NameEdit() const { return edtName_; }
    QLineEdit* OwnerPwd(int i) const { return i == 0 ? edtOwn_ : edtOwn2_; }
    QLineEdit* AdminPwd(int i) const { return i == 0 ? edtAdm_ : edtAdm2_; }

private:
    TQemCore& core_;
    TGroupInfo info_;
    int role_;
    QLineEdit* edtName_ = nullptr;
    QLineEdit* edtOwn_ = nullptr;
    QLineEdit* edtOwn2_ = nullptr;
    QLineEdit* edtAdm_ = nullptr;
    QLineEdit* edtAdm2_ = nullptr;
    QPlainTextEdit* mmNote_ = nullptr;
    QPlainTextEdit* mmMemo_ = nullptr;
};

} // namespace qem
