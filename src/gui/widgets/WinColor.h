// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Colours stored the Windows way: one integer 0x00BBGGRR (red in the low byte).
#include <QColor>

namespace qem {

inline QColor ColorFromWin(quint32 bgr)
{
    return QColor(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
}

inline quint32 ColorToWin(const QColor& color)
{
    return static_cast<quint32>(color.red()) | (static_cast<quint32>(color.green()) << 8) |
           (static_cast<quint32>(color.blue()) << 16);
}

} // namespace qem
