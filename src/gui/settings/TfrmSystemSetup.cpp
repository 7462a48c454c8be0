// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/settings/TfrmSystemSetup.h"

#include "platform/Logging.h"
#include "gui/widgets/Placement.h"
#include "base/settings/TDesktopMemory.h"
#include "gui/widgets/FileDialogs.h"
#include "base/app/TQemCore.h"
#include "base/privacy/TPrivacy.h"
#include "base/text/Gbk.h"
#include "gui/main/THeadPictures.h"
#include "gui/widgets/TGbkLengthValidator.h"
#include "gui/widgets/TfrmDlg.h"
#include "platform/desktop/DisplaySession.h"

#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace qem {

// A box that takes a hot key by pressing it; Backspace or Delete clears it.
class THotKeyEdit : public QLineEdit {
public:
    // Read-only, so typing never edits the text directly. The value changes only through
    // keyPressEvent or SetValue, and the text always shows ShortcutText of the stored code.
    explicit THotKeyEdit(QWidget* parent = nullptr) : QLineEdit(parent) { setReadOnly(true); }
    quint16 Value() const { return value_; }
    // A value of 0 is the empty hot key. Backspace and Delete store it, and load passes the stored
    // settings straight in.
    void SetValue(quint16 v)
    {
        value_ = v;
        setText(ShortcutText(v));
    }

protected:
    // Tab and Backtab go to QLineEdit so focus can still leave the box. Every other key goes to
    // ShortcutFromKey with its Ctrl, Shift and Alt state. Only a nonzero code replaces the value,
    // so a key combination it rejects keeps the previous hot key.
    void keyPressEvent(QKeyEvent* e) override
    {
        if (e->key() == Qt::Key_Backspace || e->key() == Qt::Key_Delete) return SetValue(0);
        if (e->key() == Qt::Key_Tab || e->key() == Qt::Key_Backtab) return QLineEdit::keyPressEvent(e);
        const Qt::KeyboardModifiers m = e->modifiers();
        if (quint16 v = ShortcutFromKey(e->key(), m & Qt::ControlModifier, m & Qt::ShiftModifier, m & Qt::AltModifier))
            SetValue(v);
    }

private:
    quint16 value_ = 0;
};

namespace {

// The number of built-in head items in cbbHead_. The item at this index, when present, is the
// single custom head appended after them. Built-in item i shows picture i + 2 with caption i + 1,
// so index 0 shows picture 2 captioned "1".
constexpr int kBuiltInHeads = 71;

// The validator is parented to the edit, so it lives and dies with it. It only limits what the
// user types; programmatic setText is not checked by Qt validators.
QLineEdit* limitedEdit(int maxBytes, QWidget* parent)
{
    auto* e = new QLineEdit(parent);
    e->setValidator(new TGbkLengthValidator(maxBytes, e));
    return e;
}

// Scales to size × size ignoring the aspect ratio, converts to RGB32 and writes BMP file bytes
// into an in-memory buffer. The returned bytes are the whole file, headers included.
QByteArray bitmapOf(const QImage& image, int size)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32)
        .save(&buffer, "BMP");
    return bytes;
}

// Returns a value from 0 to 999. It is passed as a function, not a value, to SetUploadedHead and
// SetUploadedPhoto.
int random1000() { return int(QRandomGenerator::global()->bounded(1000)); }

// Checkable so that the exclusive QButtonGroup keeps exactly the current page's button pressed.
QToolButton* pageButton(const QString& text, const QIcon& icon, QWidget* parent)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setIcon(icon);
    b->setIconSize(QSize(32, 32));
    b->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
    b->setCheckable(true);
    b->setAutoRaise(true);
    b->setMinimumWidth(76);
    return b;
}

} // namespace

TfrmSystemSetup::TfrmSystemSetup(TQemCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setWindowTitle(QStringLiteral("系统设置"));
    // Closing only hides the window. The same object is reused by every Open, and load rebuilds
    // its fields each time.
    setAttribute(Qt::WA_DeleteOnClose, false);
    // Default pickers and notice. Every button handler calls through these members, so replacing
    // them changes the dialogs used without touching the handlers.
    PickPicture = [this] {
        return ChooseOpenFile(this, dialog_purpose::kPicture, QStringLiteral("上传图片"),
                              QStringLiteral("图片文件 (*.jpg *.jpeg *.bmp *.png)"));
    };
    PickSound = [this] {
        return ChooseOpenFile(this, dialog_purpose::kSound, QStringLiteral("选择声音文件"),
                              QStringLiteral("Windows 音频文件 (*.wav)"));
    };
    Notice = [this](const QString& text) { TfrmDlg::Notice(this, text); };

    // Picture buttons on the left, the pages on the right.
    auto* side = new QVBoxLayout;
    btn1_ = pageButton(QStringLiteral("系统设置"), style()->standardIcon(QStyle::SP_ComputerIcon), this);
    btn4_ = pageButton(QStringLiteral("个人资料"), QIcon(THeadPictures::BuiltIn(2, false)), this);
    btn5_ = pageButton(QStringLiteral("个人照片"), style()->standardIcon(QStyle::SP_DirIcon), this);
    btnNet_ = pageButton(QStringLiteral("网络设置"), style()->standardIcon(QStyle::SP_DriveNetIcon), this);
    btn1_->setObjectName("btn1");
    btn4_->setObjectName("btn4");
    btn5_->setObjectName("btn5");
    btnNet_->setObjectName("btnNet");
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);
    int id = 0;
    // Button ids 0 to 3 are given in the same order as the pages are added to pages_ and as the
    // TPage values, so idClicked can call ShowPage(id) directly.
    for (QToolButton* b : {btn1_, btn4_, btn5_, btnNet_}) {
        group->addButton(b, id++);
        side->addWidget(b);
    }
    side->addStretch();
    pages_ = new QStackedWidget(this);
    connect(group, &QButtonGroup::idClicked, this, &TfrmSystemSetup::ShowPage);

    // ---- system page
    auto* sys = new QWidget;
    auto* sysLayout = new QVBoxLayout(sys);
    auto* basic = new QGroupBox(QStringLiteral("基本设置"), sys);
    auto* basicGrid = new QGridLayout(basic);
    chkAutoRun_ = new QCheckBox(QStringLiteral("开机自动运行此程序"));
    chkShake_ = new QCheckBox(QStringLiteral("允许闪屏振动"));
    chkMinRun_ = new QCheckBox(QStringLiteral("启动时自动最小化"));
    chkOnTop_ = new QCheckBox(QStringLiteral("主面板置顶（下次运行有效）"));
    chkCloseMin_ = new QCheckBox(QStringLiteral("关闭退出程序"));
    // Hidden and never placed in the grid. It is still loaded and collected, so the stored
    // IsCloseMin setting survives a round trip unchanged.
    chkCloseMin_->setVisible(false);
    chkPopMsg_ = new QCheckBox(QStringLiteral("消息冒屏提醒"));
    chkLoginOut_ = new QCheckBox(QStringLiteral("上下线通知"));
    basicGrid->addWidget(chkAutoRun_, 0, 0);
    basicGrid->addWidget(chkShake_, 0, 1);
    basicGrid->addWidget(chkMinRun_, 1, 0);
    basicGrid->addWidget(chkOnTop_, 1, 1);
    basicGrid->addWidget(chkPopMsg_, 2, 0);
    basicGrid->addWidget(chkLoginOut_, 2, 1);
    auto* timeRow = new QHBoxLayout;
    timeRow->addWidget(new QLabel(QStringLiteral("提示显示时间(S)")));
    edtShowTime_ = new QLineEdit;
    edtShowTime_->setObjectName("edtShowTime");
    // At most two characters. Whether the text is acceptable is decided by CheckSetupForm in
    // Accept, which focuses this box when it refuses.
    edtShowTime_->setMaxLength(2);
    edtShowTime_->setFixedWidth(40);
    timeRow->addWidget(edtShowTime_);
    timeRow->addStretch();
    basicGrid->addLayout(timeRow, 3, 0, 1, 2);
    auto* soundRow = new QHBoxLayout;
    chkSound_ = new QCheckBox(QStringLiteral("消息提示音"));
    edtSoundPath_ = new QLineEdit;
    edtSoundPath_->setObjectName("edtSoundPath");
    auto* btnSound = new QPushButton(QStringLiteral("..."));
    btnSound->setFixedWidth(32);
    // A cancelled picker returns an empty name, which leaves the current path in place.
    connect(btnSound, &QPushButton::clicked, this, [this] {
        const QString path = PickSound ? PickSound() : QString();
        if (!path.isEmpty()) edtSoundPath_->setText(path);
    });
    soundRow->addWidget(chkSound_);
    soundRow->addWidget(edtSoundPath_, 1);
    soundRow->addWidget(btnSound);
    basicGrid->addLayout(soundRow, 4, 0, 1, 2);
    sysLayout->addWidget(basic);

    auto* keys = new QGroupBox(QStringLiteral("热键设置（下次运行有效）"), sys);
    auto* keyGrid = new QGridLayout(keys);
    edtMsgKey_ = new THotKeyEdit;
    edtShotKey_ = new THotKeyEdit;
    keyGrid->addWidget(new QLabel(QStringLiteral("消息提取，打开窗口热键")), 0, 0);
    keyGrid->addWidget(edtMsgKey_, 0, 1);
    keyGrid->addWidget(new QLabel(QStringLiteral("截屏热键")), 1, 0);
    keyGrid->addWidget(edtShotKey_, 1, 1);
    if (platform::IsWaylandSession()) {
        // The compositor keeps global keys to itself: the desktop binds them to our actions.
        auto* hint = new QLabel(QStringLiteral("Wayland 桌面不允许程序自行注册热键：请在桌面的键盘设置中将快捷键绑定到命令"
                                               "“qem --open-message”（消息提取）和“qem --capture”（截屏）。"));
        hint->setObjectName(QStringLiteral("LblWaylandKeys"));
        hint->setWordWrap(true);
        keyGrid->addWidget(hint, 2, 0, 1, 2);
    }
    sysLayout->addWidget(keys);

    auto* show = new QGroupBox(QStringLiteral("显示设置（好友树中显示对方信息）"), sys);
    auto* showRow = new QHBoxLayout(show);
    // chkShow_[i] belongs to kShowTypeItems[i]; load and collect both rely on this index pairing
    // to map each box to its Bit.
    for (const TShowTypeItem& item : kShowTypeItems) {
        auto* c = new QCheckBox(QString::fromUtf8(item.Caption));
        chkShow_.append(c);
        showRow->addWidget(c);
    }
    showRow->addStretch();
    sysLayout->addWidget(show);
    sysLayout->addStretch();

    // ---- personal page
    auto* me = new QWidget;
    auto* meGrid = new QGridLayout(me);
    edtName_ = limitedEdit(20, me);
    edtName_->setObjectName("edtName");
    cbbDepartment_ = new QComboBox(me);
    cbbDepartment_->setEditable(true);
    // Items chosen from the list and the text set by load bypass this validator, which is why
    // collect also cuts the department to 20 bytes with CutGbk.
    cbbDepartment_->lineEdit()->setValidator(new TGbkLengthValidator(20, cbbDepartment_));
    dedtBrith_ = new QDateEdit(me);
    dedtBrith_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    dedtBrith_->setCalendarPopup(true);
    cbbSex_ = new QComboBox(me);
    // Index 0 is blank, 1 is 女 and 2 is 男. form_.SexIndex is used as the combo index in both
    // directions.
    cbbSex_->addItems({QString(), QStringLiteral("女"), QStringLiteral("男")});
    cbbHead_ = new QComboBox(me);
    cbbHead_->setObjectName("cbbHead");
    cbbHead_->setIconSize(QSize(THeadPictures::kLarge, THeadPictures::kLarge));
    // activated fires only on a user's choice, not on setCurrentIndex, so the selections made by
    // load and the upload steps do not run chooseHead.
    connect(cbbHead_, &QComboBox::activated, this, &TfrmSystemSetup::chooseHead);
    auto* btnHead = new QPushButton(QStringLiteral("上传头像"), me);
    // Cancelling does nothing. An unreadable file only gives a notice and leaves form_ and the
    // combo unchanged.
    connect(btnHead, &QPushButton::clicked, this, [this] {
        const QString path = PickPicture ? PickPicture() : QString();
        if (path.isEmpty()) return;
        QImage image(path);
        if (image.isNull()) return Notice(QStringLiteral("无法读取图片文件！"));
        UploadHead(image);
    });
    mmDepict_ = new QPlainTextEdit(me);
    mmDepict_->setObjectName("mmDepict");
    mmDepict_->setFixedHeight(48);
    mmMemo_ = new QPlainTextEdit(me);
    mmMemo_->setFixedHeight(48);
    edtHomePhone_ = limitedEdit(20, me);
    edtOfficePhone_ = limitedEdit(20, me);
    edtSim_ = limitedEdit(20, me);
    edtMail_ = limitedEdit(40, me);
    edtFax_ = limitedEdit(20, me);
    // Fax and the hobby boxes are hidden and never laid out. They are still filled and collected,
    // so the stored Fax text and Like bits are kept.
    edtFax_->setVisible(false);
    for (const char* hobby : kHobbyItems) {
        auto* c = new QCheckBox(QString::fromUtf8(hobby), me);
        c->setVisible(false);
        chkLike_.append(c);
    }
    int row = 0;
    // Puts a caption at grid column col × 2 and its widget at col × 2 + 1, so col 1 uses columns 2
    // and 3. row is captured by reference, so each ++row moves the next pair down.
    auto add = [&](const char* caption, QWidget* w, int col = 0) {
        meGrid->addWidget(new QLabel(QString::fromUtf8(caption), me), row, col * 2);
        meGrid->addWidget(w, row, col * 2 + 1);
    };
    add("姓名", edtName_);
    add("部门", cbbDepartment_, 1);
    ++row;
    add("出生年月", dedtBrith_);
    add("性别", cbbSex_, 1);
    ++row;
    add("头像", cbbHead_);
    // Column 3 lies beside the head combo, which the add call put in column 1.
    meGrid->addWidget(btnHead, row, 3, Qt::AlignLeft);
    ++row;
    meGrid->addWidget(new QLabel(QStringLiteral("个性签名"), me), row, 0);
    meGrid->addWidget(mmDepict_, row, 1, 1, 3);
    ++row;
    meGrid->addWidget(new QLabel(QStringLiteral("备注"), me), row, 0);
    meGrid->addWidget(mmMemo_, row, 1, 1, 3);
    ++row;
    add("家庭电话", edtHomePhone_);
    add("办公电话", edtOfficePhone_, 1);
    ++row;
    add("手机", edtSim_);
    add("邮箱地址", edtMail_, 1);
    meGrid->setRowStretch(row + 1, 1);

    // ---- photo page
    auto* photoPage = new QWidget;
    auto* photoLayout = new QVBoxLayout(photoPage);
    imgPhoto_ = new QLabel(photoPage);
    // The label is 130 × 130, while photos are shown at 128 × 128, which leaves room for the box
    // frame.
    imgPhoto_->setFixedSize(130, 130);
    imgPhoto_->setFrameShape(QFrame::Box);
    imgPhoto_->setAlignment(Qt::AlignCenter);
    auto* photoButtons = new QHBoxLayout;
    auto* btnPhoto = new QPushButton(QStringLiteral("上传照片"), photoPage);
    auto* btnClear = new QPushButton(QStringLiteral("清除照片"), photoPage);
    connect(btnPhoto, &QPushButton::clicked, this, [this] {
        const QString path = PickPicture ? PickPicture() : QString();
        if (path.isEmpty()) return;
        QImage image(path);
        if (image.isNull()) return Notice(QStringLiteral("无法读取图片文件！"));
        UploadPhoto(image);
    });
    connect(btnClear, &QPushButton::clicked, this, &TfrmSystemSetup::ClearPhoto);
    photoButtons->addWidget(btnPhoto);
    photoButtons->addWidget(btnClear);
    photoButtons->addStretch();
    photoLayout->addWidget(imgPhoto_);
    photoLayout->addLayout(photoButtons);
    photoLayout->addStretch();

    // ---- network page
    auto* net = new QWidget;
    auto* netLayout = new QVBoxLayout(net);
    auto* netHint = new QLabel(QStringLiteral("其他网段的广播地址或单个主机地址（每行一个）：\n"
                                              "上线通知、在线应答和群广播也发往这些地址。"),
                               net);
    mmAlso_ = new QPlainTextEdit(net);
    mmAlso_->setObjectName("mmAlso");
    netLayout->addWidget(netHint);
    netLayout->addWidget(mmAlso_, 1);
    // Private conversations: absent in a copy that runs without them.
    auto* privacy = new QGroupBox(QStringLiteral("加密通信"), net);
    auto* privacyLayout = new QVBoxLayout(privacy);
    chkEncrypt_ = new QCheckBox(QStringLiteral("与支持加密的同事加密通信"), privacy);
    chkEncrypt_->setObjectName(QStringLiteral("chkEncrypt"));
    chkRefusePlain_ = new QCheckBox(QStringLiteral("拒收冒用加密同事身份的未加密消息"), privacy);
    chkRefusePlain_->setObjectName(QStringLiteral("chkRefusePlain"));
    lblFingerprint_ = new QLabel(privacy);
    lblFingerprint_->setObjectName(QStringLiteral("lblFingerprint"));
    lblFingerprint_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblFingerprint_->setWordWrap(true);
    privacyLayout->addWidget(chkEncrypt_);
    privacyLayout->addWidget(chkRefusePlain_);
    privacyLayout->addWidget(lblFingerprint_);
    netLayout->addWidget(privacy);
    // Without a privacy object the group stays hidden. load and Accept then skip the boxes as
    // well, so they neither show nor store anything.
    privacy->setVisible(core_.Privacy() != nullptr);

    // The order of pages must stay in step with the button ids and TPage values.
    pages_->addWidget(sys);
    pages_->addWidget(me);
    pages_->addWidget(photoPage);
    pages_->addWidget(net);

    auto* buttons = new QHBoxLayout;
    auto* btnOK = new QPushButton(QStringLiteral("确定"), this);
    btnOK->setObjectName("btnOK");
    btnOK->setDefault(true);
    auto* btnCancel = new QPushButton(QStringLiteral("取消"), this);
    btnCancel->setObjectName("btnCancel");
    connect(btnOK, &QPushButton::clicked, this, [this] { Accept(); });
    // Cancel only hides the window. Changes in form_ are dropped because the next Open reloads
    // everything.
    connect(btnCancel, &QPushButton::clicked, this, &QWidget::close);
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* body = new QHBoxLayout;
    body->addLayout(side);
    body->addWidget(pages_, 1);
    auto* outer = new QVBoxLayout(this);
    outer->addLayout(body, 1);
    outer->addLayout(buttons);
    fillHeads();
    resize(560, 440);
}

void TfrmSystemSetup::fillHeads()
{
    // Clearing also removes any custom head item left from an earlier load or upload, so only the
    // built-in items remain.
    cbbHead_->clear();
    for (int i = 0; i < kBuiltInHeads; ++i)
        cbbHead_->addItem(QIcon(THeadPictures::BuiltIn(i + 2, false)), QString::number(i + 1));
}

void TfrmSystemSetup::Open()
{
    // load comes first so the pages show the live data; the personal page is then shown. show,
    // raise and activateWindow bring an already open window to the front as well.
    load();
    ShowPage(kPagePersonal);
    CentreOver(this);
    show();
    raise();
    activateWindow();
}

void TfrmSystemSetup::ShowPage(int page)
{
    pages_->setCurrentIndex(page);
    QToolButton* buttons[] = {btn1_, btn4_, btn5_, btnNet_};
    // Only pages 0 to 3 have a button, so no button is checked for any other value.
    if (page >= 0 && page < 4) buttons[page]->setChecked(true);
}

int TfrmSystemSetup::CurrentPage() const { return pages_->currentIndex(); }

void TfrmSystemSetup::load()
{
    // Both images are reset so a head or photo from a previous opening never carries over into
    // this one.
    form_ = LoadSetupForm(core_);
    customHead_ = {};
    photo_ = {};
    // Head and photo files are looked up here by the file names stored in the local user's info.
    const QString folder = core_.Paths().DataFolder() + QStringLiteral("/UserHead/");
    const TUserObject* self = core_.LocalUser();

    cbbDepartment_->clear();
    // The list is rebuilt on every load. setEditText then sets the current text, which need not be
    // one of the listed departments.
    for (const QByteArray& d : DepartmentList(core_.Users())) cbbDepartment_->addItem(GbkToUnicode(d));
    edtName_->setText(GbkToUnicode(form_.Name));
    cbbDepartment_->setEditText(GbkToUnicode(form_.Group));
    // A birthday that is not a valid date shows as today's date.
    dedtBrith_->setDate(form_.Birthday.isValid() ? form_.Birthday : QDate::currentDate());
    cbbSex_->setCurrentIndex(form_.SexIndex);
    fillHeads();
    cbbHead_->setCurrentIndex(form_.HeadIndex);
    // The custom head is appended at index kBuiltInHeads and selected. This happens only when a
    // local user exists; otherwise HeadIndex stays selected.
    if (form_.CustomHead && self) {
        customHead_ = QImage(folder + GbkToUnicode(self->Info.UserInHead.trimmed()));
        cbbHead_->addItem(QIcon(QPixmap::fromImage(customHead_)), QStringLiteral("自定义"));
        cbbHead_->setCurrentIndex(kBuiltInHeads);
    }
    mmDepict_->setPlainText(GbkToUnicode(form_.Sign));
    mmMemo_->setPlainText(GbkToUnicode(form_.Memo));
    edtHomePhone_->setText(GbkToUnicode(form_.HomePhone));
    edtOfficePhone_->setText(GbkToUnicode(form_.OfficePhone));
    edtSim_->setText(GbkToUnicode(form_.Sim));
    edtMail_->setText(GbkToUnicode(form_.Mail));
    edtFax_->setText(GbkToUnicode(form_.Fax));
    // Bit i of form_.Like sets hobby box i, so for example Like 5 checks boxes 0 and 2.
    for (int i = 0; i < chkLike_.size(); ++i) chkLike_[i]->setChecked(form_.Like & (1 << i));

    if (form_.PhotoShown && self) photo_ = QImage(folder + GbkToUnicode(self->Info.UserPhoto.trimmed()));
    // With no photo, or a file that cannot be read, photo_ is null and the label is cleared.
    // Otherwise the image is scaled to 128 × 128.
    imgPhoto_->setPixmap(photo_.isNull() ? QPixmap() : QPixmap::fromImage(photo_.scaled(128, 128)));

    const TQemSysInfo& s = form_.Settings;
    chkAutoRun_->setChecked(s.AutoRun);
    chkShake_->setChecked(s.IsShake);
    chkMinRun_->setChecked(s.IsMinRun);
    chkOnTop_->setChecked(s.IsOnTop);
    chkCloseMin_->setChecked(s.IsCloseMin);
    chkPopMsg_->setChecked(s.PopMsg);
    chkLoginOut_->setChecked(s.LoginOutMsg);
    edtShowTime_->setText(form_.PopKeepTimeText);
    chkSound_->setChecked(s.PlaySound);
    edtSoundPath_->setText(GbkToUnicode(s.SoundPath));
    edtMsgKey_->SetValue(s.MsgHotKey);
    edtShotKey_->SetValue(s.ScreenShot);
    for (int i = 0; i < chkShow_.size(); ++i) chkShow_[i]->setChecked(s.ShowType & kShowTypeItems[i].Bit);
    // One address per line. Accept parses this text back, and the parsed list replaces
    // f.AlsoAddresses.
    mmAlso_->setPlainText(form_.AlsoAddresses.join(QLatin1Char('\n')));
    if (const TPrivacy* p = core_.Privacy()) {
        chkEncrypt_->setChecked(p->Enabled());
        // With an identity problem the encryption box cannot be changed, and the label shows the
        // problem text instead of the fingerprint.
        chkEncrypt_->setEnabled(p->IdentityProblem().isEmpty());
        chkRefusePlain_->setChecked(p->RefuseUnverified());
        lblFingerprint_->setText(p->IdentityProblem().isEmpty()
                                     ? QStringLiteral("本机指纹：") + p->Identity().Fingerprint()
                                     : p->IdentityProblem());
    }
}

// Only built-in indexes act. Choosing the custom item, which has index kBuiltInHeads, returns at
// once, so the uploaded head is kept. A built-in choice drops the custom image and removes the
// custom item.
void TfrmSystemSetup::chooseHead(int index)
{
    if (index < 0 || index >= kBuiltInHeads) return;
    ChooseBuiltInHead(form_, index);
    customHead_ = {};
    while (cbbHead_->count() > kBuiltInHeads) cbbHead_->removeItem(kBuiltInHeads);
    cbbHead_->setCurrentIndex(index);
}

void TfrmSystemSetup::UploadHead(const QImage& picture)
{
    const TUserObject* self = core_.LocalUser();
    // customHead_ is only the preview for the combo icon. The form gets BMP bytes at the large and
    // small sizes, and random1000 is passed for SetUploadedHead to call.
    customHead_ = picture.scaled(THeadPictures::kLarge, THeadPictures::kLarge, Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation);
    // The previous head file name is passed, or an empty one when there is no local user.
    SetUploadedHead(form_, core_.LocalKey(), self ? self->Info.UserInHead : QByteArray(),
                    bitmapOf(picture, THeadPictures::kLarge), bitmapOf(picture, THeadPictures::kSmall), random1000);
    while (cbbHead_->count() > kBuiltInHeads) cbbHead_->removeItem(kBuiltInHeads);
    cbbHead_->addItem(QIcon(QPixmap::fromImage(customHead_)), QStringLiteral("自定义"));
    cbbHead_->setCurrentIndex(kBuiltInHeads);
}

void TfrmSystemSetup::UploadPhoto(const QImage& picture)
{
    const TUserObject* self = core_.LocalUser();
    // The preview is scaled to 128 × 128, the same size as the BMP bytes given to the form.
    photo_ = picture.scaled(128, 128, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    SetUploadedPhoto(form_, core_.LocalKey(), self ? self->Info.UserPhoto : QByteArray(), bitmapOf(picture, 128),
                     random1000);
    imgPhoto_->setPixmap(QPixmap::fromImage(photo_));
}

void TfrmSystemSetup::ClearPhoto()
{
    photo_ = {};
    // Empty bytes and an empty old name are passed. The change, like every other, reaches storage
    // only through Accept.
    SetUploadedPhoto(form_, core_.LocalKey(), {}, {}, random1000);
    imgPhoto_->setPixmap(QPixmap());
}

TSetupForm TfrmSystemSetup::collect() const
{
    // Starting from a copy of form_ carries over what no widget holds: the head choice made by
    // chooseHead or UploadHead, the uploaded picture data and AlsoAddresses.
    TSetupForm f = form_;
    f.Name = UnicodeToGbk(edtName_->text());
    f.Group = CutGbk(UnicodeToGbk(cbbDepartment_->currentText()), 20);
    f.Birthday = dedtBrith_->date();
    f.SexIndex = cbbSex_->currentIndex();
    // For a custom head the index is left as the form set it. Otherwise the index is clamped, so
    // -1 becomes 0 and 71 becomes 70.
    if (!f.CustomHead) f.HeadIndex = qBound(0, cbbHead_->currentIndex(), kBuiltInHeads - 1);
    f.Sign = UnicodeToGbk(mmDepict_->toPlainText());
    f.Memo = UnicodeToGbk(mmMemo_->toPlainText());
    f.HomePhone = UnicodeToGbk(edtHomePhone_->text());
    f.OfficePhone = UnicodeToGbk(edtOfficePhone_->text());
    f.Sim = UnicodeToGbk(edtSim_->text());
    f.Mail = UnicodeToGbk(edtMail_->text());
    f.Fax = UnicodeToGbk(edtFax_->text());
    // Reset first, so unchecked boxes clear their bits rather than keep the loaded ones.
    f.Like = 0;
    for (int i = 0; i < chkLike_.size(); ++i)
        if (chkLike_[i]->isChecked()) f.Like |= 1 << i;

    TQemSysInfo& s = f.Settings;
    s.AutoRun = chkAutoRun_->isChecked();
    s.IsShake = chkShake_->isChecked();
    s.IsMinRun = chkMinRun_->isChecked();
    s.IsOnTop = chkOnTop_->isChecked();
    s.IsCloseMin = chkCloseMin_->isChecked();
    s.PopMsg = chkPopMsg_->isChecked();
    s.LoginOutMsg = chkLoginOut_->isChecked();
    f.PopKeepTimeText = edtShowTime_->text();
    s.PlaySound = chkSound_->isChecked();
    s.SoundPath = UnicodeToGbk(edtSoundPath_->text());
    s.MsgHotKey = edtMsgKey_->Value();
    s.ScreenShot = edtShotKey_->Value();
    // Rebuilt from the boxes in the same way as Like, using each item's Bit.
    s.ShowType = 0;
    for (int i = 0; i < chkShow_.size(); ++i)
        if (chkShow_[i]->isChecked()) s.ShowType |= kShowTypeItems[i].Bit;
    return f;
}

bool TfrmSystemSetup::Accept()
{
    // The form checks come first, then the address list, then storing. Each refusal returns false
    // before anything is stored and leaves the dialog open on the page that needs correcting.
    TSetupForm f = collect();
    const QString refusal = CheckSetupForm(f);
    if (!refusal.isEmpty()) {
        Notice(refusal);
        ShowPage(kPageSystem);
        edtShowTime_->setFocus();
        return false;
    }
    QString bad;
    // On failure, bad holds the text that could not be parsed, and it is quoted in the notice.
    if (!ParseAddressList(mmAlso_->toPlainText(), &f.AlsoAddresses, &bad)) {
        Notice(QStringLiteral("“%1”不是有效的IP地址！").arg(bad));
        ShowPage(kPageNetwork);
        mmAlso_->setFocus();
        return false;
    }
    const TSetupResult r = ApplySetupForm(core_, f, Autostart);
    // Partial storing is only logged. The dialog still closes and emits applied.
    if (!r.UserSaved || !r.SettingsSaved) qCWarning(lcGui) << "the settings dialog's OK was not stored in full";
    // Each setter runs only when its box differs from the current state. With ||, a failed
    // SetEnabled skips the SetRefuseUnverified step, and either failure is logged once.
    if (TPrivacy* p = core_.Privacy(); p && p->IdentityProblem().isEmpty()) {
        if ((chkEncrypt_->isChecked() != p->Enabled() && !p->SetEnabled(chkEncrypt_->isChecked()))
            || (chkRefusePlain_->isChecked() != p->RefuseUnverified()
                && !p->SetRefuseUnverified(chkRefusePlain_->isChecked())))
            qCWarning(lcGui) << "the privacy settings were not stored";
    }
    // The entry made for the first time: say where, once.
    if (r.AutostartCreated && core_.DesktopMemory().FirstTime("autostart"))
        Notice(QStringLiteral("已设置登录时自动启动（可在“系统设置”中取消）：\n%1")
                   .arg(QDir::toNativeSeparators(Autostart.EntryPath())));
    // The signal is emitted before close hides the window.
    emit applied(r.Recaption);
    close();
    return true;
}

} // namespace qem
