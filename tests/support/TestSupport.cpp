// SPDX-License-Identifier: GPL-3.0-or-later
#include "TestSupport.h"

#include "base/text/Gbk.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QElapsedTimer>
#include <QTimer>

#include <sqlite3.h>

namespace qem::test {

// QTemporaryDir replaces the trailing XXXXXX with a unique suffix, so each object gets its own
// folder under the system temporary path; the folder and everything in it are removed recursively
// when the object is destroyed.
TempHome::TempHome() : dir_(QDir::tempPath() + QStringLiteral("/qem-test-XXXXXX")) {}

// The three folders are macros fixed when the tests are built; nothing is looked up at run time.
QString binDir() { return QStringLiteral(QEM_BIN_DIR); }
QString sourceDir() { return QStringLiteral(QEM_SOURCE_DIR); }
QString fixturesDir() { return QStringLiteral(QEM_FIXTURES_DIR); }

bool WaitUntil(const std::function<bool()>& cond, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    QTimer tick;   // wakes the loop so the condition is looked at again
    // Without this 20 ms tick, WaitForMoreEvents could block with no event arriving, and neither
    // the condition nor the timeout would be looked at again.
    tick.start(20);
    while (!cond()) {
        // The timeout is only checked between event batches, so a wait can run about one tick past
        // timeoutMs; a condition that already holds returns true at once, even with a timeout of
        // 0.
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    // A failed mkpath is not reported here; it shows up as the open below failing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    // A short write counts as failure; an empty byte array succeeds as soon as the file opens.
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QByteArray RandomBytes(int size, quint32 seed)
{
    // A fixed seed gives the same sequence on every run, so a test can rebuild the expected
    // contents; each byte is the low 8 bits of one 32-bit draw.
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& c : bytes) c = char(random.generate() & 0xFF);
    return bytes;
}

QMap<QString, QByteArray> Tree(const QString& root)
{
    QMap<QString, QByteArray> tree;
    // Hidden entries are included and . and .. left out; subfolders are walked recursively.
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(root).relativeFilePath(path);
        // A folder gets its own key ending in '/' with empty contents, so an empty folder still
        // shows and cannot be confused with a file of the same name; QMap keeps keys sorted, so
        // two trees compare equal whatever order the walk took.
        if (it.fileInfo().isDir()) tree.insert(relative + QLatin1Char('/'), {});
        else tree.insert(relative, ReadFile(path));
    }
    return tree;
}

QString Utf8(const char* utf8) { return QString::fromUtf8(utf8); }

QByteArray Gbk(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }

QByteArray Gbk(const QString& text) { return UnicodeToGbk(text); }

QByteArray fromHex(const char* text)
{
    QByteArray clean;
    for (const char* p = text; *p; ++p)
        if (!QChar::fromLatin1(*p).isSpace()) clean.append(*p);
    return QByteArray::fromHex(clean);
}

TStoreLock::TStoreLock(const QString& dbPath)
{
    // When the open fails, locked_ stays false and Locked() reports it.
    if (sqlite3_open(QFile::encodeName(dbPath).constData(), &db_) != SQLITE_OK) return;
    // "begin exclusive" takes SQLite's exclusive lock immediately rather than at the first write,
    // so other connections' writes are blocked from now until Release.
    locked_ = sqlite3_exec(db_, "begin exclusive", nullptr, nullptr, nullptr) == SQLITE_OK;
}

TStoreLock::~TStoreLock()
{
    // Rolling back first ends the transaction explicitly before the handle is closed.
    Release();
    sqlite3_close(db_);
}

void TStoreLock::Release()
{
    // The rollback leaves the file as it was; a second Release does nothing because locked_ is
    // already false.
    if (locked_) sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
    locked_ = false;
}

} // namespace qem::test
