#include "gui/groups/TfrmGroupTalk.h"
#include "gui/share/TFrm_Share.h"

#include "base/app/Assets.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/ChatText.h"
#include "base/chat/MessageHtml.h"
#include "base/chat/PictureNumbers.h"
#include "base/groups/TGroupService.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "gui/chat/ChatFonts.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TMessageView.h"
#include "gui/groups/TfrmCheckPwd.h"
#include "gui/groups/TfrmGroupInfo.h"
#include "gui/groups/TfrmGroupMember.h"
#include "gui/widgets/TUserHintWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

namespace {
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
constexpr int kMemberWidth = 182;
constexpr int kHistoryWidth = 350;

QToolButton* toolButton(QWidget* parent, const QString& icon, const QString& text)
{
    auto* b = new QToolButton(parent);
    b->setIcon(QIcon(IconResource(icon, 20)));
    b->setIconSize(QSize(20, 20));
    b->setText(text);
    b->setToolTip(text);
    b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    b->setAutoRaise(true);
    return b;
}
} // namespace

TfrmGroupTalk::TfrmGroupTalk(TQemCore& core, const QByteArray& groupId, QWidget* parent)
    : QWidget(parent, Qt::Window), core_(core), id_(groupId)
{
    setObjectName(QStringLiteral("frmGroupTalk"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QIcon(QStringLiteral(":/icons/qem-32.png")));
    pictureClient_ = std::make_unique<TFileSendClient>();
    pictureClient_->SetBindAddress(core_.BindAddress());
    pictureClient_->OnEnd = [this](TFileSendClient*, const QString& target, const QString&, int, int purpose, int) {
        if (purpose != kPurposeMessagePicture) return;
        // Whatever the result: a picture that failed shows as a broken one.
        view_->ReplacePicturePlaceholder(target);
        QTimer::singleShot(0, this, &TfrmGroupTalk::fetchNextPicture);
    };
    hint_ = new TUserHintWindow(this);
    hint_->SetColor(QColor(255, 255, 205));
    hint_->SetHideDelay(1500);
    buildUi();
    bind();
    resize(600, 500);

    TGroupService* groups = core_.Groups();
    connect(groups, &TGroupService::groupChanged, this, [this](const QByteArray& id) {
        if (id == id_) bind();
    });
    connect(groups, &TGroupService::groupRemoved, this, [this](const QByteArray& id) {
        if (id == id_) close();
    });
    connect(groups, &TGroupService::memberAdded, this, [this](const QByteArray& id, const QByteArray& key) {
        if (id == id_ && !memberRow(key)) addMemberRow(key);
    });
    connect(groups, &TGroupService::memberChanged, this, [this](const QByteArray& id, const QByteArray& key) {
        if (id != id_) return;
        if (QTreeWidgetItem* row = memberRow(key)) updateMemberRow(row, key);
    });
    connect(groups, &TGroupService::memberRemoved, this, [this](const QByteArray& id, const QByteArray& key) {
        if (id == id_) delete memberRow(key);
    });
    connect(groups, &TGroupService::membersReset, this, [this](const QByteArray& id) {
        if (id != id_) return;
        for (int i = lvGroupList_->topLevelItemCount() - 1; i >= 0; --i)
            if (lvGroupList_->topLevelItem(i)->text(3).toLatin1() != core_.LocalKey()) delete lvGroupList_->topLevelItem(i);
    });
    connect(groups, &TGroupService::groupRows, this, [this](const QByteArray& id) {
        if (id != id_) return;
        if (!isActiveWindow()) QApplication::alert(this);
        LoadUnread();
    });
    connect(view_, &TMessageView::loaded, this, [this] {
        view_->setViewBackground(palette().window().color());
        loaded_ = true;
        LoadUnread();
    });
    view_->ensurePage();
}

TfrmGroupTalk::~TfrmGroupTalk() = default;

QString TfrmGroupTalk::dataFolder() const
{
    return core_.Paths().DataFolder();
}

void TfrmGroupTalk::buildUi()
{
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);

    // Left: strip, view, tool bar, compose box, buttons.
    auto* left = new QVBoxLayout;
    auto* strip = new QHBoxLayout;
    QToolButton* details = toolButton(this, QStringLiteral("information"), QStringLiteral("群资料"));
    QToolButton* members = toolButton(this, QStringLiteral("page-friends"), QStringLiteral("群成员"));
    QToolButton* sharing = toolButton(this, QStringLiteral("send-folder"), QStringLiteral("文件共享"));
    sharing->setObjectName(QStringLiteral("btnShare"));
    // A picture button: the strip keeps the window's 600 pixels.
    sharing->setToolButtonStyle(Qt::ToolButtonIconOnly);
    strip->addWidget(details);
    strip->addWidget(members);
    strip->addWidget(sharing);
    connect(sharing, &QToolButton::clicked, this, [this] { TFrm_Share::Open(core_); });
    strip->addStretch(1);
    left->addLayout(strip);
    connect(details, &QToolButton::clicked, this, [this] {
        const int role = TfrmCheckPwd::AskFor(*core_.Groups(), id_, this);
        const TGroupEntry* e = core_.Groups()->Find(id_);
        if (!e || role == kRoleCancelled) return;
        TfrmGroupInfo dlg(core_, e->Info, role, this);
        dlg.exec();
    });
    connect(members, &QToolButton::clicked, this, [this] {
        const int role = TfrmCheckPwd::AskFor(*core_.Groups(), id_, this);
        if (role == kRoleCancelled) return;
        TfrmGroupMember dlg(core_, id_, role, this);
        dlg.exec();
    });

    auto* splitter = new QSplitter(Qt::Vertical, this);
    view_ = new TMessageView(splitter);
    view_->setObjectName(QStringLiteral("wbMessage"));
    auto* composeArea = new QWidget(splitter);
    auto* cl = new QVBoxLayout(composeArea);
    cl->setContentsMargins(0, 0, 0, 0);
    auto* tools = new QHBoxLayout;
    QToolButton* font = toolButton(composeArea, QStringLiteral("font"), QStringLiteral("字体设置"));
    QToolButton* face = toolButton(composeArea, QStringLiteral("emoticon"), QStringLiteral("发送表情"));
    QToolButton* picture = toolButton(composeArea, QStringLiteral("picture"), QStringLiteral("发送图片"));
    btnHistory_ = toolButton(composeArea, QStringLiteral("history"), QStringLiteral("查看聊天记录"));
    btnHistory_->setCheckable(true);
    for (QToolButton* b : {font, face, picture}) {
        b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        tools->addWidget(b);
    }
    tools->addStretch(1);
    tools->addWidget(btnHistory_);
    cl->addLayout(tools);
    compose_ = new TComposeEdit(composeArea);
    compose_->setObjectName(QStringLiteral("reSend"));
    compose_->SetDataFolder(dataFolder());
    compose_->SetSendType(core_.Settings().SendType);
    compose_->SetComposeFont(ToQFont(core_.Settings().Font), ToQColor(core_.Settings().Font));
    cl->addWidget(compose_, 1);
    composeArea->setMinimumHeight(120);
    splitter->addWidget(view_);
    splitter->addWidget(composeArea);
    splitter->setStretchFactor(0, 1);
    splitter->setChildrenCollapsible(false);
    view_->setMinimumHeight(100);
    splitter->setSizes({260, 185});
    left->addWidget(splitter, 1);
    connect(font, &QToolButton::clicked, this, [this] {
        TStoreFont f = core_.Settings().Font;
        if (!ChooseChatFont(this, f)) return;
        (void)core_.SetComposeFont(f);   // a failed write is reported by the core
        compose_->SetComposeFont(ToQFont(f), ToQColor(f));
    });
    connect(face, &QToolButton::clicked, this, [this] {
        if (!facePicker_) facePicker_ = std::make_unique<TFrmFace>(dataFolder());
        facePicker_->ShowFor(compose_, this, compose_->mapToGlobal(QPoint(0, 0)).y());
    });
    connect(picture, &QToolButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("发送图片"), QString(),
                                                          QStringLiteral("图片 (*.bmp *.jpg *.jpeg *.gif *.png)"));
        if (!path.isEmpty()) compose_->InsertPictureFile(path);
    });
    connect(btnHistory_, &QToolButton::toggled, this, &TfrmGroupTalk::ShowHistory);
    connect(compose_, &TComposeEdit::sendRequested, this, &TfrmGroupTalk::Send);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* close = new QPushButton(QStringLiteral("关闭(&C)"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    btnSend_ = new QPushButton(QStringLiteral("发送(&S)"), this);
    btnSend_->setObjectName(QStringLiteral("btnSend"));
    auto* mode = new QToolButton(this);
    mode->setPopupMode(QToolButton::InstantPopup);
    auto* modeMenu = new QMenu(mode);
    QAction* ctrlEnter = modeMenu->addAction(QStringLiteral("按 Ctrl+回车键发送消息"));
    QAction* enter = modeMenu->addAction(QStringLiteral("按回车键发送消息"));
    for (QAction* a : {ctrlEnter, enter}) a->setCheckable(true);
    ctrlEnter->setChecked(core_.Settings().SendType == 1);
    enter->setChecked(core_.Settings().SendType == 0);
    auto setMode = [this, ctrlEnter, enter](int type) {
        (void)core_.SetSendType(type);   // a failed write is reported by the core
        compose_->SetSendType(type);
        ctrlEnter->setChecked(type == 1);
        enter->setChecked(type == 0);
    };
    connect(ctrlEnter, &QAction::triggered, this, [setMode] { setMode(1); });
    connect(enter, &QAction::triggered, this, [setMode] { setMode(0); });
    mode->setMenu(modeMenu);
    bottom->addWidget(close);
    bottom->addWidget(btnSend_);
    bottom->addWidget(mode);
    left->addLayout(bottom);
    connect(close, &QPushButton::clicked, this, &QWidget::close);
    connect(btnSend_, &QPushButton::clicked, this, &TfrmGroupTalk::Send);
    root->addLayout(left, 1);

    // Right: bulletin and members, or the history.
    memberPane_ = new QWidget(this);
    memberPane_->setFixedWidth(kMemberWidth);
    auto* ml = new QVBoxLayout(memberPane_);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->addWidget(new QLabel(QStringLiteral("群公告"), memberPane_));
    mmGroupNote_ = new QPlainTextEdit(memberPane_);
    mmGroupNote_->setObjectName(QStringLiteral("mmGroupNote"));
    mmGroupNote_->setReadOnly(true);
    mmGroupNote_->setFixedHeight(90);
    ml->addWidget(mmGroupNote_);
    lvGroupList_ = new QTreeWidget(memberPane_);
    lvGroupList_->setObjectName(QStringLiteral("lvGroupList"));
    lvGroupList_->setRootIsDecorated(false);
    lvGroupList_->setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("IP地址"), QStringLiteral("主机名"),
                                   QStringLiteral("UserMac")});
    lvGroupList_->setColumnHidden(3, true);
    lvGroupList_->setColumnWidth(0, 70);
    ml->addWidget(lvGroupList_, 1);
    connect(lvGroupList_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row, int) {
        if (row->text(3).toLatin1() != core_.LocalKey()) emit chatRequested(row->text(3).toLatin1());
    });
    root->addWidget(memberPane_);

    historyPane_ = new QWidget(this);
    historyPane_->setFixedWidth(kHistoryWidth);
    auto* hl = new QVBoxLayout(historyPane_);
    hl->setContentsMargins(0, 0, 0, 0);
    historyView_ = new TMessageView(historyPane_);
    historyView_->setObjectName(QStringLiteral("wbHistory"));
    hl->addWidget(historyView_, 1);
    auto* nav = new QHBoxLayout;
    dtpDate_ = new QDateEdit(QDate::currentDate(), historyPane_);
    dtpDate_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dtpDate_->setCalendarPopup(true);
    connect(dtpDate_, &QDateEdit::dateChanged, this, &TfrmGroupTalk::LoadDay);
    nav->addWidget(dtpDate_);
    auto navButton = [&](const char* text, const char* tip, std::function<void()> go) {
        auto* b = new QToolButton(historyPane_);
        b->setText(QString::fromUtf8(text));
        b->setToolTip(QString::fromUtf8(tip));
        connect(b, &QToolButton::clicked, this, go);
        nav->addWidget(b);
    };
    navButton("|<", "首页", [this] { if (page_ != 1 && pageCount_ > 0) ShowPage(1); });
    navButton("<", "上一页", [this] { if (page_ >= 2) ShowPage(page_ - 1); });
    lblPage_ = new QLabel(QStringLiteral("第0页/共0页"), historyPane_);
    nav->addWidget(lblPage_);
    navButton(">", "下一页", [this] { if (page_ < pageCount_) ShowPage(page_ + 1); });
    navButton(">|", "尾页", [this] { if (pageCount_ > 0) ShowPage(pageCount_); });
    hl->addLayout(nav);
    auto* browser = new QPushButton(QStringLiteral("消息管理器"), historyPane_);
    browser->setObjectName(QStringLiteral("btnMsgManage"));
    connect(browser, &QPushButton::clicked, this, [this] {
        const TGroupEntry* e = core_.Groups()->Find(id_);
        emit historyBrowserRequested(id_, e ? e->Info.GroupName : QByteArray());
    });
    hl->addWidget(browser, 0, Qt::AlignRight);
    historyPane_->hide();
    root->addWidget(historyPane_);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
}

void TfrmGroupTalk::bind()
{
    const TGroupEntry* e = core_.Groups()->Find(id_);
    if (!e) return;
    setWindowTitle(GbkToUnicode(e->Info.GroupName) + QStringLiteral("  群(") + QString::fromLatin1(id_) + QLatin1Char(')'));
    mmGroupNote_->setPlainText(GbkToUnicode(e->Info.GroupNote));
    if (lvGroupList_->topLevelItemCount() == 0)
        for (const QByteArray& key : e->Members) addMemberRow(key);
}

QTreeWidgetItem* TfrmGroupTalk::memberRow(const QByteArray& key) const
{
    for (int i = 0; i < lvGroupList_->topLevelItemCount(); ++i)
        if (lvGroupList_->topLevelItem(i)->text(3).toLatin1() == key) return lvGroupList_->topLevelItem(i);
    return nullptr;
}

void TfrmGroupTalk::addMemberRow(const QByteArray& key)
{
    auto* row = new QTreeWidgetItem(lvGroupList_);
    row->setText(3, QString::fromLatin1(key));
    updateMemberRow(row, key);
}

void TfrmGroupTalk::updateMemberRow(QTreeWidgetItem* row, const QByteArray& key)
{
    const TUserObject* u = core_.Users().Find(key);
    if (!u) return;
    row->setText(0, GbkToUnicode(u->Info.UserName));
    row->setText(1, key == core_.LocalKey() ? core_.LocalIp() : QString::fromLatin1(u->Info.UserIp));
    row->setText(2, GbkToUnicode(key == core_.LocalKey() ? core_.ComputerName() : u->Info.UserPcName));
}

void TfrmGroupTalk::appendRow(const TTalkRow& row, bool history)
{
    TStoreFont font;
    font.FontColor = row.FontColor;
    font.FontSize = row.FontSize;
    font.FontName = row.FontName;
    font.SetStyleBits(row.FontStyle);
    TMessageInput m;
    m.Name = row.SendName;
    m.TimeText = row.SendDate.toString(kTimeFormat);
    m.Font = ToFontInfo(font);
    m.Received = row.IsSend == 0;
    m.Local = history || row.IsSend == 1;
    m.ChatText = DecodeStoredText(row.SendMsg);
    TMessageView* view = history ? historyView_ : view_;
    const QList<QByteArray> pictures = view->AppendMessage(m);
    if (history) return;
    const QString folder = QDir(dataFolder()).filePath(QStringLiteral("ReceiveFace"));
    for (const QByteArray& reference : pictures) {
        const QString file = PictureFileName(reference);
        if (file.isEmpty()) continue;
        QDir().mkpath(folder);
        pictureQueue_.append({folder + QLatin1Char('/') + file, reference, QString::fromLatin1(row.SendIP)});
    }
}

void TfrmGroupTalk::LoadUnread()
{
    if (!loaded_) return;
    for (const TTalkRow& row : core_.Groups()->TakeUnreadRows(id_)) appendRow(row, false);
    if (!pictureClient_->Busy()) fetchNextPicture();
}

void TfrmGroupTalk::fetchNextPicture()
{
    if (pictureQueue_.isEmpty() || pictureClient_->Busy()) return;
    const TPicture next = pictureQueue_.takeFirst();
    if (!pictureClient_->Start(next.Ip, core_.FilePort(), next.Reference, next.LocalPath, kPurposeMessagePicture, 1)) {
        view_->ReplacePicturePlaceholder(next.LocalPath);
        QTimer::singleShot(0, this, &TfrmGroupTalk::fetchNextPicture);
    }
}

void TfrmGroupTalk::hint(const QString& text)
{
    lastHint_ = text;
    hint_->ShowAt(btnSend_->mapToGlobal(QPoint(28, 0)), 30, QPixmap(IconResource(QStringLiteral("warning"), 16)), text);
}

void TfrmGroupTalk::Send()
{
    const TGroupEntry* e = core_.Groups()->Find(id_);
    if (!e || !e->Active()) return hint(QStringLiteral("你已退出该群，不能发送消息！"));
    TSendPictures pictures;
    pictures.SendFaceFolder = QDir(dataFolder()).filePath(QStringLiteral("SendFace"));
    pictures.OwnKey = core_.LocalKey();
    pictures.Now = QDateTime::currentDateTime();
    TFrmFace* picker = facePicker_.get();
    pictures.PathOf = [picker](int number) {
        if (number >= kFirstInsertedPictureNumber) return ProgramInsertedPictures().PathOf(number);
        return picker ? picker->CustomPicturePath(number) : QString();
    };
    const QByteArray chat = RewritePictureReferences(compose_->ComposeToChatText(), pictures);
    const TFontInfo font = ToFontInfo(core_.Settings().Font);
    const QDateTime now = QDateTime::currentDateTime();
    switch (core_.Groups()->SendChat(id_, chat, font)) {
    case TGroupService::SendResult::Sent: break;
    case TGroupService::SendResult::TooLong: return hint(QStringLiteral("消息内容过长，请分多次发送！"));
    case TGroupService::SendResult::Empty:
        compose_->clear();
        return hint(QStringLiteral("消息内容不能为空！"));
    case TGroupService::SendResult::NotMember:
    case TGroupService::SendResult::UnknownGroup: return hint(QStringLiteral("你已退出该群，不能发送消息！"));
    }
    view_->AppendMessage(core_.DisplayName(), now.toString(kTimeFormat), font, false, false, true, chat);
    compose_->clear();
    compose_->setFocus();
}

void TfrmGroupTalk::ShowHistory(bool show)
{
    if (show == historyPane_->isVisible()) return;
    const int delta = kHistoryWidth - kMemberWidth;
    memberPane_->setVisible(!show);
    historyPane_->setVisible(show);
    layout()->activate();
    resize(width() + (show ? delta : -delta), height());
    if (btnHistory_->isChecked() != show) btnHistory_->setChecked(show);
    if (!show) return;
    dtpDate_->blockSignals(true);
    dtpDate_->setDate(QDate::currentDate());
    dtpDate_->blockSignals(false);
    LoadDay(QDate::currentDate());
}

void TfrmGroupTalk::LoadDay(const QDate& day)
{
    lblPage_->setText(QStringLiteral("第0页/共0页"));
    historyView_->Clear();
    historyView_->setViewBackground(palette().window().color());
    page_ = pageCount_ = 0;
    dayRows_.clear();
    THistoryFilter filter;
    filter.Owner = id_;
    filter.From = QDateTime(day, QTime(0, 0));
    filter.To = QDateTime(day.addDays(1), QTime(0, 0));
    if (!core_.Store().FindGroupMessages(filter, dayRows_) || dayRows_.empty()) return;
    pageCount_ = int((dayRows_.size() + kRowsPerPage - 1) / kRowsPerPage);
    ShowPage(pageCount_);
}

void TfrmGroupTalk::ShowPage(int page)
{
    if (page < 1 || page > pageCount_) return;
    page_ = page;
    historyView_->Clear();
    const size_t first = size_t(page - 1) * kRowsPerPage;
    const size_t last = std::min(size_t(page) * kRowsPerPage, dayRows_.size());
    for (size_t i = first; i < last; ++i) appendRow(dayRows_[i], true);
    lblPage_->setText(QStringLiteral("第%1页/共%2页").arg(page).arg(pageCount_));
}

void TfrmGroupTalk::closeEvent(QCloseEvent* event)
{
    hint_->hide();
    if (facePicker_) facePicker_->hide();
    QWidget::closeEvent(event);
}

} // namespace qem
