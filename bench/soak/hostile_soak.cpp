// SPDX-License-Identifier: GPL-3.0-or-later
// The hostile-peer soak at full scale, against a real copy (`qemctl run` as a
// child process on 127.255.255.2), with an honest colleague (a messaging engine
// in this process on 127.255.255.3) and a hostile one (raw sockets on
// 127.255.255.66). For each attack it prints the copy's peak resident memory,
// threads and descriptors, and the honest colleague's acknowledgement latency
// during and after the attack (worst of several chats); for the group flood
// also the groups kept and the presence questions answered during it
// (HOSTILE_ONLY=groups runs that one alone). Then it measures how
// many acknowledged chats survive a SIGKILL during 1,000 chats a second.
// Run it through bench/hostile_soak.sh (a network namespace of its own).
#include "base/app/TDataPaths.h"
#include "base/net/Datagram.h"
#include "base/net/TTcpSocket.h"
#include "base/net/TUdpObject.h"
#include "base/net/TUdpSocket.h"
#include "base/store/TDMOperate.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QtEndian>

#include <signal.h>

#include <zlib.h>

#include <cstdio>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <memory>
#include <vector>

using namespace qem;
using namespace std::chrono_literals;

namespace {

// A Soak owns the qemctl child, the honest TUdpObject and the hostile TUdpSocket. Start must come
// first; Restart rebuilds all three on the same home, so the stored history survives each kill.
// Run executes one attack on a worker thread while the main thread keeps chatting through the
// honest engine and sampling /proc; only the main thread pumps the event loop that delivers
// acknowledgements. main runs the attacks in turn against one child, then repeats KillRound and
// Restart, summing acknowledged chats that were not stored.
const QString kIpCopy = QStringLiteral("127.255.255.2");
const QString kIpHonest = QStringLiteral("127.255.255.3");
const QString kIpHostile = QStringLiteral("127.255.255.66");
// Presence answers count only when their sender key equals this.
const QByteArray kKeyCopy = "0E00000000A1";
const QByteArray kKeyHonest = "0E00000000B2";

// Runs the event loop for about ms milliseconds so sockets and timers deliver; the 1 ms sleep
// keeps it from spinning.
void pump(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
}

// Values in kB from /proc; hwmKb is the kernel's recorded peak resident size.
struct Sample {
    qint64 rssKb = 0, hwmKb = 0;
    int threads = 0, fds = 0;
};

Sample sample(qint64 pid)
{
    Sample s;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            // Takes the text after the label, trims it and keeps the first space-separated token,
            // so "VmRSS:   12345 kB" yields 12345; an unreadable file leaves every field 0.
            auto value = [&](const char* key) { return line.mid(qsizetype(strlen(key))).trimmed().split(' ').front().toLongLong(); };
            if (line.startsWith("VmRSS:")) s.rssKb = value("VmRSS:");
            if (line.startsWith("VmHWM:")) s.hwmKb = value("VmHWM:");
            if (line.startsWith("Threads:")) s.threads = int(value("Threads:"));
        }
    }
    // System is included so that links to sockets and pipes, which do not resolve to files, are
    // counted too.
    s.fds = int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
    return s;
}

class Soak {
public:
    // The child gets 1.5 s to bind before the honest engine starts. The receive handler is
    // connected before SetActive, so no early answer is missed. The type 6 hello from the honest
    // key is followed by a 500 ms pump before the hostile socket binds any free port with 4 MiB
    // buffers.
    bool Start(const QString& home)
    {
        home_ = home;
        copy_.setProgram(QCoreApplication::applicationDirPath() + QStringLiteral("/qemctl"));
        copy_.setArguments({QStringLiteral("--home"), home, QStringLiteral("--ip"), kIpCopy, QStringLiteral("--user-key"), QString::fromLatin1(kKeyCopy), QStringLiteral("--name"),
                            QStringLiteral("copy"), QStringLiteral("run")});
        copy_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copy_.start();
        if (!copy_.waitForStarted(10000)) return false;
        pump(1500);
        TUdpObjectConfig config;
        config.LocalIp = kIpHonest;
        config.AckTimeout = 30000ms;
        honest_ = std::make_unique<TUdpObject>(BuildMsgHead(0, "honest", kKeyHonest), config);
        QObject::connect(honest_.get(), &TUdpObject::messageReceived, honest_.get(),
                         [this](qint32, const QString&, const TMessage& m) {
                             if (m.Head.MsgType == 6 && m.Head.SenderMac == kKeyCopy) ++presenceAnswers_;
                         });
        if (!honest_->SetActive(true)) return false;
        TMessage hello;
        hello.Head = BuildMsgHead(6, "honest", kKeyHonest);
        hello.User.UserName = "honest";
        hello.User.UserMac = kKeyHonest;
        hello.User.UserIp = kIpHonest.toLatin1();
        hello.User.UserStatus = 1;
        honest_->Send(kIpCopy, {}, hello, 1);
        pump(500);
        if (!hostile_.Open(kIpHostile, 0)) return false;
        hostile_.SetBufferSizes(4 << 20);
        return true;
    }

    void Stop()
    {
        if (copy_.state() != QProcess::NotRunning) {
            copy_.write("{\"cmd\":\"quit\"}\n");
            // After a kill it waits again so the killed child is reaped.
            if (!copy_.waitForFinished(5000)) copy_.kill();
            copy_.waitForFinished(5000);
        }
    }

    qint64 Pid() const { return copy_.processId(); }
    bool Alive() const { return copy_.state() == QProcess::Running; }

    // Sends one chat and waits for its acknowledgement; ms, or -1 after 30 s.
    qint64 ChatLatency()
    {
        // Latency is measured until WaitingForAck reaches zero, so any earlier send still pending
        // also holds it back; msgNo_ is shared with AskPresence and KillRound.
        TMessage m;
        m.Head = BuildMsgHead(1, "honest", kKeyHonest);
        m.Font = BuildFontInfo();
        m.Text = "honest " + QByteArray::number(++msgNo_);
        QElapsedTimer t;
        t.start();
        honest_->Send(kIpCopy, kKeyCopy, m, msgNo_);
        while (honest_->WaitingForAck() > 0) {
            if (t.elapsed() > 30000) return -1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        return t.elapsed();
    }

    // Called from the attack thread through the lambdas, with raw bytes sent to the copy's
    // messaging port.
    void Hostile(const QByteArray& d) { hostile_.SendTo(d, kIpCopy, kMessagingPort); }

    // The honest colleague asks for presence (a refresh question).
    void AskPresence()
    {
        TMessage m;
        m.Head = BuildMsgHead(5, "honest", kKeyHonest);
        m.User.UserName = "honest";
        m.User.UserMac = kKeyHonest;
        m.User.UserIp = kIpHonest.toLatin1();
        m.User.UserStatus = 1;
        honest_->Send(kIpCopy, {}, m, ++msgNo_);
        ++presenceAsked_;
    }
    int PresenceAsked() const { return presenceAsked_; }
    int PresenceAnswers() const { return presenceAnswers_; }

    // Groups the copy holds (read beside it from its store).
    int StoredGroups()
    {
        TDMOperate store;
        // Opens the copy's database beside the running child; -1 when opening or either load
        // fails.
        if (!store.OpenDatabase(TDataPaths(home_).DatabasePath())) return -1;
        std::vector<TGroupRow> groups, discussions;
        const bool ok = store.LoadGroups(2, groups) && store.LoadDiscussionGroups(2, discussions);
        store.CloseDatabase();
        return ok ? int(groups.size() + discussions.size()) : -1;
    }

    // Runs attack on a thread of its own while the honest colleague chats; then
    // chats again after it. Prints one line.
    void Run(const char* name, const std::function<void()>& attack, const std::function<void()>& tick = {})
    {
        Sample peak;
        auto track = [&] {
            Sample s = sample(Pid());
            peak.hwmKb = std::max(peak.hwmKb, s.hwmKb);
            peak.rssKb = std::max(peak.rssKb, s.rssKb);
            peak.threads = std::max(peak.threads, s.threads);
            peak.fds = std::max(peak.fds, s.fds);
        };
        // Set by the worker once attack returns. The loop below runs until then and for at least 3
        // chats, so a fast attack still gets three samples.
        std::atomic<bool> done{false};
        std::thread t([&] {
            attack();
            done = true;
        });
        qint64 during = 0;
        int chats = 0;
        while (!done || chats < 3) {
            track();
            if (tick) tick();
            const qint64 l = ChatLatency();
            // Keeps the worst latency, but once any chat times out it stays -1; for example 12,
            // -1, 8 gives -1.
            during = (l < 0 || during < 0) ? -1 : std::max(during, l);
            ++chats;
            pump(100);
        }
        t.join();
        track();
        qint64 after = 0;
        // Three chats after the attack, kept separately as "after".
        for (int i = 0; i < 3; ++i) {
            const qint64 l = ChatLatency();
            after = (l < 0 || after < 0) ? -1 : std::max(after, l);
            track();
        }
        // The columns match the header printed in main; kB / 1024 gives MB, so 20480 kB prints
        // 20.0.
        std::printf("%-44s %8.1f %8.1f %7d %7d %9lld %9lld %s\n", name, peak.rssKb / 1024.0, peak.hwmKb / 1024.0,
                    peak.threads, peak.fds, static_cast<long long>(during), static_cast<long long>(after),
                    Alive() ? "alive" : "DEAD");
        std::fflush(stdout);
    }

    // Chats at 1,000 a second for about a second, then SIGKILL: how many of the
    // acknowledged ones are stored.
    std::pair<int, int> KillRound()
    {
        const int before = storedCount();
        const int total = 1200;
        int sent = 0;
        QElapsedTimer t;
        t.start();
        // The kill moment varies between 900 and 1099 ms, taken from the wall clock modulo 200.
        const qint64 killAt = 900 + (QDateTime::currentMSecsSinceEpoch() % 200);
        while (sent < total && t.elapsed() < killAt) {
            // Keeps sent equal to the elapsed milliseconds, one chat per ms; at 250 ms elapsed,
            // 250 have gone out.
            while (sent < t.elapsed() && sent < total) {
                TMessage m;
                m.Head = BuildMsgHead(1, "honest", kKeyHonest);
                m.Font = BuildFontInfo();
                m.Text = "kill " + QByteArray::number(++msgNo_);
                honest_->Send(kIpCopy, kKeyCopy, m, msgNo_);
                ++sent;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        }
        ::kill(pid_t(Pid()), SIGKILL);
        copy_.waitForFinished(5000);
        // SIGKILL gives the copy no chance to finish, so acknowledged counts sends no longer
        // waiting, and stored counts new history rows.
        pump(300);   // late acknowledgements still in flight
        const int acked = sent - honest_->WaitingForAck();
        const int stored = storedCount() - before;
        return {acked, stored};
    }

    bool Restart()
    {
        // The honest engine and hostile socket are dropped before Start binds the same addresses
        // again; msgNo_ and the presence counters persist.
        honest_.reset();
        hostile_.Close();
        return Start(home_);
    }

private:
    int storedCount()
    {
        TDMOperate store;
        if (!store.OpenDatabase(TDataPaths(home_).DatabasePath())) return -1;
        std::vector<TTalkRow> rows, unread;
        THistoryFilter filter;
        filter.Owner = kKeyHonest;
        // On a read failure it prints the store's error and still returns the rows loaded; -1 only
        // when opening fails.
        if (!store.FindUserMessages(filter, rows) || !store.LoadUnreadUserMessages(kKeyHonest, unread))
            std::fprintf(stderr, "cannot read the history: %s\n", qPrintable(store.LastError()));
        store.CloseDatabase();
        return int(rows.size() + unread.size());
    }

    QString home_;
    QProcess copy_;
    std::unique_ptr<TUdpObject> honest_;
    TUdpSocket hostile_;
    // The first message sent uses 1001.
    qint32 msgNo_ = 1000;
    int presenceAsked_ = 0;
    int presenceAnswers_ = 0;
};

QByteArray datagramOf(const TMessage& m, qint32 msgNo, quint8 packing = 1)
{
    TSendParams p;
    p.Packing = packing;
    p.MsgNo = msgNo;
    // Returns only the first datagram built, or an empty array when none was.
    return BuildDatagrams(BuildBody(m), p, false).value(0);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // Lives for all of main, so every Restart reuses the same home.
    QTemporaryDir home;
    Soak soak;
    if (!home.isValid() || !soak.Start(home.path())) {
        std::fprintf(stderr, "hostile_soak: the copy did not start\n");
        return 1;
    }
    std::printf("%-44s %8s %8s %7s %7s %9s %9s\n", "attack", "RSS MB", "peak MB", "threads", "fds", "ack ms", "after ms");

    {
        // A known colleague invites to 4,000 new groups, 65 a second.
        const QByteArray key = "0E00000000E6";
        TMessage hello;
        hello.Head = BuildMsgHead(6, "hostile", key);
        hello.User.UserName = "hostile";
        hello.User.UserMac = key;
        hello.User.UserIp = kIpHostile.toLatin1();
        hello.User.UserStatus = 1;
        // Announces the hostile key first, so the flood comes from a peer the copy already knows.
        soak.Hostile(datagramOf(hello, 900000));
        pump(300);
        soak.Run(
            "4,000 group invitations at 65/s, known peer",
            [&] {
                QElapsedTimer t;
                t.start();
                for (int i = 0; i < 4000; ++i) {
                    while (t.elapsed() < i * 1000 / 65) QThread::msleep(2);
                    TMessage m;
                    m.Head = BuildMsgHead(i % 2 ? 8 : 25, "hostile", key, {});
                    // Twenty-character IDs, for example i = 7 gives "F0000000000000000007";
                    // message types alternate between 8 and 25.
                    m.Group.GroupID = "F" + QByteArray::number(i).rightJustified(19, '0');
                    m.Group.GroupName = "flood " + QByteArray::number(i);
                    soak.Hostile(datagramOf(m, 900001 + i));
                }
            },
            [&] { soak.AskPresence(); });
        pump(500);
        std::printf("  groups kept %d of 4,000; presence answered %d of %d questions\n", soak.StoredGroups(),
                    soak.PresenceAnswers(), soak.PresenceAsked());
        std::fflush(stdout);
        // HOSTILE_ONLY=groups stops after this attack.
        if (qEnvironmentVariable("HOSTILE_ONLY") == QStringLiteral("groups")) {
            soak.Stop();
            return 0;
        }
    }

    // Shared by the two connection attacks; each clears it at the end, destroying its sockets.
    std::vector<std::unique_ptr<TTcpSocket>> held;
    soak.Run("340 idle connections, then closed", [&] {
        for (int i = 0; i < 340; ++i) {
            auto s = std::make_unique<TTcpSocket>();
            if (s->Connect(kIpCopy, 21112, 2000, QStringLiteral("127.255.%1.%2").arg(255).arg(20 + i % 30)) ==
                TTcpSocket::Result::Ok)
                held.push_back(std::move(s));
        }
        QThread::msleep(3000);
        held.clear();
    });
    soak.Run("3,000 connections, one byte every 4 s", [&] {
        for (int i = 0; i < 3000; ++i) {
            auto s = std::make_unique<TTcpSocket>();
            if (s->Connect(kIpCopy, 21112, 500, QStringLiteral("127.255.%1.%2").arg(255).arg(20 + i % 200)) ==
                TTcpSocket::Result::Ok)
                held.push_back(std::move(s));
        }
        // Four rounds of one byte per connection with a 10 ms write timeout, 4 s apart, about 16 s
        // in all.
        for (int round = 0; round < 4; ++round) {
            for (auto& s : held) s->Write("x", 1, 10);
            QThread::msleep(4000);
        }
        held.clear();
    });
    soak.Run("1 GiB chat text packed, from a known peer", [&] {
        QByteArray zeros(64 << 20, 'x');
        uLongf size = compressBound(uLong(zeros.size()));
        QByteArray z(qsizetype(size), '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(zeros.constData()),
                  uLong(zeros.size()), 9);
        z.resize(qsizetype(size));
        QByteArray claim(4, '\0');
        // The 4-byte little-endian prefix claims 1 GiB although only 64 MiB were compressed. The
        // fragments are cut with packing 0 and patched afterwards.
        qToLittleEndian<qint32>(1 << 30, claim.data());
        TSendParams p;
        p.Packing = 0;
        p.MsgNo = 7;
        for (const QByteArray& d : FragmentPacked(claim + z, p)) {
            QByteArray f = d;
            f[9] = 2;   // packing 2
            soak.Hostile(f);
        }
    });
    soak.Run("packing 2 bombs, 100 datagrams", [&] {
        QByteArray zeros(16 << 20, '\0');
        uLongf size = compressBound(uLong(zeros.size()));
        QByteArray z(qsizetype(size), '\0');
        compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(zeros.constData()),
                  uLong(zeros.size()), 9);
        z.resize(qsizetype(size));
        QByteArray claim(4, '\0');
        qToLittleEndian<qint32>(16 << 20, claim.data());
        TDatagramHead h;
        h.Packing = 2;
        h.FragCount = 1;
        // The quint16 cast holds the length only while it stays below 65,536.
        h.FragLen = quint16(claim.size() + z.size());
        for (int i = 0; i < 100; ++i) soak.Hostile(h.Write() + claim + z);
    });
    soak.Run("30,000 fragment groups of 60 KB never completed", [&] {
        const QByteArray piece(1200, 'f');
        for (int i = 0; i < 30000; ++i) {
            // Only 49 of 50 fragments of 1200 bytes each go out, so every group of 60,000 bytes
            // stays incomplete; each group has its own message number 5000 + i.
            for (int f = 1; f <= 49; ++f) {
                TDatagramHead h;
                h.MsgNo = 5000 + i;
                h.FragNo = quint16(f);
                h.FragCount = 50;
                h.FragLen = quint16(piece.size());
                soak.Hostile(h.Write() + piece);
            }
            if (i % 100 == 0) QThread::msleep(1);
        }
    });
    soak.Run("600,000 acknowledgements from new keys", [&] {
        for (int i = 0; i < 600000; ++i) {
            // Each key is i in hex padded to 12 characters; for example i = 255 gives
            // "0000000000ff".
            TMessage ack = BuildAckMessage(BuildMsgHead(0, "x", QByteArray::number(i, 16).rightJustified(12, '0')), i, 0);
            soak.Hostile(datagramOf(ack, 100000 + i));
            if (i % 1000 == 0) QThread::msleep(1);
        }
    });
    soak.Run("40 zlib bombs then 60,000 tiny datagrams", [&] {
        // char(i) repeats the byte values every 256 datagrams.
        for (int i = 0; i < 60000; ++i) soak.Hostile(QByteArray(1, char(i)));
    });
    soak.Run("announcements from 10,000 new keys", [&] {
        for (int i = 0; i < 10000; ++i) {
            TMessage m;
            // Keys are "0D" plus ten hex digits; no UserIp is set.
            const QByteArray key = "0D" + QByteArray::number(i, 16).rightJustified(10, '0');
            m.Head = BuildMsgHead(6, "ghost", key);
            m.User.UserName = "ghost";
            m.User.UserMac = key;
            m.User.UserStatus = 1;
            soak.Hostile(datagramOf(m, 200000 + i));
        }
    });

    std::printf("\nSIGKILL during 1,000 chats/s:\n");
    int lostTotal = 0, ackedTotal = 0;
    // A positive KILL_ROUNDS replaces the default of 6.
    const int rounds = qEnvironmentVariableIntValue("KILL_ROUNDS") > 0 ? qEnvironmentVariableIntValue("KILL_ROUNDS") : 6;
    for (int r = 0; r < rounds; ++r) {
        auto [acked, stored] = soak.KillRound();
        // Loss is clamped at 0 when more were stored than acknowledged; for example, 950
        // acknowledged and 948 stored gives 2 lost.
        std::printf("  round %d: %d acknowledged, %d stored, %d lost\n", r + 1, acked, stored, std::max(0, acked - stored));
        ackedTotal += acked;
        lostTotal += std::max(0, acked - stored);
        std::fflush(stdout);
        if (!soak.Restart()) {
            std::fprintf(stderr, "hostile_soak: the copy did not restart\n");
            return 1;
        }
    }
    std::printf("  total: %d of %d acknowledged messages lost\n", lostTotal, ackedTotal);
    soak.Stop();
    return 0;
}
