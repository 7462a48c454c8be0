// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/transfer/TFileSendPane.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/FileDialogs.h"
#include "gui/widgets/TPrompt.h"

#include <QAction>
#include <QBoxLayout>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// A list item keeps the offer's type text and the path in wire form.
constexpr int kTypeRole = Qt::UserRole;
// The path role holds the path in wire form; isListed compares against it to find duplicates, and
// TakeOffer reads both roles back, with the shown name, to build each TOfferItem.
constexpr int kPathRole = Qt::UserRole + 1;

// The hint is a UTF-8 literal (the captions are Chinese), so it is decoded with fromUtf8 rather
// than as Latin-1; the icon is a resource path.
QToolButton* MakeToolButton(QWidget* parent, const char* name, const char* icon, const char* hint)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(QLatin1String(name));
    b->setIcon(QIcon(QLatin1String(icon)));
    b->setIconSize(QSize(20, 20));
    b->setToolTip(QString::fromUtf8(hint));
    b->setAutoRaise(true);
    return b;
}

} // namespace

// Builds the list, its delete menu and the progress widgets, then connects to the core's shared
// TTransfers signals. The progress row stays hidden until onServeBegin reports a download for this
// colleague.
TFileSendPane::TFileSendPane(TQemCore& core, const QByteArray& partnerKey, QWidget* parent)
    : QWidget(parent), core_(core), key_(partnerKey), hooks_(TTransferHooks::Standard())
{
    btnFile_ = MakeToolButton(this, "btnFile", ":/icons/20/send-file.png", "发送文件");
    btnFolder_ = MakeToolButton(this, "btnFolder", ":/icons/20/send-folder.png", "发送文件夹");
    connect(btnFile_, &QToolButton::clicked, this, &TFileSendPane::ChooseFiles);
    connect(btnFolder_, &QToolButton::clicked, this, &TFileSendPane::ChooseFolder);

    lvSendFile_ = new QTreeWidget(this);
    lvSendFile_->setObjectName(QStringLiteral("lvSendFile"));
    TGradientHeaderView::Install(lvSendFile_);
    lvSendFile_->setHeaderLabels({u"文件名"_s});
    lvSendFile_->setRootIsDecorated(false);
    lvSendFile_->setUniformRowHeights(true);
    lvSendFile_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvSendFile_->setIconSize(QSize(16, 16));
    lvSendFile_->setContextMenuPolicy(Qt::CustomContextMenu);
    // Key presses reach the tree widget itself, while drags and drops reach its viewport, so both
    // are filtered; the pane is also a drop target through AcceptDropsOn.
    lvSendFile_->installEventFilter(this);
    lvSendFile_->viewport()->installEventFilter(this);
    lvSendFile_->viewport()->setAcceptDrops(true);
    AcceptDropsOn(this);

    NDelFile_ = new QAction(u"删除"_s, this);
    NDelFile_->setObjectName(QStringLiteral("NDelFile"));
    connect(NDelFile_, &QAction::triggered, this, &TFileSendPane::RemoveSelected);
    connect(lvSendFile_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // No menu over empty space or with nothing selected, so "删除" always has items to act on.
        if (lvSendFile_->selectedItems().isEmpty()) return;
        QMenu menu(this);
        menu.addAction(NDelFile_);
        menu.exec(lvSendFile_->viewport()->mapToGlobal(pos));
    });

    pbSend_ = new QProgressBar(this);
    pbSend_->setObjectName(QStringLiteral("pbSend"));
    pbSend_->setRange(0, 100);
    pbSend_->setTextVisible(false);
    pbSend_->setMaximumHeight(12);
    pbSend_->setMinimumWidth(30);
    pbSend_->hide();
    lbSendCount_ = new QLabel(this);
    lbSendCount_->setObjectName(QStringLiteral("lbSendCount"));
    lbSendCount_->hide();
    lbSendName_ = new QLabel(this);
    lbSendName_->setObjectName(QStringLiteral("lbSendName"));
    lbSendName_->setMinimumWidth(20);
    lbSendName_->hide();
    lbSendRate_ = new QLabel(this);
    lbSendRate_->setObjectName(QStringLiteral("lbSendRate"));
    lbSendRate_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Sized for the widest expected rate text, so the label keeps its width while the rate and
    // time left change.
    lbSendRate_->setMinimumWidth(
        lbSendRate_->fontMetrics().horizontalAdvance(QStringLiteral("999.9 MB/s  剩余 99:59:59")));
    lbSendRate_->hide();
    btnSendCancel_ = new QToolButton(this);
    btnSendCancel_->setObjectName(QStringLiteral("btnSendCancel"));
    btnSendCancel_->setText(QStringLiteral("取消"));
    btnSendCancel_->setToolTip(QStringLiteral("停止对方正在接收的文件"));
    btnSendCancel_->hide();
    connect(btnSendCancel_, &QToolButton::clicked, this, [this] {
        // CancelServe returns false when nothing is being served to this key; only a warning is
        // logged and the widgets stay as they are.
        if (!core_.Transfers().CancelServe(key_)) qCWarning(lcGui) << "nothing was being sent to cancel";
    });

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(3);
    buttonRow_ = new QHBoxLayout;
    buttonRow_->setSpacing(2);
    buttonRow_->addWidget(btnFile_);
    buttonRow_->addWidget(btnFolder_);
    buttonRow_->addStretch(1);
    layout->addLayout(buttonRow_);
    layout->addWidget(lvSendFile_, 1);
    // What the colleague is taking: the name over the bar, speed and time left
    // beside the size, and the button that stops it.
    layout->addWidget(lbSendName_);
    auto* progressRow = new QHBoxLayout;
    progressRow->setSpacing(6);
    progressRow->addWidget(pbSend_, 1);
    progressRow->addWidget(btnSendCancel_);
    layout->addLayout(progressRow);
    auto* countRow = new QHBoxLayout;
    countRow->setSpacing(6);
    countRow->addWidget(lbSendCount_);
    countRow->addStretch(1);
    countRow->addWidget(lbSendRate_);
    layout->addLayout(countRow);

    // These signals carry events for every conversation; each handler checks that the event
    // belongs to key_ before it touches the widgets.
    connect(&core_.Transfers(), &TTransfers::serveBegin, this, &TFileSendPane::onServeBegin);
    connect(&core_.Transfers(), &TTransfers::serveProgress, this, &TFileSendPane::onServeProgress);
    connect(&core_.Transfers(), &TTransfers::serveEnded, this, &TFileSendPane::onServeEnded);
}

TFileSendPane::~TFileSendPane() = default;

// A linear scan of the top-level items, comparing the stored wire paths byte for byte.
bool TFileSendPane::isListed(const QByteArray& wirePath) const
{
    for (int i = 0; i < lvSendFile_->topLevelItemCount(); ++i)
        if (lvSendFile_->topLevelItem(i)->data(0, kPathRole).toByteArray() == wirePath) return true;
    return false;
}

bool TFileSendPane::AddOfferItem(const QString& path)
{
    TOfferItem offer;
    QString refusal;
    // CheckOfferPath fills offer with the name, type and wire path, or fills refusal with the text
    // shown to the user.
    if (!TTransfers::CheckOfferPath(path, offer, &refusal)) {
        prompt::Notice(this, refusal);
        return false;
    }
    // The same file, or the same folder given with or without its final separator.
    if (isListed(offer.Path)) return true;

    // Any type other than the file type is shown with the folder icon.
    const bool folder = offer.Type != OfferTypeFile();
    // The native form of the path is used for the tooltip and to look up the file's own icon.
    const QString native = FromWirePath(offer.Path);
    auto* item = new QTreeWidgetItem(lvSendFile_);
    item->setText(0, GbkToUnicode(offer.Name));
    item->setData(0, kTypeRole, offer.Type);
    item->setData(0, kPathRole, offer.Path);
    item->setToolTip(0, native);
    QFileIconProvider icons;
    item->setIcon(0, folder ? icons.icon(QFileIconProvider::Folder) : icons.icon(QFileInfo(native)));
    emit countChanged(Count());
    return true;
}

void TFileSendPane::ChooseFiles()
{
    // The modal dialog runs its own event loop, so the pane can be deleted before it returns; the
    // guard is checked before any member is used.
    QPointer<TFileSendPane> self(this);
    const QStringList files = prompt::OpenFiles(this, dialog_purpose::kSendFile, u"打开"_s);
    if (!self) return;
    for (const QString& f : files) AddOfferItem(f);
}

void TFileSendPane::ChooseFolder()
{
    QPointer<TFileSendPane> self(this);
    // Asks again until a folder that is not a whole disk is chosen, or the dialog is cancelled
    // (empty result).
    for (;;) {
        const QString folder = prompt::Folder(this, dialog_purpose::kSendFile, u"选择操作目录"_s);
        if (!self || folder.isEmpty()) return;
        if (!TTransfers::IsWholeDiskPath(folder)) {
            AddOfferItem(folder);
            return;
        }
        prompt::Notice(this, u"不能发送整个硬盘，请重新选择！"_s);
        // The notice is modal too, so the pane may be gone when it closes.
        if (!self) return;
    }
}

void TFileSendPane::RemoveSelected()
{
    const QList<QTreeWidgetItem*> selected = lvSendFile_->selectedItems();
    if (selected.isEmpty()) return;
    // Items leave before they were ever offered: nothing was made servable for them.
    qDeleteAll(selected);
    // Emitted only after something was actually removed; an empty selection returns above without
    // a signal.
    emit countChanged(Count());
}

int TFileSendPane::Count() const
{
    return lvSendFile_->topLevelItemCount();
}

QList<TOfferItem> TFileSendPane::TakeOffer()
{
    QList<TOfferItem> items;
    // Walks from the last row to the first: rows A, B, C give the offer C, B, A.
    for (int i = lvSendFile_->topLevelItemCount() - 1; i >= 0; --i) {
        const QTreeWidgetItem* item = lvSendFile_->topLevelItem(i);
        items.append({UnicodeToGbk(item->text(0)), item->data(0, kTypeRole).toByteArray(),
                      item->data(0, kPathRole).toByteArray()});
    }
    // An empty list emits nothing, so countChanged(0) only follows a real change.
    if (!items.isEmpty()) {
        lvSendFile_->clear();
        emit countChanged(0);
    }
    return items;
}

bool TFileSendPane::SendOffer()
{
    // Nothing is taken while the list is empty or the colleague is unknown or offline, so in those
    // cases the list stays as it is.
    if (Count() == 0) return false;
    TUserObject* user = core_.Users().Find(key_);
    if (!user || !user->Online) return false;
    if (!core_.Transfers().SendOffer(key_, TakeOffer())) return false;
    // Emitted only when the core accepted the offer.
    emit noticesStored();
    return true;
}

void TFileSendPane::AcceptDropsOn(QWidget* widget)
{
    if (!widget) return;
    widget->setAcceptDrops(true);
    widget->installEventFilter(this);
}

void TFileSendPane::MoveButtonsTo(QBoxLayout* layout, int index)
{
    if (!layout) return;
    // Taking the buttons out of their own row first keeps them from being owned by two layouts;
    // insertWidget then places them in the tool bar's layout.
    buttonRow_->removeWidget(btnFile_);
    buttonRow_->removeWidget(btnFolder_);
    layout->insertWidget(index, btnFile_);
    // The folder button always lands directly after the file button: index 2 puts them at 2 and 3,
    // and -1 appends both in that order.
    layout->insertWidget(index < 0 ? -1 : index + 1, btnFolder_);
}

bool TFileSendPane::acceptsDrop(const QMimeData* mime) const
{
    // One local file among the URLs is enough to accept the drop; dropPaths then skips every URL
    // that is not local.
    if (!mime || !mime->hasUrls()) return false;
    const QList<QUrl> urls = mime->urls();
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

void TFileSendPane::dropPaths(const QMimeData* mime)
{
    // AddOfferItem may show a modal notice, during which the pane can be destroyed; the guard is
    // checked before each path.
    QPointer<TFileSendPane> self(this);
    const QList<QUrl> urls = mime->urls();
    for (const QUrl& u : urls) {
        if (!self) return;
        if (u.isLocalFile()) AddOfferItem(u.toLocalFile());
    }
}

bool TFileSendPane::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        // Only Delete on the list itself removes items; other keys and widgets pass on to the base
        // filter.
        if (watched == lvSendFile_ && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete) {
            RemoveSelected();
            return true;
        }
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, so one cast covers both event types.
        auto* drag = static_cast<QDragMoveEvent*>(event);
        if (acceptsDrop(drag->mimeData())) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
            return true;
        }
        break;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (acceptsDrop(drop->mimeData())) {
            drop->setDropAction(Qt::CopyAction);
            drop->accept();
            // The drag source waits for the answer: the message boxes come after.
            const QList<QUrl> urls = drop->mimeData()->urls();
            // The URLs are copied into the lambda because the drop's mime data does not outlive
            // the event; a new QMimeData is built from them when the queued call runs.
            QMetaObject::invokeMethod(
                this,
                [this, urls] {
                    QMimeData mime;
                    mime.setUrls(urls);
                    dropPaths(&mime);
                },
                Qt::QueuedConnection);
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// ---- the colleague's downloads of offered items -------------------------------------

void TFileSendPane::onServeBegin(const QByteArray& key, const QString& path, qint64 total)
{
    // Every conversation's downloads arrive here; only this colleague's key updates the display.
    if (key != key_) return;
    sendTotal_ = total;
    sendClock_.start();
    pbSend_->setValue(0);
    lbSendCount_->setText(TransferProgressText(0, total));
    QString name = path;
    while (name.size() > 1 && name.endsWith(QLatin1Char('/'))) name.chop(1);
    name = FileNameOf(name);
    lbSendName_->setText(QStringLiteral("对方正在接收：") + name);
    lbSendName_->setToolTip(QDir::toNativeSeparators(path));
    lbSendRate_->clear();
    for (QWidget* w : std::initializer_list<QWidget*>{pbSend_, lbSendCount_, lbSendName_, lbSendRate_, btnSendCancel_})
        w->show();
}

void TFileSendPane::onServeProgress(const QByteArray& key, qint64 bytes)
{
    // Progress is ignored for other keys and while the recorded total is zero.
    if (key != key_ || sendTotal_ == 0) return;
    pbSend_->setValue(TransferPercent(bytes, sendTotal_));
    lbSendCount_->setText(TransferProgressText(bytes, sendTotal_));
    lbSendRate_->setText(TransferRateText(bytes, sendTotal_, sendClock_.elapsed()));
}

void TFileSendPane::onServeEnded(const QString& peerIp, const QString&, int purpose, int)
{
    // Only purpose 0 ends the display. The signal carries the peer's IP rather than the key, so it
    // is matched against the colleague's current IP.
    if (purpose != 0) return;
    TUserObject* user = core_.Users().Find(key_);
    if (!user || QString::fromLatin1(user->Info.UserIp) != peerIp) return;
    for (QWidget* w : std::initializer_list<QWidget*>{pbSend_, lbSendCount_, lbSendName_, lbSendRate_, btnSendCancel_})
        w->hide();
    // The bar is reset to 0 so that a later download starts empty.
    pbSend_->setValue(0);
}

} // namespace qem
