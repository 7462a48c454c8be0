// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/remote/ScreenMapping.h"

#include <QtGlobal>

namespace qem {

namespace {

// Clamps p into the frame, scales it in 64 bits, keeps it on the screen and adds the origin: frame
// 1920, physical 3840 at x 1920, p 960 gives 1920 + 1920 = 3840.
int Axis(int p, int frame, int origin, int physical)
{
    const qint64 scaled = qint64(qBound(0, p, frame - 1)) * physical / frame;
    return origin + int(qBound(qint64(0), scaled, qint64(physical) - 1));
}

} // namespace

QPoint FrameToDesktop(QPoint framePoint, const TScreenMapping& mapping)
{
    // Also avoids dividing by a zero frame size in Axis.
    if (mapping.Frame.isEmpty() || mapping.Physical.isEmpty()) return framePoint;
    return {Axis(framePoint.x(), mapping.Frame.width(), mapping.Physical.x(), mapping.Physical.width()),
            Axis(framePoint.y(), mapping.Frame.height(), mapping.Physical.y(), mapping.Physical.height())};
}

} // namespace qem
