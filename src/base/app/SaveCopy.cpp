// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/SaveCopy.h"

#include "platform/Logging.h"

#include <QFile>
#include <QSaveFile>

#include <filesystem>
#include <system_error>

namespace qem {

namespace {

// Logs every failure and passes the reason to a caller that asked for it.
bool Fail(QString* error, const QString& reason)
{
    qCWarning(lcCore, "save a copy: %s", qPrintable(reason));
    if (error) *error = reason;
    return false;
}

// An error, such as a target that does not exist yet, counts as not the same file.
bool SameFile(const QString& a, const QString& b)
{
    std::error_code ec;
    const bool same = std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(a).toStdString()),
                                                  std::filesystem::path(QFile::encodeName(b).toStdString()), ec);
    return !ec && same;
}

} // namespace

bool SaveCopy(const QString& source, const QString& target, QString* error)
{
    if (source.isEmpty() || target.isEmpty()) return Fail(error, QStringLiteral("no file name"));
    QFile in(source);
    // The source is opened before the same-file check, so a missing source fails even when target
    // names the same path.
    if (!in.open(QIODevice::ReadOnly)) return Fail(error, source + QStringLiteral(": ") + in.errorString());
    if (SameFile(source, target)) return true;
    QSaveFile out(target);
    // QSaveFile writes to a temporary file and touches target only on commit.
    if (!out.open(QIODevice::WriteOnly)) return Fail(error, target + QStringLiteral(": ") + out.errorString());
    char buffer[64 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            // cancelWriting drops the temporary file, so an existing target stays unchanged.
            out.cancelWriting();
            return Fail(error, source + QStringLiteral(": ") + in.errorString());
        }
        if (n == 0) break;
        if (out.write(buffer, n) != n) {
            out.cancelWriting();
            return Fail(error, target + QStringLiteral(": ") + out.errorString());
        }
    }
    // The commit is the rename over target; if it fails, target stays unchanged.
    if (!out.commit()) return Fail(error, target + QStringLiteral(": ") + out.errorString());
    return true;
}

} // namespace qem
