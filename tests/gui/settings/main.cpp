// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog on the offscreen platform.
#include "support/OffscreenMain.h"

int main(int argc, char** argv) { return qem::test::RunOffscreenTests(argc, argv); }
