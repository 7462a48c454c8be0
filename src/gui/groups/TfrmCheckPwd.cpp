// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmCheckPwd.h"

#include "base/groups/TGroupService.h"
#include "base/text/Gbk.h"
#include "gui/widgets/TPrompt.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace qem {

// Builds the three role buttons, the password field and OK/Cancel. Every toggle of any role button
// reruns roleToggled, so the field's enabled state always follows the current role. Cancel sets
// role_ to kRoleCancelled before rejecting, so Role() reads -1 afterwards.
TfrmCheckPwd::TfrmCheckPwd(const TGroupInfo& info, QWidget* parent)
    : QDialog(parent), info_(info)
{
    setObjectName(QStringLiteral("frmCheckPwd"));
    setWindowTitle(QStringLiteral("密码确认"));
    auto* layout = new QVBoxLayout(this);
    auto* roles = new QHBoxLayout;
    rbOwner_ = new QRadioButton(QStringLiteral("群主"), this);
    rbAdmin_ = new QRadioButton(QStringLiteral("管理员"), this);
    rbMember_ = new QRadioButton(QStringLiteral("成员"), this);
    for (QRadioButton* b : {rbOwner_, rbAdmin_, rbMember_}) {
        roles->addWidget(b);
        connect(b, &QRadioButton::toggled, this, &TfrmCheckPwd::roleToggled);
    }
    layout->addLayout(roles);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("输入密码"), this));
    edtPwd_ = new QLineEdit(this);
    edtPwd_->setObjectName(QStringLiteral("edtPwd"));
    edtPwd_->setEchoMode(QLineEdit::Password);
    // The password is capped at 10 characters.
    edtPwd_->setMaxLength(10);
    row->addWidget(edtPwd_);
    layout->addLayout(row);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmCheckPwd::Confirm);
    connect(buttons, &QDialogButtonBox::rejected, this, [this] {
        role_ = kRoleCancelled;
        reject();
    });
    layout->addWidget(buttons);
    // The dialog starts on "成员", so the password field begins disabled.
    rbMember_->setChecked(true);
    roleToggled();
}

void TfrmCheckPwd::roleToggled()
{
    // Only "成员" goes without a password. Switching to owner or administrator enables the field and
    // moves focus to it.
    const bool needs = !rbMember_->isChecked();
    edtPwd_->setEnabled(needs);
    if (needs) edtPwd_->setFocus();
}

void TfrmCheckPwd::Confirm()
{
    // The role comes from whichever button is checked and falls back to member. The typed text is
    // converted to GBK before CheckRolePassword compares it with the group's info.
    const int role = rbOwner_->isChecked() ? kRoleOwner : rbAdmin_->isChecked() ? kRoleAdmin : kRoleMember;
    if (!CheckRolePassword(info_, role, UnicodeToGbk(edtPwd_->text()))) {
        // On a wrong password the dialog stays open with the text selected, so the user can retype
        // it at once.
        prompt::Notice(this, QStringLiteral("您输入的密码不正确！"));
        edtPwd_->selectAll();
        edtPwd_->setFocus();
        return;
    }
    role_ = role;
    accept();
}

int TfrmCheckPwd::Ask(const TGroupInfo& info, QWidget* parent)
{
    TfrmCheckPwd dlg(info, parent);
    // Role() is read only when the dialog was accepted; any other end gives kRoleCancelled.
    return dlg.exec() == QDialog::Accepted ? dlg.Role() : kRoleCancelled;
}

int TfrmCheckPwd::AskFor(TGroupService& groups, const QByteArray& id, QWidget* parent)
{
    // A role the service already knows skips the prompt entirely.
    const int known = groups.KnownRole(id);
    if (known != kRoleCancelled) return known;
    const TGroupEntry* e = groups.Find(id);
    // An unknown group returns -1 without showing a prompt.
    if (!e) return kRoleCancelled;
    const int role = Ask(e->Info, parent);
    // The prompt's result is passed to RememberRole as it is, including kRoleCancelled when the
    // user cancels.
    groups.RememberRole(id, role);
    return role;
}

} // namespace qem
