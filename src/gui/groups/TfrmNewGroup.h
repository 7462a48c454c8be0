// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmNewGroup "新建群": name, ID, both passwords twice, bulletin, introduction
// and the members to invite (the local user checked and required).
#include <QWidget>

class QLineEdit;
class QPlainTextEdit;

namespace qem {

class TQemCore;
class TGroupUserList;

class TfrmNewGroup : public QWidget {
    Q_OBJECT
public:
    explicit TfrmNewGroup(TQemCore& core, QWidget* parent = nullptr);
    // Clears the boxes, refills the list and takes a new ID (on every show).
    void Reset();
    // "确定": false with the notice shown when something is missing.
    bool Confirm();

    QLineEdit* NameEdit() const { return edtGroupName_; }
    QLineEdit* NumberEdit() const { return edtGroupNumber_; }
    QLineEdit* OwnerPwd(int i) const { return i == 0 ? edtOwnPwd_ : edtOwnPwd2_; }
    QLineEdit* AdminPwd(int i) const { return i == 0 ? edtAdminPwd_ : edtAdminPwd2_; }
    QPlainTextEdit* NoteEdit() const { return mmGroupNote_; }
    TGroupUserList* List() const { return list_; }
    bool IncludesSelf() const { return includesSelf_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    TQemCore& core_;
    QLineEdit* edtGroupNumber_ = nullptr;
    QLineEdit* edtGroupName_ = nullptr;
    QLineEdit* edtOwnPwd_ = nullptr;
    QLineEdit* edtOwnPwd2_ = nullptr;
    QLineEdit* edtAdminPwd_ = nullptr;
    QLineEdit* edtAdminPwd2_ = nullptr;
    QPlainTextEdit* mmGroupNote_ = nullptr;
    QPlainTextEdit* mmGroupMemo_ = nullptr;
    TGroupUserList* list_ = nullptr;
    bool includesSelf_ = false;
};

} // namespace qem
