#pragma once
// Waiting on a condition while the event loop runs (generous limits: the
// machine may be loaded).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

namespace qem::test {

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
