// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TReceivedPictures: who owns each name in QemData/ReceiveFace. Pictures of
// received messages are fetched under the name the sender chose; the first
// sender (by the address the picture is fetched from) owns that name, and a
// picture of another sender under the same name is refused (logged), so that no
// colleague can replace a picture someone else sent. A file found in the folder
// without a recorded owner is kept as it is. The owners are kept in a text file
// beside the database (one "name<TAB>address" line each), forgotten with their
// files. UI thread only.
#include <QHash>
#include <QString>

namespace qem {

class TReceivedPictures {
public:
    // folder: ReceiveFace; ownersFile: where the owners are kept.
    TReceivedPictures(QString folder, QString ownersFile);

    // The path to fetch the picture named fileName (a plain name) from the
    // sender at address into; empty when another sender owns the name (or the
    // file is there and nobody is recorded for it). A new name becomes the sender's.
    QString Claim(const QString& fileName, const QString& address);
    // The recorded owner of a name (empty: none).
    QString Owner(const QString& fileName) const { return owners_.value(fileName); }

private:
    void load();
    bool append(const QString& fileName, const QString& address);
    void refused(const QString& fileName, const QString& address, const QString& why);

    QString folder_;
    QString ownersFile_;
    QHash<QString, QString> owners_;
    qint64 refusals_ = 0;
};

} // namespace qem
