// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/TfrmUserInfo.h"

#include "gui/widgets/Placement.h"
#include "base/text/Gbk.h"
#include "gui/main/THeadPictures.h"

#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qem {

namespace {
// Trims the raw bytes before decoding them from GBK, so padded record fields show without their
// blanks.
QString Text(const QByteArray& gbk) { return GbkToUnicode(gbk.trimmed()); }
} // namespace

QString TfrmUserInfo::CaptionFor(const TUserInfo& info)
{
    // ShowFor looks windows up by this title, so it has to be built the same way every time.
    return QStringLiteral("好友 ") + Text(info.UserName) + QStringLiteral(" 的详细信息");
}

TfrmUserInfo::TfrmUserInfo(const TUserInfo& info, const THeadPictures& heads, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("frmUserInfo"));
    // Closing the window deletes it, so ShowFor no longer finds it and the next call builds a
    // fresh one.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(CaptionFor(info));

    auto* head = new QLabel(this);
    head->setPixmap(heads.ForUser(info, false));
    // The label is 6 pixels larger than the large head picture, which leaves a 3-pixel border on
    // each side of the centred pixmap.
    head->setFixedSize(THeadPictures::kLarge + 6, THeadPictures::kLarge + 6);
    head->setAlignment(Qt::AlignCenter);
    head->setObjectName(QStringLiteral("imgHead"));
    auto* name = new QLabel(Text(info.UserName), this);
    QFont bold = name->font();
    bold.setBold(true);
    bold.setPointSizeF(bold.pointSizeF() + 1.5);
    name->setFont(bold);
    auto* top = new QHBoxLayout;
    top->addWidget(head);
    top->addWidget(name, 1);

    auto* form = new QFormLayout;
    form->setLabelAlignment(Qt::AlignRight);
    form->setHorizontalSpacing(10);
    form->setVerticalSpacing(6);
    // Each call adds one read-only row; the object name given here is the key FieldText later
    // looks up.
    auto field = [&](const char* objectName, const QString& label, const QString& value) {
        auto* edit = new QLineEdit(value, this);
        edit->setObjectName(QString::fromLatin1(objectName));
        edit->setReadOnly(true);
        // A line edit built with text puts its cursor at the end; moving it to 0 shows the start
        // of a value that is too long for the box.
        edit->setCursorPosition(0);
        form->addRow(label, edit);
    };
    // Only 0 and 1 have a caption; any other value leaves the gender box empty.
    const QString gender = info.UserGender == 0 ? QStringLiteral("女")
                         : info.UserGender == 1 ? QStringLiteral("男") : QString();
    field("edtName", QStringLiteral("姓名："), Text(info.UserName));
    field("edtPcName", QStringLiteral("计算机名："), Text(info.UserPcName));
    field("edtMac", QStringLiteral("MAC地址："), Text(info.UserMac));
    field("edtSign", QStringLiteral("个性签名："), Text(info.UserSign));
    field("edtGroup", QStringLiteral("部门："), Text(info.UserGroup));
    field("edtIp", QStringLiteral("IP地址："), Text(info.UserIp));
    field("edtGender", QStringLiteral("性别："), gender);
    field("edtOfficePhone", QStringLiteral("办公电话："), Text(info.UserOfficePhoto));
    field("edtSim", QStringLiteral("手机："), Text(info.UserSim));
    field("edtMail", QStringLiteral("电子邮件："), Text(info.UserMail));
    field("edtHomePhone", QStringLiteral("家庭电话："), Text(info.UserHomePhone));

    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    close->setObjectName(QStringLiteral("btnClose"));
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(close);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    layout->addLayout(top);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // The width is fixed at 320, and the height comes from the layout so that every row fits.
    resize(320, sizeHint().height());
}

QString TfrmUserInfo::FieldText(const QString& objectName) const
{
    auto* edit = findChild<QLineEdit*>(objectName);
    // An unknown object name gives an empty string rather than a failure.
    return edit ? edit->text() : QString();
}

TfrmUserInfo* TfrmUserInfo::ShowFor(const TUserInfo& info, const THeadPictures& heads)
{
    const QString caption = CaptionFor(info);
    TfrmUserInfo* window = nullptr;
    // Every open top-level window is checked. When several share the caption, the last match in
    // the list is the one reused.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* candidate = qobject_cast<TfrmUserInfo*>(w);
        if (candidate && candidate->windowTitle() == caption) window = candidate;
    }
    // A new window has no parent, so it lives until it is closed.
    if (!window) window = new TfrmUserInfo(info, heads);
    CentreOver(window);
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace qem
