// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The "我的桌面" page (lvMyDesk): the user's own shortcuts to files, folders and
// web addresses, kept in the store. Its menu (pmShortcut) opens, adds, deletes
// and renames them; files and folders dropped on it are added.
#include <QListWidget>
#include <QUrl>

#include <functional>

class QMenu;

namespace qem {

class TQemCore;

class TDesktopList : public QListWidget {
    Q_OBJECT
public:
    static constexpr int kPathRole = Qt::UserRole;
    static constexpr int kIdRole = Qt::UserRole + 1;
    static constexpr int kImageRole = Qt::UserRole + 2;   // 0 neither file nor folder, 1 folder, 2 file
    static constexpr int kMaxNameLength = 200;

    explicit TDesktopList(TQemCore& core, QWidget* parent = nullptr);

    // Reads the shortcuts of the store; the list is replaced only when that works.
    bool Load();
    // "添加" with a path: a path listed already is selected (with a box) and nothing is
    // added; otherwise it is stored and listed. False when nothing was added.
    bool AddPath(const QString& path);
    // "添加": the shortcut dialog, then AddPath.
    void AddWithDialog();
    // Files and folders dropped on the page.
    void AddDropped(const QStringList& paths);
    // "打开" or a double-click: the selected item with the desktop's default
    // application; a web address without a scheme gets "http://".
    void OpenSelected();
    // What opening an item asks the desktop to open.
    static QUrl OpenTarget(const QString& path, int image);
    // "重命名" ends: false (old caption kept, box shown) when too long or not stored.
    bool Rename(QListWidgetItem* item, const QString& name);
    // "删除": asks, then deletes every selected item.
    void DeleteSelected(bool ask = true);

    QListWidgetItem* FindPath(const QString& path) const;
    QMenu* Menu() const { return pmShortcut_; }
    // How items are opened (the desktop's default application; tests look instead).
    std::function<bool(const QUrl&)> OpenUrl;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QListWidgetItem* addShortcutItem(const QString& path, const QString& name, qint64 id);
    bool insert(const QString& path, const QString& name);

    TQemCore& core_;
    QMenu* pmShortcut_ = nullptr;
    bool renaming_ = false;
};

} // namespace qem
