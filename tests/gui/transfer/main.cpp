// SPDX-License-Identifier: GPL-3.0-or-later
// The transfer panes are tested on the offscreen platform with two running
// copies in this process (loopback addresses under 127.255.255.255).
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    return qem::test::RunOffscreenTests(argc, argv);
}
