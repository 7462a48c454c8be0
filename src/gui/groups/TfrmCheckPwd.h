// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmCheckPwd "密码确认": the role prompt before the group's details and member
// dialogs. "成员" needs no password; "群主" and "管理员" need the group's owner or
// administrator password, compared in constant time.
#include "base/protocol/Records.h"

#include <QDialog>

class QLineEdit;
class QRadioButton;

namespace qem {

class TGroupService;

class TfrmCheckPwd : public QDialog {
    Q_OBJECT
public:
    TfrmCheckPwd(const TGroupInfo& info, QWidget* parent = nullptr);
    // Runs the prompt: the role proven (0 owner, 1 administrator, 2 member) or -1.
    static int Ask(const TGroupInfo& info, QWidget* parent = nullptr);
    // The role for the group's dialogs: the one the service already knows
    // (proven while the window is open, or owner without passwords), else the
    // prompt's, which the service then remembers.
    static int AskFor(TGroupService& groups, const QByteArray& id, QWidget* parent = nullptr);
    int Role() const { return role_; }
    QRadioButton* OwnerButton() const { return rbOwner_; }
    QRadioButton* AdminButton() const { return rbAdmin_; }
    QRadioButton* MemberButton() const { return rbMember_; }
    QLineEdit* PasswordEdit() const { return edtPwd_; }
    void Confirm();   // "确定"

private:
    void roleToggled();
    TGroupInfo info_;
    int role_ = -1;
    QRadioButton* rbOwner_ = nullptr;
    QRadioButton* rbAdmin_ = nullptr;
    QRadioButton* rbMember_ = nullptr;
    QLineEdit* edtPwd_ = nullptr;
};

} // namespace qem
