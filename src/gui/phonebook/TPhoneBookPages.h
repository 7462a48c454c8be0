// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The two phone-book pages of the main window: the phone-book tree
// (tvMyPhoneBook: group, sub-group, contact, number) with its menu pmPhoneBook, and
// the extension list (lvMyAgent) with its menu pmAgent. They show what the core's
// TPhoneBook keeps, ask the user through the prompt interface and let the service act.
#include "base/store/StoreRows.h"

#include <QTreeWidget>

#include <functional>

class QMenu;

namespace qem {

class TQemCore;
class TPhoneBook;
class TfrmLinkman;

class TPhoneBookTree : public QTreeWidget {
    Q_OBJECT
public:
    enum TLevel { LevelGroup = 0, LevelSubGroup = 1, LevelContact = 2, LevelNumber = 3 };
    static constexpr int kLevelRole = Qt::UserRole;
    static constexpr int kDataRole = Qt::UserRole + 1;   // EmpID of a contact, flag of a number

    explicit TPhoneBookTree(TQemCore& core, QWidget* parent = nullptr);

    // Runs the contact dialog; true for OK (tests fill it in instead).
    std::function<bool(TfrmLinkman&)> RunContactDialog;
    static int LevelOf(const QTreeWidgetItem* node);
    QTreeWidgetItem* ContactNode(qint64 empId) const;
    // Selects, shows and expands a contact's node (the search list's phone-book rows).
    void SelectContact(qint64 empId);

    // The menu for a node (none: empty space), as a right click there builds it.
    QMenu* MenuFor(QTreeWidgetItem* node);
    // The commands of the menu; node is the one the right click fell on.
    void AddContact();
    void EditContact(QTreeWidgetItem* node);
    void DeleteContact(QTreeWidgetItem* node);
    void DeleteGroup(QTreeWidgetItem* node);
    void ImportContacts();
    void ExportContacts(QTreeWidgetItem* node);
    void SaveTemplate();

private:
    void rebuild();
    QString keyOf(const QTreeWidgetItem* node) const;
    QStringList levelTexts(int level) const;

    TQemCore& core_;
    TPhoneBook& book_;
    QMenu* pmPhoneBook_ = nullptr;
};

class TAgentList : public QTreeWidget {
    Q_OBJECT
public:
    explicit TAgentList(TQemCore& core, QWidget* parent = nullptr);

    QMenu* Menu() const { return pmAgent_; }
    // Sorts by a column; the same column again reverses the order.
    void SortByColumn(int column);
    // The rows in the order shown.
    QList<TAgentRow> ShownRows() const;

    void SaveTemplate();
    void ImportAgents();
    void ExportAgents();
    void ClearAgents();

private:
    void rebuild();

    TQemCore& core_;
    TPhoneBook& book_;
    QMenu* pmAgent_ = nullptr;
    int sortColumn_ = -1;
    Qt::SortOrder sortOrder_ = Qt::AscendingOrder;
};

} // namespace qem
