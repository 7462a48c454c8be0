// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/share/TFrm_Share.h"

#include "platform/Logging.h"
#include "gui/widgets/FileDialogs.h"
#include "base/app/TQemCore.h"
#include "base/net/WirePath.h"
#include "base/share/TShareDownload.h"
#include "base/share/TShares.h"
#include "base/text/Gbk.h"
#include "gui/desktop/TfrmAddShortcut.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/TPrompt.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStackedWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {

// Local rows carry this address in the hidden ip column, so downloading one of the user's own
// shares goes over the loopback address.
const QString kLocalIp = QStringLiteral("127.0.0.1");
const QColor kLinkBlue(0, 0, 255);
const QColor kLinkGrey(0x80, 0x80, 0x80);

// Shown in the size column while a local share is still being sized. onSized replaces it with the
// size once known.
QString sizingText() { return QStringLiteral("计算中..."); }

bool isLocalRow(const QTreeWidgetItem* row)
{
    // Rows from colleagues carry "-1" in the id column. Local rows carry their numeric share ID,
    // so any other text counts as local.
    return row->text(TFrm_Share::kColId) != QLatin1String("-1");
}

} // namespace

// ---- the link cell ----------------------------------------------------------------------

QList<QRect> TFrm_Share::LinkRects(const QRect& cell, const QFontMetrics& metrics)
{
    // Both the painting and the hit tests use these three boxes, so what is drawn and what is
    // clicked always agree. For example, with left 0, w0 = 24 and w1 = 48, the boxes start at x 2,
    // 36 and 92, all vertically centred in the cell.
    const int h = metrics.height();
    const int top = cell.top() + (cell.height() - h) / 2;
    const int w0 = metrics.horizontalAdvance(QStringLiteral("下载"));
    const int w1 = metrics.horizontalAdvance(QStringLiteral("共享类型"));
    const int w2 = metrics.horizontalAdvance(QStringLiteral("删除"));
    const int x0 = cell.left() + 2;
    const int x1 = x0 + w0 + 10;
    const int x2 = x1 + w1 + 8;
    return {QRect(x0, top, w0, h), QRect(x1, top, w1, h), QRect(x2, top, w2, h)};
}

void TShareLinkDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Columns other than the link column use the standard painting, with the text forced black
    // even when the row is selected.
    if (index.column() != TFrm_Share::kColOp) {
        QStyleOptionViewItem o(option);
        o.palette.setColor(QPalette::Text, Qt::black);
        o.palette.setColor(QPalette::HighlightedText, Qt::black);
        QStyledItemDelegate::paint(painter, o, index);
        return;
    }
    painter->save();
    const bool selected = option.state & QStyle::State_Selected;
    // A selected row gets a lightened highlight rather than the full highlight colour, so the blue
    // and grey links stay readable.
    painter->fillRect(option.rect, selected ? option.palette.highlight().color().lighter(160) : option.palette.base().color());
    const bool local = index.sibling(index.row(), TFrm_Share::kColId).data().toString() != QLatin1String("-1");
    const QList<QRect> rects = TFrm_Share::LinkRects(option.rect, option.fontMetrics);
    QFont underlined = option.font;
    underlined.setUnderline(true);
    const QStringList texts{QStringLiteral("下载"), QStringLiteral("共享类型"), QStringLiteral("删除")};
    for (int i = 0; i < 3; ++i) {
        // 下载 is always blue and underlined. 共享类型 and 删除 are active only for local rows and are
        // drawn grey without underline for colleagues' rows.
        painter->setFont(i == 0 || local ? underlined : option.font);
        painter->setPen(i == 0 || local ? kLinkBlue : kLinkGrey);
        painter->drawText(rects[i], Qt::AlignLeft | Qt::AlignVCenter, texts[i]);
    }
    painter->restore();
}

// ---- the window -------------------------------------------------------------------------

std::optional<QString> TFrm_Share::CategoryForm(QWidget* parent, const QString& current)
{
    // The dialog is modal. Cancelling gives nullopt; otherwise the dialog's category is returned,
    // which may be empty.
    TfrmAddShortcut dlg(parent);
    dlg.SetCategoryForm(current);
    if (dlg.exec() != QDialog::Accepted) return std::nullopt;
    return dlg.Category();
}

// A top-level window with only a title, a minimise button and a close button. setFixedSize in
// buildUi also keeps the size fixed.
TFrm_Share::TFrm_Share(TQemCore& core, QWidget* parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint),
      core_(core),
      download_(std::make_unique<TShareDownload>(core))
{
    setObjectName(QStringLiteral("Frm_Share"));
    setWindowTitle(QStringLiteral("文件共享"));
    setAcceptDrops(true);
    // The lists must exist before the share signals are connected, since every slot writes into
    // lists_.
    buildUi();
    // Without shares the window still builds, but it gets no live updates and lists nothing.
    if (TShares* shares = core_.Shares()) {
        connect(shares, &TShares::shareAdded, this, &TFrm_Share::addLocalRows);
        connect(shares, &TShares::shareMoved, this, &TFrm_Share::onMoved);
        connect(shares, &TShares::shareRemoved, this, &TFrm_Share::onRemoved);
        connect(shares, &TShares::shareSized, this, &TFrm_Share::onSized);
        connect(shares, &TShares::catalogueReceived, this,
                [this](const QByteArray& key, const QByteArray& name, const QString& ip, const QList<TShareItem>& items) {
                    // Answers count only while the window shows.
                    if (isVisible()) MergeRemoteShares(key, name, ip, items);
                });
    }
    connect(download_.get(), &TShareDownload::progress, this, [this](int percent) { pbShow_->setValue(percent); });
    // The message text is ignored; only the result code decides what onDownloadEnded shows.
    connect(download_.get(), &TShareDownload::ended, this, [this](int result, const QString&) { onDownloadEnded(result); });
}

TFrm_Share::~TFrm_Share()
{
    // A download still running when the window is destroyed is cancelled first.
    if (download_->Busy()) download_->Cancel();
}

TFrm_Share* TFrm_Share::Open(TQemCore& core)
{
    // One window at a time. QPointer turns null when the window is deleted, so a later Open builds
    // a new one.
    static QPointer<TFrm_Share> instance;
    if (!instance) {
        instance = new TFrm_Share(core);
        TFrm_Share* w = instance;
        // w is the connection's context, so the connection disappears if the window is deleted
        // before the core.
        QObject::connect(&core, &QObject::destroyed, w, [w] { delete w; });
    }
    instance->OpenWindow();
    return instance;
}

void TFrm_Share::buildUi()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(6, 6, 6, 6);

    auto* top = new QHBoxLayout;
    auto* group = new QButtonGroup(this);
    const char* names[] = {"bmpbtnAll", "bmpbtnOffice", "bmpbtnSoft", "bmpbtnMusic", "bmpbtnGame", "bmpbtnOther"};
    // Tag 0 is "all shares" and each higher tag is a category. The same tag indexes buttons_,
    // lists_, the button-group id and the stack page.
    for (int tag = 0; tag <= kShareCategoryCount; ++tag) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(names[tag]));
        b->setText(tag == 0 ? QStringLiteral("全部共享") : GbkToUnicode(ShareCategoryText(TShareCategory(tag))));
        b->setCheckable(true);
        b->setAutoRaise(true);
        b->setMinimumWidth(72);
        group->addButton(b, tag);
        top->addWidget(b);
        buttons_[tag] = b;
        // Choosing a category also sets category_, the category that files and folders added from
        // this window are filed under.
        connect(b, &QToolButton::clicked, this, [this, tag] { ChooseCategory(tag); });
    }
    top->addStretch(1);
    auto* addFile = new QPushButton(QStringLiteral("添加文件"), this);
    addFile->setObjectName(QStringLiteral("But_AddFile"));
    auto* addDir = new QPushButton(QStringLiteral("添加目录"), this);
    addDir->setObjectName(QStringLiteral("But_AddDir"));
    auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
    refresh->setObjectName(QStringLiteral("btnRefresh"));
    top->addWidget(addFile);
    top->addWidget(addDir);
    top->addWidget(refresh);
    root->addLayout(top);
    connect(addFile, &QPushButton::clicked, this, [this] {
        const QString path =
            prompt::OpenFile(this, dialog_purpose::kShare, QStringLiteral("打开"), QStringLiteral("All File (*.*)"));
        if (!path.isEmpty()) AddLocalShare(path);
    });
    connect(addDir, &QPushButton::clicked, this, [this] {
        QString path = prompt::Folder(this, dialog_purpose::kShare, QStringLiteral("选择目录"));
        if (path.isEmpty()) return;
        // A trailing slash marks the path as a folder for AddLocalShare, the same convention
        // dropEvent uses.
        if (!path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        AddLocalShare(path);
    });
    connect(refresh, &QPushButton::clicked, this, &TFrm_Share::RefreshShares);

    stack_ = new QStackedWidget(this);
    // Stack pages are added in tag order, so stack index equals tag.
    for (int tag = 0; tag <= kShareCategoryCount; ++tag) stack_->addWidget(makeList(tag));
    root->addWidget(stack_, 1);

    pnlDownLoad_ = new QWidget(this);
    pnlDownLoad_->setObjectName(QStringLiteral("Pnl_DownLoad"));
    auto* panel = new QHBoxLayout(pnlDownLoad_);
    panel->setContentsMargins(0, 4, 0, 0);
    lblShow_ = new QLabel(pnlDownLoad_);
    lblShow_->setObjectName(QStringLiteral("Lbl_Show"));
    lblShow_->setMinimumWidth(lblShow_->fontMetrics().horizontalAdvance(QStringLiteral("正在下载：")) + 4);
    lblFileName_ = new QLabel(pnlDownLoad_);
    lblFileName_->setObjectName(QStringLiteral("Lbl_FileName"));
    lblFileName_->setMinimumWidth(220);
    pbShow_ = new QProgressBar(pnlDownLoad_);
    pbShow_->setObjectName(QStringLiteral("pb_Show"));
    pbShow_->setRange(0, 100);
    btnCancel_ = new QPushButton(QStringLiteral("取消"), pnlDownLoad_);
    btnCancel_->setObjectName(QStringLiteral("btn_Cancel"));
    panel->addWidget(lblShow_);
    panel->addWidget(lblFileName_);
    panel->addWidget(pbShow_, 1);
    panel->addWidget(btnCancel_);
    root->addWidget(pnlDownLoad_);
    // The panel stays hidden until a download starts; OpenWindow hides it again.
    pnlDownLoad_->hide();
    connect(btnCancel_, &QPushButton::clicked, this, [this] {
        // After the end of a download the same button reads 关闭 or 完成. Only while it reads 取消 does
        // a click cancel the download; every click hides the panel.
        if (btnCancel_->text() == QStringLiteral("取消")) download_->Cancel();
        pnlDownLoad_->hide();
    });

    setFixedSize(760, 460);
}

QTreeWidget* TFrm_Share::makeList(int tag)
{
    const char* names[] = {"lv_All", "lv_Office", "lv_Soft", "lv_Music", "lv_Game", "lv_Other"};
    auto* list = new QTreeWidget(this);
    list->setObjectName(QLatin1String(names[tag]));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setColumnCount(kColumnCount);
    TGradientHeaderView::Install(list);
    list->setHeaderLabels({QStringLiteral("操作"), QStringLiteral("名称"), QStringLiteral("共享类型"),
                           QStringLiteral("类型"), QStringLiteral("大小"), QStringLiteral("来自于")});
    list->setColumnWidth(kColOp, 140);
    list->setColumnWidth(kColName, 200);
    list->setColumnWidth(kColCategory, 80);
    list->setColumnWidth(kColType, 50);
    list->setColumnWidth(kColSize, 70);
    // The columns from kColKey on are hidden. They carry the owner key, path, ip and id that the
    // links and signals need for each row.
    for (int c = kColKey; c < kColumnCount; ++c) list->setColumnHidden(c, true);
    list->setItemDelegate(new TShareLinkDelegate(list));
    // Mouse tracking delivers MouseMove without a pressed button, which the filter needs to switch
    // to the hand cursor over links.
    list->viewport()->setMouseTracking(true);
    list->viewport()->installEventFilter(this);
    lists_[tag] = list;
    return list;
}

void TFrm_Share::OpenWindow()
{
    // Each opening returns to the "all" list and hides the panel. The window is centred only if it
    // was not already visible, so a shown window keeps its place.
    ChooseCategory(0);
    pnlDownLoad_->hide();
    if (!isVisible()) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
    }
    show();
    RefreshShares();
    raise();
    activateWindow();
}

void TFrm_Share::ChooseCategory(int tag)
{
    if (tag < 0 || tag > kShareCategoryCount) return;
    tag_ = tag;
    buttons_[tag]->setChecked(true);
    stack_->setCurrentIndex(tag);
    // category_ is the category text used for every share added through AddLocalShare.
    category_ = ShareCategoryText(TShareCategory(tag));
}

void TFrm_Share::RefreshShares()
{
    // Clearing the dedupe sets and the logged flag together with the lists lets colleagues'
    // entries be listed again, and lets a new cap warning be logged, after each refresh.
    for (QTreeWidget* list : lists_) list->clear();
    for (QSet<QString>& rows : remoteRows_) rows.clear();
    remoteCapLogged_ = false;
    // Colleagues' catalogues reach MergeRemoteShares through catalogueReceived, and only while the
    // window is visible.
    if (TShares* shares = core_.Shares()) shares->RefreshShares();
    LoadLocalShares();
}

void TFrm_Share::LoadLocalShares()
{
    TShares* shares = core_.Shares();
    if (!shares) return;
    for (const TLocalShare& s : shares->Local()) addLocalRows(s.ID);
}

void TFrm_Share::addRow(QTreeWidget* list, const QStringList& cells)
{
    auto* row = new QTreeWidgetItem(list);
    // The link column holds fixed text; the delegate draws the links itself. The cells fill the
    // columns from kColName onward, in order.
    row->setText(kColOp, QStringLiteral("下载"));
    for (int i = 0; i < cells.size(); ++i) row->setText(kColName + i, cells[i]);
}

void TFrm_Share::addLocalRows(qint64 id)
{
    const TLocalShare* s = core_.Shares()->Find(id);
    // An ID that shares no longer knows adds nothing.
    if (!s) return;
    const TShareCategory category = ShareCategoryOf(s->Item.Category);
    const QStringList cells{GbkToUnicode(ShareDisplayName(s->Item.Path)),
                            GbkToUnicode(ShareCategoryText(category)),
                            s->Folder ? QStringLiteral("目录") : QStringLiteral("文件"),
                            s->Sizing() ? sizingText() : GbkToUnicode(s->Item.Size),
                            GbkToUnicode(core_.DisplayName()),
                            QString::fromLatin1(core_.LocalKey()),
                            GbkToUnicode(s->Item.Path),
                            kLocalIp,
                            QString::number(s->ID)};
    // Each local share appears twice: in its category's list and in the "all" list.
    addRow(lists_[int(category)], cells);
    addRow(lists_[0], cells);
}

void TFrm_Share::MergeRemoteShares(const QByteArray& key, const QByteArray& name, const QString& ip,
                                   const QList<TShareItem>& items)
{
    const QString owner = QString::fromLatin1(key);
    for (const TShareItem& item : items) {
        // The cap is on the rows in the "all" list. Once it is reached, the rest of this answer is
        // dropped and the warning is logged only once until the next refresh.
        if (remoteRows_[0].size() >= kMaxRemoteRows) {
            if (!remoteCapLogged_) qCWarning(lcGui) << "shared entries of colleagues beyond" << kMaxRemoteRows << "are not listed";
            remoteCapLogged_ = true;
            return;
        }
        const TShareCategory category = ShareCategoryOf(item.Category);
        const QString path = GbkToUnicode(item.Path);
        const QStringList cells{GbkToUnicode(ShareDisplayName(item.Path)),
                                GbkToUnicode(ShareCategoryText(category)),
                                IsShareFolderPath(item.Path) ? QStringLiteral("目录") : QStringLiteral("文件"),
                                GbkToUnicode(item.Size),
                                GbkToUnicode(name),
                                owner,
                                path,
                                ip,
                                QStringLiteral("-1")};
        // Listed once per owner and path in each list.
        const QString seen = owner + QLatin1Char('\n') + path;
        // Deduplication is per list, keyed on owner and path, so an entry sent again by the same
        // colleague is never listed twice.
        for (int tag : {int(category), 0}) {
            if (remoteRows_[tag].contains(seen)) continue;
            remoteRows_[tag].insert(seen);
            addRow(lists_[tag], cells);
        }
    }
}

QList<QTreeWidgetItem*> TFrm_Share::localRows(QTreeWidget* list, qint64 id) const
{
    QList<QTreeWidgetItem*> rows;
    const QString text = QString::number(id);
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
        QTreeWidgetItem* r = list->topLevelItem(i);
        // Only local rows can match, so colleagues' rows with "-1" are never touched by the share
        // signals.
        if (isLocalRow(r) && r->text(kColId) == text) rows.append(r);
    }
    return rows;
}

void TFrm_Share::onMoved(qint64 id, const QByteArray& oldCategory)
{
    const TLocalShare* s = core_.Shares()->Find(id);
    if (!s) return;
    const TShareCategory to = ShareCategoryOf(s->Item.Category);
    const TShareCategory from = ShareCategoryOf(oldCategory);
    // A change of category text that maps to the same category leaves the rows where they are.
    if (to == from) return;
    const QList<QTreeWidgetItem*> all = localRows(lists_[0], id);
    for (QTreeWidgetItem* r : all) r->setText(kColCategory, GbkToUnicode(ShareCategoryText(to)));
    if (!all.isEmpty()) {
        QStringList cells;
        for (int c = kColName; c < kColumnCount; ++c) cells.append(all.front()->text(c));
        // The cells are copied after the category column was updated, so the new row already shows
        // the new category.
        addRow(lists_[int(to)], cells);
    }
    // qDeleteAll deletes the items, which also takes them out of the old category's list.
    qDeleteAll(localRows(lists_[int(from)], id));
}

void TFrm_Share::onRemoved(qint64 id, const QByteArray& category)
{
    // The category comes from the signal because the share may no longer be found.
    qDeleteAll(localRows(lists_[int(ShareCategoryOf(category))], id));
    qDeleteAll(localRows(lists_[0], id));
}

void TFrm_Share::onSized(qint64 id)
{
    const TLocalShare* s = core_.Shares()->Find(id);
    if (!s) return;
    // Every list is searched, which covers both the "all" list and the category list.
    for (QTreeWidget* list : lists_)
        for (QTreeWidgetItem* r : localRows(list, id)) r->setText(kColSize, GbkToUnicode(s->Item.Size));
}

void TFrm_Share::AddLocalShare(const QString& path)
{
    TShares* shares = core_.Shares();
    // Without shares, adding is silently ignored.
    if (!shares) return;
    const TShares::TAddResult r = shares->AddLocalShare(path, category_);
    const QString refusal = TShares::RefusalText(r, path);
    // A failed store is reported by the main window's status bar.
    if (!refusal.isEmpty() && r != TShares::TAddResult::StoreFailed) prompt::Notice(this, refusal);
}

// ---- links --------------------------------------------------------------------------------

TFrm_Share::TLink TFrm_Share::LinkAt(QTreeWidget* list, const QPoint& pos, QTreeWidgetItem** row) const
{
    QTreeWidgetItem* item = list->itemAt(pos);
    // The row is reported even when no link is hit, so the caller can tell a row from the empty
    // part of the list.
    if (row) *row = item;
    if (!item) return TLink::None;
    const QRect cell = list->visualItemRect(item);
    // The link cell is rebuilt from the header's section position and the column width, so it
    // follows horizontal scrolling just as the delegate's rect does.
    QRect opCell(list->header()->sectionViewportPosition(kColOp), cell.top(), list->columnWidth(kColOp), cell.height());
    const QList<QRect> rects = LinkRects(opCell, list->fontMetrics());
    if (rects[0].contains(pos)) return TLink::Download;
    if (rects[1].contains(pos)) return TLink::Category;
    if (rects[2].contains(pos)) return TLink::Delete;
    return TLink::None;
}

bool TFrm_Share::eventFilter(QObject* watched, QEvent* event)
{
    for (int tag = 0; tag <= kShareCategoryCount; ++tag) {
        QTreeWidget* list = lists_[tag];
        if (!list || watched != list->viewport()) continue;
        if (event->type() == QEvent::MouseMove) {
            const auto* e = static_cast<QMouseEvent*>(event);
            QTreeWidgetItem* row = nullptr;
            const TLink link = LinkAt(list, e->position().toPoint(), &row);
            // The hand cursor shows over 下载 on any row, and over the other two links only on local
            // rows, matching how the delegate draws them.
            const bool hand = link == TLink::Download || (link != TLink::None && row && isLocalRow(row));
            list->viewport()->setCursor(hand ? Qt::PointingHandCursor : Qt::ArrowCursor);
        } else if (event->type() == QEvent::MouseButtonRelease) {
            const auto* e = static_cast<QMouseEvent*>(event);
            // break leaves the loop, and the event then goes on to the base handler as usual.
            if (e->button() != Qt::LeftButton) break;
            QTreeWidgetItem* row = nullptr;
            const TLink link = LinkAt(list, e->position().toPoint(), &row);
            if (!row) {
                // The empty part of a list: its category button takes the focus.
                buttons_[tag]->setFocus();
            } else if (link != TLink::None) {
                ClickLink(row, link);
                // A handled link click is consumed, so the list never sees that release.
                return true;
            }
        }
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void TFrm_Share::ClickLink(QTreeWidgetItem* row, TLink link)
{
    if (!row) return;
    switch (link) {
    // Downloading works for any row. Changing the category and deleting apply only to the user's
    // own shares.
    case TLink::Download: startDownload(row); break;
    case TLink::Category:
        if (isLocalRow(row)) refile(row);
        break;
    case TLink::Delete:
        if (isLocalRow(row)) remove(row);
        break;
    case TLink::None: break;
    }
}

void TFrm_Share::setCancelCaption(const QString& caption, const QColor& colour)
{
    btnCancel_->setText(caption);
    QPalette p = btnCancel_->palette();
    p.setColor(QPalette::ButtonText, colour);
    btnCancel_->setPalette(p);
}

void TFrm_Share::startDownload(QTreeWidgetItem* row)
{
    // Only one download runs at a time.
    if (download_->Busy()) {
        prompt::Notice(this, QStringLiteral("当前有文件正在下载，请稍后再操作！"));
        return;
    }
    const QString name = row->text(kColName);
    const QString target = prompt::SaveFile(this, dialog_purpose::kShare, QStringLiteral("保存"), name);
    if (target.isEmpty()) return;
    lblShow_->setText(QStringLiteral("正在下载："));
    // The label shows ShortShareName of the name; the tooltip keeps the full name.
    lblFileName_->setText(GbkToUnicode(ShortShareName(UnicodeToGbk(name))));
    lblFileName_->setToolTip(name);
    pbShow_->setValue(0);
    pnlDownLoad_->show();
    setCancelCaption(QStringLiteral("取消"), Qt::red);
    const QByteArray path = UnicodeToGbk(row->text(kColPath));
    // A download that cannot start is shown as a failure, with result 0.
    if (!download_->Start(row->text(kColIp), path, target)) onDownloadEnded(0);
}

void TFrm_Share::onDownloadEnded(int result)
{
    // Result 0 is a failure, 1 is completion and 2 leaves the panel as it is. Every other value is
    // shown as an unknown error. After 0, 1 or an unknown value, the button reads 关闭 or 完成 and
    // only hides the panel.
    switch (result) {
    case 0:
        lblShow_->setText(QStringLiteral("下载失败："));
        setCancelCaption(QStringLiteral("关闭"), kLinkBlue);
        prompt::Notice(this, QStringLiteral("文件下载失败！"));
        break;
    case 1:
        lblShow_->setText(QStringLiteral("完成下载："));
        pbShow_->setValue(100);
        setCancelCaption(QStringLiteral("完成"), kLinkBlue);
        break;
    case 2: break;
    default:
        lblShow_->setText(QStringLiteral("未知异常："));
        setCancelCaption(QStringLiteral("关闭"), kLinkBlue);
        prompt::Notice(this, QStringLiteral("未知异常错误，下载失败！"));
        break;
    }
}

void TFrm_Share::refile(QTreeWidgetItem* row)
{
    const qint64 id = row->text(kColId).toLongLong();
    const std::optional<QString> chosen = AskCategory(this, row->text(kColCategory));
    // Cancelling or an empty category changes nothing. The rows are not moved here; onMoved moves
    // them when shareMoved arrives.
    if (!chosen || chosen->isEmpty()) return;
    core_.Shares()->SetShareType(id, UnicodeToGbk(*chosen));
}

void TFrm_Share::remove(QTreeWidgetItem* row)
{
    const qint64 id = row->text(kColId).toLongLong();
    if (!prompt::Ask(this, QStringLiteral("您确定要删除“") + row->text(kColName) + QStringLiteral("”共享信息吗？")))
        return;
    // The rows go away through onRemoved when shareRemoved arrives, not here.
    core_.Shares()->DeleteShare(id);
}

// ---- window events ------------------------------------------------------------------------

void TFrm_Share::closeEvent(QCloseEvent* event)
{
    if (download_->Busy()) {
        // Declining keeps the window open and the download running.
        if (!prompt::Ask(this, QStringLiteral("您正在接收文件，关闭将终止接收，确定关闭？"))) {
            event->ignore();
            return;
        }
        download_->Cancel();
    }
    event->accept();
}

void TFrm_Share::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Going through close() makes Escape ask the same question closeEvent asks during a
        // download.
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFrm_Share::dragEnterEvent(QDragEnterEvent* event)
{
    // Drags without URLs are not accepted, so dropEvent only ever sees URL lists.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void TFrm_Share::dropEvent(QDropEvent* event)
{
    for (const QUrl& url : event->mimeData()->urls()) {
        // Only local files are taken. Each dropped URL becomes a share of its own under the
        // current category.
        if (!url.isLocalFile()) continue;
        QString path = url.toLocalFile();
        // What is not an existing file is taken as a folder.
        const QFileInfo info(path);
        if (!(info.exists() && !info.isDir()) && !path.endsWith(QLatin1Char('/'))) path += QLatin1Char('/');
        AddLocalShare(path);
    }
    event->acceptProposedAction();
}

} // namespace qem
