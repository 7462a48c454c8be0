// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TGroupWindowBase.h"

#include "base/app/Assets.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/text/Gbk.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TMessageView.h"
#include "gui/conversation/ConversationStyle.h"
#include "gui/conversation/THistoryPane.h"
#include "gui/conversation/TConversationPane.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QPointer>
#include <QShortcut>
#include <QToolButton>
#include <QTreeWidget>

namespace qem {

// The window is top-level. The pane gets the window itself, and the history pane starts hidden;
// the history pane's fifth argument is true only for a group.
TGroupWindowBase::TGroupWindowBase(TQemCore& core, const QByteArray& groupId, TConversationKind kind, QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core), id_(groupId), discussion_(kind == TConversationKind::Discussion)
{
    setWindowIcon(QIcon(QStringLiteral(":/icons/qem-32.png")));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(ConversationStyleSheet());
    pane_ = new TConversationPane(core_, *this, this);
    history_ = new THistoryPane(core_, *pane_, kind, id_, kind == TConversationKind::Group, this);
    history_->hide();
    connect(pane_, &TConversationPane::sendRequested, this, &TGroupWindowBase::Send);
    connect(pane_, &TConversationPane::closeRequested, this, &QWidget::close);
    // The name is empty when the group is no longer known; the kind matches this window.
    connect(history_, &THistoryPane::browserRequested, this, [this] {
        const TGroupEntry* e = core_.Groups()->Find(id_);
        emit historyBrowserRequested(id_, e ? e->Info.GroupName : QByteArray(),
                                     discussion_ ? TConversationKind::Discussion : TConversationKind::Group);
    });
    // Escape closes the window from anywhere inside it.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

TGroupWindowBase::~TGroupWindowBase() = default;

// Icon and name are read as Latin-1 and the caption as UTF-8. The closing stretch keeps the
// buttons on the left, and the buttons are returned in the order given.
QList<QToolButton*> TGroupWindowBase::AddStrip(QBoxLayout* into, QWidget* parent,
                                               std::initializer_list<TStripButton> buttons)
{
    auto* strip = new QHBoxLayout;
    QList<QToolButton*> made;
    for (const TStripButton& b : buttons) {
        QToolButton* button = NewButton(parent, QString::fromLatin1(b.Icon), QString::fromUtf8(b.Text));
        button->setObjectName(QString::fromLatin1(b.Name));
        strip->addWidget(button);
        made.append(button);
    }
    strip->addStretch(1);
    into->addLayout(strip);
    return made;
}

// An empty icon name leaves the button without an icon. The caption doubles as the tooltip, and
// withText chooses between text beside the icon and the icon alone.
QToolButton* TGroupWindowBase::NewButton(QWidget* parent, const QString& icon, const QString& text, bool withText)
{
    auto* b = new QToolButton(parent);
    if (!icon.isEmpty()) {
        b->setIcon(QIcon(IconResource(icon, 20)));
        b->setIconSize(QSize(20, 20));
    }
    b->setText(text);
    b->setToolTip(text);
    b->setToolButtonStyle(withText ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    b->setAutoRaise(true);
    return b;
}

TMessageView* TGroupWindowBase::View() const { return pane_->View(); }
TMessageView* TGroupWindowBase::HistoryView() const { return history_->View(); }
TComposeEdit* TGroupWindowBase::Compose() const { return pane_->Compose(); }
QString TGroupWindowBase::LastHint() const { return pane_->LastHint(); }

// Bind runs first, then one row is added for each current member, then the service signals are
// connected. The page load started by ensurePage triggers the earlier history and the unread rows.
void TGroupWindowBase::Connect(QTreeWidget* members, TMemberColumns columns)
{
    members_ = members;
    columns_ = columns;
    Bind();
    if (const TGroupEntry* e = core_.Groups()->Find(id_))
        for (const QByteArray& key : e->Members) addMemberRow(key);
    connect(members_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int column) {
        // In a discussion window only the name column opens a chat; in a group window any column
        // does. Double-clicking the local user never opens a chat.
        const QByteArray key = row->text(columns_.Key).toLatin1();
        // A discussion window's board column is a link of its own.
        if (column != columns_.Name && discussion_) return;
        if (key != core_.LocalKey()) emit chatRequested(key);
    });

    TGroupService* groups = core_.Groups();
    connect(groups, &TGroupService::groupChanged, this, [this](const QByteArray& id) {
        if (id == id_) Bind();
    });
    connect(groups, &TGroupService::groupRemoved, this, [this](const QByteArray& id) {
        if (id == id_) removed();
    });
    // A member that already has a row is not added twice.
    connect(groups, &TGroupService::memberAdded, this, [this](const QByteArray& id, const QByteArray& key) {
        if (id == id_ && !MemberRow(key)) addMemberRow(key);
    });
    connect(groups, &TGroupService::memberChanged, this, [this](const QByteArray& id, const QByteArray& key) {
        if (id != id_) return;
        if (QTreeWidgetItem* row = MemberRow(key)) updateMemberRow(row, key);
    });
    connect(groups, &TGroupService::memberRemoved, this, [this](const QByteArray& id, const QByteArray& key) {
        if (id == id_) delete MemberRow(key);
    });
    // Every row except the local user's is deleted. The loop runs backwards, so a deletion never
    // shifts a row that has not been visited yet.
    connect(groups, &TGroupService::membersReset, this, [this](const QByteArray& id) {
        if (id != id_) return;
        for (int i = members_->topLevelItemCount() - 1; i >= 0; --i)
            if (members_->topLevelItem(i)->text(columns_.Key).toLatin1() != core_.LocalKey())
                delete members_->topLevelItem(i);
    });
    // The window flashes only when inactive. Rows arriving before the page has loaded stay waiting
    // until LoadUnread can run.
    connect(groups, &TGroupService::groupRows, this, [this](const QByteArray& id) {
        if (id != id_) return;
        if (!isActiveWindow()) QApplication::alert(this);
        LoadUnread();
    });
    // loaded_ is set after the earlier history is shown, so unread rows appear below it.
    connect(View(), &TMessageView::loaded, this, [this] {
        pane_->ShowEarlier(discussion_ ? TConversationKind::Discussion : TConversationKind::Group, id_);
        loaded_ = true;
        LoadUnread();
    });
    View()->ensurePage();
}

QTreeWidgetItem* TGroupWindowBase::MemberRow(const QByteArray& key) const
{
    for (int i = 0; i < members_->topLevelItemCount(); ++i)
        if (members_->topLevelItem(i)->text(columns_.Key).toLatin1() == key) return members_->topLevelItem(i);
    return nullptr;
}

// The key is written before updateMemberRow, because MemberRow finds rows by that column.
// MemberAdded runs on the filled row and does nothing here.
void TGroupWindowBase::addMemberRow(const QByteArray& key)
{
    auto* row = new QTreeWidgetItem(members_);
    row->setText(columns_.Key, QString::fromLatin1(key));
    updateMemberRow(row, key);
    MemberAdded(row);
}

void TGroupWindowBase::MemberAdded(QTreeWidgetItem*) {}

void TGroupWindowBase::updateMemberRow(QTreeWidgetItem* row, const QByteArray& key)
{
    // For an unknown user the row keeps only its key. For the local user, the core's own IP and
    // computer name are shown instead of the stored info.
    const TUserObject* u = core_.Users().Find(key);
    if (!u) return;
    const bool local = key == core_.LocalKey();
    row->setText(columns_.Name, GbkToUnicode(u->Info.UserName));
    row->setText(columns_.Ip, local ? core_.LocalIp() : QString::fromLatin1(u->Info.UserIp));
    row->setText(columns_.Host, GbkToUnicode(local ? core_.ComputerName() : u->Info.UserPcName));
}

void TGroupWindowBase::LoadUnread()
{
    // Until the page has loaded this does nothing. Afterwards the waiting rows are appended as
    // live rows, each sender given only by its IP.
    if (!loaded_) return;
    for (const TTalkRow& row : core_.Groups()->TakeUnreadRows(id_))
        pane_->AppendLiveRow(row, TPictureFetcher::TSender{{}, QString::fromLatin1(row.SendIP)});
}

void TGroupWindowBase::Send()
{
    const TGroupEntry* e = core_.Groups()->Find(id_);
    // Without an active membership the pane shows the NotMember refusal, and nothing is composed
    // or sent.
    if (!e || !e->Active()) return pane_->Hint(TGroupService::RefusalText(TGroupService::SendResult::NotMember, discussion_));
    const QByteArray chat = pane_->ComposedChatText();
    const TFontInfo font = ToFontInfo(core_.Settings().Font);
    const TGroupService::SendResult result = core_.Groups()->SendChat(id_, chat, font);
    // An Empty result also clears the editor and still shows its refusal text. Only Sent appends
    // the own message and finishes composing.
    if (result == TGroupService::SendResult::Empty) Compose()->clear();
    if (result != TGroupService::SendResult::Sent) return pane_->Hint(TGroupService::RefusalText(result, discussion_));
    pane_->AppendOwn(chat, font);
    pane_->ComposeDone();
}

void TGroupWindowBase::StartCapture(bool hide) { pane_->StartCapture(hide); }

void TGroupWindowBase::InsertCapturedPicture(const QString& path) { pane_->InsertCapturedPicture(path); }

int TGroupWindowBase::ExecDialog(QDialog* dialog)
{
    // The guard covers a dialog deleted while exec runs. Otherwise the dialog is deleted later,
    // after the caller has the result.
    QPointer<QDialog> guard(dialog);
    const int result = dialog->exec();
    // Deleted once the caller has read it.
    if (guard) guard->deleteLater();
    return result;
}

void TGroupWindowBase::removed()
{
    // Every dialog of this window (and the dialogs those opened) ends first; the
    // window itself is deleted once their event loops have returned.
    for (QDialog* d : findChildren<QDialog*>())
        if (d->isVisible()) d->reject();
    close();
}

void TGroupWindowBase::closeEvent(QCloseEvent* event)
{
    // Popups are hidden before the base handler. If the event ends up ignored the window stays
    // open; otherwise closing_ is set and the window deletes itself later.
    pane_->HidePopups();
    QWidget::closeEvent(event);
    if (!event->isAccepted()) return;
    closing_ = true;
    deleteLater();
}

} // namespace qem
