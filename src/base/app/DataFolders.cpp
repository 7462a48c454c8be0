// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app/DataFolders.h"

#include <QDir>
#include <QFile>

namespace qem {

void PrepareDataFolders(const TDataPaths& paths)
{
    const QString data = paths.DataFolder();
    QDir temp(data + QLatin1String("/Temp"));
    if (temp.exists()) temp.removeRecursively();
    QDir().mkpath(data + QLatin1String("/Temp"));
    for (const char* sub : {"SendFace", "ReceiveFace", "face/DefaultFace", "ExtDir"}) QDir().mkpath(data + QLatin1Char('/') + QLatin1String(sub));
    for (int n = 0; n <= 104; ++n) {
        const QString target = data + QLatin1String("/face/DefaultFace/") + QString::number(n) + QLatin1String(".gif");
        if (QFile::exists(target)) continue;
        // Written directly (no temporary file and rename per picture): a first start
        // writes all 105 and should not keep the window waiting.
        QFile source(QLatin1String(":/face/") + QString::number(n) + QLatin1String(".gif"));
        QFile out(target);
        if (!source.open(QIODevice::ReadOnly)
            || !out.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                         QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther))
            continue;
        if (out.write(source.readAll()) != source.size()) {
            out.close();
            out.remove();   // no half picture stays behind to block the next start's copy
        }
    }
}

} // namespace qem
