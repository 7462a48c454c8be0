// SPDX-License-Identifier: GPL-3.0-or-later
// Updates between running copies: the version exchange (types 23 and 24), the
// best offer and the LAN update it leads to, the web check against an HTTP
// server of the test's own, the bookkeeping of update files, and the updater
// program fetching, checking and replacing a program.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/TFileSendServer.h"
#include "base/net/TUdpObject.h"
#include "base/store/TDMOperate.h"
#include "base/update/TUpdateService.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>

using namespace qem;
using namespace qem::test;
using namespace std::chrono_literals;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpS1 = QStringLiteral("127.255.255.9");
const QString kIpS2 = QStringLiteral("127.255.255.10");
const QByteArray kKeyA = "0C00000000A1";
const QByteArray kKeyS1 = "0C0000000051";
const QByteArray kKeyS2 = "0C0000000052";

// A running copy of a given version; hooks record questions and updater starts.
struct Copy {
    TempHome home;
    std::unique_ptr<TQemCore> core;
    QStringList asked;
    QStringList notices;
    bool answer = true;
    QList<QStringList> started;
    QList<QList<QByteArray>> offers;   // from, version, file

    explicit Copy(const QByteArray& version) : Copy(version, [](TDMOperate&, const QString&) {}) {}
    // prepare gets the store and the Update folder before the start.
    Copy(const QByteArray& version, const std::function<void(TDMOperate&, const QString&)>& prepare)
    {
        const TDataPaths paths(home.path());
        TDMOperate store;
        EXPECT_TRUE(paths.MakeDataFolder() && store.PrepareDatabase(paths.DatabasePath())
                    && store.OpenDatabase(paths.DatabasePath()));
        prepare(store, paths.DataFolder() + QStringLiteral("/Update"));
        store.CloseDatabase();
        TQemOptions o;
        o.Home = home.path();
        o.Ip = kIpA;
        o.UserKey = kKeyA;
        o.Version = version;
        o.Presence = false;   // no timers: the test drives the checks
        core = std::make_unique<TQemCore>(o);
        QString error;
        EXPECT_TRUE(core->Start(&error)) << error.toStdString();
        TUpdateService* u = Updates();
        u->Ask = [this](const QString& text) {
            asked << text;
            return answer;
        };
        u->Notice = [this](const QString& text) { notices << text; };
        u->StartUpdater = [this](const QStringList& args) {
            started << args;
            return true;
        };
        QObject::connect(u, &TUpdateService::updateOffered,
                         [this](const QByteArray& from, const QByteArray& v, const QByteArray& f) {
                             offers.append({from, v, f});
                         });
    }
    TUpdateService* Updates() const { return core->Updates(); }
    QString UpdateFolder() const { return Updates()->UpdateFolder(); }
};

// A peer made of a bare engine that sends what a test wants and records what arrives.
struct Stranger {
    QByteArray key;
    std::unique_ptr<TUdpObject> engine;
    QList<TMessage> received;
    qint32 msgNo = 1000;

    Stranger(const QString& ip, const QByteArray& userKey) : key(userKey)
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(0, "peer", key), config);
        // The engine as context: messages reach this thread queued, never on the
        // engine's receive thread (which would race the test and outlive the list).
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32, const QString&, const TMessage& m) { received.append(m); });
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Send(int type, const QByteArray& text, const TUserInfo& user = {})
    {
        TMessage m;
        m.Head = BuildMsgHead(quint16(type), "peer", key);
        m.Text = text;
        m.User = user;
        engine->Send(kIpA, {}, m, msgNo++);
    }
    QList<QByteArray> Texts(int type) const
    {
        QList<QByteArray> out;
        for (const TMessage& m : received)
            if (m.Head.MsgType == type) out << m.Text;
        return out;
    }
};

// Lets the copies handle what is already on its way (for checks that something did not happen).
void Settle()
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 500) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

// An HTTP server on a loopback address serving fixed bodies by path; 404 otherwise.
class THttpServer {
public:
    std::map<QString, QByteArray> Files;
    THttpServer()
    {
        EXPECT_TRUE(server_.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* s = server_.nextPendingConnection()) {
                QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
                    buffers_[s] += s->readAll();
                    const QByteArray& request = buffers_[s];
                    if (!request.contains("\r\n\r\n")) return;
                    const QString path = QString::fromLatin1(request.split(' ').value(1));
                    auto it = Files.find(path);
                    const QByteArray body = it == Files.end() ? QByteArray("missing") : it->second;
                    s->write((it == Files.end() ? "HTTP/1.1 404 Not Found\r\n" : "HTTP/1.1 200 OK\r\n")
                             + QByteArray("Content-Length: ") + QByteArray::number(body.size())
                             + "\r\nConnection: close\r\n\r\n" + body);
                    s->disconnectFromHost();
                    buffers_.erase(s);
                });
                QObject::connect(s, &QTcpSocket::disconnected, s, &QObject::deleteLater);
            }
        });
    }
    QString Url(const QString& path) const { return QStringLiteral("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path); }

private:
    QTcpServer server_;
    std::map<QTcpSocket*, QByteArray> buffers_;
};

QByteArray Sha(const QByteArray& bytes) { return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex(); }

} // namespace

// A copy answers a version announcement from an older copy only when its own
// update file is known and present in Update.
TEST(UpdateSession, AnswersOlderCopiesOnlyWithItsUpdateFile)
{
    Copy a("1.0.0.5", [](TDMOperate& s, const QString&) {
        ASSERT_TRUE(s.SaveUpdate("1.0.0.5", "qem-1.0.0.5.bin", 0, 0, QDateTime::currentDateTime()));
    });
    EXPECT_EQ(a.Updates()->OwnUpdateFile(), "qem-1.0.0.5.bin");   // marked installed at the start
    Stranger s(kIpS1, kKeyS1);

    s.Send(23, "1.0.0.4");   // the file is recorded but missing
    Settle();
    ASSERT_TRUE(WriteFile(a.UpdateFolder() + QStringLiteral("/qem-1.0.0.5.bin"), "new program"));
    s.Send(23, "1.0.0.6");   // newer than the copy: nothing to offer
    s.Send(23, "1.0.0");     // not a version
    s.Send(23, "1.0.0.4");
    ASSERT_TRUE(WaitUntil([&] { return !s.Texts(24).isEmpty(); }, 15000));
    Settle();
    EXPECT_EQ(s.Texts(24), QList<QByteArray>({"1.0.0.5|qem-1.0.0.5.bin"}));
}

// Offers keep the newest version; the timer then runs the LAN update from its
// peer, which goes ahead only when the update address confirms the offered
// version and file with a digest: otherwise the user is told who offered what,
// the updater is not started and nothing is recorded.
TEST(UpdateSession, AColleaguesProgramIsInstalledOnlyWhenTheUpdateAddressConfirmsIt)
{
    THttpServer http;
    const QByteArray digest = Sha("the colleague's program");
    http.Files[QStringLiteral("/upd/same.txt")] = "Version=1.0.0.7\nUpdateFileName=a.bin\nSHA256=" + digest + "\n";
    http.Files[QStringLiteral("/upd/other-version.txt")] =
        "Version=1.0.0.8\nUpdateFileName=a.bin\nSHA256=" + digest + "\n";
    http.Files[QStringLiteral("/upd/other-file.txt")] =
        "Version=1.0.0.7\nUpdateFileName=b.bin\nSHA256=" + digest + "\n";
    http.Files[QStringLiteral("/upd/no-digest.txt")] = "Version=1.0.0.7\nUpdateFileName=a.bin\n";

    struct Case {
        const char* path; // the configured descriptor ("" none)
        bool confirmed;
    };
    const std::vector<Case> cases = {
        {"", false},
        {"/upd/missing.txt", false},
        {"/upd/other-version.txt", false},
        {"/upd/other-file.txt", false},
        {"/upd/no-digest.txt", false},
        {"/upd/same.txt", true},
    };
    const QString program = QCoreApplication::applicationFilePath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString url = *c.path ? http.Url(QString::fromUtf8(c.path)) : QString();
        Copy a("1.0.0.5",
               [&](TDMOperate& s, const QString&) { s.WriteSettingText("S_Update", "U_Url", url.toUtf8()); });
        Stranger s1(kIpS1, kKeyS1), s2(kIpS2, kKeyS2);
        TUserInfo info;
        info.UserName = "peer";
        info.UserMac = kKeyS1;
        info.UserHead = "1";
        info.UserStatus = 1;
        s1.Send(6, {}, info);
        ASSERT_TRUE(WaitUntil([&] { return a.core->Users().Find(kKeyS1) != nullptr; }, 15000));

        s1.Send(24, "1.0.0.7|a.bin");
        ASSERT_TRUE(WaitUntil([&] { return a.offers.size() == 1; }, 15000));
        s2.Send(24, "1.0.0.9|../escape.bin"); // not a file name of the peer's Update folder
        s2.Send(24, "1.0.0.9"); // no file at all
        s2.Send(24, "1.0.0.6|b.bin");
        ASSERT_TRUE(WaitUntil([&] { return a.offers.size() == 2; }, 15000));
        const TUpdateService::TOffer best = a.Updates()->BestOffer();
        EXPECT_EQ(best.Version, "1.0.0.7");
        EXPECT_EQ(best.FileName, "a.bin");
        EXPECT_EQ(best.UserKey, kKeyS1);

        int checked = 0;
        QObject::connect(a.Updates(), &TUpdateService::lanOfferChecked, [&](bool confirmed) {
            ++checked;
            EXPECT_EQ(confirmed, c.confirmed);
        });
        a.Updates()->OnUpdateTimer();
        ASSERT_TRUE(WaitUntil([&] { return checked == 1; }, 15000));
        std::vector<TUpdateRow> rows;
        EXPECT_TRUE(a.core->Store().LoadUpdates({}, rows));
        if (!c.confirmed) {
            EXPECT_EQ(a.started.size(), 0);
            EXPECT_EQ(a.asked, QStringList());
            EXPECT_EQ(
                a.notices,
                QStringList({QString::fromUtf8(
                                 "同事 peer（%1）提供了新版本 1.0.0.7，但更新地址无法确认该版本，本次不进行更新。")
                                 .arg(kIpS1)}));
            EXPECT_TRUE(rows.empty());
            continue;
        }
        ASSERT_EQ(a.asked.size(), 1); // one question, naming the colleague
        EXPECT_TRUE(a.asked[0].startsWith(QString::fromUtf8("同事 peer（%1）提供了新版本 1.0.0.7").arg(kIpS1)))
            << a.asked[0].toStdString();
        ASSERT_EQ(a.started.size(), 1);
        EXPECT_EQ(a.started[0].mid(0, 7),
                  QStringList({QStringLiteral("2"), kIpS1, QStringLiteral("21112"),
                               QStringLiteral(".\\QemData\\Update\\a.bin"), program, program,
                               QStringLiteral("--sha256=") + QString::fromLatin1(digest)}));
        EXPECT_TRUE(a.started[0].contains(QStringLiteral("--update-dir=") + a.UpdateFolder()));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].Version, "1.0.0.7");
    }
}

// The web check: a new major version starts the updater at once, a new minor one
// asks, nothing newer or a broken descriptor does nothing, a server that cannot
// be reached reports "not connected".
TEST(UpdateSession, WebCheckAgainstTheConfiguredDescriptor)
{
    THttpServer http;
    const QByteArray digest = Sha("the new program");
    http.Files[QStringLiteral("/upd/two.txt")] = "Version=2.0.0.0\r\nUpdateFileName=qem-2.bin\r\nSHA256=" + digest + "\r\n";
    http.Files[QStringLiteral("/upd/minor.txt")] = "Version=1.4.0.0\nUpdateFileName=qem-1.4.bin\nSHA256=" + digest + "\n";
    http.Files[QStringLiteral("/upd/old.txt")] = "Version=1.2.0.0\nUpdateFileName=qem-1.2.bin\n";
    http.Files[QStringLiteral("/upd/short.txt")] = "Version=9.0.0.0\n";
    http.Files[QStringLiteral("/upd/nodigest.txt")] = "Version=1.5.0.0\nUpdateFileName=qem-1.5.bin\nExeFileName=bin/qem\n";

    struct Case {
        const char* path;
        bool answer;
        bool connected, newer;
        int asks;
        int state;
        QByteArray row;   // the version recorded, if any
    };
    const std::vector<Case> cases = {
        {"/upd/two.txt", false, true, true, 0, TUpdateService::kUpdaterStarted, "2.0.0.0"},
        {"/upd/minor.txt", false, true, true, 1, TUpdateService::kDeclined, ""},
        {"/upd/minor.txt", true, true, true, 1, TUpdateService::kUpdaterStarted, "1.4.0.0"},
        {"/upd/nodigest.txt", true, true, true, 2, TUpdateService::kUpdaterStarted, "1.5.0.0"},
        {"/upd/old.txt", true, true, false, 0, TUpdateService::kNothingNewer, ""},
        {"/upd/short.txt", true, true, false, 0, TUpdateService::kNothingNewer, ""},
        {"/upd/none.txt", true, false, false, 0, TUpdateService::kNothingNewer, ""},
        {"", true, false, false, 0, TUpdateService::kNothingNewer, ""},   // no address: no check
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const QString url = *c.path ? http.Url(QString::fromUtf8(c.path)) : QString();
        Copy a("1.3.0.0", [&](TDMOperate& s, const QString&) { s.WriteSettingText("S_Update", "U_Url", url.toUtf8()); });
        a.answer = c.answer;
        int results = 0;
        bool connected = false, newer = false;
        QObject::connect(a.Updates(), &TUpdateService::webChecked, [&](bool co, bool ne, bool) {
            ++results, connected = co, newer = ne;
        });
        a.Updates()->CheckWeb(true);
        ASSERT_TRUE(WaitUntil([&] { return results == 1; }, 15000));
        EXPECT_EQ(connected, c.connected);
        EXPECT_EQ(newer, c.newer);
        EXPECT_EQ(a.asked.size(), c.asks);
        EXPECT_EQ(a.Updates()->WebState(), c.state);
        EXPECT_EQ(a.started.size(), c.state == TUpdateService::kUpdaterStarted ? 1 : 0);
        std::vector<TUpdateRow> rows;
        EXPECT_TRUE(a.core->Store().LoadUpdates({}, rows));
        EXPECT_EQ(rows.size(), c.row.isEmpty() ? 0u : 1u);
        if (!rows.empty()) {
            EXPECT_EQ(rows[0].Version, c.row);
        }
        if (!a.started.isEmpty()) {
            const QString program = QCoreApplication::applicationFilePath();
            const QString after = QString::fromUtf8(c.path) == QStringLiteral("/upd/nodigest.txt") ? a.home.path() + QStringLiteral("/bin/qem") : program;
            const QByteArray file = rows.empty() ? QByteArray() : rows[0].UpdateFileName;
            EXPECT_EQ(a.started[0].mid(0, 6),
                      QStringList({QStringLiteral("1"), http.Url(QStringLiteral("/upd/")), QString::fromLatin1(file), program, after,
                                   QString::fromUtf8(c.path) == QStringLiteral("/upd/nodigest.txt") ? QStringLiteral("--unchecked")
                                                                          : QStringLiteral("--sha256=") + QString::fromLatin1(digest)}));
        }
    }
}

// At the start the own version's row is marked installed, and rows older than
// 360 days go with their files (a name that leaves Update deletes nothing).
TEST(UpdateSession, OldUpdateRowsLoseTheirFilesAtTheStart)
{
    const QDateTime now = QDateTime::currentDateTime();
    QString update;
    Copy a("1.0.0.5", [&](TDMOperate& s, const QString& folder) {
        update = folder;
        for (const char* name : {"own.bin", "recent.bin", "old.bin", "../outside.bin"})
            ASSERT_TRUE(WriteFile(folder + QStringLiteral("/") + QString::fromUtf8(name), "x"));
        ASSERT_TRUE(s.SaveUpdate("1.0.0.5", "own.bin", 0, 0, now.addDays(-1)));
        ASSERT_TRUE(s.SaveUpdate("1.0.0.3", "recent.bin", 1, 0, now.addDays(-359)));
        ASSERT_TRUE(s.SaveUpdate("1.0.0.1", "old.bin", 1, 0, now.addDays(-361)));
        ASSERT_TRUE(s.SaveUpdate("1.0.0.0", "../outside.bin", 1, 0, now.addDays(-400)));
    });
    std::vector<TUpdateRow> rows;
    ASSERT_TRUE(a.core->Store().LoadUpdates({}, rows));
    QStringList versions;
    for (const TUpdateRow& r : rows) versions << QString::fromLatin1(r.Version + "/" + QByteArray::number(r.IsUpdate));
    versions.sort();
    EXPECT_EQ(versions, QStringList({QStringLiteral("1.0.0.3/1"), QStringLiteral("1.0.0.5/1")}));
    EXPECT_EQ(a.Updates()->OwnUpdateFile(), "own.bin");
    EXPECT_TRUE(QFileInfo::exists(update + QStringLiteral("/own.bin")));
    EXPECT_TRUE(QFileInfo::exists(update + QStringLiteral("/recent.bin")));
    EXPECT_FALSE(QFileInfo::exists(update + QStringLiteral("/old.bin")));
    EXPECT_TRUE(QFileInfo::exists(update + QStringLiteral("/../outside.bin")));
}

namespace {

struct TUpdaterRun {
    int exitCode = -1;
    QByteArray errors;
};

TUpdaterRun RunUpdater(const QStringList& args)
{
    QProcess p;
    p.start(binDir() + QStringLiteral("/qem-updater"), args);
    TUpdaterRun run;
    if (!p.waitForStarted(10000)) return run;
    // The test's own servers answer from this thread's event loop meanwhile.
    WaitUntil([&] { return p.state() == QProcess::NotRunning; }, 60000);
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.errors = p.readAllStandardError();
    return run;
}

// A program that leaves a mark when started.
QByteArray MarkingScript(const QString& marker) { return "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n"; }

bool MakeExecutable(const QString& path)
{
    return QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
}

} // namespace

// The updater fetches the file over HTTP, checks its digest, and only then
// replaces the program and starts the next one.
TEST(UpdaterProgram, ReplacesTheProgramOnlyWithACheckedFile)
{
    THttpServer http;
    TempHome home;
    const QString program = home.path() + QStringLiteral("/qem");
    const QString after = home.path() + QStringLiteral("/after.sh");
    const QString marker = home.path() + QStringLiteral("/started");
    const QString update = home.path() + QStringLiteral("/QemData/Update");
    const QByteArray fresh = "#!/bin/sh\nexit 0\n";
    http.Files[QStringLiteral("/web/qem-2.bin")] = fresh;
    ASSERT_TRUE(WriteFile(after, MarkingScript(marker)) && MakeExecutable(after));

    struct Case {
        const char* what;
        QString check;
        int exitCode;
        bool replaced;
    };
    const std::vector<Case> cases = {
        {"wrong digest", QStringLiteral("--sha256=") + QString::fromLatin1(Sha("something else")), 3, false},
        {"no check at all", QStringLiteral(""), 2, false},
        {"missing on the server", QStringLiteral("--unchecked"), 1, false},
        {"matching digest", QStringLiteral("--sha256=") + QString::fromLatin1(Sha(fresh)), 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFile(program, "old program"));
        QStringList args{QStringLiteral("1"), http.Url(QStringLiteral("/web/")), c.exitCode == 1 ? QStringLiteral("gone.bin") : QStringLiteral("qem-2.bin"), program, after};
        if (!c.check.isEmpty()) args << c.check;
        args << QStringLiteral("--update-dir=") + update;
        const TUpdaterRun run = RunUpdater(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
        EXPECT_EQ(ReadFile(program), c.replaced ? fresh : QByteArray("old program"));
        EXPECT_EQ(QFileInfo(program).isExecutable(), c.replaced);
        EXPECT_EQ(ReadFile(update + QStringLiteral("/qem-2.bin")), c.replaced ? fresh : QByteArray("<missing>"));
        EXPECT_FALSE(QFileInfo::exists(update + QStringLiteral("/qem-2.bin.part")));
        if (c.replaced) {
            EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(marker); }, 15000));
        } else {
            EXPECT_FALSE(QFileInfo::exists(marker));
        }
    }
}

// In LAN mode the file comes from the offering peer's file server, which serves
// its own Update folder by the relative path.
TEST(UpdaterProgram, FetchesFromThePeersFileServer)
{
    TempHome peer, home;
    const QString marker = home.path() + QStringLiteral("/started");
    const QByteArray fresh = MarkingScript(marker);
    ASSERT_TRUE(WriteFile(peer.path() + QStringLiteral("/QemData/Update/qem-3.bin"), fresh));
    TFileSendServer server(peer.path());
    server.SetBindAddress(kIpS1);
    server.SetAuthoriser([&](const QString& path, bool) {
        return path == QDir(peer.path()).filePath(QStringLiteral("QemData/Update/qem-3.bin"));
    });
    ASSERT_TRUE(server.SetActive(true));

    const QString program = home.path() + QStringLiteral("/qem");
    ASSERT_TRUE(WriteFile(program, "old program"));
    const TUpdaterRun run = RunUpdater({QStringLiteral("2"), kIpS1, QStringLiteral("21112"), QStringLiteral(".\\QemData\\Update\\qem-3.bin"), program, program,
                                        QStringLiteral("--sha256=") + QString::fromLatin1(Sha(fresh)),
                                        QStringLiteral("--update-dir=") + home.path() + QStringLiteral("/QemData/Update")});
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    EXPECT_EQ(ReadFile(program), fresh);
    EXPECT_EQ(ReadFile(home.path() + QStringLiteral("/QemData/Update/qem-3.bin")), fresh);
    // The replaced program is the one started afterwards.
    EXPECT_TRUE(WaitUntil([&] { return QFileInfo::exists(marker); }, 15000));
}

// qemctl run reports every update offer it hears.
TEST(UpdateSession, QemctlReportsUpdateOffers)
{
    TempHome home;
    QProcess ctl;
    QByteArray out;
    QObject::connect(&ctl, &QProcess::readyReadStandardOutput, [&] { out += ctl.readAllStandardOutput(); });
    ctl.start(binDir() + QStringLiteral("/qemctl"), {QStringLiteral("--home"), home.path(), QStringLiteral("--ip"), kIpA, QStringLiteral("--user-key"), QString::fromLatin1(kKeyA), QStringLiteral("run")});
    ASSERT_TRUE(WaitUntil([&] { return out.contains("\"event\":\"ready\""); }, 30000)) << out.toStdString();
    Stranger s(kIpS1, kKeyS1);
    s.Send(24, "9.0.0.1|qem-9.bin");
    EXPECT_TRUE(WaitUntil([&] { return out.contains("update-offer"); }, 15000));
    ctl.write("{\"cmd\":\"quit\"}\n");
    ctl.closeWriteChannel();
    EXPECT_TRUE(WaitUntil([&] { return ctl.state() == QProcess::NotRunning; }, 15000));
    bool found = false;
    for (const QByteArray& line : out.split('\n')) {
        const QJsonObject e = QJsonDocument::fromJson(line).object();
        if (e.value(QStringLiteral("event")).toString() != QStringLiteral("update-offer")) continue;
        found = true;
        EXPECT_EQ(e.value(QStringLiteral("from")).toString(), QString::fromLatin1(kKeyS1));
        EXPECT_EQ(e.value(QStringLiteral("version")).toString(), QStringLiteral("9.0.0.1"));
        EXPECT_EQ(e.value(QStringLiteral("file")).toString(), QStringLiteral("qem-9.bin"));
    }
    EXPECT_TRUE(found) << out.toStdString();
}
