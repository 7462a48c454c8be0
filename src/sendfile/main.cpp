// SPDX-License-Identifier: GPL-3.0-or-later
// qem-sendfile [--home FOLDER] PATH
// Started by the file manager's "Qem群发文件..." action with the chosen file or
// folder. Finds the running copy of the program folder through its local socket,
// hands the path over (the copy lists it in its group send window) and ends.
// Without a running copy or without a path it ends at once and shows nothing.
#include "base/app/TDataPaths.h"
#include "platform/TSingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString home;
    if (args.size() >= 2 && args.front() == QLatin1String("--home")) {
        home = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty() || args.front().isEmpty()) return 0;
    const QString path = QFileInfo(args.front()).absoluteFilePath();
    qem::platform::TSingleInstance single(qem::TDataPaths::ResolveProgramFolder(home));
    single.SendPath(QDir::cleanPath(path), 3000);
    return 0;
}
