// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The user tree of the main window (tvMyFriend): "自己(1)" with the local user
// first, then one branch per department, name + "(" + number of users + ")",
// departments in ordinal order of their names as they are created. Only users
// that are online are in it. Nodes are found through an index (user key ->
// node, department name -> node) rather than by walking the tree.
//
// Flashing heads: a user with waiting messages flashes; every 500 ms the phase
// flips and each listed node shows its picture or none; a collapsed department
// shows the same as its flashing child.
#include "gui/main/THeadPictures.h"
#include "gui/main/UserNodeText.h"

#include <QHash>
#include <QIcon>
#include <QStringList>
#include <QTimer>
#include <QTreeWidget>

namespace qem {

struct TUserObject;

class TUserTree : public QTreeWidget {
    Q_OBJECT
public:
    enum TNodeKind { SelfRoot = 1, SelfNode = 2, DepartmentNode = 3, UserNode = 4 };
    static constexpr int kKindRole = Qt::UserRole;
    static constexpr int kKeyRole = Qt::UserRole + 1;      // user key, or the department name (GBK)
    static constexpr int kFlashIntervalMs = 500;

    TUserTree(const THeadPictures& heads, QWidget* parent = nullptr);

    void SetSwitches(const TShowSwitches& switches) { switches_ = switches; }
    const TShowSwitches& Switches() const { return switches_; }

    // ---- nodes ---------------------------------------------------------------------
    void AddSelf(const TUserObject& self);
    void UpdateSelf(const TUserObject& self);
    void AddUserNode(const TUserObject& user);
    // Moves the node when the department changed, else renews text and picture.
    void UpdateUserNode(const TUserObject& user);
    void RemoveUserNode(const QByteArray& key);
    // A refresh: every node but "自己(1)" and the local user goes.
    void ClearForRefresh();
    // Department names (noted before a refresh) that are expanded again, once,
    // when next created.
    void RememberExpanded(const QStringList& names) { rememberedExpanded_ = names; }
    QStringList ExpandedDepartments() const;
    QStringList RememberedExpanded() const { return rememberedExpanded_; }

    QTreeWidgetItem* FindUser(const QByteArray& key) const;
    QTreeWidgetItem* FindDepartment(const QByteArray& name) const;
    QTreeWidgetItem* SelfItem() const { return selfNode_; }
    // Department names (GBK) in tree order.
    QList<QByteArray> Departments() const;
    // Every user node (the local user first), in tree order.
    QList<QTreeWidgetItem*> UserItems() const;
    static QByteArray KeyOf(const QTreeWidgetItem* item);
    static int KindOf(const QTreeWidgetItem* item);

    // ---- flashing ------------------------------------------------------------------------
    void StartFlash(const QByteArray& key);   // adds when absent
    void StopFlash(const QByteArray& key);
    void StopAllFlash();
    bool IsFlashing(const QByteArray& key) const { return flashing_.contains(key); }
    QList<QByteArray> FlashingKeys() const { return flashing_; }
    // True in the phase where flashing nodes show no picture.
    bool FlashPhaseBlank() const { return blankPhase_; }
    // One step of the flashing (the timer calls it every 500 ms).
    void FlashStep();
    // Whether the node now shows its picture (false during a blank flash phase).
    static bool ShowsPicture(const QTreeWidgetItem* item);

signals:
    void userActivated(const QByteArray& key);

private:
    QTreeWidgetItem* makeUserItem(const TUserObject& user, TNodeKind kind);
    void setState(QTreeWidgetItem* item, const QPixmap& picture);
    void showState(QTreeWidgetItem* item);
    void showBlank(QTreeWidgetItem* item);
    void setDepartmentText(QTreeWidgetItem* department);
    QPixmap departmentPicture(bool expanded) const;
    void onExpandedChanged(QTreeWidgetItem* item);

    const THeadPictures& heads_;
    TShowSwitches switches_;
    QTreeWidgetItem* selfRoot_ = nullptr;
    QTreeWidgetItem* selfNode_ = nullptr;
    QHash<QByteArray, QTreeWidgetItem*> userIndex_;
    QHash<QByteArray, QTreeWidgetItem*> departmentIndex_;
    QStringList rememberedExpanded_;
    QList<QByteArray> flashing_;
    bool blankPhase_ = false;
    QTimer flashTimer_;
    QIcon blankIcon_;
};

} // namespace qem
