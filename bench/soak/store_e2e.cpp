// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end store figures against a real copy (`qemctl run` as a child process
// on 127.255.255.2), each printed beside its goal:
// - chats sent back to back by a colleague (a messaging engine in this process on
//   127.255.255.3), delivered, stored and acknowledged: chats a second, and how
//   many of them the copy's file holds after it quit;
// - colleagues announcing themselves at once (one announcement each, every one
//   from an address of its own) until the copy's `users` lists them all: seconds
//   and the copy's peak resident memory.
// With --writer it runs everything again beside a program that writes and syncs
// a file in a loop (dd conv=fsync) on the disk of the copy's data.
// Run it through bench/store_e2e.sh (a network namespace of its own).
#include "base/app/TDataPaths.h"
#include "base/net/Datagram.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpSocket.h"
#include "base/protocol/TMsgType.h"
#include "base/store/TDMOperate.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <memory>

using namespace qem;
using namespace std::chrono_literals;

namespace {

const QString kIpCopy = QStringLiteral("127.255.255.2");
const QString kIpColleague = QStringLiteral("127.255.255.3");
const QByteArray kKeyCopy = "0E00000000A1";
const QByteArray kKeyColleague = "0E00000000B2";

void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

qint64 peakKb(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').front().toLongLong();
    return 0;
}

class Copy {
public:
    bool Start(const QString& home)
    {
        home_ = home;
        // QEM_BENCH_QEMCTL names another build of the program to measure (a "before").
        const QString other = qEnvironmentVariable("QEM_BENCH_QEMCTL");
        copy_.setProgram(other.isEmpty() ? QCoreApplication::applicationDirPath() + QStringLiteral("/qemctl") : other);
        copy_.setArguments({QStringLiteral("--home"), home, QStringLiteral("--ip"), kIpCopy, QStringLiteral("--user-key"),
                            QString::fromLatin1(kKeyCopy), QStringLiteral("--name"), QStringLiteral("copy"),
                            QStringLiteral("run")});
        copy_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy_.start();
        if (!copy_.waitForStarted(10000)) return false;
        pump(1500);
        return copy_.state() == QProcess::Running;
    }

    void Stop()
    {
        if (copy_.state() == QProcess::NotRunning) return;
        copy_.write("{\"cmd\":\"quit\"}\n");
        if (!copy_.waitForFinished(10000)) copy_.kill();
        copy_.waitForFinished(5000);
    }

    qint64 Pid() const { return copy_.processId(); }

    // The number of users the copy lists now; -1 when it does not answer.
    int Users()
    {
        copy_.write("{\"cmd\":\"users\"}\n");
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000) {
            while (copy_.canReadLine()) {
                const QJsonObject o = QJsonDocument::fromJson(copy_.readLine()).object();
                if (o.value(QStringLiteral("event")).toString() == QStringLiteral("users"))
                    return int(o.value(QStringLiteral("users")).toArray().size());
            }
            copy_.waitForReadyRead(100);
        }
        return -1;
    }

    int StoredChats(const QByteArray& partner)
    {
        TDMOperate store;
        if (!store.OpenDatabase(TDataPaths(home_).DatabasePath())) return -1;
        std::vector<TTalkRow> rows, unread;
        THistoryFilter filter;
        filter.Owner = partner;
        if (!store.FindUserMessages(filter, rows) || !store.LoadUnreadUserMessages(partner, unread)) return -1;
        return int(rows.size() + unread.size());
    }

private:
    QString home_;
    QProcess copy_;
};

// Chats sent back to back (at most `window` waiting for their acknowledgement),
// until every one is acknowledged.
void chatRound(const char* label, int total, double goal)
{
    QTemporaryDir home;
    Copy copy;
    if (!home.isValid() || !copy.Start(home.path())) {
        std::printf("%-52s the copy did not start\n", label);
        return;
    }
    TUdpObjectConfig config;
    config.LocalIp = kIpColleague;
    config.AckTimeout = 60000ms;
    TUdpObject colleague(BuildMsgHead(0, "colleague", kKeyColleague), config);
    if (!colleague.SetActive(true)) {
        std::printf("%-52s cannot bind %s\n", label, qPrintable(kIpColleague));
        return;
    }
    TMessage hello;
    hello.Head = BuildMsgHead(quint16(TMsgType::UserInfo), "colleague", kKeyColleague);
    hello.User.UserName = "colleague";
    hello.User.UserMac = kKeyColleague;
    hello.User.UserIp = kIpColleague.toLatin1();
    hello.User.UserStatus = 1;
    colleague.Send(kIpCopy, {}, hello, 1);
    pump(500);

    const int window = 500;
    int sent = 0;
    QElapsedTimer t;
    t.start();
    while ((sent < total || colleague.WaitingForAck() > 0) && t.elapsed() < 120000) {
        while (sent < total && colleague.WaitingForAck() < window) {
            TMessage m;
            m.Head = BuildMsgHead(quint16(TMsgType::Chat), "colleague", kKeyColleague);
            m.Font = BuildFontInfo();
            m.Text = "chat number " + QByteArray::number(sent);
            colleague.Send(kIpCopy, kKeyCopy, m, 10 + sent);
            ++sent;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    }
    const qint64 ms = t.elapsed();
    const int waiting = colleague.WaitingForAck();
    copy.Stop();
    const int stored = copy.StoredChats(kKeyColleague);
    const double rate = ms > 0 ? (sent - waiting) * 1000.0 / double(ms) : 0;
    std::printf("%-52s %8.0f /s  (goal >= %.0f/s; %d sent, %d unacknowledged, %d stored) %s\n", label, rate, goal,
                sent, waiting, stored, rate >= goal && waiting == 0 && stored == total ? "ok" : "MISSED");
    std::fflush(stdout);
}

// n colleagues, each announcing itself once from an address of its own.
void colleaguesRound(const char* label, int n, double goalSeconds, double goalMb)
{
    QTemporaryDir home;
    Copy copy;
    if (!home.isValid() || !copy.Start(home.path())) {
        std::printf("%-52s the copy did not start\n", label);
        return;
    }
    const int before = copy.Users();
    QElapsedTimer t;
    t.start();
    for (int i = 0; i < n; ++i) {
        const QString ip = QStringLiteral("127.1.%1.%2").arg(i / 250).arg(i % 250 + 1);
        const QByteArray key = QByteArray("0E") + QByteArray::number(0x10000000 + i, 16).toUpper().rightJustified(10, '0');
        const QByteArray name = "user" + QByteArray::number(i);
        TMessage m;
        m.Head = BuildMsgHead(quint16(TMsgType::Online), name, key);
        m.User.UserName = name;
        m.User.UserMac = key;
        m.User.UserIp = ip.toLatin1();
        m.User.UserPcName = "pc" + QByteArray::number(i);
        m.User.UserGroup = "dept" + QByteArray::number(i % 20);
        m.User.UserStatus = 1;
        TSendParams p;
        p.MsgNo = i + 1;
        TUdpSocket s;
        if (!s.Open(ip, 0)) {
            std::printf("%-52s cannot bind %s\n", label, qPrintable(ip));
            return;
        }
        for (const QByteArray& d : BuildDatagrams(BuildBody(m), p, false)) s.SendTo(d, kIpCopy, kMessagingPort);
        s.Close();
    }
    int listed = 0;
    while (t.elapsed() < 120000) {
        listed = copy.Users() - before;
        if (listed >= n) break;
        pump(50);
    }
    const double seconds = double(t.elapsed()) / 1000.0;
    const double mb = double(peakKb(copy.Pid())) / 1024.0;
    copy.Stop();
    std::printf("%-52s %8.2f s   (goal <= %.0f s; %d of %d listed; peak %.1f MB, goal < %.0f MB) %s\n", label,
                seconds, goalSeconds, listed, n, mb, goalMb,
                listed >= n && seconds <= goalSeconds && mb < goalMb ? "ok" : "MISSED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool writer = app.arguments().contains(QStringLiteral("--writer"));
    QProcess dd;
    if (writer) {
        // The copies' data lives in the temporary folder: the writer syncs there too.
        const QString file = QDir::temp().filePath(QStringLiteral("qem-bench-writer.%1").arg(app.applicationPid()));
        dd.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                        QStringLiteral("while :; do dd if=/dev/zero of='%1' bs=1M count=8 conv=fsync "
                                                       "2>/dev/null; done").arg(file)});
        if (!dd.waitForStarted(5000)) {
            std::fprintf(stderr, "store_e2e: the writer did not start\n");
            return 1;
        }
        pump(500);
    }
    const char* beside = writer ? ", beside a syncing writer" : ", quiet disk";
    auto label = [&](const char* what) { return QByteArray(what) + beside; };
    chatRound(label("chats end to end").constData(), 5000, writer ? 1000 : 3000);
    colleaguesRound(label("1,000 colleagues announcing").constData(), 1000, 2, 60);
    colleaguesRound(label("5,000 colleagues announcing").constData(), 5000, 8, 60);
    if (writer) {
        dd.kill();
        dd.waitForFinished(5000);
        QFile::remove(QDir::temp().filePath(QStringLiteral("qem-bench-writer.%1").arg(app.applicationPid())));
    }
    return 0;
}
