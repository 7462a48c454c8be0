// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmCreateBBS.h"

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "gui/groups/GroupUserList.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace qem {

// Opens as a top-level window. The name is limited to 20 characters, and the ID field is read-only
// because its text is set by NewDiscussion or ChangeMembers.
TfrmCreateBBS::TfrmCreateBBS(TQemCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName(QStringLiteral("frmCreateBBS"));
    setWindowIcon(QIcon(QStringLiteral(":/icons/qem-32.png")));
    resize(500, 420);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtBBSCaption_ = new QLineEdit(this);
    edtBBSCaption_->setObjectName(QStringLiteral("edtBBSCaption"));
    edtBBSCaption_->setMaxLength(20);
    edtBBSID_ = new QLineEdit(this);
    edtBBSID_->setObjectName(QStringLiteral("edtBBSID"));
    edtBBSID_->setReadOnly(true);
    form->addRow(QStringLiteral("讨论组名称："), edtBBSCaption_);
    form->addRow(QStringLiteral("讨论组号码："), edtBBSID_);
    layout->addLayout(form);
    list_ = new TGroupUserList(core_, this);
    list_->setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("组名"), QStringLiteral("IP地址"),
                            QStringLiteral("主机名"), QStringLiteral("UserMac")});
    layout->addWidget(list_, 1);
    layout->addWidget(list_->Buttons());
    // A refresh from the list reruns fill, which rebuilds the rows and resets every flag.
    connect(list_, &TGroupUserList::refreshRequested, this, &TfrmCreateBBS::fill);
    // flags_[key] creates a {false, false} entry for a key it does not have yet. Only Is is
    // updated here, so Was keeps the membership as it stood at fill time.
    connect(list_, &TGroupUserList::checkChanged, this, [this](QTreeWidgetItem* row) {
        const QByteArray key = row->text(TGroupUserList::ColKey).toLatin1();
        flags_[key].Is = row->checkState(TGroupUserList::ColName) == Qt::Checked;
    });
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    // The lambda drops the group ID that Confirm returns.
    connect(ok, &QPushButton::clicked, this, [this] { Confirm(); });
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(ok);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void TfrmCreateBBS::fill()
{
    list_->Fill();
    // Every listed row starts as {Was false, Is false}. Rows not in the list get no entry, so they
    // are never invited or removed.
    flags_.clear();
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        flags_.insert(list_->topLevelItem(i)->text(TGroupUserList::ColKey).toLatin1(), {});
    // The blocker lasts to the end of fill. It stops checkChanged from running for the check marks
    // set below, so those marks cannot overwrite Is.
    const QSignalBlocker quiet(list_);   // marks made here are no user changes
    if (ChangeMode()) {
        if (const TGroupEntry* e = core_.Groups()->Find(groupId_)) {
            // In change mode each listed member is checked and set to {true, true}, so it stays
            // unchanged unless the user unchecks it.
            for (const QByteArray& key : e->Members) {
                if (QTreeWidgetItem* row = list_->RowOf(key)) {
                    row->setCheckState(TGroupUserList::ColName, Qt::Checked);
                    flags_[key] = {true, true};
                }
            }
        }
    } else if (QTreeWidgetItem* own = list_->RowOf(core_.LocalKey())) {
        // In new mode the local user's row is only checked on screen; its flags stay {false,
        // false}.
        own->setCheckState(TGroupUserList::ColName, Qt::Checked);
    }
}

void TfrmCreateBBS::NewDiscussion(const QByteArray& partnerKey)
{
    // Clearing groupId_ makes ChangeMode() false.
    groupId_.clear();
    partnerKey_ = partnerKey;
    setWindowTitle(QStringLiteral("新建讨论组"));
    edtBBSCaption_->clear();
    edtBBSCaption_->setEnabled(true);
    edtBBSID_->setText(QString::fromLatin1(core_.Groups()->NewGroupId()));
    fill();
    // The partner is set to {false, true}, so OK invites it even if the user never touches that
    // row.
    if (!partnerKey.isEmpty()) {
        if (QTreeWidgetItem* row = list_->RowOf(partnerKey)) {
            const QSignalBlocker quiet(list_);
            row->setCheckState(TGroupUserList::ColName, Qt::Checked);
            flags_[partnerKey] = {false, true};
        }
    }
}

void TfrmCreateBBS::ChangeMembers(const QByteArray& groupId)
{
    const TGroupEntry* e = core_.Groups()->Find(groupId);
    // For an unknown ID nothing changes, and the window keeps its previous mode and contents.
    if (!e) return;
    groupId_ = groupId;
    partnerKey_.clear();
    setWindowTitle(QStringLiteral("修改讨论组成员"));
    edtBBSCaption_->setText(GbkToUnicode(e->Info.GroupName));
    // The name of an existing group cannot be edited here.
    edtBBSCaption_->setEnabled(false);
    edtBBSID_->setText(QString::fromLatin1(groupId));
    fill();
}

QByteArray TfrmCreateBBS::Confirm()
{
    TGroupInfo info;
    // Change mode reuses the stored group info. If the group has gone, Confirm returns an empty ID
    // and the window stays open.
    if (ChangeMode()) {
        const TGroupEntry* e = core_.Groups()->Find(groupId_);
        if (!e) return {};
        info = e->Info;
    } else {
        info.GroupID = edtBBSID_->text().toLatin1();
        info.GroupName = DiscussionName(UnicodeToGbk(edtBBSCaption_->text()));
        info.CreateDate = DateTimeToDays(QDateTime::currentDateTime());
        info.CreateComputer = core_.ComputerName();
        info.CreateName = core_.DisplayName();
    }
    QList<QByteArray> invite, remove;
    // Only rows where the two flags differ count. For example, {Was true, Is false} goes to remove
    // and {false, true} goes to invite, while {true, true} and {false, false} are skipped.
    for (auto it = flags_.cbegin(); it != flags_.cend(); ++it) {
        if (it->Was == it->Is) continue;
        (it->Is ? invite : remove).append(it.key());
    }
    core_.Groups()->ApplyDiscussionMembers(info, invite, remove);
    const QByteArray id = info.GroupID;
    // The window opens only when a chat partner started the dialog. openRequested is emitted after
    // the dialog has closed.
    const bool open = !partnerKey_.isEmpty();
    close();
    if (open) emit openRequested(id);
    return id;
}

} // namespace qem
