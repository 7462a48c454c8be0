// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bitmap file images as the picture stream carries them: 8 bits per pixel with a
// fixed palette of 256 colours (a cube of 6 levels of red, green and blue, and
// 40 more greys), rows bottom-up and padded to 4 bytes, as a Windows bitmap object writes
// them. Plain functions over bytes.
#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

namespace qem {

// pixels: height rows of width 32-bit pixels 0xAARRGGBB (the alpha byte is ignored),
// rows stride bytes apart. Empty for a width or height below 1.
QByteArray EncodeBitmap8(const uchar* pixels, int width, int height, qsizetype stride);

// Width and height from a bitmap file image's headers (height positive for both
// row orders); false when the bytes are not one.
bool BitmapDimensions(QByteArrayView bitmap, int& width, int& height);

// The palette entry nearest to a colour, and the colour of an entry (0xFFRRGGBB).
quint8 PaletteIndex(quint32 rgb);
quint32 PaletteColour(quint8 index);

} // namespace qem
