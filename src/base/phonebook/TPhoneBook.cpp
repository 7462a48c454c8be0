// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/phonebook/TPhoneBook.h"

#include "base/store/TDMOperate.h"
#include "base/text/Gbk.h"
#include "base/text/Pinyin.h"
#include "platform/Logging.h"

#include <QFileInfo>

namespace qem {

namespace {

// Keeps the phone book as a tree of groups, sub-groups and contacts, and the extension list as
// numbered entries, alongside the store. The add, update, merge, delete and clear methods call the
// store first and change the in-memory lists only after it succeeds, then emit contactsChanged or
// agentsChanged. PlaceContact and removeFromLists are how contacts enter and leave groups_;
// because PlaceContact matches an EmpID only inside one sub-group, a contact that changes group
// must be removed before it is placed again. Imports go through readChecked, insert rows in one
// store transaction and reload from the store. Exports flatten the lists into text rows under a
// header and pass them to WriteSheet.
const QString kExportOk = QStringLiteral("文件导出成功！");
const QString kExportFailed = QStringLiteral("文件导出失败！");
const QString kNotSupported = QStringLiteral("您选择的文件类型不支持！");
const QString kBadFormat = QStringLiteral("您选择的文件格式不正确！");
const QString kCaptionNotice = QStringLiteral("提示");
const QString kCaptionError = QStringLiteral("错误");

TSheetResult Result(bool ok, const QString& message, const QString& caption, int count = 0)
{
    TSheetResult r;
    r.Ok = ok;
    r.Message = message;
    r.Caption = caption;
    r.Count = count;
    return r;
}

// A row with no cells at all also counts as empty.
bool RowIsEmpty(const QStringList& row)
{
    for (const QString& cell : row)
        if (!cell.isEmpty()) return false;
    return true;
}

} // namespace

// ---- phone texts -----------------------------------------------------------------------------------

QList<TPhoneNumber> SplitPhoneText(const QByteArray& phone)
{
    QList<TPhoneNumber> numbers;
    if (IsSinglePhoneItem(phone)) {
        // One number without a flag, as spreadsheets give it: a local number.
        const QByteArray number = phone.trimmed();
        if (!number.isEmpty()) numbers.append({number, 0});
        return numbers;
    }
    // "123,0,456,1," splits into five items, the last one empty. The loop takes items 0/1 and 2/3
    // and stops at i=4 because 5 < 5 fails. Any item that has no flag after it is dropped, so in
    // "123,0,456" the "456" is lost.
    const QList<QByteArray> items = phone.split(',');
    // Pairs of (number, flag); the empty item after the final "," ends the text.
    for (qsizetype i = 0; i + 1 < items.size(); i += 2) {
        bool ok = false;
        // Only the flag is trimmed; the number is kept exactly as written, spaces included.
        const int flag = items.at(i + 1).trimmed().toInt(&ok);
        numbers.append({items.at(i), ok ? flag : 0});
    }
    return numbers;
}

bool IsSinglePhoneItem(const QByteArray& phone)
{
    return !phone.contains(',');
}

QByteArray JoinPhoneText(const QList<TPhoneNumber>& numbers)
{
    QByteArray text;
    // Every number gets a trailing ",", so {("138",0),("139",1)} becomes "138,0,139,1,". That is
    // the shape SplitPhoneText reads back.
    for (const TPhoneNumber& n : numbers) text += n.Number + ',' + QByteArray::number(n.Flag) + ',';
    return text;
}

QByteArray MergePhoneText(const QByteArray& existing, const QByteArray& added)
{
    // For example, "138" merged with "139,0," gives "138,0,139,0,". "123,0,456,1" merged with the
    // same gives "123,0,456,1,139,0,". An empty existing text simply becomes the added text.
    if (existing.isEmpty() || existing.endsWith(',')) return existing + added;
    // A single number without a flag gets its flag first, or it would pair with
    // the first added number.
    if (IsSinglePhoneItem(existing)) return existing.trimmed() + ",0," + added;
    return existing + ',' + added;
}

QString ContactExportPath(const QString& chosen, TSheetFormat format)
{
    // "a" becomes "a.xls", while "a.txt" is kept as chosen even though the format is .xls.
    return QFileInfo(chosen).suffix().isEmpty() ? chosen + SheetSuffix(format) : chosen;
}

QString AgentExportPath(const QString& chosen, TSheetFormat format)
{
    return chosen + SheetSuffix(format);
}

const QStringList& TPhoneBook::ContactHeader()
{
    // ImportContacts reads cells 0 to 7 by position in this order, and readChecked demands these
    // exact texts as the first cells of row one. Reordering the list changes both import and
    // export.
    static const QStringList header{QStringLiteral("姓名"), QStringLiteral("大组"), QStringLiteral("小组"),
                                    QStringLiteral("性别"), QStringLiteral("生日"), QStringLiteral("电话"),
                                    QStringLiteral("邮箱"), QStringLiteral("备注")};
    return header;
}

const QStringList& TPhoneBook::AgentHeader()
{
    static const QStringList header{QStringLiteral("部门"), QStringLiteral("员工"), QStringLiteral("分机")};
    return header;
}

// ---- the phone book -----------------------------------------------------------------------------------

TPhoneBook::TPhoneBook(TDMOperate& store, QObject* parent) : QObject(parent), store_(store) {}

bool TPhoneBook::LoadContacts()
{
    // The tree is rebuilt from scratch. A failed load leaves it holding whatever rows the store
    // returned, and contactsChanged is still emitted.
    groups_.clear();
    std::vector<TLinkmanRow> rows;
    const bool ok = store_.LoadLinkmen(rows);
    if (!ok) qCWarning(lcStore) << "cannot load the phone book";
    for (const TLinkmanRow& row : rows) PlaceContact(row);
    emit contactsChanged();
    return ok;
}

QList<TLinkmanRow> TPhoneBook::Contacts() const
{
    QList<TLinkmanRow> all;
    // Builds a fresh copy on each call; Search and ExportContacts walk this copy, not the tree
    // itself.
    for (const TPhoneGroup& g : groups_)
        for (const TPhoneSubGroup& s : g.SubGroups) all += s.Contacts;
    return all;
}

const TLinkmanRow* TPhoneBook::Find(qint64 empId) const
{
    for (const TPhoneGroup& g : groups_)
        for (const TPhoneSubGroup& s : g.SubGroups)
            for (const TLinkmanRow& c : s.Contacts)
                if (c.EmpID == empId) return &c;
    return nullptr;
}

const TLinkmanRow* TPhoneBook::FindByName(const QByteArray& group, const QByteArray& subGroup,
                                          const QByteArray& name) const
{
    for (const TPhoneGroup& g : groups_) {
        if (g.Name != group) continue;
        for (const TPhoneSubGroup& s : g.SubGroups) {
            if (s.Name != subGroup) continue;
            for (const TLinkmanRow& c : s.Contacts)
                if (c.EmpName == name) return &c;
        }
    }
    return nullptr;
}

void TPhoneBook::PlaceContact(const TLinkmanRow& contact)
{
    // The group and sub-group iterators stay valid through the appends below, because each append
    // goes into a list the other iterator does not point into.
    auto group = std::find_if(groups_.begin(), groups_.end(),
                              [&](const TPhoneGroup& g) { return g.Name == contact.GroupName; });
    if (group == groups_.end()) {
        groups_.append({contact.GroupName, {}});
        group = groups_.end() - 1;
    }
    auto sub = std::find_if(group->SubGroups.begin(), group->SubGroups.end(),
                            [&](const TPhoneSubGroup& s) { return s.Name == contact.SmallGroup; });
    if (sub == group->SubGroups.end()) {
        group->SubGroups.append({contact.SmallGroup, {}});
        sub = group->SubGroups.end() - 1;
    }
    // A contact with the same EmpID in another sub-group is not found here and would then be
    // listed twice.
    for (TLinkmanRow& c : sub->Contacts) {
        if (c.EmpID == contact.EmpID) {
            c = contact;
            return;
        }
    }
    sub->Contacts.append(contact);
}

void TPhoneBook::removeFromLists(qint64 empId)
{
    // Stops at the first sub-group that held the EmpID. Returning right after removeAt keeps gi
    // and si from being used on lists that have just shrunk.
    for (qsizetype gi = 0; gi < groups_.size(); ++gi) {
        QList<TPhoneSubGroup>& subs = groups_[gi].SubGroups;
        for (qsizetype si = 0; si < subs.size(); ++si) {
            QList<TLinkmanRow>& contacts = subs[si].Contacts;
            const auto removed = contacts.removeIf([&](const TLinkmanRow& c) { return c.EmpID == empId; });
            if (removed == 0) continue;
            // A sub-group left empty goes, and then its group if that is empty too.
            if (contacts.isEmpty()) subs.removeAt(si);
            if (subs.isEmpty()) groups_.removeAt(gi);
            return;
        }
    }
}

bool TPhoneBook::AddContact(TLinkmanRow& contact)
{
    // The caller's row gets Flag 1 even when the insert fails.
    contact.Flag = 1;
    qint64 id = 0;
    if (!store_.InsertLinkman(contact, id)) {
        qCWarning(lcStore) << "cannot add the contact" << GbkToUnicode(contact.EmpName);
        return false;
    }
    contact.EmpID = id;
    PlaceContact(contact);
    emit contactsChanged();
    return true;
}

bool TPhoneBook::MergeInto(qint64 existingId, const TLinkmanRow& fields)
{
    // This pointer points into groups_. It is compared before removeFromLists runs and is not used
    // afterwards, since removal can free the row it points to.
    const TLinkmanRow* existing = Find(existingId);
    if (!existing) return false;
    TLinkmanRow merged = fields;
    merged.EmpID = existingId;
    merged.Flag = 1;
    merged.EmpPhone = MergePhoneText(existing->EmpPhone, fields.EmpPhone);
    if (!store_.UpdateLinkman(merged)) {
        qCWarning(lcStore) << "cannot merge into the contact" << existingId;
        return false;
    }
    // When the contact stays in its group and sub-group, PlaceContact replaces it in place by
    // EmpID and keeps its position.
    if (merged.GroupName != existing->GroupName || merged.SmallGroup != existing->SmallGroup)
        removeFromLists(existingId);
    PlaceContact(merged);
    emit contactsChanged();
    return true;
}

bool TPhoneBook::UpdateContact(const TLinkmanRow& contact)
{
    // Can be null for an EmpID not in the lists. The contact is then stored and only placed.
    const TLinkmanRow* before = Find(contact.EmpID);
    TLinkmanRow saved = contact;
    saved.Flag = 1;
    // Stored first: a contact whose change fails stays where it was.
    if (!store_.UpdateLinkman(saved)) {
        qCWarning(lcStore) << "cannot change the contact" << contact.EmpID;
        return false;
    }
    // Checked before removal for the same reason as in MergeInto. Without the removal, the old
    // copy would stay in the old sub-group.
    if (before && (before->GroupName != saved.GroupName || before->SmallGroup != saved.SmallGroup))
        removeFromLists(saved.EmpID);
    PlaceContact(saved);
    emit contactsChanged();
    return true;
}

bool TPhoneBook::DeleteContact(qint64 empId)
{
    if (!store_.DeleteLinkman(empId)) {
        qCWarning(lcStore) << "cannot delete the contact" << empId;
        return false;
    }
    removeFromLists(empId);
    emit contactsChanged();
    return true;
}

bool TPhoneBook::DeleteGroup(const QByteArray& group)
{
    if (!store_.DeleteLinkmanGroup(group)) {
        qCWarning(lcStore) << "cannot delete the group" << GbkToUnicode(group);
        return false;
    }
    // Removes every group of that name together with all its contacts.
    groups_.removeIf([&](const TPhoneGroup& g) { return g.Name == group; });
    emit contactsChanged();
    return true;
}

bool TPhoneBook::DeleteSubGroup(const QByteArray& group, const QByteArray& subGroup)
{
    if (!store_.DeleteLinkmanSubGroup(group, subGroup)) {
        qCWarning(lcStore) << "cannot delete the sub-group" << GbkToUnicode(group) << GbkToUnicode(subGroup);
        return false;
    }
    // Only the first group with the name is searched. If removing the sub-group leaves it empty,
    // the group goes too.
    for (qsizetype gi = 0; gi < groups_.size(); ++gi) {
        if (groups_[gi].Name != group) continue;
        groups_[gi].SubGroups.removeIf([&](const TPhoneSubGroup& s) { return s.Name == subGroup; });
        if (groups_[gi].SubGroups.isEmpty()) groups_.removeAt(gi);
        break;
    }
    emit contactsChanged();
    return true;
}

QList<TLinkmanRow> TPhoneBook::Search(const QByteArray& upperNeedle) const
{
    QList<TLinkmanRow> found;
    if (upperNeedle.isEmpty()) return found;
    // Names and groups are compared upper-cased, and so are their pinyin initials; the needle is
    // expected to be upper-case already.
    auto matches = [&](const QByteArray& value) {
        return value.toUpper().contains(upperNeedle) || PinyinInitials(value).toUpper().contains(upperNeedle);
    };
    for (const TLinkmanRow& c : Contacts()) {
        bool hit = matches(c.EmpName) || matches(c.GroupName) || matches(c.SmallGroup);
        if (!hit) {
            const QList<TPhoneNumber> numbers = SplitPhoneText(c.EmpPhone);
            // No number nodes come out when the phone text trims to nothing, so the raw text is
            // searched instead. Numbers are matched without changing case.
            if (numbers.isEmpty()) hit = c.EmpPhone.contains(upperNeedle);
            for (const TPhoneNumber& n : numbers) hit = hit || n.Number.contains(upperNeedle);
        }
        if (hit) found.append(c);
    }
    return found;
}

// ---- spreadsheets ------------------------------------------------------------------------------------------

TSheetResult TPhoneBook::readChecked(const QString& path, const QStringList& header, TSheetRows& rows) const
{
    // Only the .xls and .xlsx suffixes pass; other files are refused before anything is read.
    if (!SheetFormatOf(path)) return Result(false, kNotSupported, kCaptionError);
    QString why;
    if (!ReadSheet(path, rows, &why)) return Result(false, QStringLiteral("文件打开失败！"), kCaptionError);   // the reason is logged
    const QStringList first = rows.isEmpty() ? QStringList() : rows.first();
    // Extra columns after the header are allowed, so a sheet with a trailing "状态" column, as
    // ExportAgents writes, still passes. An empty sheet fails here before removeFirst is reached.
    if (first.size() < header.size() || first.mid(0, header.size()) != header)
        return Result(false, kBadFormat, kCaptionError);
    rows.removeFirst();
    return Result(true, {}, {});
}

TSheetResult TPhoneBook::ImportContacts(const QString& path)
{
    TSheetRows rows;
    TSheetResult r = readChecked(path, ContactHeader(), rows);
    if (!r.Ok) return r;
    // One transaction for the whole sheet (a file write per row would take seconds
    // for a large one); a row that fails is skipped, as before.
    const bool stored = store_.RunInTransaction([&] {
        for (const QStringList& row : rows) {
            if (RowIsEmpty(row)) continue;   // blank lines inside the sheet
            TLinkmanRow c;
            // Indexes 0 to 7 are safe because ReadSheet pads every row to the longest one, and the
            // header row already has eight cells. Each non-blank row is inserted as a new contact;
            // it is not matched against existing names.
            c.EmpName = UnicodeToGbk(row.at(0));
            c.GroupName = UnicodeToGbk(row.at(1));
            c.SmallGroup = UnicodeToGbk(row.at(2));
            c.EmpSex = UnicodeToGbk(row.at(3));
            c.EmpBirth = UnicodeToGbk(row.at(4));
            c.EmpPhone = UnicodeToGbk(row.at(5));
            c.EMail = UnicodeToGbk(row.at(6));
            c.Remark = UnicodeToGbk(row.at(7));
            c.Flag = 1;
            qint64 id = 0;
            if (store_.InsertLinkman(c, id)) ++r.Count;
            else qCWarning(lcStore) << "import: cannot store the contact" << row.at(0);
        }
        return true;
    });
    // Runs whether or not the transaction succeeded, so the tree always matches what the store
    // holds.
    LoadContacts();
    if (!stored) return Result(false, QStringLiteral("联系人导入失败！"), kCaptionError);
    r.Message = QStringLiteral("联系人导入成功！");
    r.Caption = kCaptionNotice;
    return r;
}

TSheetResult TPhoneBook::ExportContacts(const QString& chosen, TSheetFormat format,
                                        const std::optional<QByteArray>& group,
                                        const std::optional<QByteArray>& subGroup)
{
    // The header is row 0, so count covers only the contact rows.
    TSheetRows rows{ContactHeader()};
    int count = 0;
    for (const TLinkmanRow& c : Contacts()) {
        // With a sub-group but no group, every group's sub-group of that name is exported.
        if (group && c.GroupName != *group) continue;
        if (subGroup && c.SmallGroup != *subGroup) continue;
        rows.append({GbkToUnicode(c.EmpName), GbkToUnicode(c.GroupName), GbkToUnicode(c.SmallGroup),
                     GbkToUnicode(c.EmpSex), GbkToUnicode(c.EmpBirth), GbkToUnicode(c.EmpPhone), GbkToUnicode(c.EMail),
                     GbkToUnicode(c.Remark)});
        ++count;
    }
    const QString path = ContactExportPath(chosen, format);
    TSheetResult r = WriteSheet(path, format, rows, nullptr) ? Result(true, kExportOk, kCaptionNotice, count)
                                                             : Result(false, kExportFailed, kCaptionNotice);
    // The path is filled in on failure too, so the window can name the file it tried to write.
    r.Path = path;
    return r;
}

// ---- the extension list ------------------------------------------------------------------------------------

bool TPhoneBook::LoadAgents()
{
    std::vector<TAgentRow> rows;
    const bool ok = store_.LoadAgents(rows);
    if (!ok) qCWarning(lcStore) << "cannot load the extension list";
    for (const TAgentRow& row : rows) {
        // agents_ is never cleared here. An extension already listed keeps its sequence number,
        // department and employee and takes only the stored WorkState; entries gone from the store
        // stay in the list.
        auto known = std::find_if(agents_.begin(), agents_.end(),
                                  [&](const TAgentEntry& e) { return e.Row.Agent == row.Agent; });
        if (known != agents_.end()) known->Row.WorkState = row.WorkState;
        else agents_.append({int(agents_.size()) + 1, row});
    }
    emit agentsChanged();
    return ok;
}

TSheetResult TPhoneBook::ImportAgents(const QString& path)
{
    TSheetRows rows;
    TSheetResult r = readChecked(path, AgentHeader(), rows);
    if (!r.Ok) return r;
    const bool stored = store_.RunInTransaction([&] {
        for (const QStringList& row : rows) {
            // Column 2 exists because the rows are padded to at least the three header cells. Only
            // the extension is trimmed; department and employee are stored as read.
            const QString agent = row.at(2).trimmed();
            if (agent.isEmpty()) continue;
            // Fields go in the struct's order: the extension, the employee from column 1, the
            // state "空闲", 1, and the department from column 0.
            const TAgentRow a{UnicodeToGbk(agent), UnicodeToGbk(row.at(1)), UnicodeToGbk(QStringLiteral("空闲")), 1,
                              UnicodeToGbk(row.at(0))};
            if (store_.SaveAgent(a)) ++r.Count;
            else qCWarning(lcStore) << "import: cannot store the extension" << agent;
        }
        return true;
    });
    // The reload updates only the state of extensions already listed, so a changed department or
    // employee for one of them does not show in agents_.
    LoadAgents();
    if (!stored) return Result(false, QStringLiteral("分机列表导入失败！"), kCaptionError);
    r.Message = QStringLiteral("分机列表导入成功！");
    r.Caption = kCaptionNotice;
    return r;
}

TSheetResult TPhoneBook::ExportAgents(const QString& chosen, TSheetFormat format,
                                      const std::optional<QList<TAgentRow>>& order)
{
    // One column wider than AgentHeader; readChecked's header check still accepts such a file on
    // import.
    TSheetRows rows{{QStringLiteral("部门"), QStringLiteral("员工"), QStringLiteral("分机"), QStringLiteral("状态")}};
    QList<TAgentRow> list;
    if (order) list = *order;
    else
        for (const TAgentEntry& e : agents_) list.append(e.Row);
    for (const TAgentRow& a : list)
        rows.append(
            {GbkToUnicode(a.Department), GbkToUnicode(a.Employee), GbkToUnicode(a.Agent), GbkToUnicode(a.WorkState)});
    const QString path = AgentExportPath(chosen, format);
    // Count is the number of agent rows written, not counting the header.
    TSheetResult r = WriteSheet(path, format, rows, nullptr) ? Result(true, kExportOk, kCaptionNotice, int(list.size()))
                                                             : Result(false, kExportFailed, kCaptionNotice);
    r.Path = path;
    return r;
}

bool TPhoneBook::ClearAgents()
{
    // agents_ is cleared only after the store is, so a failure leaves both intact.
    if (!store_.ClearAgents()) {
        qCWarning(lcStore) << "cannot clear the extension list";
        return false;
    }
    agents_.clear();
    emit agentsChanged();
    return true;
}

TSheetResult TPhoneBook::SaveContactTemplate(const QString& path)
{
    // Always writes the .xls format and adds no suffix, so the given path is used exactly as
    // passed.
    const bool ok = WriteSheet(path, TSheetFormat::Xls, {ContactHeader()}, nullptr);
    TSheetResult r = ok ? Result(true, {}, {}) : Result(false, kExportFailed, kCaptionNotice);
    r.Path = path;
    return r;
}

TSheetResult TPhoneBook::SaveAgentTemplate(const QString& path)
{
    const bool ok = WriteSheet(path, TSheetFormat::Xls, {AgentHeader()}, nullptr);
    TSheetResult r = ok ? Result(true, {}, {}) : Result(false, kExportFailed, kCaptionNotice);
    r.Path = path;
    return r;
}

} // namespace qem
