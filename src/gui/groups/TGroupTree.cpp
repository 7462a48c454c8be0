// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TGroupTree.h"

#include "gui/widgets/Placement.h"
#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/text/Gbk.h"
#include "gui/groups/TfrmCheckPwd.h"
#include "gui/groups/TfrmGroupInfo.h"
#include "gui/groups/TfrmGroupMember.h"
#include "gui/groups/TfrmNewGroup.h"
#include "gui/groups/TfrmShowGroupInfo.h"
#include "gui/main/THeadPictures.h"
#include "gui/widgets/TPrompt.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMenu>
#include <QPushButton>

namespace qem {

namespace {
// Group nodes keep the group id under kIdRole and member nodes keep the user key under
// kMemberRole. Handlers tell the two apart by whether the item has a parent.
constexpr int kIdRole = Qt::UserRole;
constexpr int kMemberRole = Qt::UserRole + 1;
} // namespace

// One QMenu is kept and refilled by MenuFor for each popup; heads_ is kept by reference.
TGroupTree::TGroupTree(TQemCore& core, const THeadPictures& heads, QWidget* parent)
    : QTreeWidget(parent), core_(core), heads_(heads)
{
    setObjectName(QStringLiteral("tvMyGroup"));
    setHeaderHidden(true);
    setIconSize(QSize(20, 20));
    setContextMenuPolicy(Qt::CustomContextMenu);
    menu_ = new QMenu(this);

    TGroupService* g = core_.Groups();
    // Group-level changes rebuild the whole tree, and the id they carry is ignored.
    for (auto sig : {&TGroupService::groupAdded, &TGroupService::groupChanged, &TGroupService::groupRemoved,
                     &TGroupService::membersReset})
        connect(g, sig, this, [this](const QByteArray&) { Rebuild(); });
    // Member changes refill only that group's node; nothing happens when the group has no node in
    // the tree.
    for (auto sig : {&TGroupService::memberAdded, &TGroupService::memberChanged, &TGroupService::memberRemoved})
        connect(g, sig, this, [this](const QByteArray& id, const QByteArray&) {
            if (QTreeWidgetItem* node = GroupNode(id)) fillGroupNode(node, id);
        });
    // Double-clicking a member opens a chat by user key; double-clicking a top-level node opens
    // the group.
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        if (item->parent()) emit chatActivated(item->data(0, kMemberRole).toByteArray());
        else emit groupActivated(item->data(0, kIdRole).toByteArray());
    });
    // A single click on a group node toggles it open or closed; clicks on members do nothing here.
    connect(this, &QTreeWidget::itemClicked, this, [](QTreeWidgetItem* item, int) {
        if (!item->parent()) item->setExpanded(!item->isExpanded());
    });
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // MenuFor returns nullptr for empty space or an unknown group, and then no menu pops up.
        if (QMenu* m = MenuFor(itemAt(pos))) m->popup(viewport()->mapToGlobal(pos));
    });
    Rebuild();
}

// These two windows are created without a parent, so the tree deletes them itself.
TGroupTree::~TGroupTree()
{
    delete newGroup_;
    delete showGroups_;
}

QTreeWidgetItem* TGroupTree::GroupNode(const QByteArray& id) const
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->data(0, kIdRole).toByteArray() == id) return topLevelItem(i);
    return nullptr;
}

void TGroupTree::Rebuild()
{
    // Expanded group ids are collected before clear(), so open groups stay open across a rebuild;
    // nodes follow the service's TreeOrder.
    QSet<QByteArray> expanded;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->isExpanded()) expanded.insert(topLevelItem(i)->data(0, kIdRole).toByteArray());
    clear();
    for (const TGroupEntry* e : core_.Groups()->TreeOrder()) {
        auto* node = new QTreeWidgetItem(this);
        node->setData(0, kIdRole, e->Info.GroupID);
        node->setIcon(0, QIcon(IconResource(e->IsDiscussion() ? QStringLiteral("discussion")
                                                              : QStringLiteral("group"), 20)));
        fillGroupNode(node, e->Info.GroupID);
        node->setExpanded(expanded.contains(e->Info.GroupID));
    }
}

void TGroupTree::fillGroupNode(QTreeWidgetItem* node, const QByteArray& id)
{
    const TGroupEntry* e = core_.Groups()->Find(id);
    if (!e) return;
    // Old children are deleted before refilling. Keys missing from the user list are skipped, so N
    // counts only users that were found: five member keys with three known users give "name(3)".
    // An unknown group leaves the node as it was.
    qDeleteAll(node->takeChildren());
    for (const QByteArray& key : e->Members) {
        const TUserObject* u = core_.Users().Find(key);
        if (!u) continue;
        auto* member = new QTreeWidgetItem(node);
        member->setText(0, GbkToUnicode(u->Info.UserName));
        member->setData(0, kMemberRole, key);
        member->setIcon(0, QIcon(heads_.ForUser(u->Info, true)));
    }
    node->setText(0, GbkToUnicode(e->Info.GroupName.trimmed()) + QLatin1Char('(') + QString::number(node->childCount()) + QLatin1Char(')'));
}

QMenu* TGroupTree::MenuFor(QTreeWidgetItem* item)
{
    // The menu is emptied on every call, including calls that return nullptr, so actions never
    // pile up between popups.
    menu_->clear();
    if (!item) return nullptr;
    if (item->parent()) {
        const QByteArray key = item->data(0, kMemberRole).toByteArray();
        menu_->addAction(QStringLiteral("聊天"), this, [this, key] { emit chatActivated(key); });
        menu_->addAction(QStringLiteral("好友信息"), this, [this, key] { emit userInfoRequested(key); });
    } else {
        const QByteArray id = item->data(0, kIdRole).toByteArray();
        const TGroupEntry* e = core_.Groups()->Find(id);
        if (!e) return nullptr;
        if (!e->IsDiscussion()) {
            menu_->addAction(QStringLiteral("群聊天"), this, [this, id] { emit groupActivated(id); });
            menu_->addAction(QStringLiteral("退出该群"), this, [this, id] { Leave(id); });
            // Each action captures only the id and looks the entry up when it runs. Here the group
            // is fetched again after the role prompt, and the dialog is skipped if the group is
            // gone or the prompt was cancelled.
            menu_->addAction(QStringLiteral("群资料管理"), this, [this, id] {
                const int role = TfrmCheckPwd::AskFor(*core_.Groups(), id, this);
                const TGroupEntry* g = core_.Groups()->Find(id);
                if (!g || role == kRoleCancelled) return;
                TfrmGroupInfo dlg(core_, g->Info, role, this);
                dlg.exec();
            });
            menu_->addAction(QStringLiteral("群成员管理"), this, [this, id] {
                const int role = TfrmCheckPwd::AskFor(*core_.Groups(), id, this);
                if (role == kRoleCancelled) return;
                TfrmGroupMember dlg(core_, id, role, this);
                dlg.exec();
            });
            QAction* screen = menu_->addAction(QStringLiteral("屏蔽该群消息"));
            screen->setCheckable(true);
            // The check mark shows ScreenMsg == 1, and toggling it passes the new check state to
            // SetScreened.
            screen->setChecked(e->ScreenMsg == 1);
            connect(screen, &QAction::triggered, this,
                    [this, id](bool on) { core_.Groups()->SetScreened(id, on); });
        } else {
            // Discussion groups offer only leaving in their own section.
            menu_->addAction(QStringLiteral("退出讨论组"), this, [this, id] { Leave(id); });
        }
    }
    // These actions follow every member and group section alike.
    menu_->addAction(QStringLiteral("群发文件"), this, [this] { emit groupSendRequested(); });
    menu_->addSeparator();
    menu_->addAction(QStringLiteral("刷新"), this, [this] { emit refreshRequested(); });
    menu_->addAction(QStringLiteral("系统设置"), this, [this] { emit settingsRequested(); });
    menu_->addAction(QStringLiteral("全部展开"), this, [this] { expandAll(); });
    menu_->addAction(QStringLiteral("全部收起"), this, [this] { collapseAll(); });
    return menu_;
}

QList<QByteArray> TGroupTree::SelectedColleagues() const
{
    QList<QByteArray> keys;
    const QTreeWidgetItem* item = currentItem();
    // The result is empty when there is no current item or the page is hidden. For a group node,
    // only members who are known, online and not the local user are included.
    if (!item || !isVisible()) return keys;
    if (item->parent()) {
        keys.append(item->data(0, kMemberRole).toByteArray());
    } else if (const TGroupEntry* e = core_.Groups()->Find(item->data(0, kIdRole).toByteArray())) {
        for (const QByteArray& key : e->Members) {
            const TUserObject* u = core_.Users().Find(key);
            if (u && u->Online && key != core_.LocalKey()) keys.append(key);
        }
    }
    return keys;
}

void TGroupTree::Leave(const QByteArray& id)
{
    const TGroupEntry* e = core_.Groups()->Find(id);
    // An unknown or inactive group is ignored. Otherwise the question names the group, and Leave
    // is sent only if the user agrees.
    if (!e || !e->Active()) return;
    const QString name = GbkToUnicode(e->Info.GroupName.trimmed());
    const QString question = e->IsDiscussion() ? QStringLiteral("确定退出讨论组 “%1”？").arg(name)
                                               : QStringLiteral("确定退出群 “%1”？").arg(name);
    if (prompt::Ask(this, question)) core_.Groups()->Leave(id);
}

void TGroupTree::ShowNewGroup()
{
    // The window is created once, without a parent, and reused. It is hidden, centred over the
    // main window and shown again, so an already open window is moved and brought to the front.
    if (!newGroup_) newGroup_ = new TfrmNewGroup(core_);
    newGroup_->hide();
    CentreOver(newGroup_, window());
    newGroup_->show();
    newGroup_->raise();
    newGroup_->activateWindow();
}

void TGroupTree::ShowNetworkGroups()
{
    if (!showGroups_) showGroups_ = new TfrmShowGroupInfo(core_);
    // Only a window that is already showing is refreshed here; a freshly shown one is not.
    if (showGroups_->isVisible()) showGroups_->Refresh();
    CentreOver(showGroups_, window());
    showGroups_->show();
    showGroups_->raise();
    showGroups_->activateWindow();
}

// The returned widget has no parent, so the caller must take it. Create and discussion share the
// first row, and the network-groups button spans both columns of the second.
QWidget* TGroupTree::Buttons()
{
    auto* w = new QWidget;
    // Two rows, so that no caption is cut in the narrow main window.
    auto* l = new QGridLayout(w);
    l->setContentsMargins(2, 2, 2, 2);
    l->setSpacing(2);
    auto* create = new QPushButton(QStringLiteral("创建新群"), w);
    create->setObjectName(QStringLiteral("btnCreateGroup"));
    auto* show = new QPushButton(QStringLiteral("查看网内群信息"), w);
    show->setObjectName(QStringLiteral("btnShowGroup"));
    connect(create, &QPushButton::clicked, this, &TGroupTree::ShowNewGroup);
    auto* discussion = new QPushButton(QStringLiteral("新建讨论组"), w);
    discussion->setObjectName(QStringLiteral("btnCreateBBS"));
    connect(discussion, &QPushButton::clicked, this, &TGroupTree::newDiscussionRequested);
    connect(show, &QPushButton::clicked, this, &TGroupTree::ShowNetworkGroups);
    l->addWidget(create, 0, 0);
    l->addWidget(discussion, 0, 1);
    l->addWidget(show, 1, 0, 1, 2);
    return w;
}

} // namespace qem
