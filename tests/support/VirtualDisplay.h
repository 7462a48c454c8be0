// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A private Xvfb for test programs that need a real X server: started on a
// display number the server picks itself, ended when the object dies.
#include <QProcess>

namespace qem::test {

class VirtualDisplay {
public:
    // Starts the server and points DISPLAY at it; false when there is none.
    bool Start();
    ~VirtualDisplay();

private:
    QProcess xvfb_;
};

// True when the program was only asked to list its tests.
bool ListingOnly(int argc, char** argv);

} // namespace qem::test
