#include "base/app/DataFolders.h"

#include <QDir>
#include <QFile>

namespace qem {

void PrepareDataFolders(const TDataPaths& paths)
{
    const QString data = paths.DataFolder();
    QDir temp(data + "/Temp");
    if (temp.exists()) temp.removeRecursively();
    QDir().mkpath(data + "/Temp");
    for (const char* sub : {"SendFace", "ReceiveFace", "face/DefaultFace", "ExtDir"}) QDir().mkpath(data + "/" + sub);
    for (int n = 0; n <= 104; ++n) {
        const QString target = data + "/face/DefaultFace/" + QString::number(n) + ".gif";
        if (QFile::exists(target)) continue;
        QFile::copy(":/face/" + QString::number(n) + ".gif", target);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
}

} // namespace qem
