// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmBBS.h"

#include "gui/widgets/FileDialogs.h"
#include "base/app/Assets.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/ChatText.h"
#include "base/chat/MessageHtml.h"
#include "base/chat/PictureNumbers.h"
#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"
#include "gui/capture/Annotation.h"
#include "gui/capture/CaptureLogic.h"
#include "gui/capture/TCopyScreenForm.h"
#include "gui/chat/ChatFonts.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TMessageView.h"
#include "gui/conversation/THistoryPane.h"
#include "gui/conversation/TConversationPane.h"
#include "gui/groups/TBoardCanvas.h"
#include "gui/widgets/TUserHintWindow.h"
#include "gui/widgets/TPrompt.h"
#include "platform/Logging.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QUrl>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWindowStateChangeEvent>

namespace qem {

namespace {

// The fixed width of the right pane while it shows the member list. ShowHistory widens it to
// between kHistoryWidth and kRightMax.
constexpr int kMemberWidth = 181;
constexpr int kHistoryWidth = 245;
constexpr int kRightMax = 300;
constexpr int kSplitHeight = 6;
// Two minutes. After this a Word conversion is killed, and its finished handler reports the
// failure.
constexpr int kConvertTimeoutMs = 120000;

// The colours of the pen list, in its order.
const struct {
    const char* Name;
    QRgb Rgb;
} kColours[] = {
    {"黑色", 0x000000}, {"深红色", 0x800000}, {"绿色", 0x008000}, {"橄榄色", 0x808000},
    {"深蓝色", 0x000080}, {"紫色", 0x800080}, {"绿蓝色", 0x008080}, {"灰色", 0x808080},
    {"银色", 0xC0C0C0}, {"红色", 0xFF0000}, {"浅绿色", 0x00FF00}, {"黄色", 0xFFFF00},
    {"蓝色", 0x0000FF}, {"紫红色", 0xFF00FF}, {"浅蓝色", 0x00FFFF}, {"白色", 0xFFFFFF},
};

// A small picture of the tool, drawn with the shared annotation code.
QIcon toolIcon(int tool)
{
    QPixmap pm(20, 20);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (tool == kToolText) {
        QFont f = p.font();
        f.setBold(true);
        f.setPixelSize(15);
        p.setFont(f);
        p.setPen(Qt::black);
        p.drawText(pm.rect(), Qt::AlignCenter, QStringLiteral("A"));
    } else if (tool == kToolLine) {
        DrawAnnotation(p, kToolLine, QPoint(3, 15), QPoint(9, 5), Qt::black, 2);
        DrawAnnotation(p, kToolLine, QPoint(9, 5), QPoint(17, 14), Qt::black, 2);
    } else if (tool == kToolArrow) {
        DrawAnnotation(p, kToolArrow, QPoint(3, 17), QPoint(16, 4), Qt::black, 2);
    } else if (tool == kToolNone) {
        p.setPen(QPen(Qt::black, 2));
        p.drawArc(QRect(4, 4, 12, 12), 30 * 16, 270 * 16);
        p.drawLine(QPoint(15, 4), QPoint(16, 9));
    } else {
        DrawAnnotation(p, tool, QPoint(3, 5), QPoint(17, 15), Qt::black, 2);
    }
    return QIcon(pm);
}
} // namespace

// Returns an empty array for a null picture. Each row copies only width bytes and drops the
// scan-line padding: a width of 30 has 32-byte scan lines, so the last 2 bytes of each are
// skipped. Palette entries are masked to 24 bits, which drops alpha.
QByteArray BoardBitmap(const QImage& picture)
{
    if (picture.isNull()) return {};
    // 8 bits per pixel keep the pictures small; no dithering keeps lines clean. The
    // file is written here: Qt's writer picks 4 bits for a picture of few colours,
    // and peers expect 8.
    const QImage reduced = picture.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    QByteArray pixels;
    pixels.reserve(qsizetype(reduced.width()) * reduced.height());
    for (int y = 0; y < reduced.height(); ++y)
        pixels.append(reinterpret_cast<const char*>(reduced.constScanLine(y)), reduced.width());
    QList<quint32> palette;
    for (QRgb c : reduced.colorTable()) palette.append(quint32(c & 0xFFFFFF));
    return EncodeBitmap8(reduced.width(), reduced.height(), pixels, palette);
}

// The order matters. buildUi creates lvMenList_ and places pane_ and history_. Connect needs that
// list, and its MemberAdded calls land in refreshMarks. applyLayout then reads the board state.
// The board signals are shared by all groups, so each handler filters on id_.
TfrmBBS::TfrmBBS(TQemCore& core, const QByteArray& groupId, QWidget* parent)
    : TGroupWindowBase(core, groupId, TConversationKind::Discussion, parent)
{
    setObjectName(QStringLiteral("frmBBS"));
    buildUi();
    Connect(lvMenList_, {ColName, ColIp, ColHost, ColKey});
    applyLayout();

    TWhiteboard& board = core_.Groups()->Whiteboard();
    connect(&board, &TWhiteboard::boardChanged, this, [this](const QByteArray& id) {
        if (id != id_) return;
        refreshMarks();
        applyLayout();
    });
    connect(&board, &TWhiteboard::boardPicture, this, [this](const QByteArray& id, const QString&, const QByteArray& picture) {
        if (id == id_) showPicture(picture);
    });
}

// A running converter is disconnected first, so its finished handler never runs on a window being
// destroyed. It is then killed and given up to 2 seconds to end.
TfrmBBS::~TfrmBBS()
{
    if (converter_) {
        converter_->disconnect(this);
        converter_->kill();
        converter_->waitForFinished(2000);
    }
}

int TfrmBBS::BoardState() const
{
    return core_.Groups()->Whiteboard().State(id_);
}

// ---- building ---------------------------------------------------------------------------------

void TfrmBBS::buildUi()
{
    // The chat column stretches 1 and the board 3. The right pane has a fixed width and does not
    // stretch.
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(4, 4, 4, 4);
    root->addWidget(buildChatPane(), 1);
    root->addWidget(buildRightPane());
    root->addWidget(buildBoardPane(), 3);
}

QWidget* TfrmBBS::buildChatPane()
{
    chatPane_ = new QWidget(this);
    auto* left = new QVBoxLayout(chatPane_);
    left->setContentsMargins(0, 0, 0, 0);
    // The buttons come back in the order listed and are taken by index below.
    const QList<QToolButton*> strip = AddStrip(left, chatPane_,
                                               {{"page-friends", "邀请加入讨论组", "btnInvite"},
                                                {"picture", "白板涂鸦", "btnBoard"},
                                                {"warning", "退出讨论组", "btnQuit"}});
    QToolButton* invite = strip[0];
    QToolButton* board = strip[1];
    QToolButton* leave = strip[2];
    // TGroupWindows routes this signal to ChangeDiscussionMembers, which opens the shared member
    // dialog for this group.
    connect(invite, &QToolButton::clicked, this, [this] { emit membersRequested(id_); });
    connect(board, &QToolButton::clicked, this, &TfrmBBS::StartBoard);
    // Nothing happens for a group already left or unknown. Otherwise the user is asked before
    // Leave is called.
    connect(leave, &QToolButton::clicked, this, [this] {
        const TGroupEntry* e = core_.Groups()->Find(id_);
        if (!e || !e->Active()) return;
        const QString q = QStringLiteral("确定退出讨论组“") + GbkToUnicode(e->Info.GroupName) + QStringLiteral("”？");
        if (prompt::Ask(this, q)) core_.Groups()->Leave(id_);
    });

    // pane_ comes from the base constructor and is reparented here by the layout.
    left->addWidget(pane_, 1);
    connect(pane_, &TConversationPane::historyToggled, this, &TfrmBBS::ShowHistory);
    return chatPane_;
}

QWidget* TfrmBBS::buildRightPane()
{
    rightPane_ = new QWidget(this);
    rightPane_->setFixedWidth(kMemberWidth);
    auto* rl = new QVBoxLayout(rightPane_);
    rl->setContentsMargins(0, 0, 0, 0);

    memberPane_ = new QWidget(rightPane_);
    auto* ml = new QVBoxLayout(memberPane_);
    ml->setContentsMargins(0, 0, 0, 0);
    lvMenList_ = new QTreeWidget(memberPane_);
    lvMenList_->setObjectName(QStringLiteral("lvMenList"));
    lvMenList_->setRootIsDecorated(false);
    lvMenList_->setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("白板"), QStringLiteral("UserIp"),
                                 QStringLiteral("UserPcName"), QStringLiteral("UserMac"), QStringLiteral("Mark"),
                                 QStringLiteral("Viewer")});
    // The hidden columns keep IP, host, key, mark and viewer flag as text. refreshMarks,
    // memberClicked and memberMenu read them back.
    for (int c : {ColIp, ColHost, ColKey, ColMark, ColViewer}) lvMenList_->setColumnHidden(c, true);
    lvMenList_->setColumnWidth(ColName, 110);
    lvMenList_->setColumnWidth(ColBoard, 50);
    lvMenList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lvMenList_->setContextMenuPolicy(Qt::CustomContextMenu);
    ml->addWidget(lvMenList_, 1);
    connect(lvMenList_, &QTreeWidget::itemClicked, this, &TfrmBBS::memberClicked);
    connect(lvMenList_, &QTreeWidget::customContextMenuRequested, this, &TfrmBBS::memberMenu);
    rl->addWidget(memberPane_, 1);

    // Today's history, paged by 30, in place of the member list.
    history_->setParent(rightPane_);
    // The history takes the member list's slot. ShowHistory swaps which of the two is visible.
    history_->hide();
    rl->addWidget(history_, 1);
    return rightPane_;
}

QWidget* TfrmBBS::buildPenBar()
{
    penBar_ = new QWidget(this);
    penBar_->setObjectName(QStringLiteral("pnlPen"));
    auto* l = new QHBoxLayout(penBar_);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(2);
    // Each tool id is stored as the button's "tool" property, so chooseTool can check the one
    // matching the canvas.
    const struct {
        int Tool;
        const char* Hint;
    } tools[] = {{kToolRectangle, "矩形"}, {kToolEllipse, "椭圆"}, {kToolArrow, "箭头"}, {kToolLine, "折线"}, {kToolText, "文字"}};
    for (const auto& t : tools) {
        QToolButton* b = NewButton(penBar_, {}, QString::fromUtf8(t.Hint), false);
        b->setIcon(toolIcon(t.Tool));
        b->setCheckable(true);
        b->setProperty("tool", t.Tool);
        toolButtons_.append(b);
        l->addWidget(b);
        const int tool = t.Tool;
        connect(b, &QToolButton::clicked, this, [this, tool] { chooseTool(tool); });
    }
    // Undo is not checkable and is not in toolButtons_, so chooseTool never changes it.
    QToolButton* undo = NewButton(penBar_, {}, QStringLiteral("撤销"), false);
    undo->setIcon(toolIcon(kToolNone));
    connect(undo, &QToolButton::clicked, this, [this] { canvas_->Undo(); });
    l->addWidget(undo);
    l->addSpacing(8);

    widthButtons_ = new QWidget(penBar_);
    auto* wl = new QHBoxLayout(widthButtons_);
    wl->setContentsMargins(0, 0, 0, 0);
    wl->setSpacing(1);
    QList<QToolButton*> widths;
    // Each icon is a bar w pixels high centred near y 10. For w = 5 it starts at 10 - 2 = 8 and
    // spans rows 8 to 12.
    for (int w : {1, 3, 5}) {
        QToolButton* b = NewButton(widthButtons_, {}, QString::number(w), false);
        QPixmap pm(20, 20);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.fillRect(QRect(3, 10 - w / 2, 14, w), Qt::black);
        p.end();
        b->setIcon(QIcon(pm));
        b->setCheckable(true);
        b->setChecked(w == 1);
        widths.append(b);
        wl->addWidget(b);
        connect(b, &QToolButton::clicked, this, [this, w, widths] {
            canvas_->SetPenWidth(w);
            for (QToolButton* o : widths) o->setChecked(o->text() == QString::number(w));
        });
    }
    l->addWidget(widthButtons_);
    // The combo only shows while the text tool is chosen. Its starting text is set before the
    // connect, so that text sends no size to the canvas.
    cbFontSize_ = new QComboBox(penBar_);
    cbFontSize_->setObjectName(QStringLiteral("cbFont"));
    cbFontSize_->setEditable(true);
    for (int s : {8, 9, 10, 11, 12, 14, 16, 18, 20}) cbFontSize_->addItem(QString::number(s));
    cbFontSize_->setCurrentText(QStringLiteral("9"));
    cbFontSize_->hide();
    connect(cbFontSize_, &QComboBox::currentTextChanged, this, [this](const QString& text) {
        bool ok = false;
        const int size = text.toInt(&ok);
        canvas_->SetFontSize(ok && size > 0 ? size : 12);   // not a number: 12
    });
    l->addWidget(cbFontSize_);
    cbColor_ = new QComboBox(penBar_);
    cbColor_->setObjectName(QStringLiteral("cbColor"));
    for (const auto& c : kColours) {
        QPixmap pm(14, 14);
        pm.fill(QColor(c.Rgb));
        cbColor_->addItem(QIcon(pm), QString::fromUtf8(c.Name), QColor(c.Rgb));
    }
    // Red is picked by its name before the connect, so the canvas is not told about this first
    // choice.
    cbColor_->setCurrentText(QStringLiteral("红色"));
    connect(cbColor_, &QComboBox::currentIndexChanged, this,
            [this](int i) { canvas_->SetColor(cbColor_->itemData(i).value<QColor>()); });
    l->addWidget(cbColor_);
    l->addStretch(1);
    return penBar_;
}

QWidget* TfrmBBS::buildBoardPane()
{
    boardPane_ = new QWidget(this);
    boardPane_->setObjectName(QStringLiteral("pnlBoard"));
    auto* bl = new QVBoxLayout(boardPane_);
    bl->setContentsMargins(0, 0, 0, 0);
    bl->setSpacing(0);
    bl->addWidget(buildPenBar());

    // The stack's pages are the canvas, plain text, picture and PDF. showDocument and
    // CloseDocument pick among them.
    drawArea_ = new QWidget(boardPane_);
    auto* dl = new QVBoxLayout(drawArea_);
    dl->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(drawArea_);
    canvas_ = new TBoardCanvas(stack_);
    textView_ = new QPlainTextEdit(stack_);
    textView_->setObjectName(QStringLiteral("mmText"));
    textView_->setReadOnly(true);
    pictureView_ = new QScrollArea(stack_);
    pictureView_->setAlignment(Qt::AlignCenter);
    pictureView_->setBackgroundRole(QPalette::Base);
    // The label has no parent until setWidget, which makes the scroll area its owner.
    pictureLabel_ = new QLabel;
    pictureView_->setWidget(pictureLabel_);
    pdf_ = new QPdfDocument(this);
    pdfView_ = new QPdfView(stack_);
    pdfView_->setObjectName(QStringLiteral("pdfDocument"));
    pdfView_->setDocument(pdf_);
    pdfView_->setPageMode(QPdfView::PageMode::MultiPage);
    pdfView_->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    for (QWidget* w : std::initializer_list<QWidget*>{canvas_, textView_, pictureView_, pdfView_}) stack_->addWidget(w);
    dl->addWidget(stack_);
    bl->addWidget(drawArea_, 1);

    // A thin flat button, visible only while presenting and viewing at once, that collapses or
    // restores the received picture.
    splitBar_ = new QPushButton(boardPane_);
    splitBar_->setObjectName(QStringLiteral("splBoard"));
    splitBar_->setFixedHeight(kSplitHeight);
    splitBar_->setFlat(true);
    splitBar_->setCursor(Qt::PointingHandCursor);
    splitBar_->setStyleSheet(QStringLiteral("background: palette(mid); border: none;"));
    connect(splitBar_, &QPushButton::clicked, this, [this] { setSplit(!splitCollapsed_); });
    bl->addWidget(splitBar_);

    // Holds the picture received from the presenter being viewed. It is cleared whenever viewing
    // stops.
    recvPane_ = new QScrollArea(boardPane_);
    recvPane_->setObjectName(QStringLiteral("sbReceive"));
    recvPane_->setAlignment(Qt::AlignCenter);
    recvPane_->setBackgroundRole(QPalette::Dark);
    imgReceive_ = new QLabel;
    imgReceive_->setObjectName(QStringLiteral("imgReceive"));
    recvPane_->setWidget(imgReceive_);
    bl->addWidget(recvPane_, 1);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(2, 3, 2, 3);
    btnLoadFile_ = new QPushButton(QStringLiteral("加载文件"), boardPane_);
    btnCloseFile_ = new QPushButton(QStringLiteral("关闭文件"), boardPane_);
    btnHandwriting_ = new QToolButton(boardPane_);
    btnHandwriting_->setText(QStringLiteral("手写模式"));
    btnHandwriting_->setToolTip(QStringLiteral("手写模式"));
    btnHandwriting_->setCheckable(true);
    btnEndBoard_ = new QPushButton(QStringLiteral("关闭白板"), boardPane_);
    btnStopRec_ = new QPushButton(QStringLiteral("停止接收"), boardPane_);
    btnStopRec_->setObjectName(QStringLiteral("btnStopRec"));
    btnSavePic_ = new QPushButton(QStringLiteral("保存图片"), boardPane_);
    btnSavePic_->setObjectName(QStringLiteral("btnSavePic"));
    pbConvert_ = new QProgressBar(boardPane_);
    // A 0..0 range makes the bar a busy indicator rather than a percentage.
    pbConvert_->setRange(0, 0);
    pbConvert_->setFixedWidth(120);
    pbConvert_->hide();
    lblConvert_ = new QLabel(QStringLiteral("正在转换Word文档..."), boardPane_);
    lblConvert_->hide();
    // These stay disabled until a document is loaded or a board is being viewed.
    btnCloseFile_->setEnabled(false);
    btnHandwriting_->setEnabled(false);
    btnStopRec_->setEnabled(false);
    btnSavePic_->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{btnLoadFile_, btnCloseFile_, btnHandwriting_, lblConvert_, pbConvert_})
        bottom->addWidget(w);
    bottom->addStretch(1);
    for (QWidget* w : std::initializer_list<QWidget*>{btnStopRec_, btnSavePic_, btnEndBoard_}) bottom->addWidget(w);
    bl->addLayout(bottom);

    connect(btnLoadFile_, &QPushButton::clicked, this, [this] {
        const QStringList filters = {QStringLiteral("Microsoft Word 1997-2003 [*.doc] (*.doc)"),
                                     QStringLiteral("Microsoft Word 2007 [*.docx] (*.docx)"),
                                     QStringLiteral("文本文件 [*.txt] (*.txt)"),
                                     QStringLiteral("PNG graphics [*.png] (*.png)"),
                                     QStringLiteral("JPEG Image File [*.jpg] (*.jpg)"),
                                     QStringLiteral("JPEG Image File [*.jpeg] (*.jpeg)"),
                                     QStringLiteral("Bitmaps [*.bmp] (*.bmp)")};
        QString chosen;
        const QString path = prompt::OpenFile(this, dialog_purpose::kDocument, QStringLiteral("加载文件"),
                                              filters.join(QStringLiteral(";;")), &chosen);
        if (path.isEmpty()) return;
        // The kind follows the filter chosen, not the file's extension.
        const qsizetype entry = filters.indexOf(chosen);
        LoadDocument(path, entry <= 1 ? TDocument::Word : entry == 2 ? TDocument::Text : TDocument::Picture);
    });
    connect(btnCloseFile_, &QPushButton::clicked, this, &TfrmBBS::CloseDocument);
    connect(btnHandwriting_, &QToolButton::toggled, this, &TfrmBBS::SetHandwriting);
    connect(btnEndBoard_, &QPushButton::clicked, this, &TfrmBBS::EndBoard);
    connect(btnStopRec_, &QPushButton::clicked, this, &TfrmBBS::StopViewing);
    connect(btnSavePic_, &QPushButton::clicked, this, [this] {
        QString chosen;
        const QString jpeg = QStringLiteral("JPEG Image File (*.jpg)");
        const QString path =
            prompt::SaveFile(this, dialog_purpose::kPicture, QStringLiteral("保存图片"), QStringLiteral("ReceivePic"),
                             jpeg + QStringLiteral(";;Bitmaps (*.bmp)"), &chosen);
        // The chosen filter, not the typed extension, selects JPEG or bitmap.
        if (!path.isEmpty()) SaveReceivedPicture(path, chosen == jpeg);
    });
    // The rectangle button starts checked. This does not call chooseTool, so the canvas tool is
    // not set here.
    toolButtons_.first()->setChecked(true);
    return boardPane_;
}

// ---- binding and members ----------------------------------------------------------------------------

void TfrmBBS::Bind()
{
    // Leaves the title as it is when the group is not found.
    const TGroupEntry* e = core_.Groups()->Find(id_);
    if (!e) return;
    setWindowTitle(GbkToUnicode(e->Info.GroupName) + QStringLiteral("  (") + QString::fromLatin1(id_) + QLatin1Char(')'));
}

// The row starts with no mark and no viewer flag. refreshMarks then rebuilds these columns for
// every row from the board.
void TfrmBBS::MemberAdded(QTreeWidgetItem* row)
{
    row->setText(ColMark, QStringLiteral("0"));
    row->setText(ColViewer, QStringLiteral("0"));
    refreshMarks();
}

// Each row's key gives its mark from the board, or kMarkNone when the group has no board. The
// board column then reads 接收 for a presenter that can be viewed, 停止 for the one being viewed, and
// is blank otherwise. It is styled blue and underlined like a link.
void TfrmBBS::refreshMarks()
{
    const TBoard* b = core_.Groups()->Whiteboard().Board(id_);
    QFont link = lvMenList_->font();
    link.setUnderline(true);
    for (int i = 0; i < lvMenList_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = lvMenList_->topLevelItem(i);
        const QByteArray key = row->text(ColKey).toLatin1();
        const int mark = b ? b->Mark(key) : kMarkNone;
        row->setText(ColMark, QString::number(mark));
        row->setText(ColViewer, b && b->Viewers.value(key) ? QStringLiteral("1") : QStringLiteral("0"));
        row->setText(ColBoard, mark == kMarkPresents ? QStringLiteral("接收") : mark == kMarkViewed ? QStringLiteral("停止") : QString());
        row->setForeground(ColBoard, QBrush(QColor(0, 0, 200)));
        row->setFont(ColBoard, link);
    }
}

// Only clicks in the board column act, and only on rows whose stored mark is presenting or viewed.
void TfrmBBS::memberClicked(QTreeWidgetItem* row, int column)
{
    if (column != ColBoard || !row) return;
    const int mark = row->text(ColMark).toInt();
    if (mark == kMarkPresents) ViewBoard(row->text(ColKey).toLatin1());
    else if (mark == kMarkViewed) StopViewing();
}

// Offers the same two actions as a click in the board column. No menu shows for a row with any
// other mark, or for empty space.
void TfrmBBS::memberMenu(const QPoint& at)
{
    QTreeWidgetItem* row = lvMenList_->itemAt(at);
    if (!row) return;
    const int mark = row->text(ColMark).toInt();
    QMenu menu(this);
    if (mark == kMarkPresents) {
        const QByteArray key = row->text(ColKey).toLatin1();
        menu.addAction(QStringLiteral("接收白板"), this, [this, key] { ViewBoard(key); });
    } else if (mark == kMarkViewed) {
        menu.addAction(QStringLiteral("停止接收"), this, &TfrmBBS::StopViewing);
    } else {
        return;
    }
    menu.exec(lvMenList_->viewport()->mapToGlobal(at));
}

// ---- the board ---------------------------------------------------------------------------------------

void TfrmBBS::StartBoard()
{
    // Any document is closed first. Start is called only from idle or viewing, so pressing the
    // button while already presenting just clears the canvas.
    CloseDocument();
    TWhiteboard& board = core_.Groups()->Whiteboard();
    const int before = board.State(id_);
    if (before == kBoardIdle || before == kBoardViewing) board.Start(id_);
    applyLayout();
    canvas_->Clear();
}

// The document is closed before End, and the layout follows the new state.
void TfrmBBS::EndBoard()
{
    CloseDocument();
    core_.Groups()->Whiteboard().End(id_);
    applyLayout();
}

void TfrmBBS::ViewBoard(const QByteArray& presenterKey)
{
    core_.Groups()->Whiteboard().View(id_, presenterKey);
}

void TfrmBBS::StopViewing()
{
    core_.Groups()->Whiteboard().StopViewing(id_);
}

// Returns empty while the window is inactive or minimised, or the draw area is hidden or has no
// height. With a document showing, the whole stacked page is grabbed instead of the canvas
// picture.
QByteArray TfrmBBS::CaptureBoard() const
{
    if (!isActiveWindow() || isMinimized() || !drawArea_->isVisible() || drawArea_->height() == 0) return {};
    // What the board shows: the drawing (with the text being typed) or the document.
    const QImage shown = stack_->currentWidget() == canvas_ ? canvas_->Picture() : stack_->grab().toImage();
    return BoardBitmap(shown);
}

// laidOut_ holds the state last laid out, so the maximise or restore runs only when the state
// changes. applying_ tells changeEvent to ignore window-state changes made here. Presenting covers
// kBoardPresenting and kBoardBoth; viewing covers kBoardViewing and kBoardBoth.
void TfrmBBS::applyLayout()
{
    const int state = BoardState();
    const bool stateChanged = state != laidOut_;
    laidOut_ = state;
    applying_ = true;
    const bool board = state != kBoardIdle;
    boardPane_->setVisible(board);
    // While a board is shown, the chat column is pinned to kChatWidth so the board takes the rest.
    chatPane_->setMaximumWidth(board ? kChatWidth : QWIDGETSIZE_MAX);
    chatPane_->setMinimumWidth(board ? kChatWidth : 0);
    const bool presenting = state == kBoardPresenting || state == kBoardBoth;
    const bool viewing = state == kBoardViewing || state == kBoardBoth;
    // The pen bar shows while presenting, either on a bare canvas or while drawing over a
    // document.
    penBar_->setVisible(presenting && (document_ == TDocument::None || btnHandwriting_->isChecked()));
    drawArea_->setVisible(presenting);
    recvPane_->setVisible(viewing && !(state == kBoardBoth && splitCollapsed_));
    splitBar_->setVisible(state == kBoardBoth);
    btnLoadFile_->setVisible(presenting);
    btnCloseFile_->setVisible(presenting);
    btnHandwriting_->setVisible(presenting);
    btnEndBoard_->setVisible(presenting);
    btnStopRec_->setEnabled(viewing);
    btnSavePic_->setEnabled(viewing);
    // The draw area and the received picture share the board's height equally when both are shown.
    if (auto* bl = qobject_cast<QVBoxLayout*>(boardPane_->layout())) {
        bl->setStretchFactor(drawArea_, 1);
        bl->setStretchFactor(recvPane_, 1);
    }
    // Leaving viewing drops the last received picture, so SaveReceivedPicture has nothing to save.
    if (!viewing) {
        received_ = QImage();
        imgReceive_->clear();
        imgReceive_->resize(0, 0);
    }
    if (stateChanged) {
        if (board) {
            showMaximized();
        } else {
            // CloseDocument calls applyLayout again. laidOut_ is already updated, so that nested
            // call does not repeat this block.
            CloseDocument();
            setWindowState(Qt::WindowNoState);
            showNormal();
            layout()->activate();   // the minimum size without the board, before the resize
            resize(600, 537);
        }
    }
    applying_ = false;
}

void TfrmBBS::setSplit(bool collapsed)
{
    splitCollapsed_ = collapsed;
    applyLayout();
}

// Alerts when the window is not active. If the received pane is hidden, for example collapsed, it
// is uncollapsed and the layout redone before the picture is set.
void TfrmBBS::showPicture(const QByteArray& picture)
{
    QImage image;
    if (!image.loadFromData(picture, "BMP")) return;   // a picture that cannot be read leaves the last one
    received_ = image;
    if (!isActiveWindow()) QApplication::alert(this);
    if (!recvPane_->isVisible()) {
        splitCollapsed_ = false;
        applyLayout();
    }
    imgReceive_->setPixmap(QPixmap::fromImage(image));
    imgReceive_->resize(image.size());
}

// Returns false when nothing has been received or the board is not being viewed. A failed save is
// logged and shown as a notice.
bool TfrmBBS::SaveReceivedPicture(const QString& chosen, bool jpeg)
{
    if (received_.isNull() || !(BoardState() == kBoardViewing || BoardState() == kBoardBoth)) return false;
    const QString path = SaveFileName(chosen, jpeg ? TPictureFormat::Jpeg : TPictureFormat::Bitmap);
    const bool ok = received_.save(path, jpeg ? "JPG" : "BMP");
    if (!ok) {
        qCWarning(lcGui) << "the received whiteboard picture could not be saved to" << path;
        notice(QStringLiteral("图片保存失败：") + QDir::toNativeSeparators(path));
    }
    return ok;
}

// Example: with the rectangle chosen, pressing the rectangle again sets kToolNone and unchecks
// every tool button. The text tool hides the width buttons and shows the font size in their place.
void TfrmBBS::chooseTool(int tool)
{
    const int now = canvas_->Tool() == tool ? kToolNone : tool;   // the pressed tool again: released
    canvas_->SetTool(now);
    for (QToolButton* b : toolButtons_) b->setChecked(b->property("tool").toInt() == now);
    widthButtons_->setVisible(now != kToolText);
    cbFontSize_->setVisible(now == kToolText);
}

// ---- documents ----------------------------------------------------------------------------------------

void TfrmBBS::LoadDocument(const QString& path, TDocument kind)
{
    // The canvas is cleared and any open PDF closed before the new file is read. Word files
    // continue asynchronously in convertWord. On a read failure a notice shows and document_ is
    // not set to the new kind.
    if (path.isEmpty() || kind == TDocument::None) return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    canvas_->Clear();
    if (document_ == TDocument::Word) pdf_->close();
    bool ok = true;
    switch (kind) {
    case TDocument::Text: {
        QFile f(path);
        ok = f.open(QIODevice::ReadOnly);
        if (ok) textView_->setPlainText(QString::fromLocal8Bit(f.readAll()));
        break;
    }
    case TDocument::Picture: {
        QImage image(path);
        ok = !image.isNull();
        if (ok) {
            pictureLabel_->setPixmap(QPixmap::fromImage(image));
            pictureLabel_->resize(image.size());
        }
        break;
    }
    case TDocument::Word:
        QApplication::restoreOverrideCursor();
        convertWord(path);
        return;
    case TDocument::None: break;
    }
    QApplication::restoreOverrideCursor();
    if (!ok) {
        notice(QStringLiteral("文件无法打开：") + QDir::toNativeSeparators(path));
        return;
    }
    document_ = kind;
    documentPath_ = path;
    showDocument();
}

// The handwriting button is reset with its signals blocked, so SetHandwriting does not run. The
// page shown follows document_, and any kind other than text or Word shows the picture page.
void TfrmBBS::showDocument()
{
    btnCloseFile_->setEnabled(true);
    btnHandwriting_->setEnabled(true);
    {
        const QSignalBlocker quiet(btnHandwriting_);
        btnHandwriting_->setChecked(false);
    }
    btnHandwriting_->setToolTip(QStringLiteral("手写模式"));
    stack_->setCurrentWidget(document_ == TDocument::Text ? static_cast<QWidget*>(textView_)
                             : document_ == TDocument::Word ? static_cast<QWidget*>(pdfView_)
                                                            : static_cast<QWidget*>(pictureView_));
    applyLayout();
}

void TfrmBBS::convertWord(const QString& path)
{
    // Looks for soffice and then libreoffice on the PATH. When neither is found, a notice shows
    // and documentReady(false) is emitted at once.
    QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) soffice = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (soffice.isEmpty()) {
        notice(QStringLiteral("没有找到Word文档的转换程序（LibreOffice），无法在白板上显示Word文档。"));
        emit documentReady(false);
        return;
    }
    // A conversion still running is disconnected and killed, so only the newest one reports back.
    if (converter_) {
        converter_->disconnect(this);
        converter_->kill();
        converter_->waitForFinished(2000);
        converter_->deleteLater();
    }
    // Each conversion gets a new temporary directory. Replacing the pointer removes the previous
    // directory.
    convertDir_ = std::make_unique<QTemporaryDir>();
    converter_ = new QProcess(this);
    // A profile of its own: a LibreOffice the user has open does not take the job over.
    const QStringList args = {QStringLiteral("-env:UserInstallation=") +
                                  QUrl::fromLocalFile(convertDir_->filePath(QStringLiteral("profile"))).toString(),
                              QStringLiteral("--headless"), QStringLiteral("--convert-to"), QStringLiteral("pdf"),
                              QStringLiteral("--outdir"), convertDir_->path(), path};
    pbConvert_->show();
    lblConvert_->show();
    btnLoadFile_->setEnabled(false);
    QProcess* p = converter_;
    // The timer is a child of the process, so it goes away with it, and a kill at the timeout ends
    // in the finished handler.
    auto* timeout = new QTimer(p);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, p, [p] { p->kill(); });
    connect(p, &QProcess::finished, this, [this, p, path](int code, QProcess::ExitStatus status) {
        pbConvert_->hide();
        lblConvert_->hide();
        btnLoadFile_->setEnabled(true);
        // The converter keeps the base name. For example, report.v2.docx becomes report.v2.pdf in
        // the temporary directory.
        const QString pdfPath = convertDir_->filePath(QFileInfo(path).completeBaseName() + QStringLiteral(".pdf"));
        const bool ok = status == QProcess::NormalExit && code == 0 && QFileInfo::exists(pdfPath) &&
                        pdf_->load(pdfPath) == QPdfDocument::Error::None;
        if (!ok) {
            qCWarning(lcGui) << "Word document conversion failed:" << code << p->readAllStandardError().left(500);
            notice(QStringLiteral("Word文档转换失败，无法在白板上显示：") + QDir::toNativeSeparators(path));
        } else {
            document_ = TDocument::Word;
            documentPath_ = path;
            showDocument();
        }
        p->deleteLater();
        // A newer converter started in the meantime is left in converter_.
        if (converter_ == p) converter_ = nullptr;
        emit documentReady(ok);
    });
    connect(p, &QProcess::errorOccurred, this, [p](QProcess::ProcessError error) {
        // When the program cannot start, finished is never emitted, so it is emitted here to run
        // the failure path of the handler.
        if (error == QProcess::FailedToStart) emit p->finished(-1, QProcess::CrashExit);
    });
    timeout->start(kConvertTimeoutMs);
    p->start(soffice, args);
}

// Does nothing when no document is loaded. Otherwise it drops the document, the handwriting
// snapshot and the drawings, and returns to the bare canvas.
void TfrmBBS::CloseDocument()
{
    if (document_ == TDocument::None) return;
    if (document_ == TDocument::Word) pdf_->close();
    textView_->clear();
    pictureLabel_->clear();
    document_ = TDocument::None;
    documentPath_.clear();
    canvas_->ForgetSnapshot();
    canvas_->Clear();
    stack_->setCurrentWidget(canvas_);
    {
        const QSignalBlocker quiet(btnHandwriting_);
        btnHandwriting_->setChecked(false);
    }
    btnCloseFile_->setEnabled(false);
    btnHandwriting_->setEnabled(false);
    applyLayout();
}

// Without a document, the button is forced back off. Turning it on grabs the current page as the
// canvas background and disables closing the file while drawing. Turning it off discards the
// drawing and shows the document again.
void TfrmBBS::SetHandwriting(bool on)
{
    if (document_ == TDocument::None) {
        const QSignalBlocker quiet(btnHandwriting_);
        btnHandwriting_->setChecked(false);
        return;
    }
    if (btnHandwriting_->isChecked() != on) {
        const QSignalBlocker quiet(btnHandwriting_);
        btnHandwriting_->setChecked(on);
    }
    if (on) {
        // Drawing over the document: what shows becomes the background and the undo point.
        const QImage shown = stack_->currentWidget()->grab().toImage();
        btnCloseFile_->setEnabled(false);
        stack_->setCurrentWidget(canvas_);
        canvas_->SetSnapshot(shown);
        btnHandwriting_->setToolTip(QStringLiteral("文件模式"));
    } else {
        btnCloseFile_->setEnabled(true);
        canvas_->ForgetSnapshot();
        canvas_->Clear();
        showDocument();
    }
    applyLayout();
}

// ---- chat ---------------------------------------------------------------------------------------------

void TfrmBBS::notice(const QString& text)
{
    // Logged as well, so the text is kept even if the box is dismissed unread.
    qCInfo(lcGui) << "notice:" << text;
    // The board goes on while the box is up.
    prompt::TellLater(this, QStringLiteral("提示"), text, TDlgIcon::Information);
}

// ---- history -------------------------------------------------------------------------------------------

void TfrmBBS::ShowHistory(bool show)
{
    // Does nothing when the history is already in the asked state. Example: showing it at width
    // 181 gives min(300, max(245,181)) = 245, and hiding it returns to 181.
    if (show == !history_->isHidden()) return;
    memberPane_->setVisible(!show);
    history_->setVisible(show);
    // The right panel widens for the history (at least 245, at most 300) and narrows back.
    rightPane_->setFixedWidth(std::min(kRightMax, show ? std::max(kHistoryWidth, rightPane_->width()) : kMemberWidth));
    pane_->SetHistoryChecked(show);
    if (show) history_->LoadDay(QDate::currentDate());
}

// ---- window -------------------------------------------------------------------------------------------

void TfrmBBS::showEvent(QShowEvent* event)
{
    // The board state is queried once per window, on its first show.
    QWidget::showEvent(event);
    if (!queried_) {
        queried_ = true;
        core_.Groups()->Whiteboard().Query(id_);
    }
}

// Posted with a zero delay, so the window is maximised again after the current state change is
// finished. The board state is checked again at that point.
void TfrmBBS::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // With a board the window stays maximised (it may still be minimised).
    if (event->type() == QEvent::WindowStateChange && !applying_ && BoardState() != kBoardIdle &&
        !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        QTimer::singleShot(0, this, [this] {
            if (BoardState() != kBoardIdle && !isMinimized()) showMaximized();
        });
}

// The user is asked only while still a member and the board is in use. Declining keeps the window
// open. Otherwise the board is closed before the base class closes the window.
void TfrmBBS::closeEvent(QCloseEvent* event)
{
    TWhiteboard& board = core_.Groups()->Whiteboard();
    const TGroupEntry* e = core_.Groups()->Find(id_);
    const bool left = !e || !e->Active();
    if (!left && board.State(id_) != kBoardIdle
        && !prompt::Ask(this, QStringLiteral("当前有白板连接，关闭将退出，确定退出？"))) {
        event->ignore();
        return;
    }
    board.Close(id_);
    TGroupWindowBase::closeEvent(event);
}

} // namespace qem
