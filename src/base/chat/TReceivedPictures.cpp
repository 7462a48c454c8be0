// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/TReceivedPictures.h"

#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace qem {

// Keeps a map from each picture file name to the address that first sent it. The map is loaded
// from the owners file at construction and grows by one appended line for each new claim. Claim
// decides whether a sender may fetch into a name; refusals are counted and logged in summary. The
// in-memory map and the file are updated together in Claim, memory first.
TReceivedPictures::TReceivedPictures(QString folder, QString ownersFile)
    : folder_(std::move(folder)), ownersFile_(std::move(ownersFile))
{
    load();
}

void TReceivedPictures::load()
{
    QFile f(ownersFile_);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcStore) << "received picture owners:" << ownersFile_ << f.errorString();
        return;
    }
    int dropped = 0;
    while (!f.atEnd()) {
        // Each line is read as name<TAB>address. A line with no tab, or with the tab first, is
        // skipped.
        const QString line = QString::fromUtf8(f.readLine()).trimmed();
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        if (tab <= 0) continue;
        const QString name = line.left(tab);
        // Owners of pictures that are gone are forgotten.
        if (QFileInfo(QDir(folder_).filePath(name)).isFile()) owners_.insert(name, line.mid(tab + 1));
        else ++dropped;
    }
    f.close();
    // The file is rewritten only when some line was dropped; otherwise it stays exactly as it was.
    if (dropped == 0) return;
    // QSaveFile writes to a temporary file and replaces the old one only on commit, so a failed
    // rewrite leaves the previous file in place.
    QSaveFile out(ownersFile_);
    if (out.open(QIODevice::WriteOnly)) {
        for (auto it = owners_.cbegin(); it != owners_.cend(); ++it)
            out.write((it.key() + QLatin1Char('\t') + it.value() + QLatin1Char('\n')).toUtf8());
        if (out.commit()) return;
    }
    qCWarning(lcStore) << "received picture owners not rewritten:" << out.errorString();
}

bool TReceivedPictures::append(const QString& fileName, const QString& address)
{
    QFile f(ownersFile_);
    // The file is opened in Append mode on each call, adding one line per new owner. A failure is
    // logged, but the owner already held in memory stays.
    if (f.open(QIODevice::Append) && f.write((fileName + QLatin1Char('\t') + address + QLatin1Char('\n')).toUtf8()) > 0)
        return true;
    qCWarning(lcStore) << "received picture owner not recorded:" << ownersFile_ << f.errorString();
    return false;
}

void TReceivedPictures::refused(const QString& fileName, const QString& address, const QString& why)
{
    // Summarised: a flood of such names stays a few lines.
    ++refusals_;
    // Every refusal is counted, but only the counts accepted by IsReportedCount produce a log
    // line.
    if (IsReportedCount(quint64(refusals_)))
        qCWarning(lcNet).nospace() << "picture " << fileName << " from " << address << " refused (" << refusals_
                                   << " so far): " << why;
}

QString TReceivedPictures::Claim(const QString& fileName, const QString& address)
{
    // A name with a slash, a dot name, an empty name or an empty address is refused silently,
    // without counting or logging.
    if (fileName.isEmpty() || fileName.contains(QLatin1Char('/')) || fileName == QStringLiteral(".")
        || fileName == QStringLiteral("..") || address.isEmpty())
        return {};
    const QString path = QDir(folder_).filePath(fileName);
    const auto it = owners_.constFind(fileName);
    if (it != owners_.cend()) {
        // The same sender fetching again gets the same path back.
        if (*it == address) return path;
        refused(fileName, address, QStringLiteral("it was received from ") + *it);
        return {};
    }
    // An existing file with no recorded owner is kept, for example one already in the folder
    // before any owner was written.
    if (QFileInfo::exists(path)) {
        refused(fileName, address, QStringLiteral("a picture of that name is already kept"));
        return {};
    }
    // The owner goes into memory before the file. If append fails, the claim still holds until the
    // next load.
    owners_.insert(fileName, address);
    append(fileName, address);
    return path;
}

} // namespace qem
