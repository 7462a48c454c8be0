// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TfrmDlg.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace qem {

namespace {

// Number of dialogs currently counted as shown, over all instances; only SetCounted changes it and
// IsAnyOpen reads it.
int g_openCount = 0;

// Information, and any value outside the four named cases, falls through to the information
// pixmap.
QStyle::StandardPixmap PixmapOf(TDlgIcon icon)
{
    switch (icon) {
    case TDlgIcon::Warning: return QStyle::SP_MessageBoxWarning;
    case TDlgIcon::Error: return QStyle::SP_MessageBoxCritical;
    case TDlgIcon::Question: return QStyle::SP_MessageBoxQuestion;
    case TDlgIcon::Information: break;
    }
    return QStyle::SP_MessageBoxInformation;
}

} // namespace

// Builds the icon on the left, the text on the right and the buttons centred below; the fixed-size
// constraint at the end makes the dialog take exactly its size hint.
TfrmDlg::TfrmDlg(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon, bool withCancel)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      icon_(icon)
{
    setObjectName(QStringLiteral("frmDlg"));
    setWindowTitle(caption);
    setModal(true);

    auto* imgIcon = new QLabel(this);
    imgIcon->setObjectName(QStringLiteral("imgIcon"));
    // The icon is sized by the style's own message-box metric, so it matches the platform's boxes.
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    imgIcon->setPixmap(style()->standardIcon(PixmapOf(icon), nullptr, this).pixmap(iconSize, iconSize));
    imgIcon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);

    lblText_ = new QLabel(text, this);
    lblText_->setObjectName(QStringLiteral("lblText"));
    // Plain text, so a message that looks like markup is shown as written.
    lblText_->setTextFormat(Qt::PlainText);
    lblText_->setWordWrap(true);
    lblText_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    lblText_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // As wide as the longest line needs (so a short notice stays on one line), within limits.
    int textWidth = 0;
    // Example: lines measuring 100 and 500 pixels give 504, bounded down to 420, and the long line
    // wraps; a single 50-pixel line gives 54, raised to 180.
    for (const QString& line : text.split(QLatin1Char('\n')))
        textWidth = qMax(textWidth, lblText_->fontMetrics().horizontalAdvance(line) + 4);
    lblText_->setMinimumWidth(qBound(180, textWidth, 420));
    lblText_->setMaximumWidth(420);

    btnOK_ = new QPushButton(QStringLiteral("确定"), this);
    btnOK_->setObjectName(QStringLiteral("btnOK"));
    // Enter accepts; Cancel has auto-default off so that focusing it does not take Enter away from
    // OK.
    btnOK_->setDefault(true);
    btnOK_->setAutoDefault(true);
    connect(btnOK_, &QPushButton::clicked, this, &QDialog::accept);
    if (withCancel) {
        btnCancel_ = new QPushButton(QStringLiteral("取消"), this);
        btnCancel_->setObjectName(QStringLiteral("btnCancel"));
        btnCancel_->setAutoDefault(false);
        // Escape and the close button also end in reject, so Run answers false for all three.
        connect(btnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    }

    auto* body = new QHBoxLayout;
    body->setSpacing(14);
    body->addWidget(imgIcon, 0, Qt::AlignTop);
    body->addWidget(lblText_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(btnOK_);
    if (btnCancel_) buttons->addWidget(btnCancel_);
    buttons->addStretch(1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 12);
    layout->setSpacing(14);
    layout->addLayout(body);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Uncounts a dialog destroyed while still counted, so a deleted dialog never keeps IsAnyOpen true.
TfrmDlg::~TfrmDlg() { SetCounted(false); }

QString TfrmDlg::Text() const { return lblText_->text(); }

bool TfrmDlg::IsAnyOpen() { return g_openCount > 0; }

// Guarded by counted_, so repeated calls from showEvent, hideEvent and the destructor change the
// count at most once in each direction.
void TfrmDlg::SetCounted(bool counted)
{
    if (counted == counted_) return;
    counted_ = counted;
    g_openCount += counted ? 1 : -1;
}

void TfrmDlg::showEvent(QShowEvent* event)
{
    SetCounted(true);
    QDialog::showEvent(event);
    // Centred over the window it speaks for (on the screen when there is none shown).
    adjustSize();
    // The owner's top-level window, so the box centres over the whole window and not over a child
    // widget.
    QWidget* over = parentWidget() ? parentWidget()->window() : nullptr;
    QScreen* screen = over ? over->screen() : QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect work = screen->availableGeometry();
    QRect frame = frameGeometry();
    // A hidden or minimised owner has no useful place, so the work area's centre is used instead.
    frame.moveCenter(over && over->isVisible() && !over->isMinimized() ? over->frameGeometry().center()
                                                                       : work.center());
    // Right and bottom are clamped before left and top, so a dialog larger than the work area
    // keeps its top-left corner on the screen.
    if (frame.right() > work.right()) frame.moveRight(work.right());
    if (frame.bottom() > work.bottom()) frame.moveBottom(work.bottom());
    if (frame.left() < work.left()) frame.moveLeft(work.left());
    if (frame.top() < work.top()) frame.moveTop(work.top());
    move(frame.topLeft());
}

void TfrmDlg::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    SetCounted(false);
}

bool TfrmDlg::Run(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon, bool withCancel)
{
    // On the stack: exec runs a local event loop, and the destructor uncounts the dialog when Run
    // returns.
    TfrmDlg dlg(parent, caption, text, icon, withCancel);
    return dlg.exec() == QDialog::Accepted;
}

} // namespace qem
