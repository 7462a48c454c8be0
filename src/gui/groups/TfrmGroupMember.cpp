// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmGroupMember.h"

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "gui/groups/GroupUserList.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace qem {

// Lets an owner or administrator change a group's membership by checking users in a list of all
// users. Fill reloads the list, checks each current member that has a row, and records those keys
// in wereMembers_. Confirm compares the checked keys with that record and sends the additions and
// removals in one ChangeMembers call. A refresh from the list reruns Fill, so the baseline is
// taken again each time.
TfrmGroupMember::TfrmGroupMember(TQemCore& core, const QByteArray& groupId, int role, QWidget* parent)
    : QDialog(parent), core_(core), groupId_(groupId)
{
    setObjectName(QStringLiteral("frmGroupMember"));
    setWindowTitle(QStringLiteral("成员列表管理"));
    resize(480, 400);
    auto* layout = new QVBoxLayout(this);
    list_ = new TGroupUserList(core_, this);
    list_->setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("组名"), QStringLiteral("IP地址"),
                            QStringLiteral("主机名"), QStringLiteral("UserMac")});
    layout->addWidget(list_, 1);
    layout->addWidget(list_->Buttons());
    connect(list_, &TGroupUserList::refreshRequested, this, &TfrmGroupMember::Fill);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    btnOK_ = new QPushButton(QStringLiteral("确定"), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    // Other roles can only cancel.
    btnOK_->setEnabled(role == kRoleOwner || role == kRoleAdmin);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(btnOK_, &QPushButton::clicked, this, [this] {
        Confirm();
        // The dialog is accepted whatever ChangeMembers does, since Confirm returns nothing.
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(btnOK_);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    Fill();
}

void TfrmGroupMember::Fill()
{
    list_->Fill();
    wereMembers_.clear();
    if (const TGroupEntry* e = core_.Groups()->Find(groupId_)) {
        for (const QByteArray& key : e->Members) {
            // A member without a row in the list is neither checked nor recorded, so Confirm never
            // removes it.
            if (QTreeWidgetItem* row = list_->RowOf(key)) {
                row->setCheckState(0, Qt::Checked);
                wereMembers_.append(key);
            }
        }
    }
}

void TfrmGroupMember::Confirm()
{
    const QList<QByteArray> now = list_->CheckedKeys();
    QList<QByteArray> invite, remove;
    // For example, members {A, B} and checked {B, C} give invite {C} and remove {A}.
    for (const QByteArray& key : now)
        if (!wereMembers_.contains(key)) invite.append(key);
    for (const QByteArray& key : wereMembers_)
        if (!now.contains(key)) remove.append(key);
    core_.Groups()->ChangeMembers(groupId_, invite, remove);
}

} // namespace qem
