// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/ChatFonts.h"

#include "base/text/Gbk.h"
#include "gui/widgets/WinColor.h"

#include <QColorDialog>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>

namespace qem {

// Converts between the stored message font (GBK face name, Windows colour) and Qt's QFont and
// QColor, and runs the font dialog. ChooseChatFont presets its embedded font chooser with ToQFont
// and its colour swatch with ToQColor, then on OK packs the chooser's font and the picked colour
// back through FromQFont. Cancelling at any stage leaves the caller's font as it was.
QFont ToQFont(const TStoreFont& font)
{
    QFont f(GbkToUnicode(font.FontName));
    // Stored sizes outside 1..96 (0, negative, or say 120) fall back to 9 points.
    f.setPointSize(font.FontSize > 0 && font.FontSize <= 96 ? font.FontSize : 9);
    f.setBold(font.Bold);
    f.setItalic(font.Italic);
    f.setUnderline(font.Underline);
    f.setStrikeOut(font.StrikeOut);
    return f;
}

QColor ToQColor(const TStoreFont& font)
{
    return ColorFromWin(quint32(font.FontColor));
}

TStoreFont FromQFont(const QFont& font, const QColor& color)
{
    TStoreFont f;
    f.FontName = CutGbk(UnicodeToGbk(font.family()), 32);
    // pointSize() is -1 for a font sized in pixels, so the rounded fractional size is used
    // instead, e.g. 10.5 becomes 11; anything still not positive becomes 9.
    f.FontSize = font.pointSize() > 0 ? font.pointSize() : int(std::lround(font.pointSizeF()));
    if (f.FontSize <= 0) f.FontSize = 9;
    // Example: 9 points gives -lround(12.0) = -12; 10 points gives -lround(13.33) = -13.
    f.FontHeight = -int(std::lround(f.FontSize * 96.0 / 72.0));
    f.FontCharset = 134;
    f.FontPitch = 0;
    f.Bold = font.bold();
    f.Italic = font.italic();
    f.Underline = font.underline();
    f.StrikeOut = font.strikeOut();
    f.FontColor = qint32(ColorToWin(color));
    return f;
}

bool ChooseChatFont(QWidget* parent, TStoreFont& font)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("字体设置"));
    auto* layout = new QVBoxLayout(&dialog);

    // The standard font chooser, without its own buttons, plus a colour row.
    auto* chooser = new QFontDialog(ToQFont(font), &dialog);
    chooser->setOption(QFontDialog::NoButtons);
    // Clearing the dialog's window flags makes the chooser sit inside this dialog's layout instead
    // of opening as a separate window.
    chooser->setWindowFlags(Qt::Widget);
    layout->addWidget(chooser);

    QColor color = ToQColor(font);
    auto* colorRow = new QHBoxLayout;
    colorRow->addWidget(new QLabel(QStringLiteral("颜色："), &dialog));
    auto* btnColor = new QPushButton(&dialog);
    btnColor->setFixedSize(64, 22);
    // Captures color by reference; this holds because the modal exec below keeps the local alive
    // for as long as the button can be clicked.
    auto paintSwatch = [btnColor, &color] {
        btnColor->setStyleSheet(QStringLiteral("QPushButton{background:%1;border:1px solid #7F9DB9;}").arg(color.name()));
    };
    paintSwatch();
    QObject::connect(btnColor, &QPushButton::clicked, &dialog, [&] {
        const QColor chosen = QColorDialog::getColor(color, &dialog, QStringLiteral("颜色"));
        // A cancelled colour dialog returns an invalid colour, which leaves the current choice and
        // swatch untouched.
        if (chosen.isValid()) {
            color = chosen;
            paintSwatch();
        }
    });
    colorRow->addWidget(btnColor);
    colorRow->addStretch(1);
    layout->addLayout(colorRow);

    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);

    // Only an accepted dialog writes to font; on cancel the caller's value stays as passed in.
    if (dialog.exec() != QDialog::Accepted) return false;
    font = FromQFont(chooser->currentFont(), color);
    return true;
}

} // namespace qem
