// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's X11 parts against a real X server: a private Xvfb started here on
// a display number it picks itself, ended when the tests end. Without Xvfb the
// program runs offscreen and the X11 tests skip.
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    qem::test::TDesktopTestOptions options;
    options.VirtualDisplay = true;
    return qem::test::RunOffscreenTests(argc, argv, options);
}
