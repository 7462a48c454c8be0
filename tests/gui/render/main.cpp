// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation view tests, on the offscreen platform (QEM_GUI_TEST_PLATFORM=xcb:
// on the display).
#include "support/OffscreenMain.h"

int main(int argc, char** argv) { return qem::test::RunOffscreenTests(argc, argv); }
