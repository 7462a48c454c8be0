// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/transfer/TOfferedPaths.h"

#include "platform/Logging.h"
#include "base/net/WirePath.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace qem {

TOfferedPaths::TOfferedPaths(QString fileName) : fileName_(std::move(fileName)) {}

// An entry is fresh while its age in seconds lies in 0..kKeepSeconds; a time stamp later than now
// gives a negative age and counts as not fresh. For example, with kKeepSeconds = 604800, an entry
// offered at 1000 is still fresh at 605800 and expired at 605801.
bool TOfferedPaths::fresh(const TEntry& e, const QDateTime& now) const
{
    const qint64 age = now.toSecsSinceEpoch() - e.OfferedAt;
    return age >= 0 && age <= kKeepSeconds;
}

bool TOfferedPaths::Load(const QDateTime& now)
{
    entries_.clear();
    if (fileName_.isEmpty()) return true;
    QFile f(fileName_);
    if (!f.exists()) return true;
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcStore) << "cannot read the offered paths" << fileName_ << f.errorString();
        return false;
    }
    int bad = 0;
    int expired = 0;
    while (!f.atEnd()) {
        const QByteArray line = f.readLine().trimmed();
        if (line.isEmpty()) continue;
        const QList<QByteArray> fields = line.split('\t');
        bool ok = false;
        TEntry e;
        if (fields.size() == 4) e.OfferedAt = fields[0].toLongLong(&ok);
        // When the line does not have four fields, ok stays false, so the check stops before
        // fields[2] or fields[3] are read.
        if (!ok || (fields[2] != "F" && fields[2] != "D") || fields[3].isEmpty()) {
            ++bad;
            continue;
        }
        e.Key = fields[1];
        e.Folder = fields[2] == "D";
        e.Path = QDir::cleanPath(QString::fromUtf8(fields[3]));
        if (!QDir::isAbsolutePath(e.Path)) {
            ++bad;
            continue;
        }
        if (!fresh(e, now)) {
            ++expired;
            continue;
        }
        entries_.append(e);
    }
    if (bad) qCWarning(lcStore) << bad << "unreadable lines dropped from" << fileName_;
    // The file is written again only when lines were dropped, so that bad and expired lines do not
    // stay on disk.
    if (bad || expired) return save();
    return true;
}

bool TOfferedPaths::save()
{
    if (fileName_.isEmpty()) return true;
    // QSaveFile writes to a temporary file and replaces the old file only on commit(), so a failed
    // write leaves the previous list in place.
    QSaveFile f(fileName_);
    if (!f.open(QIODevice::WriteOnly)) {
        lastError_ = f.errorString();
        qCWarning(lcStore) << "cannot write the offered paths" << fileName_ << lastError_;
        return false;
    }
    auto keepable = [](const QByteArray& text) {
        return !text.contains('\t') && !text.contains('\n') && !text.contains('\r');
    };
    for (const TEntry& e : entries_) {
        // An entry whose key or path holds a tab or a line break would split into wrong fields on
        // the next Load. It is left out of the file but stays in entries_.
        if (!keepable(e.Key) || !keepable(e.Path.toUtf8())) continue;
        f.write(QByteArray::number(e.OfferedAt) + '\t' + e.Key + '\t' + (e.Folder ? "D" : "F") + '\t'
                + e.Path.toUtf8() + '\n');
    }
    if (!f.commit()) {
        lastError_ = f.errorString();
        qCWarning(lcStore) << "cannot write the offered paths" << fileName_ << lastError_;
        return false;
    }
    return true;
}

bool TOfferedPaths::Add(const QByteArray& key, const QString& path, bool folder, const QDateTime& now)
{
    const QString clean = QDir::cleanPath(path);
    // The loop runs backwards so that removeAt does not skip the element after a removed one.
    // Removing the same key, kind and path before appending renews the offer with a new time stamp
    // instead of keeping a duplicate.
    for (qsizetype i = entries_.size() - 1; i >= 0; --i)
        if (entries_[i].Path == clean && entries_[i].Folder == folder && entries_[i].Key == key) entries_.removeAt(i);
    // Tabs and line breaks cannot be kept in a line: such a path is not remembered
    // across a restart, but served while this copy runs.
    entries_.append({now.toSecsSinceEpoch(), key, folder, clean});
    return save();
}

bool TOfferedPaths::RemoveIf(const std::function<bool(const TEntry&)>& match)
{
    const qsizetype removed = entries_.removeIf(match);
    // When nothing matched, the file is not written and the result is true.
    return removed == 0 || save();
}

bool TOfferedPaths::Remove(const QString& path)
{
    const QString clean = QDir::cleanPath(path);
    return RemoveIf([&](const TEntry& e) { return e.Path == clean; });
}

bool TOfferedPaths::Allows(const QString& path, bool folder, const QDateTime& now) const
{
    const QString clean = QDir::cleanPath(path);
    for (const TEntry& e : entries_) {
        // Expired entries stay in entries_ until the next Load, but they no longer allow anything
        // here.
        if (!fresh(e, now)) continue;
        // A file entry matches only an exact path and only for a file request. A folder entry
        // matches whatever lies within it by PathIsWithin.
        if (!e.Folder && !folder && e.Path == clean) return true;
        if (e.Folder && PathIsWithin(clean, e.Path)) return true;
    }
    return false;
}

bool TOfferedPaths::Contains(const QString& path) const
{
    // Unlike Allows, this ignores age, colleague and kind.
    const QString clean = QDir::cleanPath(path);
    for (const TEntry& e : entries_)
        if (e.Path == clean) return true;
    return false;
}

} // namespace qem
