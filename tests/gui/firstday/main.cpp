// SPDX-License-Identifier: GPL-3.0-or-later
// A new user's first day with the desktop program, walked through its real
// windows on the offscreen platform; the copies bind 127.255.255.x only.
#include "support/OffscreenMain.h"

int main(int argc, char** argv) { return qem::test::RunOffscreenTests(argc, argv); }
