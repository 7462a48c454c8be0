// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmNewGroup.h"

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/text/Gbk.h"
#include "gui/groups/GroupUserList.h"
#include "gui/widgets/TPrompt.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QShowEvent>
#include <QVBoxLayout>

namespace qem {

namespace {
// A form window for creating a group: it collects the ID, name, two password pairs, bulletin,
// introduction and users to invite, and Confirm hands them to the group service's CreateGroup.
// Every non-spontaneous show calls Reset, which clears the fields, refills the user list, checks
// the local user's row and takes a fresh ID from NewGroupId. includesSelf_ records whether the
// local user is checked; the list's check signal keeps it current, and Confirm passes it to
// CheckNewGroup with the other values, where any non-empty refusal text blocks creation.
// passwordBox makes a masked box of at most 10 characters.
QLineEdit* passwordBox(QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setEchoMode(QLineEdit::Password);
    e->setMaxLength(10);
    return e;
}
} // namespace

TfrmNewGroup::TfrmNewGroup(TQemCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName(QStringLiteral("frmNewGroup"));
    setWindowTitle(QStringLiteral("新建群"));
    resize(520, 520);
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    edtGroupNumber_ = new QLineEdit(this);
    edtGroupNumber_->setObjectName(QStringLiteral("edtGroupNumber"));
    // The number comes only from NewGroupId in Reset; the user cannot type it.
    edtGroupNumber_->setReadOnly(true);
    edtGroupName_ = new QLineEdit(this);
    edtGroupName_->setObjectName(QStringLiteral("edtGroupName"));
    edtGroupName_->setMaxLength(20);
    // A space typed into the name is discarded.
    edtGroupName_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[^ ]*")), this));
    edtOwnPwd_ = passwordBox(this);
    edtOwnPwd2_ = passwordBox(this);
    edtAdminPwd_ = passwordBox(this);
    edtAdminPwd2_ = passwordBox(this);
    mmGroupNote_ = new QPlainTextEdit(this);
    mmGroupNote_->setObjectName(QStringLiteral("mmGroupNote"));
    mmGroupMemo_ = new QPlainTextEdit(this);
    mmGroupMemo_->setObjectName(QStringLiteral("mmGroupMemo"));
    for (QPlainTextEdit* m : {mmGroupNote_, mmGroupMemo_}) m->setFixedHeight(44);
    form->addRow(QStringLiteral("群号码"), edtGroupNumber_);
    form->addRow(QStringLiteral("群名称"), edtGroupName_);
    form->addRow(QStringLiteral("群主密码"), edtOwnPwd_);
    form->addRow(QStringLiteral("确认密码"), edtOwnPwd2_);
    form->addRow(QStringLiteral("管理员密码"), edtAdminPwd_);
    form->addRow(QStringLiteral("确认密码"), edtAdminPwd2_);
    form->addRow(QStringLiteral("群公告"), mmGroupNote_);
    form->addRow(QStringLiteral("群简介"), mmGroupMemo_);
    layout->addLayout(form);

    list_ = new TGroupUserList(core_, this);
    layout->addWidget(list_, 1);
    layout->addWidget(list_->Buttons());
    // A refresh rebuilds the list, so the local user's row is checked again afterwards.
    connect(list_, &TGroupUserList::refreshRequested, this, [this] {
        list_->Fill();
        if (QTreeWidgetItem* self = list_->RowOf(core_.LocalKey())) self->setCheckState(0, Qt::Checked);
        includesSelf_ = true;
    });
    connect(list_, &TGroupUserList::checkChanged, this, [this](QTreeWidgetItem* row) {
        // The local row is recognised by its IP column; a change to any other row leaves
        // includesSelf_ alone.
        if (row->text(TGroupUserList::ColIp) == core_.LocalIp()) includesSelf_ = row->checkState(0) == Qt::Checked;
    });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    ok->setObjectName(QStringLiteral("btnOK"));
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Confirm()) close();
    });
    connect(cancel, &QPushButton::clicked, this, &QWidget::close);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
}

void TfrmNewGroup::showEvent(QShowEvent* event)
{
    // Shows sent by the window system, such as a restore, do not reset, so typed values survive; a
    // show from the program always starts a blank form with a new ID.
    if (!event->spontaneous()) Reset();
    QWidget::showEvent(event);
}

void TfrmNewGroup::Reset()
{
    for (QLineEdit* e : {edtGroupName_, edtOwnPwd_, edtOwnPwd2_, edtAdminPwd_, edtAdminPwd2_}) e->clear();
    mmGroupNote_->clear();
    mmGroupMemo_->clear();
    list_->Fill();
    // The flag stays false when the local user has no row in the list.
    includesSelf_ = false;
    if (QTreeWidgetItem* self = list_->RowOf(core_.LocalKey())) {
        self->setCheckState(0, Qt::Checked);
        includesSelf_ = true;
    }
    edtGroupNumber_->setText(QString::fromLatin1(core_.Groups()->NewGroupId()));
}

bool TfrmNewGroup::Confirm()
{
    const QByteArray id = edtGroupNumber_->text().toLatin1();
    // The name is trimmed before conversion; the passwords are compared untrimmed.
    const QByteArray name = UnicodeToGbk(edtGroupName_->text().trimmed());
    const QByteArray own = UnicodeToGbk(edtOwnPwd_->text()), own2 = UnicodeToGbk(edtOwnPwd2_->text());
    const QByteArray adm = UnicodeToGbk(edtAdminPwd_->text()), adm2 = UnicodeToGbk(edtAdminPwd2_->text());
    const QList<QByteArray> members = list_->CheckedKeys();
    // The checks receive the raw pairs, whether the local user is included and the number of
    // checked users; an empty text means everything passed.
    const QString refusal = CheckNewGroup(id, name, own, own2, adm, adm2, includesSelf_, int(members.size()));
    if (!refusal.isEmpty()) {
        prompt::Notice(this, refusal);
        // The refusal text is matched exactly to choose the follow-up: focus on the name, or the
        // mismatched pair cleared and its first box focused.
        if (refusal == QStringLiteral("群组名称不能为空！")) edtGroupName_->setFocus();
        if (refusal == QStringLiteral("群主密码不一致！")) {
            edtOwnPwd_->clear();
            edtOwnPwd2_->clear();
            edtOwnPwd_->setFocus();
        } else if (refusal == QStringLiteral("管理员密码不一致！")) {
            edtAdminPwd_->clear();
            edtAdminPwd2_->clear();
            edtAdminPwd_->setFocus();
        }
        return false;
    }
    TGroupInfo info;
    info.GroupID = id;
    info.GroupName = name;
    info.GroupNote = UnicodeToGbk(mmGroupNote_->toPlainText());
    info.GroupMemo = UnicodeToGbk(mmGroupMemo_->toPlainText());
    // Trimming comes after the checks, so " ab" and "ab" count as a mismatch, but a matched " ab"
    // is stored as "ab".
    info.GroupOwnPWD = own.trimmed();
    info.GroupAdminPWD = adm.trimmed();
    core_.Groups()->CreateGroup(info, members);
    return true;
}

} // namespace qem
