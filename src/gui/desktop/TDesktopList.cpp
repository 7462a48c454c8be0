// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/desktop/TDesktopList.h"

#include "base/app/Assets.h"
#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/desktop/TDesktopShortcuts.h"
#include "base/text/Gbk.h"
#include "gui/desktop/TfrmAddShortcut.h"
#include "gui/widgets/TPrompt.h"

#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QMenu>
#include <QMimeData>

#include <algorithm>

namespace qem {

namespace {

// Holds the last accepted caption. The itemChanged handler compares against it to tell a real
// rename from other changes, and Rename's restore puts it back.
constexpr int kCaptionRole = Qt::UserRole + 3;   // the caption before an edit

// Gives the caption for an item: the given name unless it is blank, otherwise one taken from the
// path.
QString Caption(const QString& path, const QString& name)
{
    if (!name.trimmed().isEmpty()) return name;
    const QFileInfo info(path);
    if (!path.isEmpty() && info.exists()) {
        // Trailing slashes are cut so "/home/u/docs/" gives "docs". For "/" the file name is empty
        // and the whole path is returned.
        QString clean = path;
        while (clean.size() > 1 && clean.endsWith(QLatin1Char('/'))) clean.chop(1);
        return QFileInfo(clean).fileName().isEmpty() ? path : QFileInfo(clean).fileName();
    }
    // A path that does not exist (such as a web address) is shown whole.
    return path;
}

void ShowBox(QWidget* parent, const QString& text) { prompt::Notice(parent, text); }

} // namespace

TDesktopList::TDesktopList(TQemCore& core, QWidget* parent) : QListWidget(parent), core_(core)
{
    setObjectName(QStringLiteral("lvMyDesk"));
    setViewMode(QListView::IconMode);
    setIconSize(QSize(24, 24));
    setResizeMode(QListView::Adjust);
    setMovement(QListView::Static);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::EditKeyPressed);
    setAcceptDrops(true);
    setDropIndicatorShown(false);
    setWordWrap(true);
    setGridSize(QSize(80, 64));
    setSpacing(4);
    setUniformItemSizes(true);
    // The default opener; it can be replaced before OpenSelected is used.
    OpenUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

    pmShortcut_ = new QMenu(this);
    pmShortcut_->setObjectName(QStringLiteral("pmShortcut"));
    pmShortcut_->addAction(QStringLiteral("打开"), this, &TDesktopList::OpenSelected);
    pmShortcut_->addAction(QStringLiteral("添加"), this, &TDesktopList::AddWithDialog);
    pmShortcut_->addAction(QStringLiteral("删除"), this, [this] { DeleteSelected(); });
    pmShortcut_->addAction(QStringLiteral("重命名"), this, [this] {
        if (QListWidgetItem* item = currentItem()) editItem(item);
    });
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { pmShortcut_->popup(viewport()->mapToGlobal(at)); });
    // A double-click opens the current item through the same path as 打开.
    connect(this, &QListWidget::itemDoubleClicked, this, [this] { OpenSelected(); });
    connect(this, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        // renaming_ is set whenever code itself sets text or data. Those changes also emit
        // itemChanged, and without the flag they would be taken as user renames. An unchanged
        // caption is ignored too.
        if (renaming_ || item->text() == item->data(kCaptionRole).toString()) return;
        Rename(item, item->text());
    });
}

bool TDesktopList::Load()
{
    std::vector<TDesktopShortcut> shortcuts;
    // On a failed read, the old items stay listed.
    if (!core_.Shortcuts().Load(shortcuts)) return false;
    clear();
    for (const TDesktopShortcut& s : shortcuts) addShortcutItem(s.Path, s.Caption, s.Id);
    return true;
}

QListWidgetItem* TDesktopList::addShortcutItem(const QString& path, const QString& name, qint64 id)
{
    const QFileInfo info(path);
    int image = 0;
    // Image 0 (neither a file nor a folder, for example a web address) keeps this theme icon,
    // which falls back to the bundled page-desktop icon.
    QIcon icon = QIcon::fromTheme(QStringLiteral("applications-internet"),
                                QIcon(IconResource(QStringLiteral("page-desktop"), 32)));
    // One provider is shared by every list; it is built on the first call.
    static const QFileIconProvider provider;
    if (!path.isEmpty() && info.isFile()) {
        image = 2;
        icon = provider.icon(info);
    } else if (!path.isEmpty() && info.isDir()) {
        image = 1;
        icon = provider.icon(QFileIconProvider::Folder);
    }
    // The item joins the list in its constructor, so the setData calls below emit itemChanged. The
    // flag keeps the handler from renaming.
    renaming_ = true;
    auto* item = new QListWidgetItem(icon, Caption(path, name), this);
    item->setData(kPathRole, path);
    item->setData(kIdRole, id);
    item->setData(kImageRole, image);
    // The caption starts as the accepted caption, so Rename can fall back to it.
    item->setData(kCaptionRole, item->text());
    item->setToolTip(path);
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    renaming_ = false;
    return item;
}

QListWidgetItem* TDesktopList::FindPath(const QString& path) const
{
    for (int i = 0; i < count(); ++i)
        if (item(i)->data(kPathRole).toString() == path) return item(i);
    return nullptr;
}

bool TDesktopList::insert(const QString& path, const QString& name)
{
    qint64 id = 0;
    // The store assigns id. On failure nothing is listed.
    if (!core_.Shortcuts().Add(path, name, id)) return false;
    // The item is listed with an empty name, so its caption comes from the path through Caption,
    // while the store keeps name.
    addShortcutItem(path, {}, id);
    return true;
}

bool TDesktopList::AddPath(const QString& raw)
{
    const QString path = raw.trimmed();
    if (path.isEmpty()) return false;
    // A duplicate is compared on the trimmed path. It becomes the only selected item, so the user
    // sees which one already exists.
    if (QListWidgetItem* existing = FindPath(path)) {
        ShowBox(this, QStringLiteral("此地址快捷方式已存在。"));
        clearSelection();
        setCurrentItem(existing);
        existing->setSelected(true);
        return false;
    }
    // The stored name: a file's or folder's own name; for anything else what follows
    // the last '\\' or ':' (the whole text when there is neither).
    QString clean = path;
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/'))) clean.chop(1);
    if (QFileInfo::exists(path)) return insert(path, QFileInfo(clean).fileName());
    // Takes the text after the last '\\' or ':'. For "a\\b:c" the cut is at ':' and "c" is kept.
    // With neither character, both searches give -1 and mid(0) keeps the whole text.
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('\\')), path.lastIndexOf(QLatin1Char(':')));
    return insert(path, path.mid(cut + 1));
}

void TDesktopList::AddWithDialog()
{
    TfrmAddShortcut dialog(this);
    if (dialog.exec() == QDialog::Accepted) AddPath(dialog.Path());
}

void TDesktopList::AddDropped(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (path.isEmpty()) continue;
        if (FindPath(path)) {
            // Each duplicate gets its own box and is skipped, while the rest of the drop is still
            // added.
            ShowBox(this, QStringLiteral("“") + path + QStringLiteral("”") + QStringLiteral("快捷方式已存在！"));
            continue;
        }
        QString clean = path;
        while (clean.size() > 1 && clean.endsWith(QLatin1Char('/'))) clean.chop(1);
        // Unlike AddPath, the path is not trimmed and the name is always the last path part, since
        // drops are local files.
        insert(path, QFileInfo(clean).fileName());
    }
}

QUrl TDesktopList::OpenTarget(const QString& path, int image)
{
    if (image != 0) return QUrl::fromLocalFile(path);
    // A web address: one that names no scheme of the web is taken as http.
    const QString upper = path.left(8).toUpper();
    if (upper.startsWith(QLatin1String("HTTP://")) || upper.startsWith(QLatin1String("HTTPS://")))
        return QUrl(path, QUrl::TolerantMode);
    return QUrl(QStringLiteral("http://") + path, QUrl::TolerantMode);
}

void TDesktopList::OpenSelected()
{
    QListWidgetItem* item = currentItem();
    // The current item is used only while it is selected; otherwise the first selected item is
    // used. With nothing selected, nothing opens.
    if (!item || !item->isSelected()) {
        const QList<QListWidgetItem*> selected = selectedItems();
        if (selected.isEmpty()) return;
        item = selected.front();
    }
    // Errors are not reported (as a click on a dead link in a browser).
    if (!OpenUrl(OpenTarget(item->data(kPathRole).toString(), item->data(kImageRole).toInt())))
        qCWarning(lcGui) << "the desktop could not open" << item->data(kPathRole).toString();
}

bool TDesktopList::Rename(QListWidgetItem* item, const QString& name)
{
    auto restore = [&] {
        renaming_ = true;
        item->setText(item->data(kCaptionRole).toString());
        renaming_ = false;
    };
    // The limit is inclusive: a 200-character name passes and a 201-character one is refused.
    if (name.size() > kMaxNameLength) {
        restore();
        ShowBox(this, QStringLiteral("新名称长度超长，重命名失败！"));
        return false;
    }
    if (!core_.Shortcuts().Rename(item->data(kIdRole).toLongLong(), name)) {
        restore();
        ShowBox(this, QStringLiteral("重命名失败！"));
        return false;
    }
    // Both text and kCaptionRole are updated under the flag, so the stored caption becomes the new
    // fallback without another itemChanged round.
    renaming_ = true;
    item->setText(name);
    item->setData(kCaptionRole, name);
    renaming_ = false;
    return true;
}

void TDesktopList::DeleteSelected(bool ask)
{
    const QList<QListWidgetItem*> selected = selectedItems();
    if (selected.isEmpty()) return;
    if (ask && !prompt::Ask(this, QStringLiteral("确定删除选中的文件快捷方式？"))) return;
    // selected is a copy taken before the loop, so deleting items does not disturb it, and each
    // delete removes the item from the list.
    for (QListWidgetItem* item : selected) {
        // The item goes whatever the store says (a failure is reported by the core).
        core_.Shortcuts().Remove(item->data(kIdRole).toLongLong());
        delete item;
    }
}

void TDesktopList::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        DeleteSelected();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // While an editor is open, Enter goes to the base class so the edit is committed instead
        // of opening the item.
        if (state() != QAbstractItemView::EditingState) {
            OpenSelected();
            return;
        }
    }
    QListWidget::keyPressEvent(event);
}

void TDesktopList::dragEnterEvent(QDragEnterEvent* event)
{
    // Only drags that carry URLs are accepted; dragMoveEvent repeats the check so the drop stays
    // allowed while moving.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

void TDesktopList::dragMoveEvent(QDragMoveEvent* event)
{
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
    else event->ignore();
}

void TDesktopList::dropEvent(QDropEvent* event)
{
    QStringList paths;
    // Only local files and folders are kept. Other URLs are dropped silently, and an all-remote
    // drop adds nothing.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile()) paths << url.toLocalFile();
    event->acceptProposedAction();
    AddDropped(paths);
}

} // namespace qem
