#pragma once
// The whole primary screen as a picture, for the capture window.
#include <QImage>
#include <QString>

namespace qem::platform {

struct TScreenGrab {
    QImage Picture;   // null when the screen could not be read
    QString Error;    // why, in words for the user
};

// X11: the root window through Qt. Sessions that do not let a program read the
// screen (Wayland without a portal, no display) give an error, never a black picture.
TScreenGrab GrabPrimaryScreen();

} // namespace qem::platform
