// SPDX-License-Identifier: GPL-3.0-or-later
// qem-updater: replaces the messenger with a newer version and starts it again.
//
//   qem-updater 1 WEBFOLDER FILE PROGRAM START_AFTER CHECK [OPTIONS]
//   qem-updater 2 PEER_IP PORT REMOTE_PATH PROGRAM START_AFTER CHECK [OPTIONS]
//
// Mode 1 fetches WEBFOLDER/FILE over HTTP(S); mode 2 pulls REMOTE_PATH
// (.\QemData\Update\FILE) from the peer's file server. CHECK is --sha256=HEX (the
// file must have that SHA-256 digest) or --unchecked (the user accepted a file
// that cannot be checked); without one of them nothing is fetched.
// OPTIONS: --update-dir=DIR (where the file is kept, default QemData/Update beside
// PROGRAM), --wait-pid=PID (the running messenger, waited for before replacing).
//
// The file is fetched into the update folder, checked, copied beside PROGRAM and
// renamed over it (one atomic step), and START_AFTER is started.
// Exit codes: 0 updated, 1 the download failed, 2 bad usage, 3 the check failed,
// 4 the program could not be replaced.
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/text/Gbk.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <sys/types.h>
#include <cstdio>

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDownload = 1;
constexpr int kExitUsage = 2;
constexpr int kExitCheck = 3;
constexpr int kExitReplace = 4;

using qem::kPurposeUpdate;

void Say(const QString& text) { std::fprintf(stderr, "qem-updater: %s\n", qPrintable(text)); }

struct TOptions {
    int Mode = 0;
    QStringList Fixed;
    QByteArray Sha256;
    bool Unchecked = false;
    QString UpdateDir;
    qint64 WaitPid = 0;
};

bool Parse(const QStringList& args, TOptions& o)
{
    QStringList fixed;
    for (const QString& a : args) {
        if (a.startsWith(QLatin1String("--sha256="))) o.Sha256 = a.mid(9).toLatin1().toLower();
        else if (a == QLatin1String("--unchecked")) o.Unchecked = true;
        else if (a.startsWith(QLatin1String("--update-dir="))) o.UpdateDir = a.mid(13);
        else if (a.startsWith(QLatin1String("--wait-pid="))) o.WaitPid = a.mid(11).toLongLong();
        else fixed << a;
    }
    if (fixed.isEmpty()) return false;
    o.Mode = fixed.takeFirst().toInt();
    o.Fixed = fixed;
    if (o.Mode == 1 && fixed.size() != 4) return false;
    if (o.Mode == 2 && fixed.size() != 5) return false;
    if (o.Mode != 1 && o.Mode != 2) return false;
    // Exactly one way of checking.
    if (o.Sha256.isEmpty() == !o.Unchecked) return false;
    if (!o.Sha256.isEmpty() && (o.Sha256.size() != 64 || QByteArray::fromHex(o.Sha256).size() != 32)) return false;
    return true;
}

// The last name of a path in either separator.
QString LastName(QString path)
{
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.section(QLatin1Char('/'), -1);
}

bool PlainName(const QString& name)
{
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

bool FetchWeb(const QString& folder, const QString& file, const QString& target)
{
    QUrl base(folder);
    if (!base.path().endsWith(QLatin1Char('/'))) base.setPath(base.path() + QLatin1Char('/'));
    const QUrl url = base.resolved(QUrl(QString::fromLatin1(QUrl::toPercentEncoding(file))));
    if (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")) {
        Say(QStringLiteral("not an HTTP address: %1").arg(url.toString()));
        return false;
    }
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Say(QStringLiteral("cannot write %1").arg(target));
        return false;
    }
    QNetworkAccessManager network;
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network.get(request);
    bool written = true;
    QObject::connect(reply, &QNetworkReply::readyRead, [&] {
        const QByteArray chunk = reply->readAll();
        written = written && out.write(chunk) == chunk.size();
    });
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    const QByteArray rest = reply->readAll();
    written = written && out.write(rest) == rest.size();
    const bool ok = reply->error() == QNetworkReply::NoError && written && out.flush();
    if (!ok) Say(QStringLiteral("download of %1 failed: %2").arg(url.toString(), reply->errorString()));
    delete reply;
    return ok;
}

bool FetchLan(const QString& peer, quint16 port, const QString& remotePath, const QString& target)
{
    qem::TFileSendClient client;
    int result = qem::TFileSendClient::kFailed;
    QEventLoop loop;
    QObject::connect(&client, &qem::TFileSendClient::ended, &loop,
                     [&](const QString&, const QString&, int r, int, int) {
                         result = r;
                         loop.quit();
                     });
    if (!client.Start(peer, port, qem::UnicodeToGbk(remotePath), target, kPurposeUpdate, 0)) return false;
    loop.exec();
    if (result != qem::TFileSendClient::kCompleted)
        Say(QStringLiteral("download of %1 from %2 failed").arg(remotePath, peer));
    return result == qem::TFileSendClient::kCompleted;
}

QByteArray Sha256Of(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&f)) return {};
    return hash.result().toHex();
}

void WaitForExit(qint64 pid)
{
    if (pid <= 0) return;
    // At most 60 s: the messenger ends right after starting the updater.
    for (int i = 0; i < 600 && ::kill(pid_t(pid), 0) == 0; ++i) QThread::msleep(100);
}

// Copies the file beside the program and renames it over it: the program is
// either the old one or the new one, never half of either.
bool Replace(const QString& source, const QString& program)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) return false;
    QSaveFile out(program);
    if (!out.open(QIODevice::WriteOnly)) return false;
    while (!in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        if (chunk.isEmpty() || out.write(chunk) != chunk.size()) {
            out.cancelWriting();
            return false;
        }
    }
    const QFileDevice::Permissions keep = QFileInfo::exists(program) ? QFile::permissions(program)
                                                                      : QFileDevice::Permissions();
    out.setPermissions(keep | QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return out.commit();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    TOptions o;
    if (!Parse(app.arguments().mid(1), o)) {
        Say(QStringLiteral("usage: qem-updater 1 WEBFOLDER FILE PROGRAM START_AFTER --sha256=HEX|--unchecked\n"
                           "       qem-updater 2 PEER_IP PORT REMOTE_PATH PROGRAM START_AFTER --sha256=HEX|--unchecked\n"
                           "       [--update-dir=DIR] [--wait-pid=PID]"));
        return kExitUsage;
    }
    const QString file = o.Mode == 1 ? o.Fixed[1] : LastName(o.Fixed[2]);
    const QString program = o.Fixed[o.Mode == 1 ? 2 : 3];
    const QString startAfter = o.Fixed[o.Mode == 1 ? 3 : 4];
    if (!PlainName(file)) {
        Say(QStringLiteral("not a file name: %1").arg(file));
        return kExitUsage;
    }
    const QString updateDir = o.UpdateDir.isEmpty() ? QFileInfo(program).absolutePath() + QStringLiteral("/QemData/Update")
                                                    : o.UpdateDir;
    if (!QDir().mkpath(updateDir)) {
        Say(QStringLiteral("cannot make %1").arg(updateDir));
        return kExitDownload;
    }
    const QString kept = QDir(updateDir).filePath(file);
    const QString part = kept + QStringLiteral(".part");
    QFile::remove(part);

    const bool fetched = o.Mode == 1 ? FetchWeb(o.Fixed[0], file, part)
                                     : FetchLan(o.Fixed[0], quint16(o.Fixed[1].toUInt()), o.Fixed[2], part);
    if (!fetched) {
        QFile::remove(part);
        return kExitDownload;
    }
    // Nothing is replaced with a file that does not match the digest it was announced with.
    if (!o.Unchecked) {
        const QByteArray digest = Sha256Of(part);
        if (digest != o.Sha256) {
            Say(QStringLiteral("%1 does not match its SHA-256 digest; nothing was replaced").arg(file));
            QFile::remove(part);
            return kExitCheck;
        }
    }
    QFile::remove(kept);
    if (!QFile::rename(part, kept)) {
        Say(QStringLiteral("cannot keep %1").arg(kept));
        return kExitDownload;
    }
    WaitForExit(o.WaitPid);
    if (!Replace(kept, program)) {
        Say(QStringLiteral("cannot replace %1").arg(program));
        return kExitReplace;
    }
    if (!QProcess::startDetached(startAfter, {})) Say(QStringLiteral("cannot start %1").arg(startAfter));
    return kExitOk;
}
