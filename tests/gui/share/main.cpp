// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing window on the offscreen platform with a running copy in this
// process and bare engines as colleagues (loopback addresses).
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    return qem::test::RunOffscreenTests(argc, argv);
}
