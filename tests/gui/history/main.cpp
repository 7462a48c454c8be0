// SPDX-License-Identifier: GPL-3.0-or-later
// The message manager is tested on the offscreen platform with a running copy
// in this process (its own loopback address).
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    return qem::test::RunOffscreenTests(argc, argv);
}
