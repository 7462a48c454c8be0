// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/TUserTree.h"

#include "base/app/Assets.h"
#include "base/protocol/TUserList.h"
#include "base/text/Gbk.h"

#include <QHeaderView>
#include <QPainter>

namespace qem {

namespace {

// Two roles beyond kKeyRole. The stored state icon lets showState put a node's own picture back
// after a blank flash phase. The pixmap's cache key lets UpdateUserNode skip setState when the
// head picture has not changed.
constexpr int kStateRole = Qt::UserRole + 2;     // the node's own picture (its state picture)
constexpr int kPictureRole = Qt::UserRole + 3;   // cache key of the pixmap behind it
const QByteArray kSelfRootText = QByteArrayLiteral("\xD7\xD4\xBC\xBA(1)");   // "自己(1)" in GBK

// A fully transparent square. The tree keeps one of these as blankIcon_, so every blank phase sets
// the same icon and the cache-key checks in showBlank can skip setting it again.
QPixmap Blank(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

} // namespace

// The root is not decorated and a double-click does not expand, so the two click handlers
// connected below decide alone what single and double clicks do.
TUserTree::TUserTree(const THeadPictures& heads, QWidget* parent) : QTreeWidget(parent), heads_(heads)
{
    setObjectName(QStringLiteral("tvMyFriend"));
    setHeaderHidden(true);
    setColumnCount(1);
    setIconSize(QSize(THeadPictures::kSmall, THeadPictures::kSmall));
    setIndentation(12);
    setRootIsDecorated(false);
    setExpandsOnDoubleClick(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setContextMenuPolicy(Qt::CustomContextMenu);
    // Built once, so every blank node shares one cache key and ShowsPicture can tell blank from
    // picture by comparing keys.
    blankIcon_ = QIcon(Blank(THeadPictures::kSmall));

    // The timer is only started by StartFlash and only stopped by StopFlash once no key is left.
    flashTimer_.setInterval(kFlashIntervalMs);
    connect(&flashTimer_, &QTimer::timeout, this, &TUserTree::FlashStep);
    // Expanding and collapsing both go through onExpandedChanged, which swaps the branch between
    // its open and closed picture.
    connect(this, &QTreeWidget::itemExpanded, this, &TUserTree::onExpandedChanged);
    connect(this, &QTreeWidget::itemCollapsed, this, &TUserTree::onExpandedChanged);
    // A click on a branch opens or closes it; a double-click on a user opens the chat.
    connect(this, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item, int) {
        // Only branches react to a single click. A user node ignores it, and an item with no kind
        // gets 0, which matches no node kind.
        const int kind = KindOf(item);
        if (kind == DepartmentNode || kind == SelfRoot) item->setExpanded(!item->isExpanded());
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        const int kind = KindOf(item);
        // Branches emit nothing on a double-click. The local user's node emits its own key like
        // any colleague's.
        if (kind == UserNode || kind == SelfNode) emit userActivated(KeyOf(item));
    });
}

QByteArray TUserTree::KeyOf(const QTreeWidgetItem* item)
{
    // A null item gives an empty key. OpenChat and StartFlash both ignore an empty key.
    return item ? item->data(0, kKeyRole).toByteArray() : QByteArray();
}

int TUserTree::KindOf(const QTreeWidgetItem* item)
{
    // A null item gives 0. The node kinds start at 1, so 0 never matches one.
    return item ? item->data(0, kKindRole).toInt() : 0;
}

bool TUserTree::ShowsPicture(const QTreeWidgetItem* item)
{
    if (!item) return false;
    // True only while the shown icon is the very icon stored by setState. The blank icon, or any
    // icon set some other way, gives false.
    return item->icon(0).cacheKey() == item->data(0, kStateRole).value<QIcon>().cacheKey();
}

QPixmap TUserTree::departmentPicture(bool expanded) const
{
    // Twenty-pixel resource pictures, open or closed, used for department branches and for the
    // "自己(1)" root alike.
    return QPixmap(IconResource(expanded ? QStringLiteral("department-open") : QStringLiteral("department"), 20));
}

void TUserTree::setState(QTreeWidgetItem* item, const QPixmap& picture)
{
    // The same picture when selected: no tint over a colleague's face.
    QIcon icon;
    // setState also shows the picture at once. Callers that may run during a blank phase
    // (UpdateUserNode, onExpandedChanged) note the blank state first and blank the node again
    // afterwards.
    icon.addPixmap(picture, QIcon::Normal);
    icon.addPixmap(picture, QIcon::Selected);
    item->setData(0, kStateRole, QVariant::fromValue(icon));
    item->setData(0, kPictureRole, picture.cacheKey());
    item->setIcon(0, icon);
}

void TUserTree::showState(QTreeWidgetItem* item)
{
    const QIcon state = item->data(0, kStateRole).value<QIcon>();
    // Only sets the icon when it differs, so repeated flash steps do not change items that already
    // show the right icon.
    if (item->icon(0).cacheKey() != state.cacheKey()) item->setIcon(0, state);
}

void TUserTree::showBlank(QTreeWidgetItem* item)
{
    if (item->icon(0).cacheKey() != blankIcon_.cacheKey()) item->setIcon(0, blankIcon_);
}

QTreeWidgetItem* TUserTree::makeUserItem(const TUserObject& user, TNodeKind kind)
{
    // Created without a parent; the caller adds it under the self root or a department.
    auto* item = new QTreeWidgetItem;
    item->setData(0, kKindRole, int(kind));
    // The user's UserMac is the key used everywhere: the index, FindUser, the flashing list and
    // the userActivated signal.
    item->setData(0, kKeyRole, user.Info.UserMac);
    item->setText(0, GbkToUnicode(UserNodeText(user.Info, switches_)));
    item->setToolTip(0, GbkToUnicode(user.Info.UserSign.trimmed()));
    setState(item, heads_.ForUser(user.Info, true));
    return item;
}

// ---- nodes -----------------------------------------------------------------------------

void TUserTree::AddSelf(const TUserObject& self)
{
    // AddSelf and UpdateSelf call each other only in the case the other one handles, so neither
    // can loop.
    if (selfRoot_) return UpdateSelf(self);
    selfRoot_ = new QTreeWidgetItem;
    selfRoot_->setData(0, kKindRole, int(SelfRoot));
    selfRoot_->setText(0, GbkToUnicode(kSelfRootText));
    // Index 0 belongs to the self root. The department insertion loop in AddUserNode starts at 1
    // for this reason.
    insertTopLevelItem(0, selfRoot_);
    selfNode_ = makeUserItem(self, SelfNode);
    selfRoot_->addChild(selfNode_);
    // Expanded first, then given the open picture, so the root starts open and shows a matching
    // picture.
    selfRoot_->setExpanded(true);
    setState(selfRoot_, departmentPicture(true));
}

void TUserTree::UpdateSelf(const TUserObject& self)
{
    if (!selfNode_) return AddSelf(self);
    selfNode_->setText(0, GbkToUnicode(UserNodeText(self.Info, switches_)));
    selfNode_->setToolTip(0, GbkToUnicode(self.Info.UserSign.trimmed()));
    setState(selfNode_, heads_.ForUser(self.Info, true));
}

void TUserTree::setDepartmentText(QTreeWidgetItem* department)
{
    // The department name comes from kKeyRole in GBK. For example, three children give the name
    // followed by "(3)".
    department->setText(0, GbkToUnicode(KeyOf(department)) + QStringLiteral("(%1)").arg(department->childCount()));
}

void TUserTree::AddUserNode(const TUserObject& user)
{
    // A user already in the index is renewed in place, never added twice.
    if (userIndex_.contains(user.Info.UserMac)) return UpdateUserNode(user);
    const QByteArray name = DepartmentOf(user.Info);
    QTreeWidgetItem* department = departmentIndex_.value(name);
    if (!department) {
        department = new QTreeWidgetItem;
        department->setData(0, kKindRole, int(DepartmentNode));
        department->setData(0, kKeyRole, name);
        // Before the first department whose name sorts after it (byte order), else last.
        int at = topLevelItemCount();
        // The names compared are raw GBK bytes. For example, with [self root, "A", "C"] and a new
        // "B": i=1 compares "A" > "B", which is false; i=2 compares "C" > "B", which is true, so
        // the new branch goes in at 2. When no name is greater, at stays at the count and the
        // branch goes last.
        for (int i = 1; i < topLevelItemCount(); ++i) {
            if (KeyOf(topLevelItem(i)) > name) {
                at = i;
                break;
            }
        }
        insertTopLevelItem(at, department);
        departmentIndex_.insert(name, department);
        setState(department, departmentPicture(false));
        const QString unicode = GbkToUnicode(name);
        // The remembered names are Unicode, so the GBK name is converted first. Each name is
        // removed once used, so a branch is expanded again only the first time it comes back after
        // a refresh.
        if (rememberedExpanded_.contains(unicode)) {
            rememberedExpanded_.removeAll(unicode);
            department->setExpanded(true);
        }
    }
    QTreeWidgetItem* item = makeUserItem(user, UserNode);
    department->addChild(item);
    userIndex_.insert(user.Info.UserMac, item);
    // The count in the text is renewed after the child is added, so it includes the new user.
    setDepartmentText(department);
}

void TUserTree::UpdateUserNode(const TUserObject& user)
{
    QTreeWidgetItem* item = userIndex_.value(user.Info.UserMac);
    if (!item) return;
    // The user moved to another department. RemoveUserNode stops the flashing, so the flashing
    // state is noted first and restored on the new node.
    if (KeyOf(item->parent()) != DepartmentOf(user.Info)) {
        const bool flashing = IsFlashing(user.Info.UserMac);
        RemoveUserNode(user.Info.UserMac);
        AddUserNode(user);
        if (flashing) StartFlash(user.Info.UserMac);
        return;
    }
    const QString text = GbkToUnicode(UserNodeText(user.Info, switches_));
    // The text is only set when it changed.
    if (item->text(0) != text) item->setText(0, text);
    item->setToolTip(0, GbkToUnicode(user.Info.UserSign.trimmed()));
    const QPixmap picture = heads_.ForUser(user.Info, true);
    // A new head picture during a blank phase would show through, so the node is blanked again to
    // stay in step with its flashing.
    if (picture.cacheKey() != item->data(0, kPictureRole).toLongLong()) {
        const bool blank = !ShowsPicture(item);
        setState(item, picture);
        if (blank) showBlank(item);
    }
}

void TUserTree::RemoveUserNode(const QByteArray& key)
{
    // The node leaves the index before StopFlash runs, so StopFlash no longer finds it and cannot
    // restore the parent; the branch is restored below instead.
    QTreeWidgetItem* item = userIndex_.take(key);
    if (!item) return;
    StopFlash(key);
    QTreeWidgetItem* department = item->parent();
    delete item;
    // The parent is null only for nodes outside any branch.
    if (!department) return;
    if (department->childCount() > 0) {
        setDepartmentText(department);
        // A collapsed branch that flashed for this user shows its own picture again.
        showState(department);
    } else {
        // An emptied department is removed from the index and deleted. A user of that department
        // later creates a fresh branch, collapsed unless its name is remembered.
        departmentIndex_.remove(KeyOf(department));
        delete department;
    }
}

QStringList TUserTree::ExpandedDepartments() const
{
    QStringList names;
    // The hash gives no fixed order. The names are converted to Unicode to match what
    // RememberExpanded takes.
    for (auto it = departmentIndex_.cbegin(); it != departmentIndex_.cend(); ++it)
        if (it.value()->isExpanded()) names << GbkToUnicode(it.key());
    return names;
}

void TUserTree::ClearForRefresh()
{
    // Flashing must stop while the indexes still hold the nodes, because StopFlash finds them
    // through FindUser.
    StopAllFlash();
    userIndex_.clear();
    departmentIndex_.clear();
    // The loop runs backwards so each takeTopLevelItem leaves the lower indices valid. The self
    // root and its child are kept, so selfNode_ stays valid.
    for (int i = topLevelItemCount() - 1; i >= 0; --i)
        if (topLevelItem(i) != selfRoot_) delete takeTopLevelItem(i);
}

QTreeWidgetItem* TUserTree::FindUser(const QByteArray& key) const
{
    // The local user is not in userIndex_, so it is checked first.
    if (selfNode_ && KeyOf(selfNode_) == key) return selfNode_;
    return userIndex_.value(key);
}

QTreeWidgetItem* TUserTree::FindDepartment(const QByteArray& name) const
{
    return departmentIndex_.value(name);
}

QList<QByteArray> TUserTree::Departments() const
{
    QList<QByteArray> names;
    // Only department branches are listed; the self root at index 0 is skipped.
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (KindOf(topLevelItem(i)) == DepartmentNode) names << KeyOf(topLevelItem(i));
    return names;
}

QList<QTreeWidgetItem*> TUserTree::UserItems() const
{
    QList<QTreeWidgetItem*> items;
    // Walks the top level and one level below. The self root is at index 0, which puts the local
    // user first.
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* top = topLevelItem(i);
        for (int j = 0; j < top->childCount(); ++j) {
            const int kind = KindOf(top->child(j));
            if (kind == UserNode || kind == SelfNode) items << top->child(j);
        }
    }
    return items;
}

void TUserTree::onExpandedChanged(QTreeWidgetItem* item)
{
    const int kind = KindOf(item);
    if (kind != DepartmentNode && kind != SelfRoot) return;
    // Noted before setState, because setState shows the picture and would hide that the branch was
    // blank.
    const bool blank = !ShowsPicture(item);
    setState(item, departmentPicture(item->isExpanded()));
    // A branch that closes while a child flashes takes up the flashing at the next step.
    if (blank && !item->isExpanded()) showBlank(item);
}

// ---- flashing ---------------------------------------------------------------------------

void TUserTree::StartFlash(const QByteArray& key)
{
    // Empty keys and keys already listed are ignored. The first key starts the timer.
    if (key.isEmpty() || flashing_.contains(key)) return;
    flashing_.append(key);
    if (!flashTimer_.isActive()) flashTimer_.start();
}

void TUserTree::StopFlash(const QByteArray& key)
{
    // A key that was not flashing leaves the timer and phase as they are.
    if (!flashing_.removeOne(key)) return;
    if (QTreeWidgetItem* item = FindUser(key)) {
        showState(item);
        // The parent is restored too, because a collapsed branch copies its flashing child's blank
        // phase.
        if (item->parent()) showState(item->parent());
    }
    // After the last key the phase is reset, so the next flashing starts with a blank step.
    if (flashing_.isEmpty()) {
        flashTimer_.stop();
        blankPhase_ = false;
    }
}

void TUserTree::StopAllFlash()
{
    // Copied first, because StopFlash removes from flashing_ while the loop runs.
    const QList<QByteArray> keys = flashing_;
    for (const QByteArray& key : keys) StopFlash(key);
}

void TUserTree::FlashStep()
{
    if (flashing_.isEmpty()) return;
    // One phase is shared by all keys, so every flashing node blinks together.
    blankPhase_ = !blankPhase_;
    for (const QByteArray& key : std::as_const(flashing_)) {
        QTreeWidgetItem* item = FindUser(key);
        // A key whose node is not in the tree is skipped.
        if (!item) continue;
        QTreeWidgetItem* parent = item->parent();
        if (blankPhase_) {
            showBlank(item);
            // Only a collapsed parent goes blank, since an expanded branch shows its child. Both
            // nodes are restored in the other phase, whether or not the parent is expanded.
            if (parent && !parent->isExpanded()) showBlank(parent);
        } else {
            showState(item);
            if (parent) showState(parent);
        }
    }
}

} // namespace qem
