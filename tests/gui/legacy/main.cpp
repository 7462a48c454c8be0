// SPDX-License-Identifier: GPL-3.0-or-later
// The widgets are tested on the offscreen platform: real painting, no display.
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    return qem::test::RunOffscreenTests(argc, argv);
}
