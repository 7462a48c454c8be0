// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmLinkman: the modal contact dialog of the phone book ("添加联系人" or
// "编辑联系人"). It edits one contact record: name, birthday, sex, group and
// sub-group, e-mail, remark and the list of numbers with their local or non-local
// flag. OK checks the name and the numbers; the record is read back with Contact().
// A field takes as much as the store's column holds, or what the contact already
// holds when that is longer (an imported contact is never cut by editing it).
#include "base/store/StoreRows.h"

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TfrmLinkman : public QDialog {
    Q_OBJECT
public:
    explicit TfrmLinkman(QWidget* parent = nullptr);

    // Fills the fields; groups and subGroups fill the two editable lists.
    void SetContact(const TLinkmanRow& contact, bool adding, const QStringList& groups, const QStringList& subGroups);
    // The record with the dialog's fields (EmpID and Flag as given to SetContact).
    TLinkmanRow Contact() const;

    // Adds the entry's number to the list (or writes it back to the row being changed).
    void AddNumber();
    // Loads a number row into the entry for changing.
    void EditRow(QTreeWidgetItem* row);
    void DeleteSelectedRows();

    QLineEdit* NameEdit() const { return edtName_; }
    QLineEdit* NumberEdit() const { return edtAddNumber_; }
    QCheckBox* OutlandBox() const { return chkOutland_; }
    QTreeWidget* NumberList() const { return lvNumberList_; }
    QComboBox* GroupBox() const { return cbbGroup_; }
    QComboBox* SubGroupBox() const { return cbbGroup2_; }
    QDateEdit* BirthEdit() const { return dtpBirth_; }
    bool Changing() const { return changing_ != nullptr; }

public slots:
    void accept() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* edtName_ = nullptr;
    QDateEdit* dtpBirth_ = nullptr;
    QComboBox* cbbSex_ = nullptr;
    QComboBox* cbbGroup_ = nullptr;
    QComboBox* cbbGroup2_ = nullptr;
    QLineEdit* edtEMail_ = nullptr;
    QPlainTextEdit* cxMemo_ = nullptr;
    QLineEdit* edtAddNumber_ = nullptr;
    QCheckBox* chkOutland_ = nullptr;
    QPushButton* btnAdd_ = nullptr;
    QPushButton* btnChange_ = nullptr;
    QTreeWidget* lvNumberList_ = nullptr;
    QMenu* pmNumber_ = nullptr;
    QTreeWidgetItem* changing_ = nullptr;
    int memoLimit_ = 200; // the store's width, or more when the contact holds more
    TLinkmanRow record_;
};

} // namespace qem
