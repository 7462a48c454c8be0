// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/transfer/TFileReceivePane.h"

#include "base/app/TQemCore.h"
#include "base/net/TFileSendClient.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"
#include "base/transfer/TFileReceiver.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/FileDialogs.h"
#include "gui/widgets/TPrompt.h"

#include <QBoxLayout>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// Every list item keeps its path (waiting: on the colleague's disk, wire form;
// received: here) and type text as GBK; a waiting item also its caption as
// offered and a serial number that ReceiveAll follows it by.
constexpr int kPathRole = Qt::UserRole;
constexpr int kTypeRole = Qt::UserRole + 1;
constexpr int kCaptionRole = Qt::UserRole + 2;
constexpr int kSerialRole = Qt::UserRole + 3;

// The last component of a path, a folder's without its final separator.
QString LastComponent(const QString& path)
{
    // The loop stops at one character, so a bare separator such as "\" is kept rather than
    // emptied; for "C:\docs\" the trailing separator is chopped to give "C:\docs" before
    // FileNameOf is applied.
    QString p = path;
    while (p.size() > 1 && (p.endsWith(QLatin1Char('\\')) || p.endsWith(QLatin1Char('/')))) p.chop(1);
    return FileNameOf(p);
}

// Both lists are flat and single-selection; updateButtons and the refuse/receive slots rely on the
// current item also being selected, which single selection keeps meaningful.
QTreeWidget* MakeList(QWidget* parent, const char* name)
{
    auto* list = new QTreeWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setIconSize(QSize(16, 16));
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    return list;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const char* text)
{
    auto* b = new QPushButton(QString::fromUtf8(text), parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QToolButton* MakeToolButton(QWidget* parent, const char* name, const QIcon& icon, const char* hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(icon);
    b->setIconSize(QSize(16, 16));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAutoRaise(true);
    return b;
}

} // namespace

// The order matters: the receiver exists before its signals are connected, and RestoreLists runs
// last, once every widget and layout it shows is in place.
TFileReceivePane::TFileReceivePane(TQemCore& core, const QByteArray& partnerKey, QWidget* parent)
    : QWidget(parent), core_(core), key_(partnerKey), hooks_(TTransferHooks::Standard())
{
    setObjectName(QStringLiteral("pnlRecFile"));
    // Parented to the pane, so the receiver and its signals go away with it.
    receiver_ = new TFileReceiver(core_, key_, this);

    // ---- waiting items and the four receive buttons
    lvRecFile_ = MakeList(this, "lvRecFile");
    TGradientHeaderView::Install(lvRecFile_);
    lvRecFile_->setHeaderLabels({u"文件名"_s, u"类型"_s});
    lvRecFile_->header()->setStretchLastSection(false);
    lvRecFile_->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    lvRecFile_->header()->setSectionResizeMode(1, QHeaderView::Fixed);
    const QFontMetrics metrics(lvRecFile_->header()->font());
    // The type column is fixed to the header caption's width plus 24 pixels of padding, while the
    // name column takes the rest.
    lvRecFile_->header()->resizeSection(1, metrics.horizontalAdvance(u"类型"_s) + 24);
    lvRecFile_->setContextMenuPolicy(Qt::CustomContextMenu);

    receiveButtons_ = new QWidget(this);
    btnReceiveAll_ = MakeButton(receiveButtons_, "btnReceiveAll", "全部接收");
    btnCancelAll_ = MakeButton(receiveButtons_, "btnCancelAll", "全部拒绝");
    btnReceive_ = MakeButton(receiveButtons_, "btnReceive", "接收");
    btnCancel_ = MakeButton(receiveButtons_, "btnCancel", "拒绝");
    auto* grid = new QGridLayout(receiveButtons_);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(4);
    grid->addWidget(btnReceiveAll_, 0, 0);
    grid->addWidget(btnCancelAll_, 0, 1);
    grid->addWidget(btnReceive_, 1, 0);
    grid->addWidget(btnCancel_, 1, 1);

    pmReceiveFile_ = new QMenu(this);
    pmReceiveFile_->setObjectName(QStringLiteral("pmReceiveFile"));
    QAction* menuReceiveAll = pmReceiveFile_->addAction(u"全部接收"_s, this, &TFileReceivePane::ReceiveAll);
    QAction* menuReceive = pmReceiveFile_->addAction(u"接收"_s, this, &TFileReceivePane::ReceiveOne);
    QAction* menuRefuseAll = pmReceiveFile_->addAction(u"全部拒绝"_s, this, &TFileReceivePane::RefuseAll);
    QAction* menuRefuse = pmReceiveFile_->addAction(u"拒绝"_s, this, &TFileReceivePane::RefuseOne);
    // Only the single-item actions need their enabled state updated when the menu opens, so the
    // two whole-list actions are kept in locals but not used.
    Q_UNUSED(menuReceiveAll);
    Q_UNUSED(menuRefuseAll);
    connect(lvRecFile_, &QWidget::customContextMenuRequested, this, [this, menuReceive, menuRefuse](const QPoint& pos) {
        // Only while the receive buttons are offered (no download runs).
        if (receiveButtons_->isHidden()) return;
        // The menu's single-item actions mirror the buttons, which updateButtons enables only
        // while a row is selected.
        menuReceive->setEnabled(btnReceive_->isEnabled());
        menuRefuse->setEnabled(btnCancel_->isEnabled());
        pmReceiveFile_->exec(lvRecFile_->viewport()->mapToGlobal(pos));
    });

    connect(btnReceiveAll_, &QPushButton::clicked, this, &TFileReceivePane::ReceiveAll);
    connect(btnCancelAll_, &QPushButton::clicked, this, &TFileReceivePane::RefuseAll);
    connect(btnReceive_, &QPushButton::clicked, this, &TFileReceivePane::ReceiveOne);
    connect(btnCancel_, &QPushButton::clicked, this, &TFileReceivePane::RefuseOne);
    connect(lvRecFile_, &QTreeWidget::itemSelectionChanged, this, &TFileReceivePane::updateButtons);
    // ReceiveOne itself checks for a selected row and a running download, so a double click on an
    // empty area or during a download does nothing.
    connect(lvRecFile_, &QTreeWidget::itemDoubleClicked, this, [this] { ReceiveOne(); });

    // ---- the running download
    pbFileProgress_ = new QProgressBar(this);
    pbFileProgress_->setObjectName(QStringLiteral("pbFileProgress"));
    // The bar shows a percentage; onProgress sets it from TransferPercent.
    pbFileProgress_->setRange(0, 100);
    pbFileProgress_->setTextVisible(false);
    pbFileProgress_->setMaximumHeight(14);
    btnStopRec_ = MakeButton(this, "btnStopRec", "停止");
    btnStopRec_->setToolTip(u"停止接收"_s);
    Label7_ = new QLabel(this);
    Label7_->setObjectName(QStringLiteral("Label7"));
    connect(btnStopRec_, &QPushButton::clicked, this, &TFileReceivePane::StopReceiving);

    // ---- received items
    auto* lblReceived = new QLabel(u"已接收文件"_s, this);
    QStyle* style = this->style();
    btn8_ = MakeToolButton(this, "btn8", QIcon(QStringLiteral(":/icons/16/department-open.png")), "打开文件所在目录");
    btn9_ = MakeToolButton(this, "btn9", QIcon(QStringLiteral(":/icons/16/send-file.png")), "打开选中文件");
    btn10_ = MakeToolButton(this, "btn10", style->standardIcon(QStyle::SP_TitleBarCloseButton), "关闭显示");
    connect(btn8_, &QToolButton::clicked, this, &TFileReceivePane::OpenReceivedFolder);
    connect(btn9_, &QToolButton::clicked, this, &TFileReceivePane::OpenReceivedFile);
    connect(btn10_, &QToolButton::clicked, this, &TFileReceivePane::HideReceivePanel);
    lvReceivedFile_ = MakeList(this, "lvReceivedFile");
    lvReceivedFile_->setHeaderHidden(true);
    connect(lvReceivedFile_, &QTreeWidget::itemDoubleClicked, this,
            [this](QTreeWidgetItem* item) { OpenReceivedItem(item); });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    layout->addWidget(lvRecFile_, 3);
    layout->addWidget(receiveButtons_);
    auto* progressRow = new QHBoxLayout;
    progressRow->setSpacing(4);
    progressRow->addWidget(pbFileProgress_, 1);
    progressRow->addWidget(btnStopRec_);
    layout->addLayout(progressRow);
    layout->addWidget(Label7_);
    auto* receivedRow = new QHBoxLayout;
    receivedRow->setSpacing(0);
    receivedRow->addWidget(lblReceived, 1);
    receivedRow->addWidget(btn8_);
    receivedRow->addWidget(btn9_);
    receivedRow->addWidget(btn10_);
    layout->addSpacing(4);
    layout->addLayout(receivedRow);
    layout->addWidget(lvReceivedFile_, 2);

    // The download widgets stay hidden until onBegin, and the whole pane stays hidden until
    // setPanelShown(true) is called.
    pbFileProgress_->hide();
    Label7_->hide();
    btnStopRec_->hide();
    updateButtons();
    hide();

    connect(receiver_, &TFileReceiver::begin, this, &TFileReceivePane::onBegin);
    connect(receiver_, &TFileReceiver::progress, this, &TFileReceivePane::onProgress);
    connect(receiver_, &TFileReceiver::ended, this, &TFileReceivePane::onEnded);
    // Every pane hears every offer from the core's transfers; onOffer drops those for other
    // partners.
    connect(&core_.Transfers(), &TTransfers::offerReceived, this, &TFileReceivePane::onOffer);

    // Lists saved by SaveLists on the partner's user object come back here, and the pane is shown
    // if either list is non-empty.
    RestoreLists();
}

TFileReceivePane::~TFileReceivePane() = default;

// ---- rows ------------------------------------------------------------------------------

QString TFileReceivePane::saveTarget(const QString& caption)
{
    // Callers treat an empty result as a cancelled dialog.
    return prompt::SaveFile(this, dialog_purpose::kReceive, u"另存为"_s, caption);
}

// The caption, type and path are kept as the raw GBK bytes they arrived in and decoded only for
// display; each row gets the next serial, so serials are unique for the pane's lifetime.
void TFileReceivePane::addWaitingRow(const QByteArray& path, const QByteArray& type, const QByteArray& caption)
{
    auto* item = new QTreeWidgetItem(lvRecFile_);
    item->setText(0, GbkToUnicode(caption));
    item->setText(1, GbkToUnicode(type));
    item->setData(0, kPathRole, path);
    item->setData(0, kTypeRole, type);
    item->setData(0, kCaptionRole, caption);
    item->setData(0, kSerialRole, nextSerial_++);
    QFileIconProvider icons;
    // Any type other than the file type is shown with a folder icon.
    item->setIcon(0, icons.icon(type == OfferTypeFile() ? QFileIconProvider::File : QFileIconProvider::Folder));
}

// The row shows only the last path component and puts the full decoded path in the tooltip; a
// file's icon comes from the file on disk.
void TFileReceivePane::addReceivedRow(const QByteArray& path, const QByteArray& type)
{
    const QString native = GbkToUnicode(path);
    auto* item = new QTreeWidgetItem(lvReceivedFile_);
    item->setText(0, LastComponent(native));
    item->setData(0, kPathRole, path);
    item->setData(0, kTypeRole, type);
    item->setToolTip(0, native);
    QFileIconProvider icons;
    const bool file = type == OfferTypeFile();
    item->setIcon(0, file ? icons.icon(QFileInfo(native)) : icons.icon(QFileIconProvider::Folder));
}

// Linear search by serial; a null result means the row was refused, received or cleared since the
// serial was read.
QTreeWidgetItem* TFileReceivePane::findWaiting(quint64 serial) const
{
    for (int i = 0; i < lvRecFile_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvRecFile_->topLevelItem(i);
        if (item->data(0, kSerialRole).toULongLong() == serial) return item;
    }
    return nullptr;
}

// Without a user object for the key, nothing is cleared or loaded.
void TFileReceivePane::RestoreLists()
{
    TUserObject* user = core_.Users().Find(key_);
    if (!user) return;
    lvRecFile_->clear();
    lvReceivedFile_->clear();
    for (const TFileListRow& row : ParseFileListText(user->PendingFiles))
        addWaitingRow(row.Path, row.Type, UnicodeToGbk(LastComponent(GbkToUnicode(row.Path))));
    for (const TFileListRow& row : ParseFileListText(user->ReceivedFiles)) addReceivedRow(row.Path, row.Type);
    // A download still running keeps the receive buttons hidden.
    setButtonsVisible(!Busy());
    updateButtons();
    // This only ever shows the pane; an empty restore leaves its visibility as it was.
    if (lvRecFile_->topLevelItemCount() > 0 || lvReceivedFile_->topLevelItemCount() > 0) setPanelShown(true);
}

// Writes back path and type for both lists; captions and serials are not stored, which is why
// RestoreLists derives captions again.
void TFileReceivePane::SaveLists()
{
    TUserObject* user = core_.Users().Find(key_);
    if (!user) return;
    QList<TFileListRow> pending, received;
    for (int i = 0; i < lvRecFile_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvRecFile_->topLevelItem(i);
        pending.append({item->data(0, kPathRole).toByteArray(), item->data(0, kTypeRole).toByteArray()});
    }
    for (int i = 0; i < lvReceivedFile_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = lvReceivedFile_->topLevelItem(i);
        received.append({item->data(0, kPathRole).toByteArray(), item->data(0, kTypeRole).toByteArray()});
    }
    user->PendingFiles = BuildFileListText(pending);
    user->ReceivedFiles = BuildFileListText(received);
}

// ---- offers ------------------------------------------------------------------------------

void TFileReceivePane::onOffer(const QByteArray& key, const QList<TOfferItem>& items)
{
    // An offer from another partner is ignored.
    if (key != key_) return;
    for (const TOfferItem& item : items) addWaitingRow(item.Path, item.Type, item.Name);
    SaveLists();
    // While a download runs the buttons stay hidden; the items just join the list.
    // The panel shows in any case: closed during a download, it would otherwise
    // keep the new items out of sight.
    if (!Busy()) setButtonsVisible(true);
    setPanelShown(true);
    updateButtons();
    emit noticesStored();
}

// ---- receiving ---------------------------------------------------------------------------

bool TFileReceivePane::Busy() const
{
    return receiver_->Busy();
}

// The caption and path are kept so onEnded can find the row to remove; receiveResult_ is -1 while
// the outcome is pending and kFailed if the receiver refuses to start, in which case the buttons
// come back at once.
bool TFileReceivePane::startReceive(QTreeWidgetItem* item, const QString& target)
{
    setButtonsVisible(false);
    currentCaption_ = item->data(0, kCaptionRole).toByteArray();
    currentPath_ = item->data(0, kPathRole).toByteArray();
    receiveResult_ = -1;
    const TOfferItem offer{currentCaption_, item->data(0, kTypeRole).toByteArray(), currentPath_};
    if (!receiver_->Receive(offer, target)) {
        receiveResult_ = TFileSendClient::kFailed;
        setButtonsVisible(true);
        return false;
    }
    emit noticesStored();
    return true;
}

void TFileReceivePane::ReceiveOne()
{
    // A ReceiveAll run owns the dialogs and downloads, so single receives are ignored meanwhile.
    if (Busy() || receivingAll_) return;
    QTreeWidgetItem* item = lvRecFile_->currentItem();
    if (!item || !item->isSelected()) return;
    const quint64 serial = item->data(0, kSerialRole).toULongLong();
    // The save dialog is modal and runs an event loop; the pane may be destroyed or the row
    // removed before it returns, hence the QPointer and the later lookup by serial.
    QPointer<TFileReceivePane> self(this);
    const QString target = saveTarget(item->text(0));
    if (!self || target.isEmpty()) return;
    // The item may have gone while the dialog was open.
    if ((item = findWaiting(serial)) == nullptr || Busy()) return;
    startReceive(item, target);
}

void TFileReceivePane::ReceiveAll()
{
    // The queue is built from the bottom row upwards: with rows A, B, C it holds C, B, A, and C is
    // asked for first.
    if (lvRecFile_->topLevelItemCount() == 0 || Busy() || receivingAll_) return;
    stopAll_ = false;
    receiveAllQueue_.clear();
    for (int i = lvRecFile_->topLevelItemCount() - 1; i >= 0; --i)
        receiveAllQueue_.append(lvRecFile_->topLevelItem(i)->data(0, kSerialRole).toULongLong());
    receivingAll_ = true;
    continueReceiveAll();
}

// One step of ReceiveAll: the save dialog for the next item and its download,
// whose end brings the next step.
void TFileReceivePane::continueReceiveAll()
{
    // CancelForClose may have ended the run before this queued step arrives.
    if (!receivingAll_) return;
    QPointer<TFileReceivePane> self(this);
    // Ends the run without touching the buttons; each caller decides whether they come back.
    auto finish = [this] {
        receivingAll_ = false;
        receiveAllQueue_.clear();
    };
    while (!stopAll_ && !receiveAllQueue_.isEmpty()) {
        const quint64 serial = receiveAllQueue_.takeFirst();
        QTreeWidgetItem* item = findWaiting(serial);
        // Rows refused or received since the run began are skipped.
        if (!item) continue;
        const QString target = saveTarget(item->text(0));
        if (!self) return;
        if (!receivingAll_) return;   // ended meanwhile (the window closes)
        // Cancelling one save dialog ends the whole run and offers the buttons again.
        if (target.isEmpty()) {
            finish();
            setButtonsVisible(true);
            return;
        }
        if ((item = findWaiting(serial)) == nullptr) continue;
        // A started download ends this step; its end in onEnded queues the next one. When the
        // start fails, startReceive has already restored the buttons and the run stops.
        if (startReceive(item, target)) return;
        finish();
        return;
    }
    // Reached when the queue is empty or StopReceiving set stopAll_; onEnded has already shown the
    // buttons.
    finish();
}

void TFileReceivePane::StopReceiving()
{
    // The running download is stopped, and the flag makes the next queued step finish the run
    // instead of opening another dialog.
    stopAll_ = true;
    receiver_->StopReceiving();
    emit noticesStored();
}

void TFileReceivePane::CancelForClose()
{
    stopAll_ = true;
    // The run state is cleared before cancelling, so an ended signal from the cancel does not
    // queue another step.
    receivingAll_ = false;
    receiveAllQueue_.clear();
    if (Busy()) {
        receiver_->Cancel();
        emit noticesStored();
    }
}

bool TFileReceivePane::ConfirmClose()
{
    if (!Busy()) return true;
    QPointer<TFileReceivePane> self(this);
    const bool yes = prompt::Ask(this, u"您正在接收文件，关闭将终止接收，确定关闭？"_s);
    // A pane destroyed while the question was open counts as closable.
    if (!self) return true;
    if (!yes) return false;
    CancelForClose();
    return true;
}

void TFileReceivePane::onBegin(qint64 total)
{
    receiveTotal_ = total;
    pbFileProgress_->setValue(0);
    Label7_->clear();
    pbFileProgress_->show();
    Label7_->show();
    btnStopRec_->show();
}

void TFileReceivePane::onProgress(qint64 bytes, qint64)
{
    // With no known total the bar and text stay as onBegin left them, which also avoids dividing
    // by zero.
    if (receiveTotal_ <= 0) return;
    pbFileProgress_->setValue(TransferPercent(bytes, receiveTotal_));
    Label7_->setText(TransferProgressText(bytes, receiveTotal_));
}

void TFileReceivePane::onEnded(int result, const QString& target, const QByteArray&)
{
    // Only the first waiting row matching both caption and path is removed, so a duplicated offer
    // keeps its other rows; the received row's type follows what the target is on disk.
    if (result == TFileSendClient::kCompleted) {
        for (int i = 0; i < lvRecFile_->topLevelItemCount(); ++i) {
            QTreeWidgetItem* item = lvRecFile_->topLevelItem(i);
            if (item->data(0, kCaptionRole).toByteArray() == currentCaption_
                && item->data(0, kPathRole).toByteArray() == currentPath_) {
                delete item;
                break;
            }
        }
        // The target is stored as GBK like every other path in the lists.
        addReceivedRow(UnicodeToGbk(target), QFileInfo(target).isFile() ? OfferTypeFile() : OfferTypeFolder());
    }
    // Buttons come back and the download widgets hide whatever the result, success, failure or
    // stop.
    setButtonsVisible(true);
    pbFileProgress_->hide();
    Label7_->hide();
    btnStopRec_->hide();
    receiveResult_ = result;
    SaveLists();
    updateButtons();
    emit noticesStored();
    // Queued so the next save dialog opens after the receiver's signal has returned, not inside
    // it.
    if (receivingAll_) QMetaObject::invokeMethod(this, &TFileReceivePane::continueReceiveAll, Qt::QueuedConnection);
}

// ---- refusing ----------------------------------------------------------------------------

void TFileReceivePane::RefuseOne()
{
    QTreeWidgetItem* item = lvRecFile_->currentItem();
    if (!item || !item->isSelected()) return;
    // Only the row's caption is sent with the refusal.
    core_.Transfers().RefuseOffer(key_, {item->data(0, kCaptionRole).toByteArray()}, false);
    delete item;
    // Nothing is selected afterwards (the list would move the selection on).
    lvRecFile_->clearSelection();
    lvRecFile_->setCurrentItem(nullptr);
    SaveLists();
    updateButtons();
    emit noticesStored();
}

void TFileReceivePane::RefuseAll()
{
    if (lvRecFile_->topLevelItemCount() == 0) return;
    QList<QByteArray> captions;
    for (int i = 0; i < lvRecFile_->topLevelItemCount(); ++i)
        captions.append(lvRecFile_->topLevelItem(i)->data(0, kCaptionRole).toByteArray());
    // All captions go out in one refusal, then the waiting list is emptied and saved.
    core_.Transfers().RefuseOffer(key_, captions, true);
    lvRecFile_->clear();
    SaveLists();
    updateButtons();
    emit noticesStored();
}

void TFileReceivePane::HideReceivePanel()
{
    if (lvRecFile_->topLevelItemCount() > 0) {
        QPointer<TFileReceivePane> self(this);
        // Refusing the waiting rows is confirmed first; a pane destroyed during the question, or a
        // "no", leaves everything as it was.
        const bool yes = prompt::Ask(this, u"您还有文件没有接收，确定拒绝？"_s);
        if (!self || !yes) return;
        RefuseAll();
    }
    // Hiding also forgets the received history, which SaveLists then stores as empty.
    lvReceivedFile_->clear();
    SaveLists();
    setPanelShown(false);
}

// ---- opening received items --------------------------------------------------------------

void TFileReceivePane::OpenReceivedFolder()
{
    // Works on the current row even when it is not selected.
    QTreeWidgetItem* item = lvReceivedFile_->currentItem();
    if (!item) return;
    const QString path = GbkToUnicode(item->data(0, kPathRole).toByteArray());
    const QFileInfo info(path);
    bool opened;
    if (info.isFile()) {
        opened = hooks_.ShowInFolder(path);
    } else {
        // A folder opens itself; a file no longer there, the folder it was in.
        const QString folder = info.isDir() ? path : info.absolutePath();
        // The fallback folder must still exist; otherwise the notice below is shown.
        opened = QFileInfo(folder).isDir() && hooks_.OpenFolder(folder);
    }
    if (!opened) prompt::Notice(this, u"路径 "_s + path + u" 不存在或无效目录"_s);
}

void TFileReceivePane::OpenReceivedFile()
{
    QTreeWidgetItem* item = lvReceivedFile_->currentItem();
    if (!item) return;
    const QString path = GbkToUnicode(item->data(0, kPathRole).toByteArray());
    // Only an existing file is opened; a folder row gets the notice.
    if (!QFileInfo(path).isFile() || !hooks_.OpenPath(path)) prompt::Notice(this, u"您选择的不是文件或文件不存在！"_s);
}

void TFileReceivePane::OpenReceivedItem(QTreeWidgetItem* item)
{
    if (!item) return;
    const QString path = GbkToUnicode(item->data(0, kPathRole).toByteArray());
    // Unlike OpenReceivedFile, any existing path opens here, so a double-clicked folder row opens
    // too.
    if (!QFileInfo::exists(path) || !hooks_.OpenPath(path)) prompt::Notice(this, u"您选择的不是文件或文件不存在！"_s);
}

// ---- buttons and the panel ---------------------------------------------------------------

void TFileReceivePane::setButtonsVisible(bool visible)
{
    receiveButtons_->setVisible(visible);
}

void TFileReceivePane::updateButtons()
{
    QTreeWidgetItem* item = lvRecFile_->currentItem();
    // The list can have a current item without a selection, for example after RefuseOne clears it,
    // so both are checked.
    const bool selected = item && item->isSelected();
    btnReceive_->setEnabled(selected);
    btnCancel_->setEnabled(selected);
}

void TFileReceivePane::setPanelShown(bool shown)
{
    // Repeated calls with the same state neither change visibility nor emit the signal.
    if (panelShown_ == shown) return;
    panelShown_ = shown;
    setVisible(shown);
    emit panelVisibilityChanged(shown);
}

} // namespace qem
