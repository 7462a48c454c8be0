// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmCreateBBS: the discussion-group dialog in its three modes: a new discussion
// group ("新建讨论组"), a new one with a chat partner checked that opens its window
// after OK, and the members of an existing one ("修改讨论组成员"). Each row keeps
// whether the user was a member when the list was filled and whether it is one now;
// OK invites or removes exactly the rows where the two differ.
#include <QHash>
#include <QWidget>

class QLineEdit;
class QTreeWidgetItem;

namespace qem {

class TQemCore;
class TGroupUserList;

class TfrmCreateBBS : public QWidget {
    Q_OBJECT
public:
    explicit TfrmCreateBBS(TQemCore& core, QWidget* parent = nullptr);

    // New mode; with a partner key, that row is checked and the window opens after OK.
    void NewDiscussion(const QByteArray& partnerKey = {});
    // Change mode for the members of an existing discussion group.
    void ChangeMembers(const QByteArray& groupId);
    // "确定": sends the invitations and removals, holds the group here, closes.
    // Returns the group's ID.
    QByteArray Confirm();

    QLineEdit* NameEdit() const { return edtBBSCaption_; }
    QLineEdit* IdEdit() const { return edtBBSID_; }
    TGroupUserList* List() const { return list_; }
    bool ChangeMode() const { return !groupId_.isEmpty(); }

signals:
    // OK of the mode started from a chat window: the discussion window should open.
    void openRequested(const QByteArray& groupId);

private:
    void fill();
    struct TFlags {
        bool Was = false;
        bool Is = false;
    };

    TQemCore& core_;
    QLineEdit* edtBBSCaption_ = nullptr;
    QLineEdit* edtBBSID_ = nullptr;
    TGroupUserList* list_ = nullptr;
    QByteArray groupId_;        // change mode
    QByteArray partnerKey_;     // started from a chat window
    QHash<QByteArray, TFlags> flags_;
};

} // namespace qem
