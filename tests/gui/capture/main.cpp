// SPDX-License-Identifier: GPL-3.0-or-later
// The capture window against a real X server (a private Xvfb started here), so the
// screen grab reads real pixels. Without Xvfb the program runs offscreen and the
// tests that need a real screen skip.
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    qem::test::TDesktopTestOptions options;
    options.VirtualDisplay = true;
    return qem::test::RunOffscreenTests(argc, argv, options);
}
