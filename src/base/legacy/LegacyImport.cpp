// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/legacy/LegacyImport.h"

#include "base/legacy/TMdbSource.h"
#include "base/store/TDMOperate.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QThread>

namespace qem {

QString LegacyAccessPath(const TDataPaths& paths)
{
    return QDir(paths.DataFolder()).filePath(QStringLiteral("QemInfo.qem"));
}

bool PrepareStoreForImport(const TDataPaths& paths)
{
    TDMOperate store;
    // The steps run in order and stop at the first failure: the old database is moved only once
    // the data folder exists, and the store is prepared only after that move succeeded.
    return paths.MakeDataFolder() && paths.MoveLegacyDatabase() && store.PrepareDatabase(paths.DatabasePath());
}

bool RunLegacyImport(TAccessImportASqlite& importer, const QString& legacyPath, const QString& dbPath,
                     QString* error)
{
    bool ok = false;
    QString reason;
    // The lambda writes ok and reason by reference; this is sound because both are read only after
    // wait() below has joined the thread.
    QThread* worker = QThread::create([&] {
        TMdbSource source;
        if (!source.Open(legacyPath, &reason)) return;
        ok = importer.Import(source, dbPath, &reason);
    });
    QEventLoop loop;
    QObject::connect(worker, &QThread::finished, &loop, &QEventLoop::quit);
    worker->start();
    // When the thread has already ended before the loop would start, running the loop is skipped;
    // wait() joins the thread in either case.
    if (!worker->isFinished()) loop.exec();
    // Joining here makes ok and reason final and lets the thread object be deleted only once it
    // has stopped.
    worker->wait();
    delete worker;
    // Signals the worker raised last are still queued: deliver them before the caller goes on.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    if (!ok && error) *error = reason;
    return ok;
}

} // namespace qem
