// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The group page of the main window: one node per active group ("name(N)", N the
// online members shown under it, the local user included), groups before
// discussion groups and each kind by name; the members below with their head
// pictures. Double-click opens the group (or a member's chat); the context menu
// administers the group behind the role prompt.
#include <QTreeWidget>

namespace qem {

class TQemCore;
class THeadPictures;
class TfrmNewGroup;
class TfrmShowGroupInfo;

class TGroupTree : public QTreeWidget {
    Q_OBJECT
public:
    TGroupTree(TQemCore& core, const THeadPictures& heads, QWidget* parent = nullptr);
    ~TGroupTree() override;
    // Rebuilds every node from the group service.
    void Rebuild();
    QTreeWidgetItem* GroupNode(const QByteArray& id) const;
    // The context menu as it would show for an item (nullptr: empty space).
    QMenu* MenuFor(QTreeWidgetItem* item);
    void ShowNewGroup();        // "创建新群"
    void ShowNetworkGroups();   // "查看网内群信息"
    void Leave(const QByteArray& id);   // asks, then leaves
    TfrmNewGroup* NewGroupWindow() const { return newGroup_; }
    TfrmShowGroupInfo* NetworkGroupsWindow() const { return showGroups_; }
    // The colleagues chosen on the page, for group send: a member node gives that
    // colleague, a group node its online members (the local user left out);
    // nothing while the page is not showing.
    QList<QByteArray> SelectedColleagues() const;
    // A button bar with "创建新群" and "查看网内群信息".
    QWidget* Buttons();

signals:
    void groupActivated(const QByteArray& id);
    void chatActivated(const QByteArray& key);
    void refreshRequested();
    // "新建讨论组" on the page.
    void newDiscussionRequested();
    // The member menu's "好友信息", the menu's "群发文件" (with SelectedColleagues)
    // and "系统设置".
    void userInfoRequested(const QByteArray& key);
    void groupSendRequested();
    void settingsRequested();

private:
    void fillGroupNode(QTreeWidgetItem* node, const QByteArray& id);
    TQemCore& core_;
    const THeadPictures& heads_;
    QMenu* menu_ = nullptr;
    TfrmNewGroup* newGroup_ = nullptr;
    TfrmShowGroupInfo* showGroups_ = nullptr;
};

} // namespace qem
