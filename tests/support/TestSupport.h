// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers shared by every test program: temporary program folders, paths of the
// built executables and of the shared fixtures.
#include <QByteArray>
#include <QMap>
#include <QString>
#include <QDir>
#include <QTemporaryDir>

#include <functional>

struct sqlite3;

namespace qem::test {

// A fresh program folder (the one that holds QemData), removed when the object dies.
class TempHome {
public:
    TempHome();
    QString path() const { return dir_.path(); }
    QString file(const QString& relative) const { return dir_.filePath(relative); }
private:
    QTemporaryDir dir_;
};

QString binDir();        // where qem and qemctl were built
QString sourceDir();     // the repository
QString fixturesDir();   // the shared test fixtures

// Runs the event loop until cond holds; false after timeoutMs (the limits are
// generous: the machine may be loaded).
bool WaitUntil(const std::function<bool()>& cond, int timeoutMs = 30000);

// Small file helpers for transfer tests.
bool WriteFile(const QString& path, const QByteArray& bytes);   // creates the folders on the way
QByteArray ReadFile(const QString& path);                       // "<missing>" when unreadable
QByteArray RandomBytes(int size, quint32 seed);
// A folder tree as relative path -> contents; folders end with '/'.
QMap<QString, QByteArray> Tree(const QString& root);

// Texts written in a test's source (UTF-8): Utf8("张三") is the QString, Gbk("张三")
// the GBK bytes the wire and the store hold (UnicodeToGbk, the program's own conversion).
QString Utf8(const char* utf8);
QByteArray Gbk(const char* utf8);
QByteArray Gbk(const QString& text);

// Bytes from a hex string such as "2A 26 00 00"; spaces and newlines are ignored.
QByteArray fromHex(const char* text);

// Another connection holding an exclusive lock on a database file: while it is
// held, every write of the program's store fails (after the store's busy wait).
class TStoreLock {
public:
    explicit TStoreLock(const QString& dbPath);
    ~TStoreLock();
    bool Locked() const { return locked_; }
    void Release();

private:
    ::sqlite3* db_ = nullptr;
    bool locked_ = false;
};

} // namespace qem::test
