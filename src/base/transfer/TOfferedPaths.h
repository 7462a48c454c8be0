// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The paths this copy offered to colleagues, kept on disk in a small text file in
// QemData beside the database (never inside it), so that an offer stays
// servable across a restart: until it is withdrawn, refused or received by the
// colleague, or for 7 days. One line per path:
//   <offered at, seconds since 1970>\t<colleague's key>\t<F|D>\t<clean absolute path>
// in UTF-8. Lines that do not read are dropped with a warning.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>

namespace qem {

class TOfferedPaths {
public:
    static constexpr qint64 kKeepSeconds = 7 * 24 * 3600;

    struct TEntry {
        qint64 OfferedAt = 0;
        QByteArray Key;
        bool Folder = false;
        QString Path;   // clean, absolute; a folder's without the final '/'
    };

    // The file; an empty name keeps the list in memory only.
    explicit TOfferedPaths(QString fileName = {});

    // Reads the file (a missing one is an empty list), dropping expired entries.
    bool Load(const QDateTime& now = QDateTime::currentDateTime());
    // Adds (or renews) an offered path; written at once.
    bool Add(const QByteArray& key, const QString& path, bool folder, const QDateTime& now = QDateTime::currentDateTime());
    // Removes the entries matching; written at once when something went.
    bool RemoveIf(const std::function<bool(const TEntry&)>& match);
    bool Remove(const QString& path);
    // Whether path is an offered file (or lies in an offered folder) not older than 7 days.
    bool Allows(const QString& path, bool folder, const QDateTime& now = QDateTime::currentDateTime()) const;
    // Whether path itself was offered (file or folder), expired or not.
    bool Contains(const QString& path) const;
    const QList<TEntry>& Entries() const { return entries_; }
    // Why the last write failed.
    const QString& LastError() const { return lastError_; }

private:
    bool save();
    bool fresh(const TEntry& e, const QDateTime& now) const;

    QString fileName_;
    QList<TEntry> entries_;
    QString lastError_;
};

} // namespace qem
