// SPDX-License-Identifier: GPL-3.0-or-later
// The group windows run as real windows with real web views and running copies
// on loopback addresses. Without QEM_GUI_TEST_PLATFORM they use the offscreen
// platform with one 1280 x 800 screen; QEM_GUI_TEST_PLATFORM=xcb runs them on a
// (virtual) display instead.
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    qem::test::TDesktopTestOptions options;
    options.FixedScreen = true;
    return qem::test::RunOffscreenTests(argc, argv, options);
}
