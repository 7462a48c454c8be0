// SPDX-License-Identifier: GPL-3.0-or-later
// The group send window is tested on the offscreen platform with a running copy
// in this process and bare engines as colleagues (loopback addresses).
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    return qem::test::RunOffscreenTests(argc, argv);
}
