// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A window a capture can be started from and delivered to (conversation, group,
// discussion and group-send windows).
#include <QString>

class QWidget;

namespace qem {

class TCaptureOwner {
public:
    virtual ~TCaptureOwner() = default;
    // The window itself: hidden while capturing when asked, shown again afterwards.
    virtual QWidget* CaptureWindow() = 0;
    // The finished picture, saved as a bitmap file: insert it into the compose box,
    // show the window and focus the compose box.
    virtual void InsertCapturedPicture(const QString& path) = 0;
};

} // namespace qem
