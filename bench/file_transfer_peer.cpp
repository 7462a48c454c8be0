// SPDX-License-Identifier: GPL-3.0-or-later
// One end of the file transfer benchmark (bench/file_transfer.sh drives it).
//   bench_file_transfer_peer serve IP FOLDER PORTFILE
//       serves FOLDER on IP (any free port, written to PORTFILE once listening) and
//       exits after the first connection ended (exit 0 when it was served in full).
//   bench_file_transfer_peer fetch SERVER_IP PORT REMOTE_PATH TARGET [BIND_IP]
//       downloads REMOTE_PATH (a path on the server's disk; a folder ends with '/')
//       into TARGET and prints one line:
//       result=R bytes=B seconds=S mbps=M peak_rss_kib=K
// With QEM_BENCH_SEALED=1 in the environment both ends seal the connection, each
// with a fixed identity that the other end pins (bench/sealed_transfer.sh).
// Without arguments (as scripts/run-bench.sh starts every bench program) it prints
// this usage and exits successfully.
#include "base/net/StreamTrust.h"
#include "base/net/TFileSendClient.h"
#include "base/net/TFileSendServer.h"
#include "base/net/WirePath.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

#include <sodium.h>

using namespace qem;

namespace {

int usage()
{
    std::printf("usage: bench_file_transfer_peer serve IP FOLDER PORTFILE\n"
                "       bench_file_transfer_peer fetch SERVER_IP PORT REMOTE_PATH TARGET [BIND_IP]\n");
    return 0;
}

// The fixed identity of one end (seeded, so the other end knows its key) and
// the key it pins for the other end, whatever its address.
std::shared_ptr<const TStreamTrust> sealedTrust(bool server)
{
    if (qgetenv("QEM_BENCH_SEALED") != "1" || sodium_init() < 0) return nullptr;
    auto keys = [](char seed) {
        unsigned char seedBytes[crypto_sign_SEEDBYTES];
        std::memset(seedBytes, seed, sizeof seedBytes);
        QByteArray pub(crypto_sign_PUBLICKEYBYTES, '\0'), secret(crypto_sign_SECRETKEYBYTES, '\0');
        crypto_sign_seed_keypair(reinterpret_cast<unsigned char*>(pub.data()),
                                 reinterpret_cast<unsigned char*>(secret.data()), seedBytes);
        return std::pair{pub, secret};
    };
    const auto own = keys(server ? 's' : 'c');
    const QByteArray peer = keys(server ? 'c' : 's').first;
    auto trust = std::make_shared<TStreamTrust>();
    trust->PeerSignKey = [peer](const QString&) { return peer; };
    trust->Sign = [secret = own.second](const QByteArray& data) {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(secret.constData()));
        return sig;
    };
    return trust;
}

long peakRssKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

int serve(QCoreApplication& app, const QString& ip, const QString& folder, const QString& portFile)
{
    TFileSendServer server;
    server.SetBindAddress(ip);
    server.SetPort(0);
    server.SetStreamTrust(sealedTrust(true));
    const QString root = QFileInfo(folder).absoluteFilePath();
    server.SetAuthoriser([root](const QString& path, bool) { return PathIsWithin(path, root); });
    int status = kSendNotFinished;
    QObject::connect(&server, &TFileSendServer::ended, &server,
                     [&](const QString&, const QString&, int, qint64 number, int, int) {
                         status = int(number);
                         app.quit();
                     });
    if (!server.SetActive(true)) {
        std::fprintf(stderr, "cannot listen on %s\n", qPrintable(ip));
        return 1;
    }
    QFile out(portFile + QStringLiteral(".tmp"));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    out.write(QByteArray::number(server.Port()) + "\n");
    out.close();
    QFile::rename(portFile + QStringLiteral(".tmp"), portFile);   // appears complete or not at all
    app.exec();
    return status == kSendDone ? 0 : 1;
}

int fetch(QCoreApplication& app, const QStringList& args)
{
    TFileSendClient client;
    if (args.size() > 5) client.SetBindAddress(args[5]);
    client.SetStreamTrust(sealedTrust(false));
    int result = -1;
    qint64 bytes = 0;
    QObject::connect(&client, &TFileSendClient::progressed, &client,
                     [&](const QString&, const QString&, qint64 n, int, int) { bytes = n; });
    QObject::connect(&client, &TFileSendClient::ended, &client, [&](const QString&, const QString&, int r, int, int) {
        result = r;
        app.quit();
    });
    QElapsedTimer clock;
    clock.start();
    if (!client.Start(args[1], quint16(args[2].toUInt()), ToWirePath(args[3]), args[4], 0, 0)) return 1;
    app.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("result=%d bytes=%lld seconds=%.3f mbps=%.1f peak_rss_kib=%ld sealed=%d\n", result,
                static_cast<long long>(bytes), seconds, bytes / 1048576.0 / seconds, peakRssKib(),
                int(client.Sealed()));
    return result == TFileSendClient::kCompleted ? 0 : 1;
}

} // namespace

int main(int argc, char** argv)
{
    // run-bench.sh starts every bench program with benchmark flags: not a job for this one.
    if (argc < 2 || (std::strcmp(argv[1], "serve") != 0 && std::strcmp(argv[1], "fetch") != 0)) return usage();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args[0] == QStringLiteral("serve") && args.size() == 4) return serve(app, args[1], args[2], args[3]);
    if (args[0] == QStringLiteral("fetch") && args.size() >= 5) return fetch(app, args);
    usage();
    return 2;
}
