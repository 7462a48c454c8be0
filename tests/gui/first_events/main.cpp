// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop program on the offscreen platform, next to qemctl peers, in a network namespace of its own.
#include "support/OffscreenMain.h"

int main(int argc, char** argv) { return qem::test::RunOffscreenTests(argc, argv); }
