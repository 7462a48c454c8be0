#include "TestSupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace qem::test {

TempHome::TempHome() : dir_(QDir::tempPath() + "/qem-test-XXXXXX") {}

QString binDir() { return QStringLiteral(QEM_BIN_DIR); }
QString sourceDir() { return QStringLiteral(QEM_SOURCE_DIR); }
QString fixturesDir() { return QStringLiteral(QEM_FIXTURES_DIR); }

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;   // wakes the loop so the condition is looked at again
    tick.start(20);
    while (!cond()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

QByteArray fromHex(const char* text)
{
    QByteArray clean;
    for (const char* p = text; *p; ++p)
        if (!QChar(*p).isSpace()) clean.append(*p);
    return QByteArray::fromHex(clean);
}

} // namespace qem::test
