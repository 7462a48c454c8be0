#include "TestSupport.h"

namespace qem::test {

TempHome::TempHome() : dir_(QDir::tempPath() + "/qem-test-XXXXXX") {}

QString binDir() { return QStringLiteral(QEM_BIN_DIR); }
QString sourceDir() { return QStringLiteral(QEM_SOURCE_DIR); }
QString fixturesDir() { return QStringLiteral(QEM_FIXTURES_DIR); }

QByteArray fromHex(const char* text)
{
    QByteArray clean;
    for (const char* p = text; *p; ++p)
        if (!QChar(*p).isSpace()) clean.append(*p);
    return QByteArray::fromHex(clean);
}

} // namespace qem::test
