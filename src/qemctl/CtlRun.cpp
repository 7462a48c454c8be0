// qemctl run: a running copy on standard input and output. One JSON object per
// line each way: events out, commands in. Text is UTF-8 here and GBK inside.
#include "CtlCommands.h"

#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/TPictureFetcher.h"
#include "base/net/WirePath.h"
#include "base/protocol/Records.h"
#include "base/text/Gbk.h"
#include "base/transfer/TFileReceiver.h"

#include <QCoreApplication>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <unistd.h>

namespace qem::ctl {

namespace {

QString U(const QByteArray& gbk) { return GbkToUnicode(gbk); }
QByteArray G(const QString& text) { return UnicodeToGbk(text); }

void emitEvent(const QJsonObject& event)
{
    QByteArray line = QJsonDocument(event).toJson(QJsonDocument::Compact);
    line += '\n';
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fflush(stdout);
}

void emitError(const QString& message)
{
    emitEvent({{"event", "error"}, {"message", message}});
}

// The caption of an offered path: its last component (a folder's without the final '\\').
QByteArray CaptionOf(const QByteArray& wirePath)
{
    QString native = FromWirePath(wirePath);
    if (native.endsWith(QLatin1Char('/'))) native.chop(1);
    return G(FileNameOf(native));
}

QJsonObject userJson(const TUserObject& u)
{
    return {{"key", U(u.Info.UserMac)},     {"name", U(u.Info.UserName)},    {"ip", U(u.Info.UserIp)},
            {"group", U(u.Info.UserGroup)}, {"status", u.Info.UserStatus}, {"online", u.Online},
            {"sign", U(u.Info.UserSign)}};
}

int signalPipe[2] = {-1, -1};
void onSignal(int)
{
    char b = 1;
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}

class CtlSession : public QObject {
public:
    explicit CtlSession(TQemCore& core) : core_(core)
    {
        connect(&core_.Presence(), &TPresence::userAdded, this, &CtlSession::userEvent);
        connect(&core_.Presence(), &TPresence::userChanged, this, &CtlSession::userEvent);
        connect(&core_.Presence(), &TPresence::userOffline, this, &CtlSession::userEvent);
        connect(&core_.Conversations(), &TConversations::chatMessage, this,
                [this](const QByteArray& key, const QByteArray& name, const QString& ip, const QByteArray& text) {
                    emitEvent({{"event", "message"}, {"kind", "user"}, {"from", U(key)}, {"name", U(name)},
                               {"ip", ip}, {"text", U(text)}});
                    // Then one picture event per picture the message referenced, once fetched.
                    const QList<QByteArray> pictures = TPictureFetcher::PictureReferences(text);
                    if (!pictures.isEmpty()) fetcher(key).Fetch(pictures);
                });
        connect(&core_, &TQemCore::storeFailed, this, [](const QString& message) { emitError(message); });
        connect(&core_.Shakes(), &TShakes::shakeReceived, this,
                [](const QByteArray& key) { emitEvent({{"event", "shake"}, {"from", U(key)}}); });
        connect(&core_.Transfers(), &TTransfers::offerReceived, this, [](const QByteArray& key, const QList<TOfferItem>& items) {
            QJsonArray list;
            for (const TOfferItem& i : items)
                list.append(QJsonObject{{"name", U(i.Name)}, {"type", U(i.Type)}, {"path", U(i.Path)}});
            emitEvent({{"event", "offer"}, {"from", U(key)}, {"items", list}});
        });
        connect(&core_.Transfers(), &TTransfers::offerRefused, this, [](const QByteArray& key, const QByteArray& text) {
            emitEvent({{"event", "refused"}, {"from", U(key)}, {"text", U(text)}});
        });
        connect(&core_.Conversations(), &TConversations::sendFailed, this, [](const QByteArray& key, int type, const QByteArray& text) {
            emitEvent({{"event", "send-failed"}, {"to", U(key)}, {"kind", IsType(quint16(type), TMsgType::FileOffer) ? "offer" : "message"},
                       {"text", U(text)}});
        });
        connect(&core_.Transfers(), &TTransfers::serveEnded, this, [](const QString& peer, const QString& path, int purpose, int status) {
            emitEvent({{"event", "serve"}, {"peer", peer}, {"path", path}, {"purpose", purpose}, {"status", status}});
        });
        // No windows: everything waits as unread, and conversations stay unopened.
    }

    // Runs one command line; true for the quit command.
    bool command(const QByteArray& line)
    {
        auto fail = [](const QString& message) {
            emitError(message);
            return false;
        };
        QJsonParseError err{};
        QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        if (err.error != QJsonParseError::NoError || !doc.isObject()) return fail("not a JSON object: " + err.errorString());
        const QJsonObject c = doc.object();
        const QString cmd = c.value("cmd").toString();
        const QByteArray to = c.value("to").toString().toLatin1().toUpper();
        if (cmd == "send") {
            // Chat messages go out in the font the settings keep (the compose box's).
            switch (core_.Conversations().SendChat(to, G(c.value("text").toString()), ToFontInfo(core_.Settings().Font))) {
            case TSendCheck::Ok: break;
            case TSendCheck::Offline: emitError(QString::fromUtf8("对方已下线，不能发送消息！")); break;
            case TSendCheck::Empty: emitError(QString::fromUtf8("消息内容不能为空！")); break;
            case TSendCheck::TooLong: emitError(QString::fromUtf8("消息内容过长，请分多次发送！")); break;
            case TSendCheck::UnknownUser: emitError("unknown user " + QString::fromLatin1(to)); break;
            }
        } else if (cmd == "shake") {
            if (!core_.Shakes().SendShake(to)) emitError("unknown user " + QString::fromLatin1(to));
        } else if (cmd == "offer") {
            QList<TOfferItem> items;
            for (const QJsonValue& v : c.value("paths").toArray()) {
                TOfferItem item;
                QString refusal;
                if (!TTransfers::CheckOfferPath(v.toString(), item, &refusal)) return fail(refusal);
                // A path listed already (as a file, or as the same folder) is not listed twice.
                bool listed = false;
                for (const TOfferItem& i : items) listed = listed || i.Path == item.Path;
                if (!listed) items.append(item);
            }
            if (items.isEmpty()) return fail("offer needs paths");
            // The chat window lists items in the order added and writes them last to first.
            std::reverse(items.begin(), items.end());
            if (!core_.Transfers().SendOffer(to, items)) emitError(QString::fromUtf8("对方已下线，不能发送消息！"));
        } else if (cmd == "refuse") {
            QList<QByteArray> names;
            for (const QJsonValue& v : c.value("names").toArray())
                if (!v.toString().isEmpty()) names.append(G(v.toString()));
            if (names.isEmpty() || !core_.Users().Find(to)) return fail("refuse needs a known user and names");
            TFileReceiver& r = receiver(to);
            const QList<TFileListRow> pending = r.Pending();
            int left = 0;
            for (const TFileListRow& row : pending) {
                if (names.contains(CaptionOf(row.Path))) r.RemovePending(row.Path);
                else ++left;
            }
            // Refusing every waiting item is one refusal of all of them; anything
            // else is refused item by item, as the chat window does.
            if (!pending.isEmpty() && left == 0) {
                core_.Transfers().RefuseOffer(to, names, true);
            } else {
                for (const QByteArray& name : names) core_.Transfers().RefuseOffer(to, {name}, false);
            }
        } else if (cmd == "receive") {
            const QByteArray from = c.value("from").toString().toLatin1().toUpper();
            const QString remote = c.value("path").toString();
            const QByteArray path = G(remote);
            if (path.isEmpty() || !core_.Users().Find(from)) return fail("receive needs a known user and a path");
            TOfferItem item;
            item.Path = path;
            const bool folder = remote.endsWith(QLatin1Char('\\'));
            item.Type = folder ? OfferTypeFolder() : OfferTypeFile();
            item.Name = CaptionOf(path);
            TFileReceiver& r = receiver(from);
            if (!r.Receive(item, c.value("target").toString())) emitError("cannot start the download");
        } else if (cmd == "status") {
            int v = c.value("value").toInt();
            if (v < 1 || v > 5) return fail("status must be 1 to 5");
            core_.Presence().SetStatus(v);
        } else if (cmd == "sign") {
            if (!core_.Presence().SetSignature(G(c.value("text").toString())))
                emitError(QString::fromUtf8("个性签名不能超过80个字节！"));
        } else if (cmd == "refresh") {
            if (!core_.Presence().Refresh()) emitError("a refresh ran less than 10 seconds ago");
        } else if (cmd == "users") {
            QJsonArray list;
            for (const auto& u : core_.Users()) list.append(userJson(*u));
            emitEvent({{"event", "users"}, {"users", list}});
        } else if (cmd == "quit") {
            return true;
        } else {
            emitError("unknown command: " + cmd);
        }
        return false;
    }

private:
    void userEvent(const QByteArray& key)
    {
        if (TUserObject* u = core_.Users().Find(key)) {
            QJsonObject o = userJson(*u);
            o.insert("event", "user");
            emitEvent(o);
        }
    }

    TFileReceiver& receiver(const QByteArray& key)
    {
        auto it = receivers_.find(key);
        if (it != receivers_.end()) return *it->second;
        auto r = std::make_unique<TFileReceiver>(core_, key);
        TFileReceiver& ref = *r;
        connect(&ref, &TFileReceiver::ended, this, [key](int result, const QString& target, const QByteArray&) {
            const char* text = result == 1 ? "completed" : result == 2 ? "cancelled" : "failed";
            emitEvent({{"event", "download"}, {"from", U(key)}, {"target", target}, {"result", text}});
        });
        receivers_.emplace(key, std::move(r));
        return ref;
    }

    TPictureFetcher& fetcher(const QByteArray& key)
    {
        auto it = fetchers_.find(key);
        if (it != fetchers_.end()) return *it->second;
        auto f = std::make_unique<TPictureFetcher>(core_, key);
        TPictureFetcher& ref = *f;
        connect(&ref, &TPictureFetcher::fetched, this,
                [key](const QByteArray& reference, const QString& path, bool ok) {
                    // name: the picture as the message referenced it; path: where it was fetched to.
                    emitEvent({{"event", "picture"}, {"from", U(key)}, {"name", U(reference)}, {"path", path},
                               {"ok", ok}});
                });
        fetchers_.emplace(key, std::move(f));
        return ref;
    }

    TQemCore& core_;
    std::map<QByteArray, std::unique_ptr<TFileReceiver>> receivers_;
    std::map<QByteArray, std::unique_ptr<TPictureFetcher>> fetchers_;
};

} // namespace

std::chrono::milliseconds AckTimeout()
{
    // QEM_ACK_TIMEOUT_MS (not in the usage text) shortens the wait for
    // acknowledgements, for tests that need many delivery failures.
    bool ok = false;
    const int ms = qEnvironmentVariableIntValue("QEM_ACK_TIMEOUT_MS", &ok);
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(8000);
}

int RunCopy(const CtlOptions& options)
{
    // A reader of the events that went away must not take the copy with it: the
    // copy runs on until its input ends, and then says goodbye to its peers.
    std::signal(SIGPIPE, SIG_IGN);

    TQemOptions o;
    o.Home = options.Home;
    o.Ip = options.Ip;
    o.UserKey = options.UserKey;
    o.Name = options.Name;
    o.AckTimeout = AckTimeout();
    TQemCore core(o);
    QString error;
    if (!core.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    CtlSession session(core);
    emitEvent({{"event", "ready"}, {"key", QString::fromLatin1(core.LocalKey())}, {"ip", core.LocalIp()},
               {"name", U(core.DisplayName())}});

    // SIGINT and SIGTERM end the copy like a quit command.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    }

    // Commands arrive on standard input and run on this thread, line by line,
    // between the events of the copy. The end of input ends the copy once the
    // lines before it have run.
    QByteArray pending;
    bool quitting = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &session, [&] {
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n > 0) pending.append(buffer, n);
        qsizetype eol;
        while (!quitting && (eol = pending.indexOf('\n')) >= 0) {
            const QByteArray line = pending.left(eol).trimmed();
            pending.remove(0, eol + 1);
            if (!line.isEmpty()) quitting = session.command(line);
        }
        if (n <= 0) {
            const QByteArray last = pending.trimmed();
            pending.clear();
            if (!quitting && !last.isEmpty()) session.command(last);
            input.setEnabled(false);
            quitting = true;
        }
        if (quitting) QCoreApplication::quit();
    });

    QCoreApplication::exec();
    input.setEnabled(false);
    core.Close();
    std::fflush(stdout);
    return 0;
}

} // namespace qem::ctl
