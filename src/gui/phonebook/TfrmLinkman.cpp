// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/phonebook/TfrmLinkman.h"

#include "base/phonebook/TPhoneBook.h"
#include "base/text/Gbk.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/TPrompt.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {

// The region column shows these two texts, and Contact() maps them back to flags: kOutland becomes
// 1 and anything else 0.
const QString kLocal = QStringLiteral("本地");
const QString kOutland = QStringLiteral("外地");
// The widths of the contact's columns in the store (Tb_LinkManInfo), and of one
// number in the list. They bound what a person types; a contact that already holds
// more (an imported one) keeps it: a field's limit is the larger of the two.
constexpr int kNameLength = 20;
constexpr int kGroupLength = 20;
constexpr int kEMailLength = 40;
constexpr int kMemoLength = 200;
// The longest number that can be typed into edtAddNumber_, unless SetContact finds a longer held
// number.
constexpr int kNumberLength = 20;

// Returns the larger of width and the longest held text, capped at 32767. For example, width 20
// with an imported name of 25 characters gives 25; names of at most 20 characters leave it at 20.
int Limit(int width, const QStringList& held)
{
    qsizetype longest = width;
    for (const QString& text : held) longest = qMax(longest, text.size());
    return int(qMin<qsizetype>(longest, 32767)); // QLineEdit's own largest limit
}

} // namespace

// Sets the store widths as initial limits. SetContact later fills the fields and may raise those
// limits.
TfrmLinkman::TfrmLinkman(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TfrmLinkman"));
    setWindowTitle(QStringLiteral("添加联系人"));
    setModal(true);

    edtName_ = new QLineEdit(this);
    edtName_->setObjectName(QStringLiteral("edtName"));
    edtName_->setMaxLength(kNameLength);
    dtpBirth_ = new QDateEdit(this);
    dtpBirth_->setObjectName(QStringLiteral("dtpBirth"));
    dtpBirth_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpBirth_->setCalendarPopup(true);
    cbbSex_ = new QComboBox(this);
    cbbSex_->setObjectName(QStringLiteral("cbbSex"));
    cbbSex_->addItems({QString(), QStringLiteral("女"), QStringLiteral("男")});
    cbbGroup_ = new QComboBox(this);
    cbbGroup_->setObjectName(QStringLiteral("cbbGroup"));
    // Both group combo boxes are editable, so a name that is not in the list can be typed.
    cbbGroup_->setEditable(true);
    cbbGroup_->lineEdit()->setMaxLength(kGroupLength);
    cbbGroup2_ = new QComboBox(this);
    cbbGroup2_->setObjectName(QStringLiteral("cbbGroup2"));
    cbbGroup2_->setEditable(true);
    cbbGroup2_->lineEdit()->setMaxLength(kGroupLength);
    edtEMail_ = new QLineEdit(this);
    edtEMail_->setObjectName(QStringLiteral("edtEMail"));
    edtEMail_->setMaxLength(kEMailLength);
    cxMemo_ = new QPlainTextEdit(this);
    cxMemo_->setObjectName(QStringLiteral("cxMemo"));
    cxMemo_->setFixedHeight(48);
    // QPlainTextEdit has no length limit, so text beyond memoLimit_ is cut off and the cursor is
    // moved to the end. Setting the text fires textChanged again, but the cut text is within the
    // limit, so the loop stops.
    connect(cxMemo_, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = cxMemo_->toPlainText();
        if (text.size() > memoLimit_) {
            cxMemo_->setPlainText(text.left(memoLimit_));
            cxMemo_->moveCursor(QTextCursor::End);
        }
    });

    edtAddNumber_ = new QLineEdit(this);
    edtAddNumber_->setObjectName(QStringLiteral("edtAddNumber"));
    edtAddNumber_->setMaxLength(kNumberLength);
    // Digits only; Ctrl+V and Ctrl+C work as usual (a pasted text with anything but
    // digits is refused by the validator).
    edtAddNumber_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), this));
    // The event filter makes Return in the number entry add the number.
    edtAddNumber_->installEventFilter(this);
    chkOutland_ = new QCheckBox(QStringLiteral("外地号码"), this);
    chkOutland_->setObjectName(QStringLiteral("chkOutland"));
    btnAdd_ = new QPushButton(QStringLiteral("添加"), this);
    btnAdd_->setObjectName(QStringLiteral("btnAdd"));
    // Add and Change are not auto-default, so Return does not press them. Both buttons run
    // AddNumber.
    btnAdd_->setAutoDefault(false);
    btnChange_ = new QPushButton(QStringLiteral("修改"), this);
    btnChange_->setObjectName(QStringLiteral("btnChange"));
    btnChange_->setAutoDefault(false);
    // Change is shown in place of Add only while a row is being edited.
    btnChange_->hide();
    connect(btnAdd_, &QPushButton::clicked, this, &TfrmLinkman::AddNumber);
    connect(btnChange_, &QPushButton::clicked, this, &TfrmLinkman::AddNumber);

    lvNumberList_ = new QTreeWidget(this);
    lvNumberList_->setObjectName(QStringLiteral("lvNumberList"));
    lvNumberList_->setColumnCount(2);
    lvNumberList_->setHeaderLabels({QStringLiteral("号码"), QStringLiteral("地域")});
    TGradientHeaderView::Install(lvNumberList_);
    lvNumberList_->setRootIsDecorated(false);
    lvNumberList_->setUniformRowHeights(true);
    lvNumberList_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lvNumberList_->setColumnWidth(0, 170);
    lvNumberList_->setContextMenuPolicy(Qt::CustomContextMenu);
    // The same filter catches the Delete key in the number list.
    lvNumberList_->installEventFilter(this);
    lvNumberList_->setMinimumHeight(90);
    pmNumber_ = new QMenu(this);
    pmNumber_->addAction(QStringLiteral("删除"), this, &TfrmLinkman::DeleteSelectedRows);
    // Edit acts on the current row; with no current row, EditRow returns without doing anything.
    pmNumber_->addAction(QStringLiteral("编辑"), this, [this] { EditRow(lvNumberList_->currentItem()); });
    connect(lvNumberList_, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& pos) { pmNumber_->popup(lvNumberList_->viewport()->mapToGlobal(pos)); });
    connect(lvNumberList_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int) { EditRow(row); });

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(8);
    form->setVerticalSpacing(6);
    auto* firstRow = new QHBoxLayout;
    firstRow->addWidget(edtName_, 1);
    firstRow->addWidget(new QLabel(QStringLiteral("性别："), this));
    firstRow->addWidget(cbbSex_);
    form->addRow(QStringLiteral("姓名："), firstRow);
    form->addRow(QStringLiteral("生日："), dtpBirth_);
    auto* groups = new QHBoxLayout;
    groups->addWidget(cbbGroup_, 1);
    groups->addWidget(new QLabel(QStringLiteral("小组："), this));
    groups->addWidget(cbbGroup2_, 1);
    form->addRow(QStringLiteral("大组："), groups);
    form->addRow(QStringLiteral("邮箱："), edtEMail_);
    form->addRow(QStringLiteral("备注："), cxMemo_);
    auto* numberRow = new QHBoxLayout;
    numberRow->addWidget(edtAddNumber_, 1);
    numberRow->addWidget(chkOutland_);
    numberRow->addWidget(btnAdd_);
    numberRow->addWidget(btnChange_);
    form->addRow(QStringLiteral("号码："), numberRow);
    form->addRow(QString(), lvNumberList_);

    auto* buttons = new QDialogButtonBox(this);
    auto* ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOK"));
    // None of the dialog's buttons is auto-default, so Return in a field does not press OK.
    ok->setAutoDefault(false);
    auto* cancel = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    cancel->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &TfrmLinkman::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TfrmLinkman::reject);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->addLayout(form);
    layout->addWidget(buttons);
    resize(380, 400);
}

void TfrmLinkman::SetContact(const TLinkmanRow& contact, bool adding, const QStringList& groups,
                             const QStringList& subGroups)
{
    // The whole record is kept, so fields the dialog does not show come back through Contact().
    record_ = contact;
    setWindowTitle(adding ? QStringLiteral("添加联系人") : QStringLiteral("编辑联系人"));
    // For the length check, a phone text that IsSinglePhoneItem accepts counts as one number.
    // Otherwise its split numbers count.
    const QList<TPhoneNumber> numbers = IsSinglePhoneItem(contact.EmpPhone) ? QList<TPhoneNumber>{{contact.EmpPhone, 0}}
                                                                            : SplitPhoneText(contact.EmpPhone);
    QStringList numberTexts;
    for (const TPhoneNumber& n : numbers) numberTexts.append(GbkToUnicode(n.Number));
    // Limits are raised before any text is set, because QLineEdit::setText truncates to the
    // current maximum length.
    edtName_->setMaxLength(Limit(kNameLength, {GbkToUnicode(contact.EmpName)}));
    cbbGroup_->lineEdit()->setMaxLength(Limit(kGroupLength, groups + QStringList{GbkToUnicode(contact.GroupName)}));
    cbbGroup2_->lineEdit()->setMaxLength(
        Limit(kGroupLength, subGroups + QStringList{GbkToUnicode(contact.SmallGroup)}));
    edtEMail_->setMaxLength(Limit(kEMailLength, {GbkToUnicode(contact.EMail)}));
    memoLimit_ = Limit(kMemoLength, {GbkToUnicode(contact.Remark)});
    edtAddNumber_->setMaxLength(Limit(kNumberLength, numberTexts));
    edtName_->setText(GbkToUnicode(contact.EmpName));
    const QDate birth = QDate::fromString(GbkToUnicode(contact.EmpBirth), QStringLiteral("yyyy-MM-dd"));
    // An empty or malformed birth date shows today's date, and Contact() then returns that date.
    dtpBirth_->setDate(birth.isValid() ? birth : QDate::currentDate());
    // A sex the list does not offer (from an imported file) stays what it was.
    while (cbbSex_->count() > 3) cbbSex_->removeItem(cbbSex_->count() - 1);
    // A sex that is not in the list is added as an extra entry, so Contact() returns it unchanged.
    int sex = cbbSex_->findText(GbkToUnicode(contact.EmpSex));
    if (sex < 0) {
        cbbSex_->addItem(GbkToUnicode(contact.EmpSex));
        sex = cbbSex_->count() - 1;
    }
    cbbSex_->setCurrentIndex(sex);
    cbbGroup_->clear();
    cbbGroup_->addItems(groups);
    cbbGroup_->setEditText(GbkToUnicode(contact.GroupName));
    cbbGroup2_->clear();
    cbbGroup2_->addItems(subGroups);
    cbbGroup2_->setEditText(GbkToUnicode(contact.SmallGroup));
    edtEMail_->setText(GbkToUnicode(contact.EMail));
    cxMemo_->setPlainText(GbkToUnicode(contact.Remark));
    lvNumberList_->clear();
    // Any edit in progress is dropped, and the number entry goes back to adding mode.
    changing_ = nullptr;
    btnChange_->hide();
    btnAdd_->show();
    chkOutland_->setChecked(false);
    edtAddNumber_->clear();
    // An imported number without a flag is listed as a local one.
    for (const TPhoneNumber& n : SplitPhoneText(contact.EmpPhone)) {
        auto* row = new QTreeWidgetItem(lvNumberList_);
        row->setText(0, GbkToUnicode(n.Number));
        row->setText(1, n.Flag == 1 ? kOutland : kLocal);
    }
    edtName_->setFocus();
}

TLinkmanRow TfrmLinkman::Contact() const
{
    // Starts from the stored record, so EmpID and unshown fields carry over.
    TLinkmanRow c = record_;
    c.EmpName = UnicodeToGbk(edtName_->text());
    c.EmpBirth = UnicodeToGbk(dtpBirth_->date().toString(QStringLiteral("yyyy-MM-dd")));
    c.EmpSex = UnicodeToGbk(cbbSex_->currentText());
    c.GroupName = UnicodeToGbk(cbbGroup_->currentText());
    c.SmallGroup = UnicodeToGbk(cbbGroup2_->currentText());
    c.EMail = UnicodeToGbk(edtEMail_->text());
    c.Remark = UnicodeToGbk(cxMemo_->toPlainText());
    QList<TPhoneNumber> numbers;
    for (int i = 0; i < lvNumberList_->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* row = lvNumberList_->topLevelItem(i);
        // Rows are read back in list order; only "外地" gives flag 1.
        numbers.append({UnicodeToGbk(row->text(0)), row->text(1) == kOutland ? 1 : 0});
    }
    c.EmpPhone = JoinPhoneText(numbers);
    return c;
}

void TfrmLinkman::AddNumber()
{
    // Surrounding spaces are dropped, and an empty entry changes nothing.
    const QString number = edtAddNumber_->text().trimmed();
    if (number.isEmpty()) return;
    // While a row is being changed, it is overwritten in place; otherwise a new row is appended.
    QTreeWidgetItem* row = changing_ ? changing_ : new QTreeWidgetItem(lvNumberList_);
    row->setText(0, number);
    row->setText(1, chkOutland_->isChecked() ? kOutland : kLocal);
    // Afterwards the dialog is back in adding mode, with a cleared entry and an unchecked box.
    changing_ = nullptr;
    btnChange_->hide();
    btnAdd_->show();
    edtAddNumber_->clear();
    chkOutland_->setChecked(false);
    edtAddNumber_->setFocus();
}

// Loads the row into the entry and swaps Add for Change. The row stays listed until AddNumber
// overwrites it.
void TfrmLinkman::EditRow(QTreeWidgetItem* row)
{
    if (!row) return;
    changing_ = row;
    edtAddNumber_->setText(row->text(0));
    chkOutland_->setChecked(row->text(1) == kOutland);
    btnAdd_->hide();
    btnChange_->show();
    edtAddNumber_->setFocus();
}

void TfrmLinkman::DeleteSelectedRows()
{
    // Deleting the row that changing_ points to would leave AddNumber writing to a deleted item.
    if (changing_) return;   // a row is being changed
    qDeleteAll(lvNumberList_->selectedItems());
}

// Checks for a name first, then for at least one number. A failure shows a notice, focuses the
// field and keeps the dialog open.
void TfrmLinkman::accept()
{
    if (edtName_->text().isEmpty()) {
        prompt::Notice(this, QStringLiteral("联系人姓名不能为空！"));
        edtName_->setFocus();
        return;
    }
    // A number still waiting in the entry (a contact with one number shows it
    // there) is taken into the list rather than lost.
    if (!edtAddNumber_->text().trimmed().isEmpty()) AddNumber();
    // The count is taken after a pending entry has been added, so a number typed only in the entry
    // is enough.
    if (lvNumberList_->topLevelItemCount() == 0) {
        prompt::Notice(this, QStringLiteral("联系电话不能为空！"));
        edtAddNumber_->setFocus();
        return;
    }
    QDialog::accept();
}

bool TfrmLinkman::eventFilter(QObject* watched, QEvent* event)
{
    // Only key presses are handled here; every other event goes on to QDialog.
    if (event->type() == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Return or keypad Enter in the entry adds the number. Returning true keeps the key from
        // reaching the dialog.
        if (watched == edtAddNumber_ && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter)) {
            AddNumber();
            return true;
        }
        // Delete in the list removes the selected rows, unless an edit is open.
        if (watched == lvNumberList_ && e->key() == Qt::Key_Delete) {
            DeleteSelectedRows();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

} // namespace qem
