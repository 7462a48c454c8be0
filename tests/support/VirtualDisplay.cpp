// SPDX-License-Identifier: GPL-3.0-or-later
#include "VirtualDisplay.h"

#include <QDeadlineTimer>

#include <cstring>

namespace qem::test {

bool VirtualDisplay::Start()
{
    xvfb_.setProgram(QStringLiteral("Xvfb"));
    // -displayfd 1: the server chooses a free display and writes its number to stdout.
    xvfb_.setArguments({QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("1024x768x24")});
    // Server messages are discarded so they do not mix into test output; stdout stays a pipe
    // because the display number arrives there.
    xvfb_.setStandardErrorFile(QProcess::nullDevice());
    xvfb_.start();
    if (!xvfb_.waitForStarted(10000)) return false;
    QByteArray out;
    QDeadlineTimer deadline(20000);
    // The number can come in several pieces, so output is gathered until a newline; one 20-second
    // deadline covers all the reads together, each wait getting only what remains of it.
    while (!out.contains('\n')) {
        if (deadline.hasExpired() || !xvfb_.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
            return false;
        out += xvfb_.readAllStandardOutput();
    }
    // A line such as "42\n" becomes DISPLAY=":42".
    const QByteArray number = out.trimmed();
    if (number.isEmpty()) return false;
    qputenv("DISPLAY", ":" + number);
    return true;
}

VirtualDisplay::~VirtualDisplay()
{
    // Nothing to stop when Start was never called, the server did not start, or it has already
    // exited.
    if (xvfb_.state() == QProcess::NotRunning) return;
    // A polite terminate first; kill only when the server has not exited after 10 seconds.
    xvfb_.terminate();
    if (!xvfb_.waitForFinished(10000)) {
        xvfb_.kill();
        xvfb_.waitForFinished(5000);
    }
}

bool ListingOnly(int argc, char** argv)
{
    // Index 0 is the program name and is skipped; a listing run needs no display, so
    // RunOffscreenTests starts no Xvfb for it.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

} // namespace qem::test
