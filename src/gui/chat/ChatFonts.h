// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Between the message font of the settings (TStoreFont, S_Font) and Qt's fonts,
// and the font dialog "字体设置" every conversation window opens.
#include <QColor>
#include <QFont>

#include "base/store/TQemSysInfo.h"

class QWidget;

namespace qem {

QFont ToQFont(const TStoreFont& font);
QColor ToQColor(const TStoreFont& font);
// Name in GBK (at most 32 bytes), size in points, height -size * 96 / 72,
// character set 134, default pitch, styles, colour.
TStoreFont FromQFont(const QFont& font, const QColor& color);

// The dialog "字体设置": face, size, styles and colour, preset with font. True
// and font changed on OK.
bool ChooseChatFont(QWidget* parent, TStoreFont& font);

} // namespace qem
