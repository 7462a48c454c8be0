// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/TfrmAO.h"

#include "base/settings/TDesktopMemory.h"
#include "gui/widgets/FileDialogs.h"

#include "base/app/Assets.h"
#include "base/app/TQemCore.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/text/Gbk.h"
#include "base/text/Pinyin.h"
#include "gui/groups/TGroupTree.h"
#include "gui/capture/TCaptureOwner.h"
#include "gui/capture/TCopyScreenForm.h"
#include "platform/Logging.h"
#include "base/presence/TUserSearch.h"
#include "gui/widgets/TGbkLengthValidator.h"
#include "gui/main/PageOrder.h"
#include "gui/main/TPageStrip.h"
#include "gui/main/TTrayNotifier.h"
#include "gui/phonebook/TPhoneBookPages.h"
#include "gui/desktop/TDesktopList.h"
#include "gui/share/TFrm_Share.h"
#include "gui/main/TUserTree.h"
#include "gui/main/TfrmUserInfo.h"
#include "gui/main/UserNodeText.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/TPrompt.h"
#include "gui/widgets/TfrmPopNotice.h"
#include "platform/desktop/DisplaySession.h"
#include "platform/desktop/PortalShortcuts.h"
#include "platform/desktop/THotKeys.h"
#include "platform/desktop/WindowHelpers.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QBitmap>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStackedWidget>
#include <QStyle>
#include <QSystemTrayIcon>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindow>

#include <cstdio>
#include <utility>

namespace qem {

namespace {

// Used for the window title, the title bar label, the tray balloons and the texts of the exit and
// about prompts.
const QString kAppTitle = QStringLiteral("Qem2010");
// resizeEvent passes half of this, 5 px, as both radii of the rounded mask.
constexpr int kCornerEllipse = 10;

// The selectors depend on the object names set in buildUi, buildTitle and buildStatusBar, and on
// the pageCaption property set in addPage. Renaming a widget drops its style.
const char* const kStyleSheet = R"(
#frmAO { background: #eaf3fb; border: 1px solid #3f86c8; }
#pnlTitle { background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2b86d6, stop:0.55 #4fa2e6, stop:1 #8cc6f3); }
#lblTitle { color: white; font-weight: bold; }
#lblName { color: white; }
#lblSign { color: #f2f8ff; }
#edtSign { border: 1px solid #2b78c2; border-radius: 2px; background: white; padding: 0 2px; }
#imgHead { background: white; border: 1px solid #2f7cc4; border-radius: 3px; }
#btnMin, #btnClose { border: none; background: transparent; padding: 0; }
#btnMin:hover { background: rgba(255,255,255,70); }
#btnClose:hover { background: #e04343; }
#pnlSearch { background: #d7e9f8; border-bottom: 1px solid #b4d2ee; }
#edtSearch { border: 1px solid #8fbce4; border-radius: 3px; background: white; padding: 2px 2px; }
#edtSearch:focus { border-color: #3f86c8; }
#pageStrip { background: #d7e9f8; border-right: 1px solid #b4d2ee; }
#pageStrip QToolButton { border: 1px solid transparent; border-radius: 4px; background: transparent; }
#pageStrip QToolButton:hover { background: rgba(255,255,255,160); border-color: #a9cdee; }
#pageStrip QToolButton:checked { background: white; border-color: #7db3e3; }
QLabel[pageCaption="true"] { color: #0d3c66; font-weight: bold; padding-left: 6px;
    background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 rgb(234,247,255), stop:1 rgb(104,181,230));
    border-bottom: 1px solid #79b2df; }
#pages QTreeWidget, #pages QListWidget { border: none; background: white; outline: 0; }
#pages QTreeWidget::item { padding: 1px 0; border: none; }
#pages QTreeWidget::item:focus, #pages QListWidget::item:focus { border: none; }
#pages QTreeWidget::item:hover, #pages QListWidget::item:hover { background: #e6f2fc; }
#pages QTreeWidget::item:selected, #pages QListWidget::item:selected { background: #c7e1f7; color: black; }
#lvSearch { border: 1px solid #7db3e3; background: white; outline: 0; }
#lvSearch::item:selected { background: #c7e1f7; color: black; }
#lvSearch::item:hover { background: #e6f2fc; }
#pnlStatus { background: #d7e9f8; border-top: 1px solid #b4d2ee; }
#lblIp { color: #23527c; }
#pnlStatus QToolButton { border: 1px solid transparent; border-radius: 3px; background: transparent; }
#pnlStatus QToolButton:hover { background: rgba(255,255,255,170); border-color: #a9cdee; }
#pnlStatus QToolButton::menu-indicator { image: none; }
)";

// The white glyphs of the title buttons.
QIcon TitleGlyph(bool close)
{
    // A 12-pixel white glyph for the title buttons: two diagonals for close, a single low
    // horizontal line for minimise.
    QPixmap pixmap(12, 12);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    if (close) {
        p.drawLine(QPointF(2, 2), QPointF(10, 10));
        p.drawLine(QPointF(10, 2), QPointF(2, 10));
    } else {
        p.drawLine(QPointF(2, 8.5), QPointF(10, 8.5));
    }
    return QIcon(pixmap);
}

// A picture that keeps its colours when its row is selected.
QIcon StableIcon(const QPixmap& picture)
{
    // The same picture for the Normal and Selected modes, as in TUserTree::setState, so a selected
    // row shows the head without a tint.
    QIcon icon;
    icon.addPixmap(picture, QIcon::Normal);
    icon.addPixmap(picture, QIcon::Selected);
    return icon;
}

QIcon SearchGlyph()
{
    // A magnifier drawn in code: a ring and a thicker, round-capped handle towards the lower
    // right.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 130, 170), 1.6));
    p.drawEllipse(QRectF(2.5, 2.5, 8, 8));
    p.setPen(QPen(QColor(90, 130, 170), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(10, 10), QPointF(13.5, 13.5));
    return QIcon(pixmap);
}

// The refresh button's picture: a drawn circling arrow. (The style's standard
// icons look the desktop's icon theme up on first use, which cost a tenth of the
// processor time before the main window showed.)
QIcon RefreshGlyph()
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour(40, 110, 180);
    p.setPen(QPen(colour, 1.8, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(2.5, 2.5, 11, 11), 90 * 16, 270 * 16); // from the top round to the right
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    // The arrow head sits at the top, at the start of the arc.
    p.drawPolygon(QPolygonF{QPointF(8, 0), QPointF(12.5, 3), QPointF(8, 6)});
    return QIcon(pixmap);
}

// The search box's clear button: a drawn cross, for the same reason.
QIcon ClearGlyph()
{
    // A grey disc with a white cross, shown as the line edit's trailing action.
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(150, 160, 170));
    p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
    return QIcon(pixmap);
}

// "Ctrl+Shift+Z" for a stored hot key.
QString HotKeyText(quint16 stored)
{
    // The stored value is split into modifier flags and a key code; the modifiers are written in
    // the order Ctrl, Shift, Alt.
    const platform::THotKeyParts parts = platform::SplitHotKey(stored);
    QString text;
    if (parts.ctrl) text += QStringLiteral("Ctrl+");
    if (parts.shift) text += QStringLiteral("Shift+");
    if (parts.alt) text += QStringLiteral("Alt+");
    const int vk = parts.virtualKey;
    // Digits and capital letters are written as themselves. Codes from 0x70 to 0x87 become F1 to
    // F24 (0x70 − 0x6F = 1, 0x87 − 0x6F = 24). Any other code is written as two hex digits, such
    // as "0x0d".
    if ((vk >= '0' && vk <= '9') || (vk >= 'A' && vk <= 'Z')) text += QChar(vk);
    else if (vk >= 0x70 && vk <= 0x87) text += QStringLiteral("F%1").arg(vk - 0x6F);
    else text += QStringLiteral("0x%1").arg(vk, 2, 16, QLatin1Char('0'));
    return text;
}

QTreeWidget* PlainTree(const QString& name, QWidget* parent)
{
    // Created without a parent; addPage reparents the content into its page widget.
    auto* tree = new QTreeWidget(parent);
    tree->setObjectName(name);
    tree->setHeaderHidden(true);
    tree->setIconSize(QSize(20, 20));
    tree->setIndentation(12);
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    return tree;
}

} // namespace

// The window is frameless, so the title panel's event filter handles moving and double-clicks. The
// chat hook starts as a do-nothing TChatWindowsHook, so chats_ is never null before
// SetChatWindows.
TfrmAO::TfrmAO(TQemCore& core, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::FramelessWindowHint),
      core_(core), heads_(core.Paths().DataFolder() + QStringLiteral("/UserHead")),
      chats_(std::make_unique<TChatWindowsHook>())
{
    setObjectName(QStringLiteral("frmAO"));
    setAttribute(Qt::WA_StyledBackground);
    setWindowTitle(kAppTitle);
    setWindowIcon(QIcon(QStringLiteral(":/icons/qem-32.png")));
    resize(kWidth, kHeight);
    setMinimumSize(220, 400);
    // The on-top flag is set while the window is still hidden. ApplySettings handles later
    // changes.
    if (core_.Settings().IsOnTop) setWindowFlag(Qt::WindowStaysOnTopHint, true);

    // The core asks the window whether a chat is showing. The destructor clears this callback, so
    // the core never calls into a destroyed window.
    core_.Conversations().IsChatShowing = [this](const QByteArray& key) { return chats_ && chats_->IsChatShowing(key); };

    // File dialogs start where the user last went for the same purpose.
    UseFileDialogMemory(&core_.DesktopMemory());
    // Created before buildMenus, which hands it the main menu through SetMenu.
    notifier_ = new TTrayNotifier(core_, heads_, this);
    buildUi();
    buildMenus();
    // The docking step runs every 100 ms while the window is docked at a screen edge.
    tmr1_.setInterval(100);
    connect(&tmr1_, &QTimer::timeout, this, &TfrmAO::dockStep);

    // Page buttons in the saved order; the first one's page shows.
    connect(strip_, &TPageStrip::pageSelected, this, [this](int page) {
        // Page ids map to their wrapper widgets through pageWidgets_, filled by addPage.
        if (QWidget* w = pageWidgets_.value(page)) pages_->setCurrentWidget(w);
    });
    connect(strip_, &TPageStrip::orderChanged, this,
            [this](const QByteArray& winArray) {
                // A page order that cannot be stored still applies to this run; the failure is
                // only logged.
                if (!core_.SetPageOrder(winArray)) qCWarning(lcGui) << "the page order applies to this run only";
            });
    strip_->Arrange(core_.PageOrder());
    // Whatever the saved order, the program opens on the colleagues.
    strip_->ShowPage(kPageFriends);

    // Core signals are connected before the initial load, then the hot keys are registered once
    // imgWarning_ exists for their failure handlers.
    connectCore();
    loadFromCore();
    registerHotKeys();
    // The capture hot key: 200 ms later the capture window opens (unless one is open)
    // for the window that was active when the key came.
    tmrCutForm_.setSingleShot(true);
    tmrCutForm_.setInterval(200);
    connect(this, &TfrmAO::captureRequested, this, [this] {
        cutOwner_ = QApplication::activeWindow();
        tmrCutForm_.start();
    });
    connect(&tmrCutForm_, &QTimer::timeout, this, [this] {
        // When the active window is not a TCaptureOwner, or there is none, owner is null and the
        // capture goes to the clipboard.
        auto* owner = dynamic_cast<TCaptureOwner*>(cutOwner_.data());
        TCopyScreenForm* form = TCopyScreenForm::Open(
            owner, TCapturePlaces{core_.Paths().DataFolder(), core_.Paths().ProgramFolder(), core_.LocalKey()});
        // Without a conversation to take it the picture goes to the clipboard only: say so once.
        if (form && !owner)
            connect(form, &TCopyScreenForm::captureSent, this, [this] {
                SayOnce("capture-clipboard", QStringLiteral("截图已复制到剪贴板，可粘贴到任意聊天窗口。"));
            });
    });
    // Tray activation acts like the message hot key: the oldest waiting conversation opens, else
    // the window.
    connect(notifier_, &TTrayNotifier::trayActivated, this, &TfrmAO::TrayDoubleClick);
    connect(notifier_, &TTrayNotifier::noticeOpened, this, [this](TConversationKind kind, const QByteArray& key) {
        // A user notice opens a chat; every other conversation kind opens as a group.
        if (kind == TConversationKind::User) OpenChat(key);
        else OpenGroup(key);
    });
}

TfrmAO::~TfrmAO()
{
    // File dialogs stop using the desktop memory and the core loses its callback, so neither
    // refers to this window afterwards. The app-wide filter that showSearchList may have installed
    // is removed too.
    UseFileDialogMemory(nullptr);
    core_.Conversations().IsChatShowing = nullptr;
    if (qApp) qApp->removeEventFilter(this);
    // TearDown does nothing when ExitProgram already ran it.
    TearDown();
}

// Safe to call before the notifier exists.
bool TfrmAO::HasTray() const { return notifier_ && notifier_->HasTray(); }

// ---- building ------------------------------------------------------------------------------

void TfrmAO::buildUi()
{
    // The sheet is plain ASCII, so reading it as Latin-1 is exact.
    setStyleSheet(QString::fromLatin1(kStyleSheet));
    auto* layout = new QVBoxLayout(this);
    // The 1-pixel margin leaves the border from the style sheet visible around the contents.
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);
    layout->addWidget(buildTitle());

    auto* pnlSearch = new QWidget(this);
    pnlSearch->setObjectName(QStringLiteral("pnlSearch"));
    pnlSearch->setAttribute(Qt::WA_StyledBackground);
    auto* searchLayout = new QHBoxLayout(pnlSearch);
    searchLayout->setContentsMargins(5, 4, 5, 4);
    edtSearch_ = new QLineEdit(pnlSearch);
    edtSearch_->setObjectName(QStringLiteral("edtSearch"));
    edtSearch_->setPlaceholderText(QStringLiteral("搜索好友..."));
    edtSearch_->addAction(SearchGlyph(), QLineEdit::LeadingPosition);
    QAction* clearSearch = edtSearch_->addAction(ClearGlyph(), QLineEdit::TrailingPosition);
    clearSearch->setObjectName(QStringLiteral("actClearSearch"));
    clearSearch->setToolTip(QStringLiteral("清除"));
    // Hidden until there is text; the textChanged connection below keeps its visibility in step
    // with the text.
    clearSearch->setVisible(false);
    connect(edtSearch_, &QLineEdit::textChanged, clearSearch,
            [clearSearch](const QString& text) { clearSearch->setVisible(!text.isEmpty()); });
    connect(clearSearch, &QAction::triggered, this, [this] {
        // As if the user had deleted the text.
        if (edtSearch_->text().isEmpty()) return;
        edtSearch_->clear();
        // clear() only emits textChanged. Emitting textEdited as well runs Search with empty text,
        // which clears the result list and hides it.
        emit edtSearch_->textEdited(QString());
    });
    // Filtered for Down, to move into the result list, and Escape, to hide it.
    edtSearch_->installEventFilter(this);
    searchLayout->addWidget(edtSearch_);
    layout->addWidget(pnlSearch);
    connect(edtSearch_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (text.contains(QLatin1Char(' '))) {   // spaces are not accepted
            // The cursor moves back by the number of spaces before it. For example, "ab c" with
            // the cursor at 4 has one space before the cursor, so the text becomes "abc" with the
            // cursor at 3. setText emits textChanged, not textEdited, so this handler does not run
            // again.
            const int at = edtSearch_->cursorPosition() - int(text.left(edtSearch_->cursorPosition()).count(QLatin1Char(' ')));
            edtSearch_->setText(QString(text).remove(QLatin1Char(' ')));
            edtSearch_->setCursorPosition(at);
        }
        Search(edtSearch_->text());
    });
    connect(edtSearch_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Any change that empties the box hides the list, including setText from code.
        if (text.isEmpty()) showSearchList(false);
    });
    connect(edtSearch_, &QLineEdit::returnPressed, this, [this] {
        // Return opens a result directly only when exactly one row is shown.
        if (lvSearch_->isVisible() && lvSearch_->topLevelItemCount() == 1) openSearchRow(lvSearch_->topLevelItem(0));
    });

    auto* middle = new QHBoxLayout;
    middle->setSpacing(0);
    strip_ = new TPageStrip(this);
    middle->addWidget(strip_);
    middle->addWidget(buildPages(), 1);
    // The strip keeps its own width; the page stack takes the remaining space.
    layout->addLayout(middle, 1);
    layout->addWidget(buildStatusBar());

    // The search results float over the pages, under the search box.
    lvSearch_ = new QTreeWidget(this);
    lvSearch_->setObjectName(QStringLiteral("lvSearch"));
    // Columns: name, department, type, computer name, key, and a row tag. openSearchRow reads the
    // key from column 4 and the tag from column 5: "1" for a user, "2" for a contact, "0" for the
    // separator. That is why the last two columns are hidden.
    lvSearch_->setColumnCount(6);
    lvSearch_->setHeaderLabels({QStringLiteral("姓名"), QStringLiteral("部门"), QStringLiteral("类型"),
                                QStringLiteral("计算机名"), QStringLiteral("MAC"), QString()});
    TGradientHeaderView::Install(lvSearch_);
    lvSearch_->setRootIsDecorated(false);
    lvSearch_->setUniformRowHeights(true);
    lvSearch_->setColumnHidden(4, true);
    lvSearch_->setColumnHidden(5, true);
    lvSearch_->header()->setStretchLastSection(false);
    // The computer-name column takes the spare width, because the hidden last column cannot
    // stretch.
    lvSearch_->header()->setSectionResizeMode(3, QHeaderView::Stretch);
    lvSearch_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvSearch_->setIconSize(QSize(16, 16));
    lvSearch_->setColumnWidth(0, 74);
    lvSearch_->setColumnWidth(1, 62);
    lvSearch_->setColumnWidth(2, 42);
    // Filtered so that Return or Enter opens the current row.
    lvSearch_->installEventFilter(this);
    lvSearch_->hide();
    connect(lvSearch_, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* row, int) { openSearchRow(row); });
}

QWidget* TfrmAO::buildTitle()
{
    // Every mouse event on the panel goes through eventFilter, which drags, docks and closes the
    // frameless window.
    pnlTitle_ = new QWidget(this);
    pnlTitle_->setObjectName(QStringLiteral("pnlTitle"));
    pnlTitle_->setAttribute(Qt::WA_StyledBackground);
    pnlTitle_->installEventFilter(this);

    auto* icon = new QLabel(pnlTitle_);
    icon->setPixmap(QPixmap(QStringLiteral(":/icons/qem-16.png")));
    // Presses on the icon and the title pass through to the panel, so the window can be dragged by
    // them as well.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* title = new QLabel(kAppTitle, pnlTitle_);
    title->setObjectName(QStringLiteral("lblTitle"));
    title->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto makeButton = [&](const char* name, bool close, const QString& tip) {
        auto* b = new QToolButton(pnlTitle_);
        b->setObjectName(QString::fromLatin1(name));
        b->setIcon(TitleGlyph(close));
        b->setIconSize(QSize(12, 12));
        b->setFixedSize(26, 20);
        b->setToolTip(tip);
        // The title buttons take no focus, so clicking them leaves the focus where it was.
        b->setFocusPolicy(Qt::NoFocus);
        return b;
    };
    QToolButton* btnMin = makeButton("btnMin", false, QStringLiteral("最小化"));
    QToolButton* btnClose = makeButton("btnClose", true, QStringLiteral("关闭"));
    connect(btnMin, &QToolButton::clicked, this, &TfrmAO::MinimiseButton);
    connect(btnClose, &QToolButton::clicked, this, &TfrmAO::CloseButton);

    auto* top = new QHBoxLayout;
    top->setContentsMargins(6, 0, 0, 0);
    top->setSpacing(4);
    top->addWidget(icon);
    top->addWidget(title);
    top->addStretch(1);
    top->addWidget(btnMin, 0, Qt::AlignTop);
    top->addWidget(btnClose, 0, Qt::AlignTop);

    imgHead_ = new QLabel(pnlTitle_);
    imgHead_->setObjectName(QStringLiteral("imgHead"));
    // Four pixels larger than the picture, leaving room for the style sheet's border.
    imgHead_->setFixedSize(THeadPictures::kLarge + 4, THeadPictures::kLarge + 4);
    imgHead_->setAlignment(Qt::AlignCenter);

    lblName_ = new QLabel(pnlTitle_);
    lblName_->setObjectName(QStringLiteral("lblName"));
    // Rich text for the bold name; updateLocalUser escapes the name before inserting it.
    lblName_->setTextFormat(Qt::RichText);
    lblName_->setCursor(Qt::PointingHandCursor);
    lblName_->setToolTip(QStringLiteral("更改状态"));
    // A left press on the name opens the status menu through the event filter.
    lblName_->installEventFilter(this);

    lblSign_ = new QLabel(pnlTitle_);
    lblSign_->setObjectName(QStringLiteral("lblSign"));
    lblSign_->setCursor(Qt::IBeamCursor);
    // A press on the signature label swaps it for the edit field.
    lblSign_->installEventFilter(this);
    edtSign_ = new QLineEdit(pnlTitle_);
    edtSign_->setObjectName(QStringLiteral("edtSign"));
    // The signature is kept in at most 80 GBK bytes: longer input is refused while typing.
    edtSign_->setValidator(new TGbkLengthValidator(80, edtSign_));
    edtSign_->hide();
    edtSign_->installEventFilter(this);
    // editingFinished and the FocusOut filter can both end one edit. The isHidden check in
    // endSignatureEdit makes the second call a no-op.
    connect(edtSign_, &QLineEdit::editingFinished, this, [this] { endSignatureEdit(true); });

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 2, 0, 2);
    auto* nameRow = new QHBoxLayout;
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->addWidget(lblName_);
    nameRow->addStretch(1);
    texts->addLayout(nameRow);
    texts->addWidget(lblSign_);
    texts->addWidget(edtSign_);
    texts->addStretch(1);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(8, 2, 8, 8);
    body->setSpacing(8);
    body->addWidget(imgHead_, 0, Qt::AlignTop);
    body->addLayout(texts, 1);

    auto* layout = new QVBoxLayout(pnlTitle_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addLayout(top);
    layout->addLayout(body);
    return pnlTitle_;
}

QWidget* TfrmAO::buildPages()
{
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("pages"));
    auto addPage = [&](int page, const QString& caption, QWidget* content) {
        // Each page is a wrapper holding a 22-pixel caption and the content. captions_ and
        // pageWidgets_ are keyed by page id, and each caption is named lblCaption followed by the
        // id.
        auto* w = new QWidget(pages_);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        auto* label = new QLabel(caption, w);
        label->setProperty("pageCaption", true);
        label->setObjectName(QStringLiteral("lblCaption%1").arg(page));
        label->setFixedHeight(22);
        l->addWidget(label);
        content->setParent(w);
        l->addWidget(content, 1);
        pages_->addWidget(w);
        captions_.insert(page, label);
        pageWidgets_.insert(page, w);
    };

    // Created without a parent; addPage reparents it into the first page.
    tvMyFriend_ = new TUserTree(heads_);
    // The viewport is filtered so that its first paint while the window is visible triggers
    // firstExposed.
    tvMyFriend_->viewport()->installEventFilter(this);
    connect(tvMyFriend_, &TUserTree::userActivated, this, &TfrmAO::OpenChat);
    connect(tvMyFriend_, &QWidget::customContextMenuRequested, this, &TfrmAO::userTreeMenu);
    // The friends caption starts empty; updateCaption fills in the online count.
    addPage(kPageFriends, QString(), tvMyFriend_);

    tvRecent_ = PlainTree(QStringLiteral("tvRecent"), nullptr);
    connect(tvRecent_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int) {
        // updateRecent stores each row's key at UserRole and its group flag at UserRole + 1.
        openRecent(item->data(0, Qt::UserRole).toByteArray(), item->data(0, Qt::UserRole + 1).toBool());
    });
    addPage(kPageRecent, QStringLiteral("最近联系的好友"), tvRecent_);

    auto* groupTree = new TGroupTree(core_, heads_);
    tvMyGroup_ = groupTree;
    connect(groupTree, &TGroupTree::groupActivated, this, &TfrmAO::OpenGroup);
    connect(groupTree, &TGroupTree::chatActivated, this, &TfrmAO::OpenChat);
    // This calls the refresh directly, without noting the expanded branches as RequestRefresh
    // does.
    connect(groupTree, &TGroupTree::refreshRequested, this, [this] { core_.Presence().Refresh(); });
    connect(groupTree, &TGroupTree::newDiscussionRequested, this, [this] {
        // No new discussion once the window is torn down.
        if (!tornDown_) chats_->NewDiscussion({});
    });
    connect(groupTree, &TGroupTree::userInfoRequested, this, &TfrmAO::ShowUserInfo);
    connect(groupTree, &TGroupTree::groupSendRequested, this, [this] {
        // The handlers are optional; until one is set, the request does nothing.
        if (onGroupSend_) onGroupSend_();
    });
    connect(groupTree, &TGroupTree::settingsRequested, this, [this] {
        if (onSettings_) onSettings_();
    });
    auto* groupPage = new QWidget;
    auto* groupLayout = new QVBoxLayout(groupPage);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(0);
    // The group tree stretches over the page, with its button row kept below it.
    groupLayout->addWidget(groupTree, 1);
    groupLayout->addWidget(groupTree->Buttons());
    addPage(kPageGroups, QStringLiteral("我的群/讨论组"), groupPage);

    // The shortcuts of the store; an unreadable store leaves the page empty (logged).
    auto* desk = new TDesktopList(core_);
    desk->Load();
    lvMyDesk_ = desk;
    addPage(kPageDesktop, QStringLiteral("我的桌面"), lvMyDesk_);

    lvMyAgent_ = new TAgentList(core_);
    addPage(kPageExtensions, QStringLiteral("分机列表"), lvMyAgent_);

    tvMyPhoneBook_ = new TPhoneBookTree(core_);
    addPage(kPagePhoneBook, QStringLiteral("我的电话簿"), tvMyPhoneBook_);

    struct Button { int page; const char* icon; const char* caption; };
    const Button buttons[] = {
        {kPageFriends, "page-friends", "我的好友"},      {kPageRecent, "page-recent", "最近联系的好友"},
        {kPageGroups, "page-groups", "我的群"},          {kPageDesktop, "page-desktop", "我的桌面"},
        {kPageExtensions, "page-extensions", "分机列表"}, {kPagePhoneBook, "page-phonebook", "我的电话簿"},
    };
    for (const Button& b : buttons)
        strip_->AddButton(b.page, QIcon(IconResource(QString::fromLatin1(b.icon), 32)), QString::fromUtf8(b.caption));
    return pages_;
}

QWidget* TfrmAO::buildStatusBar()
{
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("pnlStatus"));
    bar->setAttribute(Qt::WA_StyledBackground);
    bar->setFixedHeight(26);
    auto* l = new QHBoxLayout(bar);
    l->setContentsMargins(4, 1, 4, 1);
    l->setSpacing(4);

    auto* btnMenu = new QToolButton(bar);
    btnMenu->setObjectName(QStringLiteral("btnMenu"));
    btnMenu->setIcon(QIcon(QStringLiteral(":/icons/qem-20.png")));
    btnMenu->setIconSize(QSize(18, 18));
    btnMenu->setToolTip(QStringLiteral("主菜单"));
    btnMenu->setFocusPolicy(Qt::NoFocus);
    connect(btnMenu, &QToolButton::clicked, this, [this, btnMenu] {
        PrepareMainMenu(false);
        // Prepared in the window form, then opened so that its bottom edge meets the top of the
        // button.
        pmMain_->popup(btnMenu->mapToGlobal(QPoint(0, 0)) - QPoint(0, pmMain_->sizeHint().height()));
    });

    lblIp_ = new QLabel(bar);
    lblIp_->setObjectName(QStringLiteral("lblIp"));
    imgWarning_ = new QLabel(bar);
    imgWarning_->setObjectName(QStringLiteral("imgWarning"));
    imgWarning_->setPixmap(QPixmap(IconResource(QStringLiteral("warning"), 16)));
    // Hidden until a hot key cannot be registered or bound.
    imgWarning_->hide();
    // A store write that failed, told once (the full reason in the tooltip and the log).
    lblStoreFailure_ = new QLabel(bar);
    lblStoreFailure_->setObjectName(QStringLiteral("lblStoreFailure"));
    lblStoreFailure_->setStyleSheet(QStringLiteral("color: #c00000;"));
    // Stays hidden until the core reports a failed store write.
    lblStoreFailure_->hide();
    // One-time hints (see SayOnce); the whole text in the tooltip.
    lblHint_ = new QLabel(bar);
    lblHint_->setObjectName(QStringLiteral("lblHint"));
    lblHint_->hide();

    auto* btnRefresh = new QToolButton(bar);
    btnRefresh->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh->setIcon(RefreshGlyph());
    btnRefresh->setIconSize(QSize(16, 16));
    btnRefresh->setToolTip(QStringLiteral("刷新"));
    btnRefresh->setFocusPolicy(Qt::NoFocus);
    // The button goes through RequestRefresh, so expanded branches come back after the refresh.
    connect(btnRefresh, &QToolButton::clicked, this, [this] { RequestRefresh(); });

    l->addWidget(btnMenu);
    // The IP label and the hint share the spare width equally.
    l->addWidget(lblIp_, 1);
    l->addWidget(lblHint_, 1);
    l->addWidget(lblStoreFailure_);
    l->addWidget(imgWarning_);
    l->addWidget(btnRefresh);
    return bar;
}

void TfrmAO::buildMenus()
{
    // Filled by updateRecent and offered in the main menu as a submenu.
    pmRecent_ = new QMenu(QStringLiteral("最近好友"), this);
    pmRecent_->setObjectName(QStringLiteral("pmRecent"));

    pmMain_ = new QMenu(this);
    pmMain_->setObjectName(QStringLiteral("pmMain"));
    actOpen_ = pmMain_->addAction(QStringLiteral("打开窗口"), this, &TfrmAO::OpenWindow);
    QFont bold = actOpen_->font();
    bold.setBold(true);
    // The open command is bold because it is what the tray icon does on activation.
    actOpen_->setFont(bold);
    actRecent_ = pmMain_->addMenu(pmRecent_);
    pmMain_->addSeparator();
    actRefresh_ = pmMain_->addAction(QStringLiteral("刷新"), this, [this] { RequestRefresh(); });
    actExpandAll_ = pmMain_->addAction(QStringLiteral("全部展开"), this, [this] { setExpandedAll(true); });
    actCollapseAll_ = pmMain_->addAction(QStringLiteral("全部收起"), this, [this] { setExpandedAll(false); });
    pmMain_->addSeparator();
    pmMain_->addAction(QStringLiteral("创建新群"), this, [this] {
        if (TGroupTree* groups = GroupTree()) groups->ShowNewGroup();
    });
    // No new discussion once the window is torn down.
    pmMain_->addAction(QStringLiteral("新建讨论组"), this, [this] { if (!tornDown_) chats_->NewDiscussion({}); });
    actGroupSend_ = pmMain_->addAction(QStringLiteral("群发文件"), this, [this] { if (onGroupSend_) onGroupSend_(); });
    // Opens the file-sharing window for the core.
    pmMain_->addAction(QStringLiteral("文件共享"), this, [this] { TFrm_Share::Open(core_); });
    actMsgManage_ = pmMain_->addAction(QStringLiteral("消息管理器"), this, [this] { if (onMsgManage_) onMsgManage_(); });
    actSettings_ = pmMain_->addAction(QStringLiteral("系统设置"), this, [this] { if (onSettings_) onSettings_(); });
    actUpdate_ = pmMain_->addAction(QStringLiteral("更新"), this, [this] { if (onUpdate_) onUpdate_(); });
    pmMain_->addAction(QStringLiteral("关于我们"), this, &TfrmAO::showAbout);
    pmMain_->addSeparator();
    // Exit through the menu always asks first.
    pmMain_->addAction(QStringLiteral("退出"), this, [this] { ExitProgram(true); });
    // Commands of windows that are not there yet stay out of the menus.
    actGroupSend_->setVisible(false);
    actMsgManage_->setVisible(false);
    actSettings_->setVisible(false);
    actUpdate_->setVisible(false);
    // The tray shows the same menu; while a message box is open it offers nothing.
    connect(pmMain_, &QMenu::aboutToShow, this, [this] {
        // Runs each time the menu opens, for the tray and the window alike. Every item but the
        // separators, the recent submenu included, is enabled or disabled; their visibility is
        // left alone.
        const bool blocked = prompt::IsAnyOpen();
        for (QAction* a : pmMain_->actions())
            if (!a->isSeparator()) a->setEnabled(!blocked);
    });
    // The tray form is the resting state. The window's popups switch it and restore it when they
    // close.
    PrepareMainMenu(true);
    notifier_->SetMenu(pmMain_);

    pmStatus_ = new QMenu(this);
    pmStatus_->setObjectName(QStringLiteral("pmStatus"));
    auto* statusGroup = new QActionGroup(pmStatus_);
    // One checkable action for each status from online to invisible, inclusive, with the status
    // number as data. The action group keeps exactly one checked.
    for (int s = kStatusOnline; s <= kStatusInvisible; ++s) {
        QAction* a = pmStatus_->addAction(StatusCaption(s));
        a->setCheckable(true);
        a->setData(s);
        a->setChecked(s == core_.Presence().Status());
        const QString badge = StatusResource(s);
        // An empty resource name leaves the action without an icon.
        if (!badge.isEmpty()) a->setIcon(QIcon(badge));
        statusGroup->addAction(a);
        // Only requests the change. The check marks are updated by the statusChanged handler in
        // connectCore.
        connect(a, &QAction::triggered, this, [this, s] { chooseStatus(s); });
    }

    pmUser_ = new QMenu(this);
    pmUser_->setObjectName(QStringLiteral("pmUser"));
    // The order of pmUser_ matters: userTreeMenu enables the chat and information actions by their
    // indexes, 0 and 2. Adding an action before them would change which actions it touches.
    QAction* chat = pmUser_->addAction(QIcon(QStringLiteral(":/icons/qem-16.png")), QStringLiteral("聊天"), this,
                                       [this] { OpenChat(TUserTree::KeyOf(tvMyFriend_->currentItem())); });
    chat->setFont(bold);
    actUserGroupSend_ = pmUser_->addAction(QStringLiteral("群发文件"), this, [this] { if (onGroupSend_) onGroupSend_(); });
    pmUser_->addAction(QIcon(IconResource(QStringLiteral("information"), 16)), QStringLiteral("好友信息"), this,
                       [this] { ShowUserInfo(TUserTree::KeyOf(tvMyFriend_->currentItem())); });
    pmUser_->addSeparator();
    pmUser_->addAction(QStringLiteral("刷新"), this, [this] { RequestRefresh(); });
    actUserSettings_ = pmUser_->addAction(QStringLiteral("系统设置"), this, [this] { if (onSettings_) onSettings_(); });
    pmUser_->addSeparator();
    pmUser_->addAction(QStringLiteral("全部展开"), this, [this] { setExpandedAll(true); });
    pmUser_->addAction(QStringLiteral("全部收起"), this, [this] { setExpandedAll(false); });
    actUserGroupSend_->setVisible(false);
    actUserSettings_->setVisible(false);
}

void TfrmAO::PrepareMainMenu(bool forTray)
{
    // The tray form shows the open command and hides refresh and expand/collapse; the window form
    // does the reverse.
    actOpen_->setVisible(forTray);
    actRefresh_->setVisible(!forTray);
    actExpandAll_->setVisible(!forTray);
    actCollapseAll_->setVisible(!forTray);
    if (forTray) return;
    // Back to the tray's form once the window's popup closes.
    connect(pmMain_, &QMenu::aboutToHide, this, [this] {
        // SingleShotConnection drops the connection after one hide. The zero-delay timer defers
        // the reset until the closing popup has been handled.
        QTimer::singleShot(0, this, [this] { PrepareMainMenu(true); });
    }, Qt::SingleShotConnection);
}

void TfrmAO::SetGroupSendHandler(std::function<void()> handler)
{
    onGroupSend_ = std::move(handler);
    // An empty function hides the command again, in both the main menu and the user menu.
    actGroupSend_->setVisible(bool(onGroupSend_));
    actUserGroupSend_->setVisible(bool(onGroupSend_));
}

void TfrmAO::SetMessageManagerHandler(std::function<void()> handler)
{
    onMsgManage_ = std::move(handler);
    actMsgManage_->setVisible(bool(onMsgManage_));
}

void TfrmAO::SetSettingsHandler(std::function<void()> handler)
{
    onSettings_ = std::move(handler);
    actSettings_->setVisible(bool(onSettings_));
    actUserSettings_->setVisible(bool(onSettings_));
}

void TfrmAO::SetUpdateHandler(std::function<void()> handler)
{
    onUpdate_ = std::move(handler);
    actUpdate_->setVisible(bool(onUpdate_));
}

// ---- the core -------------------------------------------------------------------------------

void TfrmAO::connectCore()
{
    connect(&core_, &TQemCore::storeFailed, this, [this](const QString& message) {
        // The label stays shown after the first failure. A later failure only replaces the reason
        // in the tooltip.
        lblStoreFailure_->setText(QStringLiteral("数据保存失败"));
        lblStoreFailure_->setToolTip(message);
        lblStoreFailure_->show();
    });
    connect(&core_.Presence(), &TPresence::userAdded, this, &TfrmAO::onUserAdded);
    connect(&core_.Presence(), &TPresence::userChanged, this, &TfrmAO::onUserChanged);
    connect(&core_.Presence(), &TPresence::userOffline, this, &TfrmAO::onUserOffline);
    connect(&core_.Presence(), &TPresence::onlineCountChanged, this, [this] {
        // During a refresh the caption is left alone; onRefreshFinished sets it once.
        if (!core_.Presence().Refreshing()) updateCaption();
    });
    connect(&core_.Presence(), &TPresence::statusChanged, this, [this](int status) {
        // The check marks follow the core, whichever way the status changed. The notifier redraws
        // the badge on the tray's default frame.
        for (QAction* a : pmStatus_->actions()) a->setChecked(a->data().toInt() == status);
        notifier_->SetStatus(status);
    });
    connect(&core_.Presence(), &TPresence::localUserChanged, this, &TfrmAO::updateLocalUser);
    connect(&core_.Presence(), &TPresence::refreshStarted, this, [this] {
        // The tree keeps only the local user. Painting of both trees stops until
        // onRefreshFinished, so refilling them is not drawn node by node.
        tvMyFriend_->ClearForRefresh();
        updateCaption();   // one user online: the local one
        notifier_->RefreshTrayIcon();
        tvMyFriend_->setUpdatesEnabled(false);
        tvMyGroup_->setUpdatesEnabled(false);
    });
    connect(&core_.Presence(), &TPresence::refreshFinished, this, &TfrmAO::onRefreshFinished);
    connect(&core_.Conversations(), &TConversations::recentChanged, this, &TfrmAO::updateRecent);
    connect(&core_.Conversations(), &TConversations::unreadQueued, this, &TfrmAO::onUnreadQueued);
    connect(&core_.Conversations(), &TConversations::unreadChanged, this, &TfrmAO::onUnreadChanged);
    connect(&core_.Presence(), &TPresence::presenceNotice, this,
            [this](const QString& title, const QByteArray& text, const QByteArray& key) {
                notifier_->ShowNotice(title, GbkToUnicode(text), std::nullopt, key);
            });
    connect(&core_.Presence(), &TPresence::headDownloaded, this, [this](const QByteArray& key, int purpose) {
        TUserObject* user = core_.Users().Find(key);
        if (!user || purpose != 2) return;
        // The cached picture is dropped so the next ForUser call reads the new head. Only an
        // online user has a node to renew, but the recent list is rebuilt either way.
        heads_.Forget(user->Info.UserInHead);
        if (user->Online) tvMyFriend_->UpdateUserNode(*user);
        updateRecent();
    });
}

void TfrmAO::loadFromCore()
{
    // The display switches are set before any node is made, because they shape each node's text.
    tvMyFriend_->SetSwitches(TShowSwitches::FromShowType(core_.Settings().ShowType));
    if (TUserObject* self = core_.LocalUser()) tvMyFriend_->AddSelf(*self);
    for (const auto& user : core_.Users())
        if (user->Online && user->Info.UserMac != core_.LocalKey()) tvMyFriend_->AddUserNode(*user);
    lblIp_->setText(QStringLiteral("IP:") + core_.LocalIp());
    // The IP is shown and the local key is in its tooltip.
    lblIp_->setToolTip(QStringLiteral("MAC:") + QString::fromLatin1(core_.LocalKey()));
    updateCaption();
    updateLocalUser();
    updateRecent();
    // The unread messages the core loaded from the history at start.
    reloadFlashing();
    notifier_->RefreshTrayIcon();
    // One sound at start when anything waits, however many messages there are.
    if (!core_.Conversations().Unread().IsEmpty()) notifier_->PlayNotifySound();
}

void TfrmAO::updateCaption()
{
    // The friends page always has a caption, since buildPages adds it first.
    captions_.value(kPageFriends)->setText(QStringLiteral("我的好友(在线人数: %1)").arg(core_.Presence().OnlineCount()));
}

void TfrmAO::updateLocalUser()
{
    TUserObject* self = core_.LocalUser();
    if (!self) return;
    const int status = core_.Presence().Status();
    // The large head with the current status badge drawn on it.
    imgHead_->setPixmap(THeadPictures::WithBadge(heads_.ForUser(self->Info, false), status));
    imgHead_->setToolTip(GbkToUnicode(self->Info.UserName.trimmed()));
    lblName_->setText(QStringLiteral("<b>%1</b>[%2▼]")
                          .arg(GbkToUnicode(self->Info.UserName.trimmed()).toHtmlEscaped(), StatusCaption(status)));
    const QString sign = GbkToUnicode(self->Info.UserSign.trimmed());
    QFont font = lblSign_->font();
    font.setItalic(sign.isEmpty());
    lblSign_->setFont(font);
    // The signature is elided to the title width minus the head and margins, but never narrower
    // than 60 pixels.
    const int width = qMax(60, kWidth - THeadPictures::kLarge - 32);
    // An empty signature shows an italic prompt to edit it.
    lblSign_->setText(sign.isEmpty() ? QStringLiteral("编辑个性签名")
                                     : lblSign_->fontMetrics().elidedText(sign, Qt::ElideRight, width));
    lblSign_->setToolTip(sign.isEmpty() ? QStringLiteral("编辑个性签名") : sign);
    // The self node in the tree is renewed with the same data.
    tvMyFriend_->UpdateSelf(*self);
}

void TfrmAO::updateRecent()
{
    tvRecent_->clear();
    pmRecent_->clear();
    const auto& entries = core_.Conversations().Recent().Entries();
    // The list is rebuilt from scratch, up to kTreeSize rows. Only the first kMenuSize rows also
    // go into the submenu.
    for (int i = 0; i < entries.size() && i < TRecentContacts::kTreeSize; ++i) {
        const TRecentContacts::Entry& e = entries[i];
        QPixmap picture;
        // A group gets the group icon. A known user gets their head, with the offline flag when
        // they are not online. A key no longer among the users gets a built-in picture.
        if (e.IsGroup) {
            picture = QPixmap(IconResource(QStringLiteral("group"), 20));
        } else if (const TUserObject* user = core_.Users().Find(e.Key)) {
            picture = heads_.ForUser(user->Info, true, !user->Online);
        } else {
            picture = THeadPictures::BuiltIn(2, true, true);
        }
        auto* item = new QTreeWidgetItem(tvRecent_);
        item->setText(0, GbkToUnicode(e.Text()));
        item->setIcon(0, StableIcon(picture));
        item->setData(0, Qt::UserRole, e.Key);
        item->setData(0, Qt::UserRole + 1, e.IsGroup);
        if (i < TRecentContacts::kMenuSize) {
            // Copied into the lambda, because the entries may change before the menu item is
            // chosen.
            const QByteArray key = e.Key;
            const bool isGroup = e.IsGroup;
            pmRecent_->addAction(QIcon(picture), GbkToUnicode(e.Text()), this,
                                 [this, key, isGroup] { openRecent(key, isGroup); });
        }
    }
    // An empty submenu is shown disabled.
    pmRecent_->menuAction()->setEnabled(!pmRecent_->isEmpty());
}

void TfrmAO::onUserAdded(const QByteArray& key)
{
    TUserObject* user = core_.Users().Find(key);
    // Unknown keys and the local user, who is the self node, are ignored here.
    if (!user || key == core_.LocalKey()) return;
    tvMyFriend_->AddUserNode(*user);
    if (!core_.Presence().Refreshing()) updateCaption();
    if (const TUnreadQueue::Entry* e = core_.Conversations().Unread().Find(key);
        e && e->Kind == TConversationKind::User)
        tvMyFriend_->StartFlash(key);
    // The recent list is rebuilt only when it shows this colleague.
    if (inRecent(key)) updateRecent();
}

void TfrmAO::onUserChanged(const QByteArray& key)
{
    TUserObject* user = core_.Users().Find(key);
    if (!user) return;
    // Changes to the local user go to the title bar and the self node instead.
    if (key == core_.LocalKey()) return updateLocalUser();
    tvMyFriend_->UpdateUserNode(*user);
    if (inRecent(key)) updateRecent();
}

void TfrmAO::onUserOffline(const QByteArray& key)
{
    // The node goes and its flashing stops, but the unread entry remains, so onUserAdded starts
    // the flashing again if the colleague returns.
    tvMyFriend_->RemoveUserNode(key);
    if (!core_.Presence().Refreshing()) updateCaption();
    if (inRecent(key)) updateRecent();
}

bool TfrmAO::inRecent(const QByteArray& key) const
{
    // Only the colleagues the recent list shows change it: a thousand arrivals
    // do not rebuild it a thousand times.
    const auto& entries = core_.Conversations().Recent().Entries();
    // Only the rows the tree shows count, and group entries never match a user key.
    for (int i = 0; i < entries.size() && i < TRecentContacts::kTreeSize; ++i)
        if (!entries[i].IsGroup && entries[i].Key == key) return true;
    return false;
}

void TfrmAO::onUnreadQueued(const QByteArray& key, TConversationKind kind, const QByteArray& name,
                            const QByteArray& text, bool popupAllowed)
{
    // The flag makes the next onUnreadChanged skip its pass, since the arrival is fully handled
    // here.
    queuedJustNow_ = true;
    // Only user conversations whose node is in the tree flash; groups only reach the notifier.
    if (kind == TConversationKind::User && tvMyFriend_->FindUser(key)) tvMyFriend_->StartFlash(key);
    notifier_->MessageQueued(key, kind, name, text, popupAllowed);
}

void TfrmAO::onUnreadChanged()
{
    if (queuedJustNow_) {   // the arrival was handled above
        queuedJustNow_ = false;
        return;
    }
    // An entry went: its head stops flashing, the tray shows what still waits.
    for (const QByteArray& key : tvMyFriend_->FlashingKeys())
        if (!core_.Conversations().Unread().Contains(key)) tvMyFriend_->StopFlash(key);
    notifier_->RefreshTrayIcon();
}

void TfrmAO::onRefreshFinished()
{
    // Painting resumes and the caption is set once. Flashing is rebuilt because ClearForRefresh
    // stopped all of it.
    tvMyFriend_->setUpdatesEnabled(true);
    tvMyGroup_->setUpdatesEnabled(true);
    updateCaption();
    reloadFlashing();
    notifier_->RefreshTrayIcon();
}

void TfrmAO::reloadFlashing()
{
    // Every waiting user conversation whose node exists starts flashing; StartFlash ignores keys
    // already flashing.
    for (const TUnreadQueue::Entry& e : core_.Conversations().Unread().Entries())
        if (e.Kind == TConversationKind::User && tvMyFriend_->FindUser(e.Key)) tvMyFriend_->StartFlash(e.Key);
}

// ---- hot keys ---------------------------------------------------------------------------------

void TfrmAO::RecaptionTree()
{
    // The switches are read again, then every node's text is renewed. The local user goes through
    // UpdateSelf; offline users have no node and are skipped.
    tvMyFriend_->SetSwitches(TShowSwitches::FromShowType(core_.Settings().ShowType));
    for (const auto& user : core_.Users()) {
        if (user->Info.UserMac == core_.LocalKey()) tvMyFriend_->UpdateSelf(*user);
        else if (user->Online) tvMyFriend_->UpdateUserNode(*user);
    }
}

void TfrmAO::ApplySettings()
{
    const TQemSysInfo& settings = core_.Settings();
    RecaptionTree();
    if (bool(windowFlags() & Qt::WindowStaysOnTopHint) != settings.IsOnTop) {
        const bool shown = isVisible();
        // Changing window flags hides a widget in Qt, so the window is shown again if it was
        // visible.
        setWindowFlag(Qt::WindowStaysOnTopHint, settings.IsOnTop);
        if (shown) show();
    }
    // Cleared so that a failure with the new keys is reported again.
    hotKeyFailureReported_ = false;
    imgWarning_->hide();
    // Three cases: X11 grabs are registered again, portal shortcuts are bound again, and if
    // neither was ever set up (for example both keys were zero at start) the whole setup is tried
    // now.
    if (hotKeys_) {
        hotKeys_->Register(kMsgHotKeyId, settings.MsgHotKey);
        hotKeys_->Register(kCaptureHotKeyId, settings.ScreenShot);
    } else if (portalKeys_) {
        bindPortalKeys();
    } else {
        registerHotKeys();
    }
}

void TfrmAO::registerHotKeys()
{
    const quint16 msgKey = core_.Settings().MsgHotKey;
    const quint16 captureKey = core_.Settings().ScreenShot;
    // With both keys zero nothing is set up and no warning is shown.
    if (msgKey == 0 && captureKey == 0) return;
    if (platform::IsWaylandSession() && platform::TPortalShortcuts::Available()) {
        // The desktop binds the keys (and may let the user change them).
        portalKeys_ = new platform::TPortalShortcuts(this);
        connect(portalKeys_, &platform::TPortalShortcuts::activated, this, [this](int id) {
            if (id == kMsgHotKeyId) TrayDoubleClick();
            else if (id == kCaptureHotKeyId) emit captureRequested();
        });
        connect(portalKeys_, &platform::TPortalShortcuts::failed, this, [this](const QString& reason) {
            // std::exchange returns the old value, so only the first failure is shown, until
            // ApplySettings clears the flag.
            if (std::exchange(hotKeyFailureReported_, true)) return;
            // The text is also written to stderr and kept in the warning icon's tooltip.
            const QString text = QStringLiteral("桌面没有登记热键（%1）；可在桌面的键盘设置中绑定“qem --open-message”和“qem --capture”。").arg(reason);
            std::fprintf(stderr, "qem: %s\n", text.toUtf8().constData());
            imgWarning_->setToolTip(text);
            imgWarning_->show();
        });
        bindPortalKeys();
        return;
    }
    if (platform::CurrentSession() != platform::TDisplaySession::X11) {
        // Wayland (XWayland too: its grabs see X clients only) and the offscreen
        // platform have no global key grabs.
        static bool told = false;
        // The function-local static makes this message appear once per run, however often the
        // setup is tried.
        if (std::exchange(told, true)) return;
        std::fprintf(stderr, "qem: global hot keys are not available on the %s platform\n",
                     qPrintable(QGuiApplication::platformName()));
        return;
    }
    hotKeys_ = new platform::TGlobalHotKeys(this);
    connect(hotKeys_, &platform::TGlobalHotKeys::activated, this, [this](int id) {
        if (id == kMsgHotKeyId) TrayDoubleClick();
        else if (id == kCaptureHotKeyId) emit captureRequested();
    });
    // Only the first failure is reported; the key that failed is named through HotKeyText.
    connect(hotKeys_, &platform::TGlobalHotKeys::registrationFailed, this, [this](int, quint16 hotKey) {
        if (hotKeyFailureReported_) return;
        hotKeyFailureReported_ = true;
        const QString text = QStringLiteral("热键 %1 注册失败，可能已被其他程序占用。").arg(HotKeyText(hotKey));
        std::fprintf(stderr, "qem: %s\n", text.toUtf8().constData());
        imgWarning_->setToolTip(text);
        imgWarning_->show();
    });
    hotKeys_->Register(kMsgHotKeyId, msgKey);
    hotKeys_->Register(kCaptureHotKeyId, captureKey);
}

void TfrmAO::bindPortalKeys()
{
    // Each key is bound with a description and the stored key from the settings.
    portalKeys_->Bind({{kMsgHotKeyId, QStringLiteral("消息提取，打开窗口"), core_.Settings().MsgHotKey},
                       {kCaptureHotKeyId, QStringLiteral("截屏"), core_.Settings().ScreenShot}});
}

// ---- showing ----------------------------------------------------------------------------------

QRect TfrmAO::screenArea() const
{
    QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    // Without any screen a fixed 1024 x 768 area is assumed.
    return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
}

void TfrmAO::FirstShow()
{
    const QRect area = screenArea();
    // The window is placed 50 px from the right edge and centred vertically. For example, an area
    // from 0 to 1919 and a width of 300 give x = 1919 + 1 − 50 − 300 = 1570.
    move(area.right() + 1 - 50 - width(), area.top() + (area.height() - height()) / 2);
    // Started hidden only where the tray can bring the window back.
    if (core_.Settings().IsMinRun && HasTray()) return;
    show();
    tvMyFriend_->setFocus();   // the search box keeps its grey prompt
    platform::BringToFront(this);
}

void TfrmAO::keepOnScreen()
{
    const QRect area = screenArea();
    QPoint p = pos();
    // The window stays at least 1 px inside the left and top edges. The y bound is applied through
    // qMax last, so a window taller than the area keeps its top visible. For example, an area from
    // 0 to 1039 and a height of 600 allow y from 1 to 441.
    p.setX(qBound(area.left() + 1, p.x(), area.right() + 2 - width()));
    p.setY(qMax(area.top() + 1, qMin(p.y(), area.bottom() + 2 - height())));
    if (p != pos()) move(p);
}

void TfrmAO::OpenWindow()
{
    if (tornDown_) return;
    const QRect area = screenArea();
    // A window lying wholly left of the area is brought back to 50 px from the right edge.
    if (x() + width() <= area.left()) move(area.right() + 1 - 50 - width(), y());
    if (isMinimized()) showNormal();
    show();
    if (docked_) {
        QPoint p = pos();
        // A docked window is pulled fully out at its docked edges. The timer then slides it back
        // once the cursor leaves it.
        if (docked_ & DockLeft) p.setX(area.left());
        if (docked_ & DockTop) p.setY(area.top());
        if (docked_ & DockRight) p.setX(area.right() + 1 - width());
        move(p);
        tmr1_.start();
    } else {
        keepOnScreen();
    }
    platform::BringToFront(this);
}

void TfrmAO::TrayDoubleClick()
{
    // Nothing opens while a message box is open.
    if (prompt::IsAnyOpen()) return;
    if (const TUnreadQueue::Entry* oldest = core_.Conversations().Unread().Oldest()) {
        const QByteArray key = oldest->Key;
        // The oldest waiting conversation opens first; users as chats, every other kind as a
        // group.
        if (oldest->Kind == TConversationKind::User) OpenChat(key);
        else OpenGroup(key);
        return;
    }
    OpenWindow();
}

void TfrmAO::ShowPage(int page)
{
    strip_->ShowPage(page);
}

int TfrmAO::CurrentPage() const
{
    return strip_->CurrentPage();
}

// ---- conversations -----------------------------------------------------------------------------

void TfrmAO::SetChatWindows(std::unique_ptr<TChatWindowsHook> hook)
{
    // A null hook falls back to the do-nothing hook, so chats_ stays non-null.
    chats_ = hook ? std::move(hook) : std::make_unique<TChatWindowsHook>();
}

void TfrmAO::OpenChat(const QByteArray& key)
{
    if (key.isEmpty() || tornDown_) return;
    // The search list closes and the head stops flashing at once, before the core is told the
    // conversation opened.
    showSearchList(false);
    tvMyFriend_->StopFlash(key);
    core_.Conversations().ConversationOpened(key);
    chats_->OpenChat(key);
}

void TfrmAO::OpenGroup(const QByteArray& groupId)
{
    if (groupId.isEmpty() || tornDown_) return;
    // Unlike OpenChat, this neither hides the search list nor touches the tree's flashing.
    core_.Conversations().ConversationOpened(groupId);
    chats_->OpenGroup(groupId);
}

void TfrmAO::openRecent(const QByteArray& key, bool isGroup)
{
    if (isGroup) OpenGroup(key);
    else OpenChat(key);
}

// ---- commands ------------------------------------------------------------------------------------

bool TfrmAO::RequestRefresh()
{
    // The expanded branches are noted before the users go offline.
    const QStringList expanded = tvMyFriend_->ExpandedDepartments();
    // A refused refresh keeps whatever was remembered before and returns false.
    if (!core_.Presence().Refresh()) return false;
    tvMyFriend_->RememberExpanded(expanded);
    return true;
}

// Null when the groups page holds something other than a TGroupTree.
TGroupTree* TfrmAO::GroupTree() const { return qobject_cast<TGroupTree*>(tvMyGroup_); }

void TfrmAO::ShowUserInfo(const QByteArray& key)
{
    // An unknown key shows nothing.
    if (TUserObject* user = core_.Users().Find(key)) TfrmUserInfo::ShowFor(user->Info, heads_);
}

void TfrmAO::setExpandedAll(bool expanded)
{
    // Every top-level branch, the self root included, changes state. Each change goes through the
    // tree's onExpandedChanged for its picture.
    for (int i = 0; i < tvMyFriend_->topLevelItemCount(); ++i) tvMyFriend_->topLevelItem(i)->setExpanded(expanded);
}

void TfrmAO::showAbout()
{
    // The about box does not open over another message box.
    if (prompt::IsAnyOpen()) return;
    prompt::Tell(this, QStringLiteral("关于我们"),
                 kAppTitle + QStringLiteral("\n局域网即时通讯，无需服务器。\n版本 ") + QString::fromLatin1("1.0.0.0"),
                 TDlgIcon::Information);
}

void TfrmAO::userTreeMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = tvMyFriend_->itemAt(pos);
    const QPoint global = tvMyFriend_->viewport()->mapToGlobal(pos);
    const int kind = TUserTree::KindOf(item);
    // A right click on a user, the local user or a department selects that row and opens the user
    // menu, with chat and information disabled for a department. Empty space and the self root get
    // the main menu in its window form.
    if (kind == TUserTree::UserNode || kind == TUserTree::SelfNode || kind == TUserTree::DepartmentNode) {
        tvMyFriend_->setCurrentItem(item);
        const bool user = kind != TUserTree::DepartmentNode;
        pmUser_->actions().at(0)->setEnabled(user);   // 聊天
        pmUser_->actions().at(2)->setEnabled(user);   // 好友信息
        pmUser_->popup(global);
        return;
    }
    PrepareMainMenu(false);
    pmMain_->popup(global);
}

void TfrmAO::chooseStatus(int status)
{
    core_.Presence().SetStatus(status);   // announces and reports back through statusChanged
}

void TfrmAO::beginSignatureEdit()
{
    TUserObject* self = core_.LocalUser();
    if (!self) return;
    // The trimmed GBK text is kept, so an unchanged signature is not stored or announced again.
    editingSignFrom_ = self->Info.UserSign.trimmed();
    edtSign_->setText(GbkToUnicode(editingSignFrom_));
    lblSign_->hide();
    edtSign_->show();
    edtSign_->setFocus();
    edtSign_->selectAll();
}

void TfrmAO::endSignatureEdit(bool keep)
{
    if (edtSign_->isHidden()) return;
    edtSign_->hide();
    lblSign_->show();
    // The validator has already kept the text within 80 GBK bytes.
    const QByteArray sign = UnicodeToGbk(edtSign_->text().trimmed());
    // Stores, announces and reports back through localUserChanged.
    if (keep && sign != editingSignFrom_ && core_.Presence().SetSignature(sign)) return;
    updateLocalUser();
}

// ---- search ----------------------------------------------------------------------------------------

void TfrmAO::Search(const QString& text)
{
    lvSearch_->clear();
    QString typed = text;
    typed.remove(QLatin1Char(' '));
    // Text made only of spaces counts as empty and hides the list.
    if (typed.isEmpty()) return showSearchList(false);
    const TUserSearch search(typed);
    // Only users with a node are searched (online colleagues and the local user), in tree order.
    for (QTreeWidgetItem* node : tvMyFriend_->UserItems()) {
        const TUserObject* user = core_.Users().Find(TUserTree::KeyOf(node));
        if (!user || !search.Matches(user->Info)) continue;
        const TUserInfo& u = user->Info;
        auto* row = new QTreeWidgetItem(lvSearch_);
        row->setText(0, GbkToUnicode(u.UserName.trimmed()));
        row->setText(1, GbkToUnicode(u.UserGroup.trimmed()));
        row->setText(2, QStringLiteral("好 友"));
        row->setText(3, GbkToUnicode(u.UserPcName.trimmed()));
        row->setText(4, QString::fromLatin1(u.UserMac));
        row->setText(5, QStringLiteral("1"));
        row->setIcon(0, StableIcon(heads_.ForUser(u, true)));
    }
    // Then the phone book's contacts, after a separator row when users were found.
    const QList<TLinkmanRow> contacts = core_.PhoneBook().Search(UnicodeToGbk(typed).toUpper());
    // The separator appears only when both users and contacts were found. Its tag "0" makes
    // openSearchRow do nothing but hide the list.
    if (!contacts.isEmpty() && lvSearch_->topLevelItemCount() > 0)
        new QTreeWidgetItem(lvSearch_, {QStringLiteral("--"), QStringLiteral("--"), QStringLiteral("--"),
                                        QStringLiteral("--"), QStringLiteral("--"), QStringLiteral("0")});
    for (const TLinkmanRow& c : contacts) {
        auto* row = new QTreeWidgetItem(lvSearch_,
                                        {GbkToUnicode(c.EmpName), GbkToUnicode(c.GroupName), QStringLiteral("联系人"),
                                         GbkToUnicode(c.SmallGroup), QString(), QStringLiteral("2")});
        // The contact's id is kept at UserRole of column 4; openSearchRow reads it back as a
        // 64-bit number.
        row->setData(4, Qt::UserRole, c.EmpID);
    }
    // The list appears only when at least one row was found.
    showSearchList(lvSearch_->topLevelItemCount() > 0);
}

void TfrmAO::showSearchList(bool show)
{
    if (!show) {
        // The app-wide filter is removed only when the list was visible, matching the single
        // install below.
        if (lvSearch_->isVisible()) {
            lvSearch_->hide();
            qApp->removeEventFilter(this);
        }
        return;
    }
    const QPoint below = edtSearch_->mapTo(this, QPoint(0, edtSearch_->height()));
    const int rows = lvSearch_->topLevelItemCount();
    const int rowHeight = qMax(15, lvSearch_->sizeHintForRow(0));
    const int header = lvSearch_->header()->sizeHint().height();
    // For example, 3 rows of 18 px with a 22-px header give max(3·15 + 40 = 85, 3·18 + 22 + 6 =
    // 82) = 85. In a 600-px window the height is max(40, min(85, 400)) = 85, at x = 2 and 6 px
    // narrower than the window.
    const int wanted = qMax(rows * 15 + 40, rows * rowHeight + header + 6);
    lvSearch_->setGeometry(2, below.y() + 2, width() - 6, qMax(40, qMin(wanted, height() - 200)));
    if (!lvSearch_->isVisible()) {
        lvSearch_->show();
        // Installed on the whole application, so a press anywhere can close the list through
        // eventFilter.
        qApp->installEventFilter(this);
    }
    lvSearch_->raise();
    // The first row is made current, so Return in the list opens it.
    lvSearch_->setCurrentItem(lvSearch_->topLevelItem(0));
}

void TfrmAO::openSearchRow(QTreeWidgetItem* row)
{
    if (!row) return;
    // The key and tag are read before the list is hidden. A separator row matches neither tag, so
    // it only hides the list.
    const QByteArray key = row->text(4).toLatin1();
    const QString kind = row->text(5);
    showSearchList(false);
    if (kind == QLatin1String("1")) {
        ShowPage(kPageFriends);
        // The friends page shows with the user selected and scrolled into view before the chat
        // opens.
        if (QTreeWidgetItem* node = tvMyFriend_->FindUser(key)) {
            tvMyFriend_->setCurrentItem(node);
            tvMyFriend_->scrollToItem(node);
        }
        OpenChat(key);
    } else if (kind == QLatin1String("2")) {
        ShowPage(kPagePhoneBook);
        // The phone book page shows and selects the contact by its stored id.
        tvMyPhoneBook_->SelectContact(row->data(4, Qt::UserRole).toLongLong());
    }
}

// ---- closing -----------------------------------------------------------------------------------------

bool TfrmAO::ExitProgram(bool ask)
{
    if (tornDown_) return true;
    if (ask) {
        // With a message box open the exit is refused, without asking.
        if (prompt::IsAnyOpen()) return false;
        bool asked = false;
        // One question for each conversation with files still to receive; any "no" cancels. When
        // there are none, a single plain question is asked.
        for (const QByteArray& key : chats_->KeysWithFilesToReceive()) {
            Q_UNUSED(key);
            asked = true;
            if (!prompt::Ask(this,
                             QStringLiteral("你还有文件未接收完成，确定退出“") + kAppTitle + QStringLiteral("”?")))
                return false;
        }
        if (!asked && !prompt::Ask(this, QStringLiteral("确定退出“") + kAppTitle + QStringLiteral("”?"))) return false;
    }
    TearDown();
    return true;
}

void TfrmAO::TearDown()
{
    if (tornDown_) return;
    // tornDown_ makes TearDown run once. exiting_ lets closeEvent accept the close from then on.
    tornDown_ = true;
    exiting_ = true;
    tmr1_.stop();
    if (hotKeys_) hotKeys_->UnregisterAll();
    tvMyFriend_->StopAllFlash();
    // Chats close before the core closes and announces the user offline. The pop-up and tray icon
    // go next, and exitRequested is emitted last, with the window already hidden.
    if (chats_) chats_->CloseAll();
    core_.Close();   // announces the user offline
    if (notifier_) {
        notifier_->PopNotice()->ClosePopup();
        if (notifier_->Tray()) notifier_->Tray()->hide();
    }
    hide();
    emit exitRequested();
}

void TfrmAO::CloseButton()
{
    // When IsCloseMin is set, the close button exits after asking; otherwise it minimises.
    if (core_.Settings().IsCloseMin) ExitProgram(true);
    else MinimiseButton();
}

void TfrmAO::MinimiseButton()
{
    if (HasTray()) {
        hide();
        // The hint about the tray appears only the first time.
        SayOnce("close-to-tray",
                kAppTitle + QStringLiteral(" 仍在运行：双击通知区域的图标可再打开主窗口，菜单中的“退出”结束程序。"));
        return;
    }
    // Without a tray a hidden window could not be found again: it goes to the task bar.
    showMinimized();
    // The notice about the missing tray is shown once per run.
    if (!std::exchange(noTrayTold_, true))
        notifier_->ShowNotice(QStringLiteral("Qem2010"),
                              QStringLiteral("桌面没有系统托盘，主窗口已最小化到任务栏；退出请用主菜单的“退出”。"),
                              std::nullopt, {});
}

bool TfrmAO::SayOnce(const QByteArray& hint, const QString& text)
{
    // A hint already given before shows nothing and returns false; a new one is remembered in
    // lastHint_.
    if (!core_.DesktopMemory().FirstTime(hint)) return false;
    lastHint_ = text;
    // The balloon shows only while the tray icon is visible, for 5 s.
    if (HasTray() && notifier_->Tray()->isVisible())
        notifier_->Tray()->showMessage(kAppTitle, text, QSystemTrayIcon::Information, 5000);
    // The status label shows the hint too, once it exists.
    if (lblHint_) {
        lblHint_->setText(text);
        lblHint_->setToolTip(text);
        lblHint_->show();
    }
    return true;
}

void TfrmAO::closeEvent(QCloseEvent* event)
{
    if (exiting_) return event->accept();
    // A close from the window manager is refused and handled like the close button, so it follows
    // IsCloseMin.
    event->ignore();
    CloseButton();
}

void TfrmAO::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // Activating a docked window restarts the docking timer. dockStep stops the timer itself once
    // the window is undocked or hidden.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && docked_) tmr1_.start();
}

void TfrmAO::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Rounded corners: a round-rectangle region with a 10 x 10 corner ellipse.
    QBitmap mask(size());
    mask.fill(Qt::color0);
    QPainter p(&mask);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::color1);
    p.drawRoundedRect(QRect(QPoint(0, 0), size()), kCornerEllipse / 2, kCornerEllipse / 2);
    p.end();
    setMask(mask);
    if (lvSearch_ && lvSearch_->isVisible()) showSearchList(true);
}

void TfrmAO::keyPressEvent(QKeyEvent* event)
{
    // Escape closes the search list when it is open; otherwise the key goes on as usual.
    if (event->key() == Qt::Key_Escape && lvSearch_->isVisible()) return showSearchList(false);
    QWidget::keyPressEvent(event);
}

// ---- docking at the screen edges -------------------------------------------------------------------

void TfrmAO::dockStep()
{
    // The timer stops itself when the window is no longer docked or no longer visible.
    if (!docked_ || !isVisible()) return tmr1_.stop();
    // No sliding while the user drags the window.
    if (moving_) return;
    const QRect area = screenArea();
    QPoint p = pos();
    if (frameGeometry().contains(QCursor::pos())) {
        if (docked_ & DockLeft) p.setX(area.left());
        if (docked_ & DockTop) p.setY(area.top());
        if (docked_ & DockRight) p.setX(area.right() + 1 - width());
    } else {
        // With the cursor outside, only kDockVisible pixels stay on screen. For example, at the
        // left edge x = left + kDockVisible − width.
        if (docked_ & DockLeft) p.setX(area.left() + kDockVisible - width());
        if (docked_ & DockTop) p.setY(area.top() + kDockVisible - height());
        if (docked_ & DockRight) p.setX(area.right() + 1 - kDockVisible);
    }
    if (p != pos()) move(p);
}

bool TfrmAO::eventFilter(QObject* watched, QEvent* event)
{
    // Events can arrive while the window is still being built; they get the default handling.
    if (!tvMyFriend_ || !lvSearch_) return QWidget::eventFilter(watched, event);   // still being built
    const QEvent::Type type = event->type();
    if (watched == tvMyFriend_->viewport() && type == QEvent::Paint && !firstExposed_ && isVisible()) {
        firstExposed_ = true;
        // The first paint of the user tree while the window is visible calls firstExposed once,
        // deferred to the event loop.
        QTimer::singleShot(0, this, &TfrmAO::firstExposed);
    }
    if (type == QEvent::MouseButtonPress && lvSearch_->isVisible()) {
        // A press anywhere but the search box and its list hides the list.
        auto* w = qobject_cast<QWidget*>(watched);
        // Presses on the search box, the list or anything inside them leave the list open. The
        // press itself is not consumed.
        if (w && w != edtSearch_ && w != lvSearch_ && !edtSearch_->isAncestorOf(w) && !lvSearch_->isAncestorOf(w))
            showSearchList(false);
    }
    if (watched == edtSearch_ && type == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Down moves the focus into the visible list and Escape hides it; both keys are consumed.
        if (e->key() == Qt::Key_Down && lvSearch_->isVisible()) {
            lvSearch_->setFocus();
            return true;
        }
        if (e->key() == Qt::Key_Escape && lvSearch_->isVisible()) {
            showSearchList(false);
            return true;
        }
    }
    if (watched == lvSearch_ && type == QEvent::KeyPress) {
        auto* e = static_cast<QKeyEvent*>(event);
        // Return or Enter in the list opens its current row.
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
            openSearchRow(lvSearch_->currentItem());
            return true;
        }
    }
    if (watched == lblName_ && type == QEvent::MouseButtonPress) {
        // Only a left press opens the status menu below the name, but every press is consumed.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pmStatus_->popup(lblName_->mapToGlobal(QPoint(0, lblName_->height())));
        return true;
    }
    if (watched == lblSign_ && type == QEvent::MouseButtonPress) {
        // Any mouse button starts the edit.
        beginSignatureEdit();
        return true;
    }
    if (watched == edtSign_) {
        // Losing the focus keeps the edit; Escape drops it.
        if (type == QEvent::FocusOut) endSignatureEdit(true);
        if (type == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            endSignatureEdit(false);
            return true;
        }
    }
    if (watched == pnlTitle_) {
        // Cast once for the mouse cases below; other event types fall through to the default
        // handling.
        auto* e = static_cast<QMouseEvent*>(event);
        switch (type) {
        case QEvent::MouseButtonPress:
            if (e->button() == Qt::LeftButton) {
                // A Wayland compositor places windows itself: it moves the window,
                // and there is no docking at the screen edges.
                if (platform::IsWaylandSession() && windowHandle() && windowHandle()->startSystemMove()) return true;
                moving_ = true;
                // The offset from the window's corner to the cursor keeps the window under the
                // cursor while dragging.
                moveOffset_ = e->globalPosition().toPoint() - pos();
            }
            return true;
        case QEvent::MouseMove:
            if (moving_ && (e->buttons() & Qt::LeftButton)) {
                // Kept inside the screen; the edges it touches are remembered.
                const QRect area = screenArea();
                QPoint p = e->globalPosition().toPoint() - moveOffset_;
                // The window is kept inside the area, and the docked edges are worked out again at
                // every move. Left, top and right can dock; the bottom never does.
                p.setX(qBound(area.left(), p.x(), area.right() + 1 - width()));
                p.setY(qBound(area.top(), p.y(), area.bottom() + 1 - height()));
                docked_ = 0;
                if (p.x() <= area.left()) docked_ |= DockLeft;
                if (p.y() <= area.top()) docked_ |= DockTop;
                if (p.x() + width() >= area.right() + 1) docked_ |= DockRight;
                move(p);
                if (docked_) tmr1_.start();
                else tmr1_.stop();
            }
            return true;
        case QEvent::MouseButtonRelease:
            // Ending the drag lets the docking timer slide the window in again.
            moving_ = false;
            return true;
        case QEvent::MouseButtonDblClick:
            // A double-click on the title acts like the close button.
            CloseButton();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace qem
