// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The desktop program's log: every message of the qem.* categories (and Qt's
// own warnings) appended to one file, which is rotated by size so that it never
// grows without bound: qem.log is the newest, qem.log.1 the one before, and so on
// up to the number of files kept. Lines look like
//   2026-12-13 15:44:02.123 warning qem.net: dropped 12 (bad size)
// Messages still go to stderr as well. Debug messages are written only when
// asked for (--verbose).
#include <QFile>
#include <QString>

#include <mutex>

namespace qem::platform {

class TLogFile {
public:
    static constexpr qint64 kDefaultMaxBytes = 1024 * 1024;
    static constexpr int kDefaultKeep = 3; // qem.log and two older files

    // path: the newest file; its folder is created when missing.
    explicit TLogFile(const QString& path, qint64 maxBytes = kDefaultMaxBytes, int keep = kDefaultKeep);
    ~TLogFile();
    TLogFile(const TLogFile&) = delete;
    TLogFile& operator=(const TLogFile&) = delete;

    // Opens the file for appending; false with a reason when it cannot be.
    bool Open(QString* error = nullptr);
    // Appends one line, rotating first when the file would pass its size. Any thread.
    void Write(QtMsgType type, const char* category, const QString& message);
    QString Path() const { return path_; }

    // Makes this file take every message of the process until it is destroyed
    // (the handler in place before goes on getting them too), and turns the qem.*
    // debug messages on or off.
    void Install(bool verbose);

private:
    void rotate();

    const QString path_;
    const qint64 maxBytes_;
    const int keep_;
    std::mutex mutex_;
    QFile file_;
    bool installed_ = false;
};

} // namespace qem::platform
