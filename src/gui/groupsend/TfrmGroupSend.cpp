// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groupsend/TfrmGroupSend.h"

#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/app/RecordRows.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/PictureNumbers.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/conversation/TConversationPane.h"
#include "gui/main/THeadPictures.h"
#include "gui/main/TUserTree.h"
#include "gui/transfer/TFileSendPane.h"
#include "gui/widgets/TUserHintWindow.h"

#include <QApplication>
#include <QDateTime>

#include <algorithm>

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {
// A window for sending one message, file offer or screen shake to several online colleagues at
// once. The upper list has a row for every online user except the local one, keyed by the hidden
// UserMac column and kept current from presence signals while visible. The lower part shows
// counters for rows, selections and files, and holds a file offer pane and a compose-only
// conversation pane whose tool row also takes the file buttons and a shake button. Send and Shake
// pass the selected keys to the TGroupSend service: a refusal restores the offer and shows a hint
// beside the button, while a sent message clears the text and closes the window.
// PreselectionFromTree turns the main tree's current node into keys to select.
const QColor kHintColor(255, 255, 205);
}

QList<QByteArray> PreselectionFromTree(const TUserTree* tree)
{
    QList<QByteArray> keys;
    const QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    // The result is empty when there is no tree, no current item, or the tree is hidden.
    if (!item || !tree->isVisible()) return keys;
    if (TUserTree::KindOf(item) == TUserTree::UserNode) {
        keys.append(TUserTree::KeyOf(item));
    } else if (TUserTree::KindOf(item) == TUserTree::DepartmentNode) {
        for (int i = 0; i < item->childCount(); ++i)
            if (TUserTree::KindOf(item->child(i)) == TUserTree::UserNode) keys.append(TUserTree::KeyOf(item->child(i)));
    }
    return keys;
}

TfrmGroupSend::TfrmGroupSend(TQemCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core), service_(core)
{
    setObjectName(QStringLiteral("frmGroupSend"));
    setWindowTitle(QStringLiteral("群发文件信息"));
    resize(560, 520);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);

    auto* caption = new QLabel(QStringLiteral("发送信息（按Ctrl 进行多选）"), this);
    layout->addWidget(caption);
    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    lvGroupList_ = new QTreeWidget(splitter);
    lvGroupList_->setObjectName(QStringLiteral("lvGroupList"));
    lvGroupList_->setRootIsDecorated(false);
    lvGroupList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvGroupList_->setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("组名"), QStringLiteral("主机名"),
                                   QStringLiteral("IP地址"), QStringLiteral("UserMac")});
    lvGroupList_->setColumnHidden(ColKey, true);
    lvGroupList_->setSortingEnabled(true);
    // Column -1 keeps the rows in insertion order while sorting stays enabled for header clicks.
    lvGroupList_->sortByColumn(-1, Qt::AscendingOrder);   // tree order until a column is clicked
    lvGroupList_->setMinimumHeight(200);
    // ColIp gets 120 pixels and each column from ColName before it gets 110.
    for (int c = ColName; c <= ColIp; ++c) lvGroupList_->header()->resizeSection(c, c == ColIp ? 120 : 110);
    connect(lvGroupList_, &QTreeWidget::itemSelectionChanged, this, &TfrmGroupSend::updateCounters);

    auto* lower = new QWidget(splitter);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 4, 0, 0);
    auto* counters = new QHBoxLayout;
    auto counter = [&](const QString& text, const char* name) {
        counters->addWidget(new QLabel(text, lower));
        auto* l = new QLabel(QStringLiteral("0"), lower);
        l->setObjectName(QLatin1String(name));
        l->setMinimumWidth(30);
        counters->addWidget(l);
        return l;
    };
    lbAllCount_ = counter(QStringLiteral("在线人数："), "lbAllCount");
    lbSelCount_ = counter(QStringLiteral("选中人数："), "lbSelCount");
    lbFileCount_ = counter(QStringLiteral("文件个数："), "lbFileCount");
    counters->addStretch(1);
    lowerLayout->addLayout(counters);

    // Offers go out through the group send service: the pane only keeps the list.
    files_ = new TFileSendPane(core_, {}, lower);
    files_->layout()->setContentsMargins(0, 0, 0, 0);
    files_->List()->setMaximumHeight(110);
    lowerLayout->addWidget(files_);
    connect(files_, &TFileSendPane::countChanged, this, &TfrmGroupSend::updateCounters);
    // Files can be dropped anywhere on the window, not only on the offer list.
    files_->AcceptDropsOn(this);

    // The compose box with the tool row of every conversation window; the file
    // buttons and the shake join the row.
    pane_ = new TConversationPane(core_, *this, lower, TConversationPane::TParts::ComposeOnly);
    compose_ = pane_->Compose();
    compose_->setObjectName(QStringLiteral("edtSendMsg"));
    compose_->setMinimumHeight(80);
    files_->MoveButtonsTo(pane_->ToolRow(), pane_->ToolInsertIndex());
    btnShake_ = pane_->NewTool(QStringLiteral("shake"), QStringLiteral("屏幕振动"));
    btnShake_->setObjectName(QStringLiteral("btnShake"));
    pane_->AddTool(btnShake_);
    lowerLayout->addWidget(pane_, 1);
    // Files dropped on the compose box become offer items instead of text.
    connect(compose_, &TComposeEdit::filesDropped, files_, [this](const QStringList& paths) {
        for (const QString& p : paths) files_->AddOfferItem(p);
    });
    pane_->SendButton()->setObjectName(QStringLiteral("btnSend"));
    splitter->setStretchFactor(0, 1);
    splitter->setStretchFactor(1, 1);

    hint_ = new TUserHintWindow(this);
    hint_->SetColor(kHintColor);
    hint_->SetHideDelay(1500);

    connect(pane_, &TConversationPane::sendRequested, this, [this] { Send(); });
    connect(btnShake_, &QToolButton::clicked, this, [this] { Shake(); });
    connect(pane_, &TConversationPane::closeRequested, this, &QWidget::close);

    // Kept current while showing: arrivals, changes and departures of colleagues.
    connect(&core_.Presence(), &TPresence::userAdded, this, [this](const QByteArray& k) {
        if (isVisible()) addRow(k);
    });
    connect(&core_.Presence(), &TPresence::userChanged, this, [this](const QByteArray& k) {
        if (isVisible()) updateRow(k);
    });
    connect(&core_.Presence(), &TPresence::userOffline, this, [this](const QByteArray& k) {
        if (isVisible()) removeRow(k);
    });
}

TfrmGroupSend::~TfrmGroupSend() = default;

void TfrmGroupSend::ShowWindow()
{
    // State is reset only when opening from hidden: the text is cleared, any leftover offer is
    // taken and dropped, and the list is rebuilt. Calling it while visible keeps the selection and
    // draft.
    if (!isVisible()) {
        compose_->clear();
        files_->TakeOffer();
        rebuild();
    }
    showNormal();
    raise();
    activateWindow();
}

void TfrmGroupSend::rebuild()
{
    lvGroupList_->clear();
    for (const auto& u : core_.Users())
        if (u->Online && u.get() != core_.LocalUser()) addRow(u->Info.UserMac);
    updateCounters();
}

QTreeWidgetItem* TfrmGroupSend::findRow(const QByteArray& key) const
{
    const QList<QTreeWidgetItem*> found = lvGroupList_->findItems(QString::fromLatin1(key), Qt::MatchExactly, ColKey);
    return found.isEmpty() ? nullptr : found.front();
}

void TfrmGroupSend::addRow(const QByteArray& key)
{
    // A key that already has a row is only refreshed, so a repeated arrival never duplicates it.
    if (findRow(key)) return updateRow(key);
    const TUserObject* user = core_.Users().Find(key);
    // Unknown or offline keys are not added.
    if (!user || !user->Online) return;
    auto* item = new QTreeWidgetItem;
    item->setText(ColKey, QString::fromLatin1(user->Info.UserMac));
    lvGroupList_->addTopLevelItem(item);
    updateRow(key);
    updateCounters();
}

void TfrmGroupSend::updateRow(const QByteArray& key)
{
    QTreeWidgetItem* item = findRow(key);
    const TUserObject* user = core_.Users().Find(key);
    if (!item || !user) return;
    item->setText(ColName, GbkToUnicode(user->Info.UserName));
    item->setText(ColGroup, GbkToUnicode(user->Info.UserGroup));
    item->setText(ColHost, GbkToUnicode(user->Info.UserPcName));
    item->setText(ColIp, QString::fromLatin1(user->Info.UserIp));
    for (int c = ColGroup; c <= ColIp; ++c) item->setTextAlignment(c, Qt::AlignCenter);
    const THeadPictures pictures(core_.Paths().DataFolder() + QStringLiteral("/UserHead"));
    item->setIcon(ColName, QIcon(pictures.ForUser(user->Info, true)));
}

void TfrmGroupSend::removeRow(const QByteArray& key)
{
    // Deleting the item removes it from the tree; a key without a row deletes nothing, and the
    // counters are still updated.
    delete findRow(key);
    updateCounters();
}

void TfrmGroupSend::updateCounters()
{
    lbAllCount_->setText(QString::number(lvGroupList_->topLevelItemCount()));
    lbSelCount_->setText(QString::number(lvGroupList_->selectedItems().size()));
    lbFileCount_->setText(QString::number(files_->Count()));
}

void TfrmGroupSend::Preselect(const QList<QByteArray>& keys)
{
    // Keys without a row are skipped.
    for (const QByteArray& key : keys)
        if (QTreeWidgetItem* item = findRow(key)) item->setSelected(true);
    updateCounters();
}

// The window opens (resetting it if it was hidden) before the path is added, so the new item is
// not cleared.
void TfrmGroupSend::HandOverPath(const QString& path)
{
    ShowWindow();
    files_->AddOfferItem(path);
    QApplication::alert(this);
}

QList<QByteArray> TfrmGroupSend::SelectedKeys() const
{
    QList<QByteArray> keys;
    // In list order, as shown.
    for (int i = 0; i < lvGroupList_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvGroupList_->topLevelItem(i);
        if (item->isSelected()) keys.append(item->text(ColKey).toLatin1());
    }
    return keys;
}

TGroupSend::TResult TfrmGroupSend::Send()
{
    // Custom emoticons and inserted pictures are referenced by their own file paths.
    const QByteArray chat = pane_->ComposedChatText();
    // The pane gives its items last to first; the service takes them in list order.
    QList<TOfferItem> offer = files_->TakeOffer();
    // Reversed so the service gets the items in the order the list shows.
    std::reverse(offer.begin(), offer.end());
    const TGroupSend::TResult result =
        service_.Send(SelectedKeys(), offer, chat, ToFontInfo(core_.Settings().Font));
    // On refusal each item goes back into the pane, with its wire path converted back by
    // FromWirePath, so nothing is lost.
    if (result != TGroupSend::TResult::Sent)
        for (const TOfferItem& item : offer) files_->AddOfferItem(FromWirePath(item.Path));
    updateCounters();
    if (result != TGroupSend::TResult::Sent) {
        showHint(pane_->SendButton(), QPoint(28, 0), TGroupSend::RefusalText(result));
        return result;
    }
    compose_->clear();
    // Only a sent message closes the window; the composed text is cleared first.
    close();
    return result;
}

TGroupSend::TResult TfrmGroupSend::Shake()
{
    // A shake leaves the window open whether or not it is sent.
    const TGroupSend::TResult result = service_.Shake(SelectedKeys());
    if (result != TGroupSend::TResult::Sent) showHint(btnShake_, QPoint(5, 0), TGroupSend::RefusalText(result));
    return result;
}

void TfrmGroupSend::showHint(QWidget* at, const QPoint& point, const QString& text)
{
    hint_->ShowAt(at->mapToGlobal(point), 30, QPixmap(IconResource(QStringLiteral("warning"), 16)), text);
}

void TfrmGroupSend::InsertCapturedPicture(const QString& path) { pane_->InsertCapturedPicture(path); }

void TfrmGroupSend::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the window instead of reaching the focused child.
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace qem
