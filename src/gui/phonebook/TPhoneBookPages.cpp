// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/phonebook/TPhoneBookPages.h"

#include "gui/widgets/FileDialogs.h"
#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/text/Gbk.h"
#include "gui/phonebook/TfrmLinkman.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/TPrompt.h"

#include <QDate>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMenu>
#include <QSet>

namespace qem {

namespace {

const QStringList kSheetFilters{QStringLiteral("EXCEL[*.xls] (*.xls)"), QStringLiteral("EXCEL 2007[*.xlsx] (*.xlsx)")};
const QStringList kTemplateFilter{QStringLiteral("EXCEL[*.xls] (*.xls)")};

// Maps a dialog filter index to a sheet format by position: 1 gives Xlsx, and any other value
// gives Xls. For example, choosing "EXCEL 2007[*.xlsx] (*.xlsx)" yields index 1 and so Xlsx.
TSheetFormat FormatOfFilter(int filter) { return filter == 1 ? TSheetFormat::Xlsx : TSheetFormat::Xls; }

// Picks the icon for a tree level. The level is clamped to 0..3, so -1 (no node) gets the
// department icon and anything above 3 gets the phone-book icon.
QIcon NodeIcon(int level)
{
    static const char* names[] = {"department", "group", "page-friends", "page-phonebook"};
    return QIcon(IconResource(QString::fromLatin1(names[qBound(0, level, 3)]), 16));
}

// Text columns compare without regard to case; so does the hidden sequence column.
class TAgentItem : public QTreeWidgetItem {
public:
    using QTreeWidgetItem::QTreeWidgetItem;
    // Compares the texts of whatever column the tree is sorted on, ignoring case. Without a tree,
    // column 0 is used. The hidden column holds the sequence number as text, so those values
    // compare as strings, not as numbers.
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        return text(column).compare(other.text(column), Qt::CaseInsensitive) < 0;
    }
};

// The spreadsheet dialogs: filters as Qt writes them; *filter gets the index of the chosen one.
QString OpenSheet(QWidget* parent, const QStringList& filters, int* filter)
{
    // The first filter is preselected, and the dialog writes the text of the chosen filter back
    // into chosen.
    QString chosen = filters.value(0);
    const QString path = prompt::OpenFile(parent, dialog_purpose::kSpreadsheet, QStringLiteral("打开"),
                                          filters.join(QStringLiteral(";;")), &chosen);
    // indexOf gives -1 for a filter text that is not in the list, and qMax turns that into 0 (the
    // .xls entry). A null filter pointer just skips the report.
    if (filter) *filter = qMax(0, int(filters.indexOf(chosen)));
    return path;
}

// Works the same way as OpenSheet but for saving, with proposed as the suggested name or path.
QString SaveSheet(QWidget* parent, const QString& proposed, const QStringList& filters, int* filter)
{
    QString chosen = filters.value(0);
    const QString path = prompt::SaveFile(parent, dialog_purpose::kSpreadsheet, QStringLiteral("保存"), proposed,
                                          filters.join(QStringLiteral(";;")), &chosen);
    if (filter) *filter = qMax(0, int(filters.indexOf(chosen)));
    return path;
}

// A message box with a caption ("提示", "错误", ...).
void TellSheet(QWidget* parent, const QString& caption, const QString& text)
{
    // Only the exact caption "错误" gets the error icon. Every other caption, including those that
    // TSheetResult carries, shows the information icon.
    prompt::Tell(parent, caption, text, caption == QLatin1String("错误") ? TDlgIcon::Error : TDlgIcon::Information);
}

} // namespace

// ---- the phone-book tree ------------------------------------------------------------------------------

TPhoneBookTree::TPhoneBookTree(TQemCore& core, QWidget* parent)
    : QTreeWidget(parent), core_(core), book_(core.PhoneBook())
{
    // By default the dialog runs modally, and only an Accepted result counts as OK. Closing the
    // dialog in any other way counts as cancel.
    RunContactDialog = [](TfrmLinkman& dlg) { return dlg.exec() == QDialog::Accepted; };
    setObjectName(QStringLiteral("tvMyPhoneBook"));
    setHeaderHidden(true);
    setIconSize(QSize(16, 16));
    setIndentation(14);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    // Right clicks arrive through customContextMenuRequested, so the menu can be built for the
    // node under the cursor.
    setContextMenuPolicy(Qt::CustomContextMenu);
    pmPhoneBook_ = new QMenu(this);
    pmPhoneBook_->setObjectName(QStringLiteral("pmPhoneBook"));
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // A click on empty space clears both the selection and the current item. AddContact then
        // finds no node and presets no group.
        QTreeWidgetItem* node = itemAt(pos);
        if (!node) {
            clearSelection();
            setCurrentItem(nullptr);
        } else {
            setCurrentItem(node);
        }
        // MenuFor refills the one shared menu on each call. For a number node it comes back empty,
        // and then nothing pops up.
        QMenu* menu = MenuFor(node);
        if (!menu->isEmpty()) menu->popup(viewport()->mapToGlobal(pos));
    });
    connect(this, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* node, int) {
        // Only contact nodes open the editor on double click. Other levels keep the tree's own
        // double-click behaviour.
        if (LevelOf(node) == LevelContact) EditContact(node);
    });
    // Every contactsChanged signal rebuilds the whole tree from the book.
    connect(&book_, &TPhoneBook::contactsChanged, this, &TPhoneBookTree::rebuild);
    rebuild();
}

int TPhoneBookTree::LevelOf(const QTreeWidgetItem* node)
{
    // The level is stored under kLevelRole in column 0. A null node gives -1, which matches no
    // TLevel.
    return node ? node->data(0, kLevelRole).toInt() : -1;
}

// Builds a key that still matches after a rebuild has recreated every item. Groups use their name,
// sub-groups their group and name, contacts their EmpID, and numbers their contact's key plus
// their position. For example, the second number of contact 42 gets "c\n42\n1". An unknown level
// or a null node gives an empty key.
QString TPhoneBookTree::keyOf(const QTreeWidgetItem* node) const
{
    switch (LevelOf(node)) {
    case LevelGroup: return QStringLiteral("g\n") + node->text(0);
    case LevelSubGroup: return QStringLiteral("s\n") + node->parent()->text(0) + QLatin1Char('\n') + node->text(0);
    case LevelContact: return QStringLiteral("c\n") + QString::number(node->data(0, kDataRole).toLongLong());
    // The const_cast is there only because indexOfChild takes a non-const pointer.
    case LevelNumber: return keyOf(node->parent()) + QLatin1Char('\n') + QString::number(node->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(node)));
    default: return {};
    }
}

void TPhoneBookTree::rebuild()
{
    // The tree follows the service's lists; what was expanded and selected stays so.
    QSet<QString> expanded;
    // The keys of expanded nodes are collected before clear() deletes every item.
    for (QTreeWidgetItemIterator it(this); *it; ++it)
        if ((*it)->isExpanded()) expanded.insert(keyOf(*it));
    // With no current item the key is empty, and the restore loop below never matches an empty
    // key.
    const QString current = keyOf(currentItem());
    QTreeWidgetItem* restore = nullptr;

    // Painting is switched off while the tree is cleared and refilled, and switched back on after
    // the restore.
    setUpdatesEnabled(false);
    clear();
    // Builds four levels from the book. Contacts carry their EmpID in kDataRole. Numbers are split
    // from EmpPhone and carry their flag in kDataRole.
    for (const TPhoneGroup& g : book_.Groups()) {
        auto* gNode = new QTreeWidgetItem(this, {GbkToUnicode(g.Name)});
        gNode->setData(0, kLevelRole, LevelGroup);
        gNode->setIcon(0, NodeIcon(LevelGroup));
        for (const TPhoneSubGroup& s : g.SubGroups) {
            auto* sNode = new QTreeWidgetItem(gNode, {GbkToUnicode(s.Name)});
            sNode->setData(0, kLevelRole, LevelSubGroup);
            sNode->setIcon(0, NodeIcon(LevelSubGroup));
            for (const TLinkmanRow& c : s.Contacts) {
                auto* cNode = new QTreeWidgetItem(sNode, {GbkToUnicode(c.EmpName)});
                cNode->setData(0, kLevelRole, LevelContact);
                cNode->setData(0, kDataRole, c.EmpID);
                cNode->setIcon(0, NodeIcon(LevelContact));
                for (const TPhoneNumber& n : SplitPhoneText(c.EmpPhone)) {
                    auto* nNode = new QTreeWidgetItem(cNode, {GbkToUnicode(n.Number)});
                    nNode->setData(0, kLevelRole, LevelNumber);
                    nNode->setData(0, kDataRole, n.Flag);
                    nNode->setIcon(0, NodeIcon(LevelNumber));
                    // Flag 1 is shown as out-of-town ("外地"); any other flag is shown as local
                    // ("本地").
                    nNode->setToolTip(0, n.Flag == 1 ? QStringLiteral("外地") : QStringLiteral("本地"));
                }
            }
        }
    }
    // Every node whose key was expanded is expanded again. If several nodes share the old current
    // key (two groups with the same name), the last one found becomes current.
    for (QTreeWidgetItemIterator it(this); *it; ++it) {
        const QString key = keyOf(*it);
        if (expanded.contains(key)) (*it)->setExpanded(true);
        if (!current.isEmpty() && key == current) restore = *it;
    }
    if (restore) setCurrentItem(restore);
    setUpdatesEnabled(true);
}

// Searches every node linearly and returns the first contact node with that EmpID, or null.
QTreeWidgetItem* TPhoneBookTree::ContactNode(qint64 empId) const
{
    // QTreeWidgetItemIterator needs a non-const tree, hence the const_cast inside this const
    // method.
    for (QTreeWidgetItemIterator it(const_cast<TPhoneBookTree*>(this)); *it; ++it)
        if (LevelOf(*it) == LevelContact && (*it)->data(0, kDataRole).toLongLong() == empId) return *it;
    return nullptr;
}

// Does nothing when no node holds the id, for example when the contact is not in the book's lists.
void TPhoneBookTree::SelectContact(qint64 empId)
{
    QTreeWidgetItem* node = ContactNode(empId);
    if (!node) return;
    // Every ancestor is expanded first, so the node is visible before it becomes current and is
    // scrolled to.
    for (QTreeWidgetItem* p = node->parent(); p; p = p->parent()) p->setExpanded(true);
    setCurrentItem(node);
    node->setExpanded(true);
    scrollToItem(node);
}

// Returns the distinct texts of all nodes at one level, in tree order, for the dialog's combo
// boxes. Sub-groups with the same name under different groups appear once.
QStringList TPhoneBookTree::levelTexts(int level) const
{
    QStringList texts;
    for (QTreeWidgetItemIterator it(const_cast<TPhoneBookTree*>(this)); *it; ++it)
        if (LevelOf(*it) == level && !texts.contains((*it)->text(0))) texts.append((*it)->text(0));
    return texts;
}

// Contacts get add, edit and delete. Groups, sub-groups and empty space get add, import and
// export, and a group delete only when there is a real node. Any menu that is not empty ends with
// the template command.
QMenu* TPhoneBookTree::MenuFor(QTreeWidgetItem* node)
{
    pmPhoneBook_->clear();
    const int level = LevelOf(node);
    if (level == LevelNumber) return pmPhoneBook_;
    // Add ignores node and reads its preset from the current item instead.
    pmPhoneBook_->addAction(QStringLiteral("添加联系人"), this, &TPhoneBookTree::AddContact);
    if (level == LevelContact) {
        pmPhoneBook_->addAction(QStringLiteral("编辑联系人"), this, [this, node] { EditContact(node); });
        pmPhoneBook_->addAction(QStringLiteral("删除联系人"), this, [this, node] { DeleteContact(node); });
    } else {
        pmPhoneBook_->addAction(QStringLiteral("导入联系人"), this, &TPhoneBookTree::ImportContacts);
        pmPhoneBook_->addAction(QStringLiteral("导出联系人"), this, [this, node] { ExportContacts(node); });
        // Empty space (a null node) can still import and export, but it has no group to delete.
        if (node) pmPhoneBook_->addAction(QStringLiteral("删除组"), this, [this, node] { DeleteGroup(node); });
    }
    pmPhoneBook_->addSeparator();
    pmPhoneBook_->addAction(QStringLiteral("联系人模板"), this, &TPhoneBookTree::SaveTemplate);
    return pmPhoneBook_;
}

void TPhoneBookTree::AddContact()
{
    // Starts from a blank record; at most GroupName and SmallGroup get preset.
    TLinkmanRow preset;
    QTreeWidgetItem* node = currentItem();
    // The current item counts only while it is also selected. After a right click on empty space
    // the selection is empty, so nothing is preset.
    if (!selectedItems().contains(node)) node = nullptr;
    // The group and sub-group come from the selected node (a contact's from its parents).
    switch (LevelOf(node)) {
    case LevelGroup: preset.GroupName = UnicodeToGbk(node->text(0)); break;
    case LevelSubGroup:
        preset.GroupName = UnicodeToGbk(node->parent()->text(0));
        preset.SmallGroup = UnicodeToGbk(node->text(0));
        break;
    case LevelContact:
        // A contact's parent is its sub-group and its grandparent is its group, as rebuild builds
        // them.
        preset.GroupName = UnicodeToGbk(node->parent()->parent()->text(0));
        preset.SmallGroup = UnicodeToGbk(node->parent()->text(0));
        break;
    default: break;
    }
    TfrmLinkman dlg(window());
    // true opens the dialog in adding mode. The level lists fill its group and sub-group combo
    // boxes.
    dlg.SetContact(preset, true, levelTexts(LevelGroup), levelTexts(LevelSubGroup));
    if (!RunContactDialog(dlg)) return;
    TLinkmanRow c = dlg.Contact();
    // A contact with the same group, sub-group and name leads to a question. OK adds a second
    // entry; Cancel merges the new data into the existing record.
    if (const TLinkmanRow* same = book_.FindByName(c.GroupName, c.SmallGroup, c.EmpName)) {
        const QString question = GbkToUnicode(c.EmpName) + QStringLiteral(" 已存在于联系人列表中，添加或修改？")
            + QLatin1Char('\n') + QStringLiteral("选择“确定”为添加，“取消”为修改！");
        if (!prompt::Ask(this, question)) {
            const qint64 id = same->EmpID;
            const bool ok = book_.MergeInto(id, c);
            // The existing record's id is selected whether or not the merge succeeded.
            SelectContact(id);
            TellSheet(this, QStringLiteral("提示"),
                      ok ? QStringLiteral("联系人修改成功！") : QStringLiteral("联系人修改失败！"));
            return;
        }
    }
    // The contact is selected only after a successful add. SelectContact skips an id that no node
    // holds.
    const bool ok = book_.AddContact(c);
    if (ok) SelectContact(c.EmpID);
    TellSheet(this, QStringLiteral("提示"),
              ok ? QStringLiteral("联系人添加成功！") : QStringLiteral("联系人添加失败！"));
}

void TPhoneBookTree::EditContact(QTreeWidgetItem* node)
{
    if (LevelOf(node) != LevelContact) return;
    // The record is looked up by the node's EmpID. If the book no longer has it, no dialog opens.
    const TLinkmanRow* record = book_.Find(node->data(0, kDataRole).toLongLong());
    if (!record) return;
    TfrmLinkman dlg(window());
    // false opens the dialog in editing mode. The record's unshown fields, EmpID among them, come
    // back unchanged from Contact().
    dlg.SetContact(*record, false, levelTexts(LevelGroup), levelTexts(LevelSubGroup));
    if (!RunContactDialog(dlg)) return;
    const TLinkmanRow c = dlg.Contact();
    const bool ok = book_.UpdateContact(c);
    // The contact is selected by its EmpID whether the update worked or not.
    SelectContact(c.EmpID);
    TellSheet(this, QStringLiteral("提示"),
              ok ? QStringLiteral("联系人修改成功！") : QStringLiteral("联系人修改失败！"));
}

void TPhoneBookTree::DeleteContact(QTreeWidgetItem* node)
{
    if (LevelOf(node) != LevelContact) return;
    // The name and id are copied before the book is changed, so the message below does not read
    // the node afterwards.
    const QString name = node->text(0);
    const qint64 id = node->data(0, kDataRole).toLongLong();
    if (!prompt::Ask(this, QStringLiteral("确定删除联系人‘") + name + QStringLiteral("’？"))) return;
    const bool ok = book_.DeleteContact(id);
    TellSheet(this, QStringLiteral("提示"),
              QStringLiteral("联系人‘") + name + (ok ? QStringLiteral("’删除成功！") : QStringLiteral("’删除失败！")));
}

void TPhoneBookTree::DeleteGroup(QTreeWidgetItem* node)
{
    const int level = LevelOf(node);
    // Only group and sub-group nodes are handled; other levels return without asking.
    if (level != LevelGroup && level != LevelSubGroup) return;
    const QString name = node->text(0);
    bool ok = false;
    if (level == LevelGroup) {
        if (!prompt::Ask(this, QStringLiteral("确定删除‘") + name + QStringLiteral("’组及所有联系人？"))) return;
        ok = book_.DeleteGroup(UnicodeToGbk(name));
    } else {
        if (!prompt::Ask(this, QStringLiteral("确定删除‘") + name + QStringLiteral("’组及下属所有联系人？"))) return;
        // A sub-group is named by its parent group's text and its own, both turned back into GBK
        // for the book.
        ok = book_.DeleteSubGroup(UnicodeToGbk(node->parent()->text(0)), UnicodeToGbk(name));
    }
    TellSheet(
        this, QStringLiteral("提示"),
        QStringLiteral("‘") + name
            + (ok ? QStringLiteral("’组及下属所有联系人删除成功！") : QStringLiteral("’组及下属所有联系人删除失败！")));
}

void TPhoneBookTree::ImportContacts()
{
    int filter = 0;
    const QString path = OpenSheet(this, kSheetFilters, &filter);
    if (path.isEmpty()) return;
    // The book does the import. Its caption and message are shown whether it succeeded or failed.
    const TSheetResult r = book_.ImportContacts(path);
    TellSheet(this, r.Caption, r.Message);
}

void TPhoneBookTree::ExportContacts(QTreeWidgetItem* node)
{
    const int level = LevelOf(node);
    // An unset group and sub-group export the whole book. A group node sets only the group; a
    // sub-group node sets both.
    std::optional<QByteArray> group, subGroup;
    // For empty space and contact nodes, the suggested name is the two-digit year, month and day
    // followed by "联系人".
    QString proposed = QDate::currentDate().toString(QStringLiteral("yyMMdd")) + QStringLiteral("联系人");
    if (level == LevelGroup) {
        group = UnicodeToGbk(node->text(0));
        proposed = node->text(0);
    } else if (level == LevelSubGroup) {
        group = UnicodeToGbk(node->parent()->text(0));
        subGroup = UnicodeToGbk(node->text(0));
        proposed = node->text(0);
    }
    int filter = 0;
    const QString path = SaveSheet(this, proposed, kSheetFilters, &filter);
    if (path.isEmpty()) return;
    // The filter picked when saving decides the format: index 1 writes xlsx, and anything else
    // writes xls.
    const TSheetResult r = book_.ExportContacts(path, FormatOfFilter(filter), group, subGroup);
    TellSheet(this, r.Caption, r.Message);
}

void TPhoneBookTree::SaveTemplate()
{
    int filter = 0;
    // Suggests 联系人模板.xls in the program folder. The template filter offers only .xls.
    const QString proposed = QDir(core_.Paths().ProgramFolder()).filePath(QStringLiteral("联系人模板.xls"));
    const QString path = SaveSheet(this, proposed, kTemplateFilter, &filter);
    if (path.isEmpty()) return;
    const TSheetResult r = TPhoneBook::SaveContactTemplate(path);
    // A successful save shows nothing; only a failure is reported.
    if (!r.Ok) TellSheet(this, r.Caption, r.Message);
}

// ---- the extension list ------------------------------------------------------------------------------------

TAgentList::TAgentList(TQemCore& core, QWidget* parent) : QTreeWidget(parent), core_(core), book_(core.PhoneBook())
{
    setObjectName(QStringLiteral("lvMyAgent"));
    // Column 0 holds the sequence number and is hidden. Columns 1..4 show department, employee,
    // extension and state.
    setColumnCount(5);
    setHeaderLabels({QString(), QStringLiteral("部门"), QStringLiteral("员工"), QStringLiteral("分机"), QStringLiteral("状态")});
    TGradientHeaderView::Install(this);
    setColumnHidden(0, true);
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (int c = 1; c <= 4; ++c) setColumnWidth(c, 58);
    header()->setSectionsClickable(true);
    // Header clicks sort through SortByColumn, which stores the column and order so rebuild can
    // reapply them.
    connect(header(), &QHeaderView::sectionClicked, this, &TAgentList::SortByColumn);

    pmAgent_ = new QMenu(this);
    pmAgent_->setObjectName(QStringLiteral("pmAgent"));
    pmAgent_->addAction(QStringLiteral("分机模板"), this, &TAgentList::SaveTemplate);
    pmAgent_->addAction(QStringLiteral("导入分机列表"), this, &TAgentList::ImportAgents);
    pmAgent_->addAction(QStringLiteral("导出分机列表"), this, &TAgentList::ExportAgents);
    pmAgent_->addAction(QStringLiteral("清空分机列表"), this, &TAgentList::ClearAgents);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmAgent_->popup(viewport()->mapToGlobal(pos)); });
    connect(&book_, &TPhoneBook::agentsChanged, this, &TAgentList::rebuild);
    rebuild();
}

void TAgentList::rebuild()
{
    // Refills every row from the book's agents. Each row is a TAgentItem, so sorting ignores case.
    clear();
    for (const TPhoneBook::TAgentEntry& e : book_.Agents()) {
        auto* row = new TAgentItem(this);
        row->setText(0, QString::number(e.Sequence));
        row->setText(1, GbkToUnicode(e.Row.Department));
        row->setText(2, GbkToUnicode(e.Row.Employee));
        row->setText(3, GbkToUnicode(e.Row.Agent));
        row->setText(4, GbkToUnicode(e.Row.WorkState));
    }
    // Reapplies the last sort the user chose. Before any header click, sortColumn_ is -1 and the
    // book's order stays.
    if (sortColumn_ >= 0) sortItems(sortColumn_, sortOrder_);
}

void TAgentList::SortByColumn(int column)
{
    // A second click on an ascending column flips it to descending. Any other click sorts
    // ascending. For example, clicking column 2 three times gives ascending, then descending, then
    // ascending.
    sortOrder_ = column == sortColumn_ && sortOrder_ == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    sortColumn_ = column;
    sortItems(column, sortOrder_);
    header()->setSortIndicatorShown(true);
    header()->setSortIndicator(column, sortOrder_);
}

// Reads the rows back from the widget, so an export follows the on-screen order. Each row is
// filled from columns 3, 2, 4 and 1, with 1 as its fourth member. The hidden sequence is dropped.
QList<TAgentRow> TAgentList::ShownRows() const
{
    QList<TAgentRow> rows;
    for (int i = 0; i < topLevelItemCount(); ++i) {
        const QTreeWidgetItem* r = topLevelItem(i);
        rows.append({UnicodeToGbk(r->text(3)), UnicodeToGbk(r->text(2)), UnicodeToGbk(r->text(4)), 1,
                     UnicodeToGbk(r->text(1))});
    }
    return rows;
}

void TAgentList::SaveTemplate()
{
    int filter = 0;
    // Suggests 分机模板.xls in the program folder, as an .xls template.
    const QString proposed = QDir(core_.Paths().ProgramFolder()).filePath(QStringLiteral("分机模板.xls"));
    const QString path = SaveSheet(this, proposed, kTemplateFilter, &filter);
    if (path.isEmpty()) return;
    const TSheetResult r = TPhoneBook::SaveAgentTemplate(path);
    if (!r.Ok) TellSheet(this, r.Caption, r.Message);
}

void TAgentList::ImportAgents()
{
    int filter = 0;
    const QString path = OpenSheet(this, kSheetFilters, &filter);
    if (path.isEmpty()) return;
    const TSheetResult r = book_.ImportAgents(path);
    TellSheet(this, r.Caption, r.Message);
}

void TAgentList::ExportAgents()
{
    int filter = 0;
    // Suggests the name "分机列表". The export writes the rows as shown, in their current sort order.
    const QString path = SaveSheet(this, QStringLiteral("分机列表"), kSheetFilters, &filter);
    if (path.isEmpty()) return;
    const TSheetResult r = book_.ExportAgents(path, FormatOfFilter(filter), ShownRows());
    TellSheet(this, r.Caption, r.Message);
}

void TAgentList::ClearAgents()
{
    // Asks first; Cancel leaves the list as it is.
    if (!prompt::Ask(this, QStringLiteral("确定清空分机列表？"))) return;
    const bool ok = book_.ClearAgents();
    TellSheet(this, QStringLiteral("提示"),
              ok ? QStringLiteral("分机列表清空成功！") : QStringLiteral("分机列表清空失败！"));
}

} // namespace qem
