#pragma once
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace qem::test {

// Runs the event loop until pred holds (generous limit for a loaded machine).
template <typename Pred>
bool WaitUntil(Pred pred, int timeoutMs = 10000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(2);
    }
    return true;
}

} // namespace qem::test
