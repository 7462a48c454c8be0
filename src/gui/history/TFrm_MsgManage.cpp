// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/history/TFrm_MsgManage.h"

#include "platform/Logging.h"
#include "gui/widgets/FileDialogs.h"
#include "base/app/RecordRows.h"
#include "base/app/SaveCopy.h"
#include "base/app/TQemCore.h"
#include "base/chat/ViewMessage.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "gui/chat/TMessageView.h"
#include "gui/main/THeadPictures.h"
#include "gui/widgets/TPrompt.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {

const QString kSeparator = QStringLiteral("----------------------");

// Splits "name(key)" at the last "(" and ")".
void SplitNodeText(const QString& text, QString& name, QString& key)
{
    // The last "(" and the last ")" are used, so a name that holds brackets keeps them:
    // "Li(A)(00-11)" gives name "Li(A)" and key "00-11". Text with no "(", or whose last ")" comes
    // before its last "(" (as in "a)b(c"), becomes the whole name with an empty key.
    const qsizetype open = text.lastIndexOf(QLatin1Char('('));
    const qsizetype close = text.lastIndexOf(QLatin1Char(')'));
    if (open < 0 || close < open) {
        name = text;
        key.clear();
        return;
    }
    name = text.left(open);
    key = text.mid(open + 1, close - open - 1);
}

// A child of parent in ascending order of its text (before the first that sorts after it).
QTreeWidgetItem* InsertSorted(QTreeWidgetItem* parent, QTreeWidget* tree, const QString& text)
{
    // A null parent means the top level of the tree.
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    // If no child sorts after the text, the new item goes at the end.
    int at = n;
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* c = parent ? parent->child(i) : tree->topLevelItem(i);
        // Separator rows are passed over, so they never decide where an item goes.
        if (c->data(0, TFrm_MsgManage::kNodeRole).toInt() == TFrm_MsgManage::NodeSeparator) continue;
        // The comparison is case-sensitive, by character value. With children "A" and "C",
        // inserting "B" stops at "C" (i = 1) and puts "B" before it.
        if (QString::compare(c->text(0), text) > 0) {
            at = i;
            break;
        }
    }
    auto* item = new QTreeWidgetItem(QStringList{text});
    if (parent) parent->insertChild(at, item);
    else tree->insertTopLevelItem(at, item);
    return item;
}

} // namespace

// The history service belongs to the core; this window only holds a reference to it, so queries
// and rows outlive a hidden window.
TFrm_MsgManage::TFrm_MsgManage(TQemCore& core, QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core), history_(core.History())
{
    setObjectName(QStringLiteral("TFrm_MsgManage"));
    setWindowTitle(QStringLiteral("消息管理器"));
    buildUi();
    // The size is set before the move so that rect() gives the final size and the window's centre
    // lands on the centre of the primary screen's free area.
    resize(900, 560);
    if (const QScreen* screen = QApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    // Every change the service reports redraws the caption, the page label and the whole view from
    // the service's current rows.
    connect(&history_, &THistoryService::changed, this, &TFrm_MsgManage::showRows);
    connect(&history_, &THistoryService::indexProgress, this, [this](qint64 done, qint64 total) {
        // The label shows the progress of the search index and stays visible until indexReady
        // hides it.
        lblIndex_->setText(QStringLiteral("正在建立搜索索引 %1/%2").arg(done).arg(total));
        lblIndex_->show();
    });
    connect(&history_, &THistoryService::indexReady, this, [this] { lblIndex_->hide(); });
    view_->setViewBackground(Qt::white);
    // This runs after the connections are made, so anything the clear reports already reaches
    // showRows.
    history_.Clear();
}

TFrm_MsgManage::~TFrm_MsgManage() = default;

QStringList TFrm_MsgManage::ExportFilters()
{
    return {QStringLiteral("文本文件 UTF-8, LF (*.txt)"), QStringLiteral("文本文件 UTF-8, CR LF (*.txt)"),
            QStringLiteral("文本文件 GBK, CR LF (*.txt)"), QStringLiteral("文本文件 GBK, LF (*.txt)")};
}

TExportFormat TFrm_MsgManage::ExportFormatOf(const QString& filter)
{
    TExportFormat f;
    f.Utf8 = !filter.contains(QStringLiteral("GBK"));
    f.Lf = !filter.contains(QStringLiteral("CR LF"));
    return f;
}

void TFrm_MsgManage::buildUi()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(6, 6, 6, 6);
    outer->setSpacing(4);

    // The search bar.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    edtSender_ = new QLineEdit(this);
    edtSender_->setObjectName(QStringLiteral("edtSender"));
    edtSender_->setFixedWidth(90);
    edtText_ = new QLineEdit(this);
    edtText_->setObjectName(QStringLiteral("edtText"));
    edtText_->setMinimumWidth(150);
    dtpBeginDate_ = new QDateEdit(this);
    dtpBeginTime_ = new QTimeEdit(this);
    dtpEndDate_ = new QDateEdit(this);
    dtpEndTime_ = new QTimeEdit(this);
    // The date fields open a calendar; both the date and the time fields use fixed formats, with
    // the time shown to the second.
    for (QDateEdit* d : {dtpBeginDate_, dtpEndDate_}) {
        d->setCalendarPopup(true);
        d->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    }
    for (QTimeEdit* t : {dtpBeginTime_, dtpEndTime_}) t->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    btnSearch_ = new QPushButton(QStringLiteral("查找"), this);
    btnSearch_->setObjectName(QStringLiteral("btnSearch"));
    bar->addWidget(new QLabel(QStringLiteral("发言人"), this));
    bar->addWidget(edtSender_);
    bar->addWidget(new QLabel(QStringLiteral("查找内容"), this));
    bar->addWidget(edtText_, 1);
    bar->addWidget(new QLabel(QStringLiteral("开始时间"), this));
    bar->addWidget(dtpBeginDate_);
    bar->addWidget(dtpBeginTime_);
    bar->addWidget(new QLabel(QStringLiteral("结束时间"), this));
    bar->addWidget(dtpEndDate_);
    bar->addWidget(dtpEndTime_);
    bar->addWidget(btnSearch_);
    outer->addLayout(bar);

    auto* split = new QSplitter(Qt::Horizontal, this);
    tvMsg_ = new QTreeWidget(split);
    tvMsg_->setObjectName(QStringLiteral("tvMsg"));
    tvMsg_->setHeaderHidden(true);
    // Tree icons use the small head picture size, so colleague heads and folder icons line up.
    tvMsg_->setIconSize(QSize(THeadPictures::kSmall, THeadPictures::kSmall));
    // Double clicks do not expand; a single click on a folder toggles it through OpenNode.
    tvMsg_->setExpandsOnDoubleClick(false);

    auto* right = new QWidget(split);
    auto* rl = new QVBoxLayout(right);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(4);
    lblCaption_ = new QLabel(right);
    lblCaption_->setObjectName(QStringLiteral("lblCaption"));
    lblCaption_->setMinimumHeight(22);
    QFont bold = lblCaption_->font();
    bold.setBold(true);
    lblCaption_->setFont(bold);
    rl->addWidget(lblCaption_);
    view_ = new TMessageView(right);
    view_->setObjectName(QStringLiteral("wbMsg"));
    rl->addWidget(view_, 1);

    auto* paging = new QHBoxLayout;
    paging->setSpacing(4);
    lblIndex_ = new QLabel(right);
    lblIndex_->setObjectName(QStringLiteral("lblIndex"));
    lblIndex_->hide();
    paging->addWidget(lblIndex_);
    paging->addStretch(1);
    // The captions, in order, match the page commands 0 to 3 of Page.
    static const char* const captions[] = {"|<", "<", ">", ">|"};
    for (int i = 0; i < 4; ++i) {
        btnPage_[i] = new QToolButton(right);
        btnPage_[i]->setText(QString::fromLatin1(captions[i]));
        btnPage_[i]->setAutoRaise(true);
        // i is captured by value, so each button keeps its own page command.
        connect(btnPage_[i], &QToolButton::clicked, this, [this, i] { Page(i); });
        paging->addWidget(btnPage_[i]);
    }
    // The label starts as page 0 of 0, before any query has run.
    lblPage_ = new QLabel(HistoryPageLabel(0, 0), right);
    lblPage_->setObjectName(QStringLiteral("lblPage"));
    paging->addWidget(lblPage_);
    rl->addLayout(paging);
    split->addWidget(tvMsg_);
    split->addWidget(right);
    // Extra width goes to the message pane on the right, not to the tree.
    split->setStretchFactor(1, 1);
    split->setSizes({200, 540});
    outer->addWidget(split, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* btnDelPage = new QPushButton(QStringLiteral("删除当前页"), this);
    auto* btnDelAll = new QPushButton(QStringLiteral("删除全部页"), this);
    auto* btnClose = new QPushButton(QStringLiteral("关闭"), this);
    // Export: the page shown or everything found, from a button as well as the view's menu.
    btnExport_ = new QPushButton(QStringLiteral("导出"), this);
    btnExport_->setObjectName(QStringLiteral("btnExport"));
    // The menu is a child of the button, so the button deletes it.
    auto* exportMenu = new QMenu(btnExport_);
    exportMenu->addAction(QStringLiteral("导出当前页"), this, &TFrm_MsgManage::ExportPage);
    exportMenu->addAction(QStringLiteral("导出全部页"), this, &TFrm_MsgManage::ExportAll);
    btnExport_->setMenu(exportMenu);
    buttons->addWidget(btnExport_);
    buttons->addWidget(btnDelPage);
    buttons->addWidget(btnDelAll);
    buttons->addWidget(btnClose);
    outer->addLayout(buttons);

    connect(btnSearch_, &QPushButton::clicked, this, &TFrm_MsgManage::Search);
    // A change of the end by the user fixes it; until then searches end now.
    for (QDateTimeEdit* e : {static_cast<QDateTimeEdit*>(dtpEndDate_), static_cast<QDateTimeEdit*>(dtpEndTime_)})
        connect(e, &QDateTimeEdit::dateTimeChanged, this, [this] {
            // Changes made by resetSearchFields or Search set resetting_ first, so only an edit by
            // the user fixes the end.
            if (!resetting_) endSet_ = true;
        });
    connect(btnDelPage, &QPushButton::clicked, this, &TFrm_MsgManage::DeletePage);
    connect(btnDelAll, &QPushButton::clicked, this, &TFrm_MsgManage::DeleteAll);
    connect(btnClose, &QPushButton::clicked, this, &QWidget::close);
    connect(tvMsg_, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        // A right click also emits itemClicked; it is ignored here so that it does not open the
        // conversation.
        if (QApplication::mouseButtons() & Qt::RightButton) return;
        OpenNode(item);
    });
    connect(tvMsg_, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* item) { item->setIcon(0, style()->standardIcon(QStyle::SP_DirOpenIcon)); });
    connect(tvMsg_, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* item) { item->setIcon(0, style()->standardIcon(QStyle::SP_DirClosedIcon)); });
    connect(view_, &TMessageView::contextMenuRequested, this, &TFrm_MsgManage::viewMenu);
}

void TFrm_MsgManage::resetSearchFields()
{
    // The range defaults to today, from midnight to now.
    const QDateTime now = QDateTime::currentDateTime();
    // The guard keeps these programmatic changes from counting as a user setting the end.
    resetting_ = true;
    endSet_ = false;
    dtpBeginDate_->setDate(now.date());
    dtpBeginTime_->setTime(QTime(0, 0, 0));
    dtpEndDate_->setDate(now.date());
    // Milliseconds are dropped, to match the seconds the time field shows.
    dtpEndTime_->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
    resetting_ = false;
}

void TFrm_MsgManage::ShowWindow()
{
    // The view is emptied and the fields and tree rebuilt on every show, even when the window is
    // already visible.
    history_.Clear();
    resetSearchFields();
    rebuildTree();
    // A minimized window is restored first; show alone would leave it minimized.
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
}

void TFrm_MsgManage::Preset(const QByteArray& key, const QByteArray& name, TConversationKind kind)
{
    presetKey_ = key;
    presetName_ = name;
    presetKind_ = kind;
    // A window that is already visible keeps its search fields and tree; only a hidden one is
    // reset.
    if (!isVisible()) {
        resetSearchFields();
        rebuildTree();
    }
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    // With an empty key or name the window is only shown, and the preset fields are left as set.
    if (presetKey_.isEmpty() || presetName_.isEmpty()) return;
    history_.Open(presetKind_, presetKey_, presetName_);
    // The node is selected only when the tree has a conversation node of this key and kind; the
    // conversation opens either way.
    if (QTreeWidgetItem* node = NodeOf(presetKey_, presetKind_)) tvMsg_->setCurrentItem(node);
    // The preset is consumed once it has been opened.
    presetKey_.clear();
    presetName_.clear();
}

void TFrm_MsgManage::rebuildTree()
{
    // Clearing deletes every item, so no pointer to an old item may be kept across a rebuild.
    tvMsg_->clear();
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto folderItem = [&](QTreeWidgetItem* item) {
        item->setData(0, kNodeRole, NodeFolder);
        item->setIcon(0, closedFolder);
    };
    auto separator = [&] {
        auto* item = new QTreeWidgetItem(tvMsg_, QStringList{kSeparator});
        item->setData(0, kNodeRole, NodeSeparator);
        // Without flags the separator cannot be selected or activated.
        item->setFlags(Qt::NoItemFlags);
    };

    // Colleagues by department, both in ascending order of their text.
    std::vector<TUserRow> users;
    history_.ReadColleagues(users); // none when the store fails (logged)
    const QString headFolder = QDir(core_.Paths().DataFolder()).filePath(QStringLiteral("UserHead"));
    // Colleague folders are the first top-level items, as the groups are added after them; the
    // search for an existing folder stays within this count.
    int colleagueFolders = 0;
    for (const TUserRow& u : users) {
        QString group = GbkToUnicode(u.UserGroup).trimmed();
        // Users with a blank department all go under one folder.
        if (group.isEmpty()) group = QStringLiteral("未分组");
        QTreeWidgetItem* folder = nullptr;
        for (int i = 0; i < colleagueFolders && !folder; ++i)
            if (tvMsg_->topLevelItem(i)->text(0) == group) folder = tvMsg_->topLevelItem(i);
        if (!folder) {
            folder = InsertSorted(nullptr, tvMsg_, group);
            folderItem(folder);
            ++colleagueFolders;
        }
        const QString text = GbkToUnicode(u.UserName) + QLatin1Char('(') + QString::fromLatin1(u.UserMac) + QLatin1Char(')');
        bool present = false;
        for (int i = 0; i < folder->childCount() && !present; ++i) present = folder->child(i)->text(0) == text;
        // A user whose text (name and key) is already in the folder is listed only once.
        if (present) continue;
        QTreeWidgetItem* item = InsertSorted(folder, tvMsg_, text);
        item->setData(0, kNodeRole, NodeConversation);
        item->setData(0, kKindRole, int(TConversationKind::User));
        bool numeric = false;
        int head = GbkToUnicode(u.UserHead).toInt(&numeric);
        // Anything that is not a number from 0 to 72 falls back to built-in head 2; "abc" or "80"
        // both give 2.
        if (!numeric || head >= 73 || head < 0) head = 2;
        QPixmap picture = THeadPictures::BuiltIn(head, true);
        if (!u.UserInHead.isEmpty()) {
            QString small = GbkToUnicode(u.UserInHead);
            // The first character of the stored name is replaced by '1', and only the file name
            // part is kept and looked up in the UserHead folder of the data folder.
            small.replace(0, 1, QLatin1Char('1'));
            const QString path = QDir(headFolder).filePath(QFileInfo(small).fileName());
            QPixmap custom;
            // The built-in head stays when the file is missing or cannot be loaded.
            if (QFileInfo(path).isFile() && custom.load(path))
                picture = THeadPictures::Prepared(custom, THeadPictures::kSmall, false);
        }
        item->setIcon(0, QIcon(picture));
    }

    // Groups and discussion groups, each under its folder in the order read.
    auto groupFolders = [&](const QString& active, const QString& gone, bool discussion) {
        // Each pair of folders is preceded by a separator, so the tree reads: colleague folders,
        // separator, group folders, separator, discussion folders.
        separator();
        auto* activeFolder = new QTreeWidgetItem(tvMsg_, QStringList{active});
        auto* goneFolder = new QTreeWidgetItem(tvMsg_, QStringList{gone});
        folderItem(activeFolder);
        folderItem(goneFolder);
        std::vector<TGroupRow> groups;
        history_.ReadGroups(discussion ? TConversationKind::Discussion : TConversationKind::Group, groups);
        for (const TGroupRow& g : groups) {
            // A DelFlag of 1 puts the group under the deleted or left folder; any other value puts
            // it under the active one.
            auto* item = new QTreeWidgetItem(g.DelFlag == 1 ? goneFolder : activeFolder,
                                             QStringList{GbkToUnicode(g.GroupName) + QLatin1Char('(')
                                                         + GbkToUnicode(g.GroupID) + QLatin1Char(')')});
            item->setData(0, kNodeRole, NodeConversation);
            item->setData(0, kKindRole, int(discussion ? TConversationKind::Discussion : TConversationKind::Group));
        }
    };
    groupFolders(QStringLiteral("我的群"), QStringLiteral("已删除的群"), false);
    groupFolders(QStringLiteral("我的讨论组"), QStringLiteral("已退出的讨论组"), true);
}

QTreeWidgetItem* TFrm_MsgManage::NodeOf(const QByteArray& key, TConversationKind kind) const
{
    // Every item at every level is visited, depth first, and the first match wins.
    for (QTreeWidgetItemIterator it(tvMsg_); *it; ++it) {
        QTreeWidgetItem* item = *it;
        // The kind check keeps a group ID from matching a colleague that has the same key.
        if (item->data(0, kNodeRole).toInt() != NodeConversation || item->data(0, kKindRole).toInt() != int(kind))
            continue;
        QString name, nodeKey;
        SplitNodeText(item->text(0), name, nodeKey);
        // The node text is Unicode while keys are GBK bytes, so the key is decoded before the
        // comparison.
        if (nodeKey == GbkToUnicode(key)) return item;
    }
    return nullptr;
}

void TFrm_MsgManage::OpenNode(QTreeWidgetItem* item)
{
    if (!item) return;
    switch (item->data(0, kNodeRole).toInt()) {
    // Clicking a separator leaves nothing selected.
    case NodeSeparator: tvMsg_->clearSelection(); return;
    case NodeFolder: item->setExpanded(!item->isExpanded()); return;
    default: break;
    }
    QString name, key;
    SplitNodeText(item->text(0), name, key);
    // The name and key split from the node text are converted back to GBK, as the service takes
    // them.
    history_.Open(TConversationKind(item->data(0, kKindRole).toInt()), UnicodeToGbk(key), UnicodeToGbk(name));
}

void TFrm_MsgManage::showRows()
{
    // The view is rebuilt from scratch; rows are not merged with the ones shown before.
    view_->Clear();
    lblCaption_->setText(history_.Caption());
    lblPage_->setText(history_.PageLabel());
    const THistoryMode mode = history_.Mode();
    for (const TTalkRow& row : history_.Rows()) {
        TMessageInput m = RowToViewMessage(row, TRowPlace::History);
        // The name shown depends on the service's mode, so the same row can be labelled
        // differently in a search and in a conversation.
        m.Name = HistoryRowName(row, mode);
        view_->AppendMessage(m);
    }
    // Settle runs once, after every row has been appended.
    view_->Settle();
}

void TFrm_MsgManage::Search()
{
    // Until the user sets the end, it is moved to now before each search.
    if (!endSet_) {
        // Messages that came after the window opened are found too.
        const QDateTime now = QDateTime::currentDateTime();
        resetting_ = true;
        dtpEndDate_->setDate(now.date());
        dtpEndTime_->setTime(QTime(now.time().hour(), now.time().minute(), now.time().second()));
        resetting_ = false;
    }
    const QDateTime begin(dtpBeginDate_->date(), dtpBeginTime_->time());
    const QDateTime end(dtpEndDate_->date(), dtpEndTime_->time());
    const auto result = history_.Search(UnicodeToGbk(edtSender_->text().trimmed()),
                                        UnicodeToGbk(edtText_->text().trimmed()), begin, end);
    // Only a begin later than the end is reported here; other outcomes show up through the
    // service's change signal.
    if (result == THistoryService::TSearch::BadRange) {
        prompt::Notice(this, QStringLiteral("开始时间不能大于结束时间，请重新输入！"));
        dtpBeginDate_->setFocus();
    }
}

void TFrm_MsgManage::Page(int which)
{
    // 0 is the first page, 1 the previous, 2 the next and 3 the last. On page 5, 1 gives 4 and 2
    // gives 6; on page 1, 1 gives 0, which GoTo receives as is.
    const qint64 target = which == 0 ? 1 : which == 1 ? history_.Current() - 1 : which == 2 ? history_.Current() + 1
                                                                                            : history_.Pages();
    // Focus goes to the view, so the keys work on the new page.
    view_->setFocus();
    history_.GoTo(target);
}

void TFrm_MsgManage::DeletePage()
{
    // Nothing happens when no page is shown or the user declines.
    if (!history_.PageShown() || !prompt::Ask(this, QStringLiteral("确定删除该页记录？"))) return;
    // A store failure is reported to the core under the name of the store operation.
    if (!history_.DeletePage()) core_.ReportStoreFailure(QStringLiteral("DeleteMessagesById"));
}

void TFrm_MsgManage::DeleteAll()
{
    if (!history_.PageShown() || !prompt::Ask(this, QStringLiteral("确定删除所有查询记录？"))) return;
    if (!history_.DeleteAll()) core_.ReportStoreFailure(QStringLiteral("DeleteHistory"));
}

QString TFrm_MsgManage::chooseExportFile(TExportFormat& format)
{
    const QStringList filters = ExportFilters();
    // The first filter (UTF-8, LF) is preselected and stays the choice if the user does not pick
    // another.
    QString selected = filters.first();
    const QString chosen = prompt::SaveFile(this, dialog_purpose::kExport, QStringLiteral("导出"), {},
                                            filters.join(QStringLiteral(";;")), &selected);
    // The format is taken even when the dialog is cancelled; callers check for an empty path
    // before using it.
    format = ExportFormatOf(selected);
    return chosen;
}

void TFrm_MsgManage::ExportPage()
{
    if (!history_.PageShown()) return;
    // The Desktop format is always replaced by the one chooseExportFile reports.
    TExportFormat format = TExportFormat::Desktop();
    const QString chosen = chooseExportFile(format);
    if (chosen.isEmpty()) return;
    QString error;
    // nullptr is passed for the second argument; any error text comes back in error and is shown
    // after the fixed prefix.
    if (!history_.ExportPage(chosen, nullptr, &error, format))
        prompt::Notice(this, QStringLiteral("导出失败：") + error);
}

void TFrm_MsgManage::ExportAll()
{
    if (!history_.PageShown()) return;
    TExportFormat format = TExportFormat::Desktop();
    const QString chosen = chooseExportFile(format);
    if (chosen.isEmpty()) return;
    QString error;
    if (!history_.ExportAll(chosen, nullptr, &error, format))
        prompt::Notice(this, QStringLiteral("导出失败：") + error);
}

void TFrm_MsgManage::viewMenu(const QPoint& globalPos, const QString& picture)
{
    QMenu menu(this);
    // The save picture item appears only when the right click was on a picture.
    if (!picture.isEmpty()) {
        menu.addAction(QStringLiteral("图片另存为..."), this, [this, picture] { savePicture(picture); });
        menu.addSeparator();
    }
    menu.addAction(QStringLiteral("删除当前页"), this, &TFrm_MsgManage::DeletePage);
    menu.addAction(QStringLiteral("删除全部页"), this, &TFrm_MsgManage::DeleteAll);
    menu.addAction(QStringLiteral("导出当前页"), this, &TFrm_MsgManage::ExportPage);
    menu.addAction(QStringLiteral("导出全部页"), this, &TFrm_MsgManage::ExportAll);
    // exec blocks until the menu closes, so the menu can live on the stack.
    menu.exec(globalPos);
}

void TFrm_MsgManage::savePicture(const QString& picture)
{
    const QString target = prompt::SaveFile(this, dialog_purpose::kPicture, QStringLiteral("图片另存为..."),
                                            QFileInfo(picture).fileName());
    if (target.isEmpty()) return;
    if (!SaveCopy(picture, target)) prompt::Notice(this, QStringLiteral("图片保存失败！"));
}

void TFrm_MsgManage::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape) {
        // Escape goes through close, so closeEvent hides the window.
        close();
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter searches wherever focus is in the window, unless a child widget takes the key
        // first.
        Search();
        return;
    }
    QWidget::keyPressEvent(event);
}

void TFrm_MsgManage::closeEvent(QCloseEvent* event)
{
    // One window for the program's lifetime: closing hides it.
    event->ignore();
    // The rows, fields and tree are kept until the next ShowWindow or Preset.
    hide();
}

} // namespace qem
