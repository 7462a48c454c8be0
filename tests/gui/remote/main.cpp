// SPDX-License-Identifier: GPL-3.0-or-later
// The remote assistance windows against a real X server (a private Xvfb started
// here; the sharing side replays input on a second one). Without Xvfb the program
// runs offscreen and the tests that need X skip.
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    qem::test::TDesktopTestOptions options;
    options.VirtualDisplay = true;
    return qem::test::RunOffscreenTests(argc, argv, options);
}
