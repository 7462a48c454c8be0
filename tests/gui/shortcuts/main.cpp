// SPDX-License-Identifier: GPL-3.0-or-later
// The desktop page is tested on the offscreen platform with a running copy in
// this process (loopback address) and its real store.
#include "support/OffscreenMain.h"

int main(int argc, char** argv)
{
    return qem::test::RunOffscreenTests(argc, argv);
}
