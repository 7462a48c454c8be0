// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/remote/RemoteIcons.h"

#include "base/app/Assets.h"

#include <QPainter>
#include <QPixmap>

namespace qem {

QIcon StopIcon(const QString& name, int size)
{
    QPixmap picture(IconResource(name, size));
    if (picture.isNull()) return {};
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xD0, 0x21, 0x21), size / 8.0, Qt::SolidLine, Qt::RoundCap));
    const double m = size * 0.18;
    p.drawLine(QPointF(m, m), QPointF(size - m, size - m));
    p.drawLine(QPointF(size - m, m), QPointF(m, size - m));
    return QIcon(picture);
}

} // namespace qem
