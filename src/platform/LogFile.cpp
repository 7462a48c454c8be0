// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/LogFile.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace qem::platform {

namespace {

// Atomic because Handle reads it on whichever thread logs; g_previous is set only by Install and
// the destructor.
std::atomic<TLogFile*> g_logFile{nullptr};
QtMessageHandler g_previous = nullptr;

const char* TypeName(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg: return "debug";
    case QtInfoMsg: return "info";
    case QtWarningMsg: return "warning";
    case QtCriticalMsg: return "critical";
    case QtFatalMsg: return "fatal";
    }
    return "?";
}

// The file first, then the previous handler, which keeps the messages going to stderr.
void Handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (TLogFile* log = g_logFile.load()) log->Write(type, context.category, message);
    if (g_previous) g_previous(type, context, message);
}

} // namespace

// A keep below 1 becomes 1.
TLogFile::TLogFile(const QString& path, qint64 maxBytes, int keep)
    : path_(path), maxBytes_(maxBytes), keep_(keep < 1 ? 1 : keep), file_(path)
{}

TLogFile::~TLogFile()
{
    // Only the instance that installed itself restores the previous handler.
    if (installed_) {
        g_logFile.store(nullptr);
        qInstallMessageHandler(g_previous);
        g_previous = nullptr;
    }
}

bool TLogFile::Open(QString* error)
{
    std::lock_guard lock(mutex_);
    const QString folder = QFileInfo(path_).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (error) *error = u"cannot create the folder %1"_s.arg(folder);
        return false;
    }
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        if (error) *error = u"cannot open %1: %2"_s.arg(path_, file_.errorString());
        return false;
    }
    return true;
}

void TLogFile::Write(QtMsgType type, const char* category, const QString& message)
{
    // The line is built outside the lock; only the file work holds the mutex. A null category is
    // written as "default".
    const QByteArray line = QDateTime::currentDateTime().toString(u"yyyy-MM-dd HH:mm:ss.zzz"_s).toUtf8() + ' '
        + TypeName(type) + ' ' + (category ? category : "default") + ": " + message.toUtf8() + '\n';
    std::lock_guard lock(mutex_);
    if (!file_.isOpen()) return;
    // An empty file never rotates, so a single line longer than the limit is still written.
    // Example: 1,048,500 bytes plus a 100-byte line passes 1 MiB and rotates.
    if (file_.size() > 0 && file_.size() + line.size() > maxBytes_) rotate();
    if (!file_.isOpen()) return;
    file_.write(line);
    file_.flush();
}

void TLogFile::rotate()
{
    file_.close();
    // qem.log.(keep-1) falls off the end; every other file moves up by one.
    QFile::remove(u"%1.%2"_s.arg(path_).arg(keep_ - 1));
    for (int i = keep_ - 2; i >= 1; --i) QFile::rename(u"%1.%2"_s.arg(path_).arg(i), u"%1.%2"_s.arg(path_).arg(i + 1));
    if (keep_ > 1) QFile::rename(path_, path_ + u".1"_s);
    else QFile::remove(path_);
    // A file that cannot be opened again leaves the log off; stderr still has it.
    (void)file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text);
}

void TLogFile::Install(bool verbose)
{
    // Applied on every call, even when already installed, so verbosity can be changed later.
    QLoggingCategory::setFilterRules(verbose ? u"qem.*.debug=true"_s : u"qem.*.debug=false"_s);
    // A second call does not chain the handler to itself.
    if (installed_) return;
    installed_ = true;
    g_logFile.store(this);
    g_previous = qInstallMessageHandler(Handle);
}

} // namespace qem::platform
