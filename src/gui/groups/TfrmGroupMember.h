// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmGroupMember "成员列表管理": every user of the friend tree with the group's
// online members checked. "确定" (owner and administrator only) invites the
// newly checked users and removes the unchecked former members.
#include <QDialog>

class QPushButton;

namespace qem {

class TQemCore;
class TGroupUserList;

class TfrmGroupMember : public QDialog {
    Q_OBJECT
public:
    TfrmGroupMember(TQemCore& core, const QByteArray& groupId, int role, QWidget* parent = nullptr);
    void Fill();        // the list, with the members checked
    void Confirm();     // sends the differences
    TGroupUserList* List() const { return list_; }
    QPushButton* OkButton() const { return btnOK_; }

private:
    TQemCore& core_;
    QByteArray groupId_;
    QList<QByteArray> wereMembers_;
    TGroupUserList* list_ = nullptr;
    QPushButton* btnOK_ = nullptr;
};

} // namespace qem
