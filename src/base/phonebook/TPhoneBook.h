// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPhoneBook: the local phone book (Tb_LinkManInfo) and extension list
// (Tb_AgentInfo) of a running copy. It keeps both lists as the main window shows
// them (contacts under their group and sub-group, in the order they were placed;
// extensions in load order), makes every change through the store, and imports and
// exports both through spreadsheet files. Nothing of it goes on the network.
//
// Texts are GBK, as in the store. The windows ask the questions; this class acts.
#include "base/phonebook/Spreadsheet.h"
#include "base/store/StoreRows.h"

#include <QObject>

#include <optional>

namespace qem {

class TDMOperate;

// One number of a contact: flag 0 local ("本地"), 1 non-local ("外地").
struct TPhoneNumber {
    QByteArray Number;
    int Flag = 0;
    bool operator==(const TPhoneNumber&) const = default;
};

// The number nodes of a phone text "123,0,456,1,": one per (number, flag) pair; a
// flag that is not a number counts 0. A text of a single item (one number without
// a flag, as spreadsheets give) is that one number, local.
QList<TPhoneNumber> SplitPhoneText(const QByteArray& phone);
// Number "," flag "," for every number, in order.
QByteArray JoinPhoneText(const QList<TPhoneNumber>& numbers);
// The phone text after adding numbers to an existing contact: a "," is put between
// when the old text does not end with one (a single flagless number gets ",0,").
QByteArray MergePhoneText(const QByteArray& existing, const QByteArray& added);
// Whether a phone text is a single item (one number without a flag).
bool IsSinglePhoneItem(const QByteArray& phone);

// Where an export goes: contacts get the format's suffix only when the chosen name
// has none; the extension list always gets it ("a.xls" becomes "a.xls.xls").
QString ContactExportPath(const QString& chosen, TSheetFormat format);
QString AgentExportPath(const QString& chosen, TSheetFormat format);

struct TPhoneSubGroup {
    QByteArray Name;
    QList<TLinkmanRow> Contacts;
};
struct TPhoneGroup {
    QByteArray Name;
    QList<TPhoneSubGroup> SubGroups;
};

// What an import, export or template did, with the text the window shows.
struct TSheetResult {
    bool Ok = false;
    int Count = 0;            // rows imported or exported
    QString Message;          // "文件导出成功！", "您选择的文件格式不正确！", ...
    QString Caption;          // "提示" or "错误"
    QString Path;             // the file written (exports)
};

class TPhoneBook : public QObject {
    Q_OBJECT
public:
    explicit TPhoneBook(TDMOperate& store, QObject* parent = nullptr);

    // ---- phone book -------------------------------------------------------------------
    // Clears and refills the phone book from the store, in row order.
    bool LoadContacts();
    const QList<TPhoneGroup>& Groups() const { return groups_; }
    // Every contact in tree order (group, sub-group, contact).
    QList<TLinkmanRow> Contacts() const;
    const TLinkmanRow* Find(qint64 empId) const;
    // A contact with this name under the group and sub-group, or none.
    const TLinkmanRow* FindByName(const QByteArray& group, const QByteArray& subGroup, const QByteArray& name) const;
    // Puts a contact into the lists: its group and sub-group are found or added at the
    // end, and the contact with its EmpID there is replaced or added at the end.
    void PlaceContact(const TLinkmanRow& contact);

    // Stores a new contact (Flag 1) and places it; the new EmpID is returned in it.
    bool AddContact(TLinkmanRow& contact);
    // Adds the numbers of fields to the existing contact and takes the other fields
    // of fields (the existing EmpID stays).
    bool MergeInto(qint64 existingId, const TLinkmanRow& fields);
    // Stores the contact's fields (Flag 1) by its EmpID; a contact moved to another
    // group or sub-group leaves its old place, and places left empty go.
    bool UpdateContact(const TLinkmanRow& contact);
    bool DeleteContact(qint64 empId);
    bool DeleteGroup(const QByteArray& group);
    bool DeleteSubGroup(const QByteArray& group, const QByteArray& subGroup);

    // Contacts whose name, group or sub-group holds the upper-case GBK text (or
    // whose pinyin initials do), or whose numbers hold it as typed; tree order.
    QList<TLinkmanRow> Search(const QByteArray& upperNeedle) const;

    // Imports every row of the sheet (header "姓名","大组","小组","性别","生日","电话",
    // "邮箱","备注") and reloads. A refused file stores nothing.
    TSheetResult ImportContacts(const QString& path);
    // Writes the contacts (all when group is none; a group's; a sub-group's) to the
    // path as chosen (the suffix is added by ContactExportPath).
    TSheetResult ExportContacts(const QString& chosen, TSheetFormat format,
                                const std::optional<QByteArray>& group = std::nullopt,
                                const std::optional<QByteArray>& subGroup = std::nullopt);

    // ---- extension list ---------------------------------------------------------------
    // Reads the table: a known extension only takes the stored state, others are
    // added at the end with the next sequence number.
    bool LoadAgents();
    struct TAgentEntry {
        int Sequence = 0;     // the row count when it was added
        TAgentRow Row;
    };
    const QList<TAgentEntry>& Agents() const { return agents_; }
    // Rows with "部门","员工","分机": each non-empty extension is saved as "空闲".
    TSheetResult ImportAgents(const QString& path);
    // Writes the rows in the order given (the list as the window sorts it) or, with
    // none, in load order. ".xls" or ".xlsx" is always appended.
    TSheetResult ExportAgents(const QString& chosen, TSheetFormat format,
                              const std::optional<QList<TAgentRow>>& rows = std::nullopt);
    bool ClearAgents();

    // ---- templates --------------------------------------------------------------------
    // Empty .xls workbooks with the header row; Ok false (with "文件导出失败！") when
    // the file cannot be written.
    static TSheetResult SaveContactTemplate(const QString& path);
    static TSheetResult SaveAgentTemplate(const QString& path);

    static const QStringList& ContactHeader();
    static const QStringList& AgentHeader();

signals:
    void contactsChanged();
    void agentsChanged();

private:
    void removeFromLists(qint64 empId);
    TSheetResult readChecked(const QString& path, const QStringList& header, TSheetRows& rows) const;

    TDMOperate& store_;
    QList<TPhoneGroup> groups_;
    QList<TAgentEntry> agents_;
};

} // namespace qem
