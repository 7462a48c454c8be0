// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmGroupTalk.h"
#include "gui/share/TFrm_Share.h"

#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/text/Gbk.h"
#include "gui/conversation/THistoryPane.h"
#include "gui/conversation/TConversationPane.h"
#include "gui/groups/TfrmCheckPwd.h"
#include "gui/groups/TfrmGroupInfo.h"
#include "gui/groups/TfrmGroupMember.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {
// Builds one group's conversation window on TGroupWindowBase: a left column with a three-button
// strip above the conversation pane, and a right column showing either the bulletin and member
// list or the history pane. Bind fills the title and bulletin from the group service's entry. The
// details and members buttons go through administer, which gets a role from the service or a
// password prompt and then opens the details or member dialog with that role. ShowHistory swaps
// the two right-hand panes and widens or narrows the window by the difference between their fixed
// widths, defined here.
constexpr int kMemberWidth = 182;
constexpr int kHistoryWidth = 350;

} // namespace

TfrmGroupTalk::TfrmGroupTalk(TQemCore& core, const QByteArray& groupId, QWidget* parent)
    : TGroupWindowBase(core, groupId, TConversationKind::Group, parent)
{
    setObjectName(QStringLiteral("frmGroupTalk"));
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);

    // Left: the strip above the conversation pane.
    auto* left = new QVBoxLayout;
    const QList<QToolButton*> strip = AddStrip(left, this,
                                               {{"information", "群资料", "btnDetails"},
                                                {"page-friends", "群成员", "btnMembers"},
                                                {"send-folder", "文件共享", "btnShare"}});
    // The index follows the order of the list passed to AddStrip: 0 details, 1 members, 2 sharing.
    QToolButton* sharing = strip[2];
    // A picture button: the strip keeps the window's 600 pixels.
    sharing->setToolButtonStyle(Qt::ToolButtonIconOnly);
    left->addWidget(pane_, 1);
    root->addLayout(left, 1);
    connect(strip[0], &QToolButton::clicked, this, [this] { administer(false); });
    connect(strip[1], &QToolButton::clicked, this, [this] { administer(true); });
    connect(sharing, &QToolButton::clicked, this, [this] { TFrm_Share::Open(core_); });

    // Right: bulletin and members, or the history.
    memberPane_ = new QWidget(this);
    memberPane_->setFixedWidth(kMemberWidth);
    auto* ml = new QVBoxLayout(memberPane_);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->addWidget(new QLabel(QStringLiteral("群公告"), memberPane_));
    mmGroupNote_ = new QPlainTextEdit(memberPane_);
    mmGroupNote_->setObjectName(QStringLiteral("mmGroupNote"));
    mmGroupNote_->setReadOnly(true);
    mmGroupNote_->setFixedHeight(90);
    ml->addWidget(mmGroupNote_);
    auto* list = new QTreeWidget(memberPane_);
    list->setObjectName(QStringLiteral("lvGroupList"));
    list->setRootIsDecorated(false);
    list->setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("IP地址"), QStringLiteral("主机名"),
                           QStringLiteral("UserMac")});
    // The key column is hidden and the name column narrowed to fit the fixed 182-pixel pane.
    list->setColumnHidden(3, true);
    list->setColumnWidth(0, 70);
    ml->addWidget(list, 1);
    root->addWidget(memberPane_);
    history_->setFixedWidth(kHistoryWidth);
    root->addWidget(history_);
    connect(pane_, &TConversationPane::historyToggled, this, &TfrmGroupTalk::ShowHistory);

    resize(600, 500);
    Connect(list, {0, 1, 2, 3});
}

TfrmGroupTalk::~TfrmGroupTalk() = default;

void TfrmGroupTalk::Bind()
{
    const TGroupEntry* e = core_.Groups()->Find(id_);
    // Without an entry the title and bulletin keep what they showed before.
    if (!e) return;
    // For example, name "Dev" and ID "123" give the title "Dev  群(123)".
    setWindowTitle(GbkToUnicode(e->Info.GroupName) + QStringLiteral("  群(") + QString::fromLatin1(id_) + QLatin1Char(')'));
    mmGroupNote_->setPlainText(GbkToUnicode(e->Info.GroupNote));
}

int TfrmGroupTalk::askRole(const TGroupInfo& info)
{
    // The service knows the role already for a group without passwords, or one
    // proven since this window opened; a role proven now is remembered there.
    const int known = core_.Groups()->KnownRole(id_);
    if (known != kRoleCancelled) return known;
    // The QPointer turns null if the prompt is deleted while ExecDialog runs, and in that case its
    // Role is not read and the result counts as cancelled.
    QPointer<TfrmCheckPwd> prompt = new TfrmCheckPwd(info, this);
    const bool accepted = ExecDialog(prompt) == QDialog::Accepted;
    const int role = accepted && prompt ? prompt->Role() : kRoleCancelled;
    // A role is not stored once the window has started closing.
    if (!Closing()) core_.Groups()->RememberRole(id_, role);
    return role;
}

void TfrmGroupTalk::administer(bool members)
{
    const TGroupEntry* e = core_.Groups()->Find(id_);
    if (!e) return;
    // The record is copied here, so the dialogs get the values read before the prompt runs.
    const TGroupInfo info = e->Info;
    const int role = askRole(info);
    // A cancelled prompt, or a window that began closing during it, opens neither dialog.
    if (role == kRoleCancelled || Closing()) return;
    if (members) ExecDialog(new TfrmGroupMember(core_, id_, role, this));
    else ExecDialog(new TfrmGroupInfo(core_, info, role, this));
}

void TfrmGroupTalk::ShowHistory(bool show)
{
    // Asking for the state already shown does nothing, so the width is never adjusted twice.
    if (show == !history_->isHidden()) return;
    // 350 - 182 = 168 pixels are added when the history opens and removed when it closes.
    const int delta = kHistoryWidth - kMemberWidth;
    memberPane_->setVisible(!show);
    history_->setVisible(show);
    // The layout is activated first, so the resize starts from the swapped panes.
    layout()->activate();
    resize(width() + (show ? delta : -delta), height());
    pane_->SetHistoryChecked(show);
    // Opening the history loads today's entries.
    if (show) history_->LoadDay(QDate::currentDate());
}

// The history calls are passed straight to the history pane.
void TfrmGroupTalk::LoadDay(const QDate& day) { history_->LoadDay(day); }
void TfrmGroupTalk::ShowPage(int page) { history_->ShowPage(page); }
int TfrmGroupTalk::Page() const { return history_->Page(); }
int TfrmGroupTalk::PageCount() const { return history_->PageCount(); }
QLabel* TfrmGroupTalk::PageLabel() const { return history_->PageLabel(); }

} // namespace qem
