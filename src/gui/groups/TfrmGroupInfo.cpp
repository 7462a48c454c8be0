// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmGroupInfo.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "gui/widgets/TPrompt.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace qem {

namespace {
// Shows one group's record in a form whose editable fields depend on the role passed to the
// constructor, and writes the edits back through the group service when OK is pressed. The
// constructor builds read-only rows for the ID, creator and dates, and password pairs that are
// filled and writable only for the roles allowed. It wires the accept button to Confirm, so the
// dialog closes only when Confirm returns true. Confirm checks each writable password pair, then,
// for an owner or administrator, builds an edited copy of the held record and hands it to
// EditGroup. dateText renders a day count as yyyy-MM-dd, and a zero count gives an empty text.
QString dateText(double days)
{
    return days != 0 ? DaysToDateTime(days).toString(QStringLiteral("yyyy-MM-dd")) : QString();
}
} // namespace

TfrmGroupInfo::TfrmGroupInfo(TQemCore& core, const TGroupInfo& info, int role, QWidget* parent)
    : QDialog(parent), core_(core), info_(info), role_(role)
{
    setObjectName(QStringLiteral("frmGroupInfo"));
    setWindowTitle(QStringLiteral("修改群资料"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto fixed = [&](const QString& text) {
        auto* e = new QLineEdit(text, this);
        e->setReadOnly(true);
        return e;
    };
    // Each password box decodes the stored GBK bytes, masks its input, takes at most 10 characters
    // and is read-only unless the role may change it.
    auto password = [&](const QByteArray& value, bool editable) {
        auto* e = new QLineEdit(GbkToUnicode(value), this);
        e->setEchoMode(QLineEdit::Password);
        e->setMaxLength(10);
        e->setReadOnly(!editable);
        return e;
    };
    const bool owner = role == kRoleOwner;
    // Owner implies administrator, so an owner gets every editable field, including the
    // administrator password pair.
    const bool admin = owner || role == kRoleAdmin;
    edtName_ = new QLineEdit(GbkToUnicode(info.GroupName), this);
    edtName_->setObjectName(QStringLiteral("edtGroupName"));
    edtName_->setMaxLength(20);
    edtName_->setReadOnly(!admin);
    // An administrator does not see the owner password either.
    edtOwn_ = password(owner ? info.GroupOwnPWD : QByteArray(), owner);
    edtOwn2_ = password(owner ? info.GroupOwnPWD : QByteArray(), owner);
    edtAdm_ = password(admin ? info.GroupAdminPWD : QByteArray(), admin);
    edtAdm2_ = password(admin ? info.GroupAdminPWD : QByteArray(), admin);
    mmNote_ = new QPlainTextEdit(GbkToUnicode(info.GroupNote), this);
    mmMemo_ = new QPlainTextEdit(GbkToUnicode(info.GroupMemo), this);
    // The bulletin and introduction follow the same rule as the name: writable for owner and
    // administrator only.
    for (QPlainTextEdit* m : {mmNote_, mmMemo_}) {
        m->setReadOnly(!admin);
        m->setFixedHeight(44);
    }
    form->addRow(QStringLiteral("群号码"), fixed(QString::fromLatin1(info.GroupID)));
    form->addRow(QStringLiteral("群名称"), edtName_);
    form->addRow(QStringLiteral("创建者"), fixed(GbkToUnicode(info.CreateName)));
    form->addRow(QStringLiteral("创建时间"), fixed(dateText(info.CreateDate)));
    form->addRow(QStringLiteral("最近修改时间"), fixed(dateText(info.EditDate)));
    form->addRow(QStringLiteral("最近修改人"), fixed(GbkToUnicode(info.EditName)));
    form->addRow(QStringLiteral("群主密码"), edtOwn_);
    form->addRow(QStringLiteral("确认密码"), edtOwn2_);
    form->addRow(QStringLiteral("管理员密码"), edtAdm_);
    form->addRow(QStringLiteral("确认密码"), edtAdm2_);
    form->addRow(QStringLiteral("群公告"), mmNote_);
    form->addRow(QStringLiteral("群简介"), mmMemo_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    // accept() runs only when Confirm succeeds, so a mismatched confirmation keeps the dialog open
    // with the focus moved to the first box of that pair.
    connect(buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Confirm()) accept();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

bool TfrmGroupInfo::Confirm()
{
    // Read-only pairs are skipped, so the empty owner pair shown to an administrator or member
    // never blocks OK.
    if (!edtOwn_->isReadOnly() && edtOwn_->text() != edtOwn2_->text()) {
        prompt::Notice(this, QStringLiteral("群主密码确认不正确，请重新输入！"));
        edtOwn_->setFocus();
        return false;
    }
    if (!edtAdm_->isReadOnly() && edtAdm_->text() != edtAdm2_->text()) {
        prompt::Notice(this, QStringLiteral("管理员密码确认不正确，请重新输入！"));
        edtAdm_->setFocus();
        return false;
    }
    if (role_ != kRoleOwner && role_ != kRoleAdmin) return true;   // a member's OK just closes
    // The copy keeps everything the form does not edit (ID, creator, dates) and, for an
    // administrator, the owner password, since only an owner overwrites it below.
    TGroupInfo edited = info_;
    // The name is trimmed after conversion, on the GBK bytes.
    edited.GroupName = UnicodeToGbk(edtName_->text()).trimmed();
    if (role_ == kRoleOwner) edited.GroupOwnPWD = UnicodeToGbk(edtOwn_->text());
    edited.GroupAdminPWD = UnicodeToGbk(edtAdm_->text());
    edited.GroupNote = UnicodeToGbk(mmNote_->toPlainText());
    edited.GroupMemo = UnicodeToGbk(mmMemo_->toPlainText());
    // A NotActive result is only logged; Confirm still returns true and the dialog closes.
    if (core_.Groups()->EditGroup(info_.GroupID, edited) == TGroupService::EditResult::NotActive)
        qCWarning(lcGui) << "details of a group no longer held were not saved";
    return true;
}

} // namespace qem
