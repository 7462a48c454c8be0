// SPDX-License-Identifier: GPL-3.0-or-later
// qemctl run: a running copy on standard input and output. One JSON object per
// line each way: events out, commands in. Text is UTF-8 here and GBK inside.
#include "CtlCommands.h"
#include "CtlRemote.h"

#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/settings/TSystemSetup.h"
#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"
#include "base/groupsend/TGroupSend.h"
#include "base/history/THistoryService.h"
#include "base/text/StoredText.h"
#include "base/chat/TPictureFetcher.h"
#include "base/net/WirePath.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/share/TShareDownload.h"
#include "base/share/TShares.h"
#include "base/protocol/Records.h"
#include "base/privacy/TPrivacy.h"
#include "base/text/Gbk.h"
#include "base/transfer/TFileReceiver.h"
#include "base/update/TUpdateService.h"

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

using namespace Qt::Literals::StringLiterals;

namespace qem::ctl {

namespace {

// The running copy's core. What an event reports is committed to the store
// before its line leaves, so whoever reads it may look into the file at once:
// lines wait, in order, for the commit of the writes before them.
TQemCore* eventCore = nullptr;
// These are the lines emitted since the last flush, in order. The buffer is non-empty exactly
// while one flush is still scheduled.
QByteArray eventsWaiting;

// All waiting lines are written and stdout is flushed, so the reader sees them before the copy
// waits again.
void flushEvents()
{
    // A callback that finds the buffer already written, or the final call in RunCopy with nothing
    // left, does nothing.
    if (eventsWaiting.isEmpty()) return;
    // SIGPIPE is ignored in RunCopy, so a reader that went away makes this write fail instead of
    // ending the process.
    std::fwrite(eventsWaiting.constData(), 1, size_t(eventsWaiting.size()), stdout);
    std::fflush(stdout);
    eventsWaiting.clear();
}

void emitEvent(const QJsonObject& event)
{
    // Only the line that finds the buffer empty schedules a flush, and later ones ride along. For
    // example, if three events come before the next commit, the first registers one AfterCommit
    // callback and all three leave together, in order.
    const bool first = eventsWaiting.isEmpty();
    eventsWaiting += QJsonDocument(event).toJson(QJsonDocument::Compact);
    eventsWaiting += '\n';
    if (!first) return;   // leaves with the lines before it
    // While the copy runs, lines wait for the store's next commit whatever its outcome; the bool
    // is ignored. Before eventCore is set, or after it is reset at the end, they are written at
    // once.
    if (eventCore)
        eventCore->Store().AfterCommit([](bool) { flushEvents(); });
    else
        flushEvents();
}

void emitError(const QString& message)
{
    // Errors are ordinary event lines, so they wait for commits in the same order as every other
    // event.
    emitEvent({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
}

// The caption of an offered path: its last component (a folder's without the final '\\').
QByteArray CaptionOf(const QByteArray& wirePath)
{
    // FromWirePath gives the native path. A trailing '/' is chopped so that FileNameOf returns the
    // last real component rather than an empty one.
    QString native = FromWirePath(wirePath);
    if (native.endsWith(QLatin1Char('/'))) native.chop(1);
    // The caption comes back in GBK so it can be compared with the names a refuse command gives,
    // which are also converted to GBK.
    return UnicodeToGbk(FileNameOf(native));
}

QJsonObject userJson(const TUserObject& u)
{
    // The fields are stored in GBK and converted to Unicode for the line. Status and online pass
    // through as they are.
    return {{QStringLiteral("key"), GbkToUnicode(u.Info.UserMac)},
            {QStringLiteral("name"), GbkToUnicode(u.Info.UserName)},
            {QStringLiteral("ip"), GbkToUnicode(u.Info.UserIp)},
            {QStringLiteral("group"), GbkToUnicode(u.Info.UserGroup)},
            {QStringLiteral("status"), u.Info.UserStatus},
            {QStringLiteral("online"), u.Online},
            {QStringLiteral("sign"), GbkToUnicode(u.Info.UserSign)}};
}

// This is a self-pipe. The signal handler writes one byte to the write end, and a QSocketNotifier
// on the read end turns that byte into an event-loop quit. Both ends stay -1 until pipe() succeeds
// in RunCopy.
int signalPipe[2] = {-1, -1};
void onSignal(int)
{
    char b = 1;
    // write() is async-signal-safe, unlike any Qt call. The byte's value and a failed write are
    // both ignored, because the notifier only needs the read end to become readable.
    [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &b, 1);
}

// The session turns the core's signals into JSON event lines and each command line into calls on
// the core's services. Members are constructed in declaration order, so core_ is bound before
// groupSend_, download_ and remote_ use it.
class CtlSession : public QObject {
public:
    // Errors from the remote part arrive as objects, and only their message is passed on, so they
    // leave as the same error lines as every other error.
    explicit CtlSession(TQemCore& core)
        : core_(core), groupSend_(core),
          remote_(core, [](const QJsonObject& e) { emitEvent(e); },
                  [](const QJsonObject& e) { emitError(e.value(QStringLiteral("message")).toString()); })
    {
        // Adding, changing and going offline all produce the same "user" event carrying the full
        // current record. A key that Find no longer knows emits nothing.
        connect(&core_.Presence(), &TPresence::userAdded, this, &CtlSession::userEvent);
        connect(&core_.Presence(), &TPresence::userChanged, this, &CtlSession::userEvent);
        connect(&core_.Presence(), &TPresence::userOffline, this, &CtlSession::userEvent);
        connect(&core_.Conversations(), &TConversations::chatMessage, this,
                [this](const QByteArray& key, const QByteArray& name, const QString& ip, const QByteArray& text) {
                    // The private and verified flags describe the message being dispatched right
                    // now, so they must be read inside this signal while TPrivacy is still
                    // dispatching it.
                    emitEvent({{QStringLiteral("event"), QStringLiteral("message")},
                               {QStringLiteral("kind"), QStringLiteral("user")},
                               {QStringLiteral("from"), GbkToUnicode(key)},
                               {QStringLiteral("name"), GbkToUnicode(name)},
                               {QStringLiteral("ip"), ip},
                               {QStringLiteral("text"), GbkToUnicode(text)},
                               {QStringLiteral("private"), privateNow()},
                               {QStringLiteral("verified"), verifiedNow()}});
                    // Then one picture event per picture the message referenced, once fetched.
                    const QList<QByteArray> pictures = TPictureFetcher::PictureReferences(text);
                    // One fetcher per sender is created on first need and kept. Each fetched
                    // picture then becomes its own "picture" event after this message event.
                    if (!pictures.isEmpty()) fetcher(key).Fetch(pictures);
                });
        connect(&core_, &TQemCore::storeFailed, this, [](const QString& message) { emitError(message); });
        connect(&core_.Shakes(), &TShakes::shakeReceived, this, [this](const QByteArray& key) {
            emitEvent({{QStringLiteral("event"), QStringLiteral("shake")},
                       {QStringLiteral("from"), GbkToUnicode(key)},
                       {QStringLiteral("private"), privateNow()},
                       {QStringLiteral("verified"), verifiedNow()}});
        });
        // A plain copy has no TPrivacy, so the capable and key events never occur there. An
        // identity problem found at start is reported once, as an error line.
        if (TPrivacy* p = core_.Privacy()) {
            auto keyEvent = [](const char* name) {
                return [name](const QByteArray& key) {
                    emitEvent({{QStringLiteral("event"), QLatin1String(name)},
                               {QStringLiteral("key"), QString::fromLatin1(key)}});
                };
            };
            connect(p, &TPrivacy::peerCapable, this, keyEvent("capable"));
            connect(p, &TPrivacy::keyChanged, this, keyEvent("key-changed"));
            connect(p, &TPrivacy::keyAccepted, this, keyEvent("key-accepted"));
            // This runs during construction, before eventCore is set, so this error is written at
            // once and comes before the ready line.
            if (!p->IdentityProblem().isEmpty()) emitError(p->IdentityProblem());
        }
        // Items are listed in the order the offer carried them, with name, type and path converted
        // from GBK.
        connect(&core_.Transfers(), &TTransfers::offerReceived, this, [](const QByteArray& key, const QList<TOfferItem>& items) {
            QJsonArray list;
            for (const TOfferItem& i : items)
                list.append(QJsonObject{{QStringLiteral("name"), GbkToUnicode(i.Name)},
                                        {QStringLiteral("type"), GbkToUnicode(i.Type)},
                                        {QStringLiteral("path"), GbkToUnicode(i.Path)}});
            emitEvent({{QStringLiteral("event"), QStringLiteral("offer")},
                       {QStringLiteral("from"), GbkToUnicode(key)},
                       {QStringLiteral("items"), list}});
        });
        connect(&core_.Transfers(), &TTransfers::offerRefused, this, [](const QByteArray& key, const QByteArray& text) {
            emitEvent({{QStringLiteral("event"), QStringLiteral("refused")},
                       {QStringLiteral("from"), GbkToUnicode(key)},
                       {QStringLiteral("text"), GbkToUnicode(text)}});
        });
        connect(&core_.Conversations(), &TConversations::sendFailed, this,
                [](const QByteArray& key, int type, const QByteArray& text) {
                    // kind is "offer" when the packet that failed was a file offer, and "message"
                    // for any other type.
                    emitEvent({{QStringLiteral("event"), QStringLiteral("send-failed")},
                               {QStringLiteral("to"), GbkToUnicode(key)},
                               {QStringLiteral("kind"),
                                IsType(quint16(type), TMsgType::FileOffer) ? QStringLiteral("offer")
                                                                           : QStringLiteral("message")},
                               {QStringLiteral("text"), GbkToUnicode(text)}});
                });
        // This reports the end of each transfer served to a colleague, with the purpose and status
        // numbers passed on unchanged.
        connect(&core_.Transfers(), &TTransfers::serveEnded, this, [](const QString& peer, const QString& path, int purpose, int status) {
            emitEvent({{QStringLiteral("event"), QStringLiteral("serve")}, {QStringLiteral("peer"), peer}, {QStringLiteral("path"), path}, {QStringLiteral("purpose"), purpose}, {QStringLiteral("status"), status}});
        });
        // connectGroups and connectShares check for their own services. The whiteboard lives
        // inside the group service, so it is checked here.
        connectGroups();
        connectShares();
        if (core_.Groups()) connectWhiteboard();
        // Update offers are only reported. Nothing here downloads or installs them.
        if (TUpdateService* updates = core_.Updates())
            connect(updates, &TUpdateService::updateOffered, this,
                    [](const QByteArray& key, const QByteArray& version, const QByteArray& file) {
                        emitEvent({{QStringLiteral("event"), QStringLiteral("update-offer")},
                                   {QStringLiteral("from"), GbkToUnicode(key)},
                                   {QStringLiteral("version"), GbkToUnicode(version)},
                                   {QStringLiteral("file"), GbkToUnicode(file)}});
                    });
        // No windows: everything waits as unread, and conversations stay unopened.
    }

    // Runs one command line; true for the quit command.
    bool command(const QByteArray& line)
    {
        // It returns false so a branch can write "return fail(...)". An error never ends the
        // session.
        auto fail = [](const QString& message) {
            emitError(message);
            return false;
        };
        QJsonParseError err{};
        QJsonDocument doc = QJsonDocument::fromJson(line, &err);
        // Input that does not parse, or parses to something other than an object such as an array,
        // is refused with Qt's error text.
        if (err.error != QJsonParseError::NoError || !doc.isObject()) return fail(QStringLiteral("not a JSON object: ") + err.errorString());
        const QJsonObject c = doc.object();
        const QString cmd = c.value(QStringLiteral("cmd")).toString();
        // Keys are upper-cased Latin-1, so a "to" given in lower case still names the same
        // colleague.
        const QByteArray to = c.value(QStringLiteral("to")).toString().toLatin1().toUpper();
        if (cmd == QStringLiteral("send")) {
            // Chat messages go out in the font the settings keep (the compose box's).
            const TSendCheck check = core_.Conversations().SendChat(
                to, UnicodeToGbk(c.value(QStringLiteral("text")).toString()), ToFontInfo(core_.Settings().Font));
            // Offline, Empty and TooLong use the shared refusal text. An unknown user gets its key
            // in the message instead.
            switch (check) {
            case TSendCheck::Ok: break;
            case TSendCheck::Offline:
            case TSendCheck::Empty:
            case TSendCheck::TooLong: emitError(RefusalText(check)); break;
            case TSendCheck::UnknownUser: emitError(QStringLiteral("unknown user ") + QString::fromLatin1(to)); break;
            }
        } else if (cmd == QStringLiteral("shake")) {
            switch (core_.Shakes().Shake(to)) {
            case TShakes::TResult::Sent: break;
            case TShakes::TResult::Locked: emitError(TShakes::RefusalText(TShakes::TResult::Locked)); break;
            case TShakes::TResult::UnknownUser: emitError(QStringLiteral("unknown user ") + QString::fromLatin1(to)); break;
            }
        } else if (cmd == QStringLiteral("offer")) {
            QList<TOfferItem> items;
            for (const QJsonValue& v : c.value(QStringLiteral("paths")).toArray()) {
                TOfferItem item;
                QString refusal;
                // The first path that fails its check refuses the whole command with its reason,
                // and nothing is offered.
                if (!TTransfers::CheckOfferPath(v.toString(), item, &refusal)) return fail(refusal);
                // A path listed already (as a file, or as the same folder) is not listed twice.
                bool listed = false;
                // Repeated paths keep their first occurrence: ["a","b","a"] lists a and b.
                for (const TOfferItem& i : items) listed = listed || i.Path == item.Path;
                if (!listed) items.append(item);
            }
            if (items.isEmpty()) return fail(QStringLiteral("offer needs paths"));
            // The chat window lists items in the order added and writes them last to first.
            std::reverse(items.begin(), items.end());
            // SendOffer fails when the colleague cannot be reached. The error uses the chat
            // window's text.
            if (!core_.Transfers().SendOffer(to, items)) emitError(u"对方已下线，不能发送消息！"_s);
        } else if (cmd == QStringLiteral("cancel-send")) {
            // The sending side's "取消": stops what the colleague is downloading now.
            if (!core_.Transfers().CancelServe(to)) emitError(u"nothing is being sent to "_s + QString::fromLatin1(to));
        } else if (cmd == QStringLiteral("send-many")) {
            sendMany(c);
        } else if (cmd == QStringLiteral("refuse")) {
            QList<QByteArray> names;
            for (const QJsonValue& v : c.value(QStringLiteral("names")).toArray())
                if (!v.toString().isEmpty()) names.append(UnicodeToGbk(v.toString()));
            // This check comes before receiver(), which would otherwise create and keep a receiver
            // for the key.
            if (names.isEmpty() || !core_.Users().Find(to)) return fail(QStringLiteral("refuse needs a known user and names"));
            TFileReceiver& r = receiver(to);
            const QList<TFileListRow> pending = r.Pending();
            int left = 0;
            for (const TFileListRow& row : pending) {
                // Waiting rows whose caption was named are removed from the receiver. left counts
                // the rows that stay.
                if (names.contains(CaptionOf(row.Path))) r.RemovePending(row.Path);
                else ++left;
            }
            // Refusing every waiting item is one refusal of all of them; anything
            // else is refused item by item, as the chat window does.
            if (!pending.isEmpty() && left == 0) {
                // Every waiting row was named, so left is 0. For example, two rows and both their
                // names give one refusal of all of them, with the flag true.
                core_.Transfers().RefuseOffer(to, names, true);
            } else {
                // This branch runs when some rows still wait or none waited at all. Each name is
                // then refused on its own, including names that matched no row.
                for (const QByteArray& name : names) core_.Transfers().RefuseOffer(to, {name}, false);
            }
        } else if (cmd == QStringLiteral("receive")) {
            // The sender is given as "from" here, not "to", and is upper-cased the same way.
            const QByteArray from = c.value(QStringLiteral("from")).toString().toLatin1().toUpper();
            const QString remote = c.value(QStringLiteral("path")).toString();
            const QByteArray path = UnicodeToGbk(remote);
            if (path.isEmpty() || !core_.Users().Find(from)) return fail(QStringLiteral("receive needs a known user and a path"));
            TOfferItem item;
            item.Path = path;
            // A remote path ending in '\\' is taken as a folder, and anything else as a file. The
            // caption is its last component.
            const bool folder = remote.endsWith(QLatin1Char('\\'));
            item.Type = folder ? OfferTypeFolder() : OfferTypeFile();
            item.Name = CaptionOf(path);
            TFileReceiver& r = receiver(from);
            // The item is built from the command alone, and the download goes to "target". A
            // receiver that will not start is reported as a single error.
            if (!r.Receive(item, c.value(QStringLiteral("target")).toString())) emitError(QStringLiteral("cannot start the download"));
        } else if (cmd == QStringLiteral("status")) {
            int v = c.value(QStringLiteral("value")).toInt();
            // Any status outside 1 to 5 is refused, including a missing value, which reads as 0.
            if (v < 1 || v > 5) return fail(QStringLiteral("status must be 1 to 5"));
            core_.Presence().SetStatus(v);
        } else if (cmd == QStringLiteral("sign")) {
            // The signature length is checked on its GBK bytes by SetSignature, which refuses a
            // text that is too long.
            if (!core_.Presence().SetSignature(UnicodeToGbk(c.value(QStringLiteral("text")).toString())))
                emitError(u"个性签名不能超过80个字节！"_s);
        } else if (cmd == QStringLiteral("setup")) {
            // The settings dialog's OK with the given fields changed (no autostart entry).
            TSetupForm form = LoadSetupForm(core_);
            auto text = [&](const char* field, QByteArray& member) {
                if (c.contains(QLatin1String(field))) member = UnicodeToGbk(c.value(QLatin1String(field)).toString());
            };
            text("name", form.Name);
            text("group", form.Group);
            text("sign", form.Sign);
            text("memo", form.Memo);
            text("mobile", form.Sim);
            text("mail", form.Mail);
            // Head numbers are shifted by 2 before ChooseBuiltInHead, so head 2 selects index 0.
            if (c.contains(QStringLiteral("head"))) ChooseBuiltInHead(form, c.value(QStringLiteral("head")).toInt() - 2);
            if (c.contains(QStringLiteral("showtype"))) form.Settings.ShowType = c.value(QStringLiteral("showtype")).toInt();
            if (c.contains(QStringLiteral("popmsg"))) form.Settings.PopMsg = c.value(QStringLiteral("popmsg")).toBool();
            if (c.contains(QStringLiteral("loginoutmsg"))) form.Settings.LoginOutMsg = c.value(QStringLiteral("loginoutmsg")).toBool();
            // showtime may be a number or text. toVariant().toString() turns a JSON 5 into "5".
            if (c.contains(QStringLiteral("showtime"))) form.PopKeepTimeText = c.value(QStringLiteral("showtime")).toVariant().toString();
            if (c.contains(QStringLiteral("also"))) {
                QString bad;
                // The first entry that is not an IPv4 address refuses the command, and the form is
                // not applied.
                if (!ParseAddressList(c.value(QStringLiteral("also")).toString(), &form.AlsoAddresses, &bad))
                    return fail(QStringLiteral("not an IPv4 address: ") + bad);
            }
            // The check runs after every field is set, so a refusal stores nothing. "saved" is
            // true only when both the user record and the settings were written.
            const QString refusal = CheckSetupForm(form);
            if (!refusal.isEmpty()) return fail(refusal);
            const TSetupResult r = ApplySetupForm(core_, form, TAutostart{});
            emitEvent({{QStringLiteral("event"), QStringLiteral("setup")}, {QStringLiteral("saved"), r.UserSaved && r.SettingsSaved}, {QStringLiteral("recaption"), r.Recaption}});
        } else if (cmd == QStringLiteral("privacy") || cmd == QStringLiteral("accept-key")
                   || cmd == QStringLiteral("privacy-setup")) {
            privacyCommand(cmd, c);
        } else if (cmd == QStringLiteral("refresh")) {
            // Refreshes closer together than the interval are refused with an error.
            if (!core_.Presence().Refresh()) emitError(QStringLiteral("a refresh ran less than 10 seconds ago"));
        } else if (cmd == QStringLiteral("users")) {
            QJsonArray list;
            // This lists every known user, online or not, with the same fields as a "user" event.
            for (const auto& u : core_.Users()) list.append(userJson(*u));
            emitEvent({{QStringLiteral("event"), QStringLiteral("users")}, {QStringLiteral("users"), list}});
        } else if (cmd == QStringLiteral("phonebook-import") || cmd == QStringLiteral("phonebook-export")
                   || cmd == QStringLiteral("agents-import")) {
            phoneBookCommand(cmd, c);
        } else if (cmd == QStringLiteral("share") || cmd == QStringLiteral("unshare") || cmd == QStringLiteral("shares")
                   || cmd == QStringLiteral("share-download")) {
            shareCommand(cmd, c);
        } else if (cmd.startsWith(QStringLiteral("group"))) {
            groupCommand(cmd, c);
        } else if (cmd == QStringLiteral("history") || cmd == QStringLiteral("export")
                   || cmd == QStringLiteral("history-delete")) {
            historyCommand(cmd, c);
        } else if (cmd.startsWith(QStringLiteral("discussion-")) || cmd.startsWith(QStringLiteral("whiteboard-"))) {
            discussionCommand(cmd, c);
        } else if (cmd.startsWith(QStringLiteral("remote-")) && remote_.Command(cmd, c)) {
            // remote assistance (CtlRemote)
        } else if (cmd == QStringLiteral("quit")) {
            // Only quit returns true. The reader loop then runs no further lines from the same
            // input.
            return true;
        } else {
            emitError(QStringLiteral("unknown command: ") + cmd);
        }
        return false;
    }

private:
    // What the group send window does: offers to every recipient, then the text to
    // every recipient; or shakes. Paths are checked as the window's file list does.
    void sendMany(const QJsonObject& c)
    {
        QList<QByteArray> keys;
        // Keys are upper-cased Latin-1. Whether they are known and how many there are is left to
        // TGroupSend.
        for (const QJsonValue& v : c.value(QStringLiteral("to")).toArray()) keys.append(v.toString().toLatin1().toUpper());
        TGroupSend::TResult result;
        // With "shake" set, the paths and text are ignored.
        if (c.value(QStringLiteral("shake")).toBool()) {
            result = groupSend_.Shake(keys);
        } else {
            QList<TOfferItem> items;
            for (const QJsonValue& v : c.value(QStringLiteral("paths")).toArray()) {
                TOfferItem item;
                QString refusal;
                // The first bad path ends the command with its reason, and nothing is sent to
                // anyone.
                if (!TTransfers::CheckOfferPath(v.toString(), item, &refusal)) {
                    emitError(refusal);
                    return;
                }
                // Repeated paths are dropped as in the offer command, but the order is kept as
                // given.
                if (std::none_of(items.begin(), items.end(), [&](const TOfferItem& i) { return i.Path == item.Path; }))
                    items.append(item);
            }
            result = groupSend_.Send(keys, items, UnicodeToGbk(c.value(QStringLiteral("text")).toString()),
                                     ToFontInfo(core_.Settings().Font));
        }
        // Any result other than Sent becomes one error line with TGroupSend's text.
        if (result != TGroupSend::TResult::Sent) emitError(TGroupSend::RefusalText(result));
    }

    // The phone book and the extension list: the same files, checks and texts as the
    // main window's menus; a refused sheet stores nothing.
    void phoneBookCommand(const QString& cmd, const QJsonObject& c)
    {
        const QString path = c.value(QStringLiteral("path")).toString();
        // Every one of these commands needs a path. It returns before touching the phone book.
        if (path.isEmpty()) return emitError(cmd + QStringLiteral(" needs a path"));
        TPhoneBook& book = core_.PhoneBook();
        TSheetResult r;
        if (cmd == QStringLiteral("phonebook-export")) {
            const QJsonValue f = c.value(QStringLiteral("format"));
            // format may be a number or a name in any case. For example, 2 and "XLSX" both mean
            // Xlsx, while 3 or a missing format is refused.
            const QString name = f.isDouble() ? QString::number(f.toInt()) : f.toString().toLower();
            std::optional<TSheetFormat> format;
            if (name == QStringLiteral("xls") || name == QStringLiteral("1")) format = TSheetFormat::Xls;
            else if (name == QStringLiteral("xlsx") || name == QStringLiteral("2")) format = TSheetFormat::Xlsx;
            if (!format) return emitError(QStringLiteral("format must be xls or xlsx"));
            r = book.ExportContacts(path, *format);
            if (r.Ok) emitEvent({{QStringLiteral("event"), QStringLiteral("phonebook")}, {QStringLiteral("exported"), r.Count}, {QStringLiteral("path"), r.Path}});
        } else {
            // agents-import reads the extension list, and phonebook-import reads contacts. Both
            // report how many entries they stored.
            r = cmd == QStringLiteral("agents-import") ? book.ImportAgents(path) : book.ImportContacts(path);
            if (r.Ok) emitEvent({{QStringLiteral("event"), QStringLiteral("phonebook")}, {QStringLiteral("imported"), r.Count}});
        }
        // A refused or failed sheet reports the phone book's own message.
        if (!r.Ok) emitError(r.Message);
    }

    // ---- history ---------------------------------------------------------------------------
    // The message manager's queries: a conversation (scope user, group or discussion
    // with its key) or a search (scope all: sender, text, from, to). The page shown
    // is the last one unless "page" names another. "export" writes that page, or
    // every page with "all"; "history-delete" deletes the page shown, or with "all"
    // everything the last query found.
    bool historyQuery(const QJsonObject& c)
    {
        // It returns false after emitting its own error, so callers continue only on true.
        THistoryService& h = core_.History();
        const QString scope = c.value(QStringLiteral("scope")).toString(QStringLiteral("all"));
        const QByteArray key = UnicodeToGbk(c.value(QStringLiteral("key")).toString());
        if (scope == QStringLiteral("user") || scope == QStringLiteral("group") || scope == QStringLiteral("discussion")) {
            const THistoryKind kind = scope == QStringLiteral("user") ? THistoryKind::User
                : scope == QStringLiteral("group")                   ? THistoryKind::Group
                                                                      : THistoryKind::Discussion;
            // The comma operator runs emitError and then yields false.
            if (key.isEmpty()) return emitError(QStringLiteral("history needs a key for scope ") + scope), false;
            QByteArray name = UnicodeToGbk(c.value(QStringLiteral("name")).toString());
            // For a user conversation given without a name, the name is taken from the colleague
            // list when the key is known.
            if (name.isEmpty() && kind == THistoryKind::User)
                if (const TUserObject* u = core_.Users().Find(key)) name = u->Info.UserName;
            if (!h.Open(kind, key, name))
                return emitError(QStringLiteral("history cannot be read")), false;
        } else if (scope == QStringLiteral("all")) {
            // A missing or empty bound takes the fallback, which leaves the search open at that
            // end. A given bound must match the format exactly, so a date without its time part is
            // invalid and refused below.
            auto when = [&](const char* name, const QDateTime& fallback) {
                const QString text = c.value(QLatin1String(name)).toString();
                return text.isEmpty() ? fallback : QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            };
            const QDateTime from = when("from", QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
            const QDateTime to = when("to", QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59)));
            if (!from.isValid() || !to.isValid()) return emitError(QStringLiteral("from and to are yyyy-MM-dd HH:mm:ss")), false;
            const auto r = h.Search(UnicodeToGbk(c.value(QStringLiteral("sender")).toString()),
                                    UnicodeToGbk(c.value(QStringLiteral("text")).toString()), from, to);
            // A start later than the end is refused with the message manager's text.
            if (r == THistoryService::TSearch::BadRange) return emitError(QStringLiteral("开始时间不能大于结束时间，请重新输入！")), false;
            if (r == THistoryService::TSearch::Failed) return emitError(QStringLiteral("history cannot be read")), false;
        } else {
            return emitError(QStringLiteral("scope must be user, group, discussion or all")), false;
        }
        // "page" is applied after the query. Without it the query's own last page stays shown. A
        // page number that ShowPage refuses is an error.
        if (c.contains(QStringLiteral("page")) && !h.ShowPage(c.value(QStringLiteral("page")).toInteger()))
            return emitError(QStringLiteral("no such page")), false;
        return true;
    }

    void emitHistory()
    {
        const THistoryService& h = core_.History();
        QJsonArray rows;
        // Each row of the page shown becomes one object, in the service's order.
        for (const TTalkRow& r : h.Rows()) {
            // kind is the row's IsGroup when that is 0 or more. Otherwise it follows the service
            // mode: 1 gives 0, 2 gives 1, and anything else gives 2. A row with IsGroup -1 in mode
            // 2 therefore reports 1.
            rows.append(
                QJsonObject{{QStringLiteral("id"), r.ID},
                            {QStringLiteral("kind"),
                             r.IsGroup >= 0           ? r.IsGroup
                                 : int(h.Mode()) == 1 ? 0
                                 : int(h.Mode()) == 2 ? 1
                                                      : 2},
                            {QStringLiteral("name"), GbkToUnicode(HistoryRowName(r, h.Mode()))},
                            {QStringLiteral("sender"), GbkToUnicode(r.SendName)},
                            {QStringLiteral("date"), r.SendDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                            {QStringLiteral("send"), r.IsSend},
                            {QStringLiteral("text"), GbkToUnicode(DecodeStoredText(r.SendMsg))}});
        }
        // Besides the rows, the event carries the totals and the page shown, so a reader can ask
        // for any other page with "page".
        emitEvent({{QStringLiteral("event"), QStringLiteral("history")}, {QStringLiteral("caption"), h.Caption()},
                   {QStringLiteral("count"), h.Count()}, {QStringLiteral("pages"), h.Pages()},
                   {QStringLiteral("page"), h.Current()}, {QStringLiteral("label"), h.PageLabel()},
                   {QStringLiteral("indexed"), h.IndexCurrent()}, {QStringLiteral("rows"), rows}});
    }

    void historyCommand(const QString& cmd, const QJsonObject& c)
    {
        THistoryService& h = core_.History();
        if (cmd == QStringLiteral("history")) {
            // The index flag is set before the query, so this history command already runs with
            // it.
            if (c.contains(QStringLiteral("index"))) h.SetIndexEnabled(c.value(QStringLiteral("index")).toBool());
            if (historyQuery(c)) emitHistory();
        } else if (cmd == QStringLiteral("history-delete")) {
            const bool all = c.value(QStringLiteral("all")).toBool();
            // Deletion works on what the last query showed, so a history or export command must
            // come first.
            if (!h.PageShown()) return emitError(QStringLiteral("no page is shown"));
            if (!(all ? h.DeleteAll() : h.DeletePage())) return emitError(QStringLiteral("history cannot be deleted"));
            // The page is sent again after deleting, so the reader sees what is left.
            emitHistory();
        } else {
            const QString path = c.value(QStringLiteral("path")).toString();
            if (path.isEmpty()) return emitError(QStringLiteral("export needs a path"));
            // export runs the query itself with the command's fields before writing the page
            // shown, or every page with "all".
            if (!historyQuery(c)) return;
            if (!h.PageShown()) return emitError(QStringLiteral("nothing to export"));
            QString written, error;
            const bool all = c.value(QStringLiteral("all")).toBool();
            if (!(all ? h.ExportAll(path, &written, &error) : h.ExportPage(path, &written, &error)))
                return emitError(QStringLiteral("export failed: ") + error);
            // "pages" is every page when "all" was given, and otherwise 1.
            emitEvent({{QStringLiteral("event"), QStringLiteral("export")}, {QStringLiteral("path"), written},
                       {QStringLiteral("pages"), all ? h.Pages() : 1}});
        }
    }

    // ---- groups ----------------------------------------------------------------------------
    QJsonObject groupJson(const TGroupEntry& e) const
    {
        // Members are keys in Latin-1, while id and name are GBK. deleted and screened are stored
        // as numbers and reported as flags.
        QJsonArray members;
        for (const QByteArray& k : e.Members) members.append(QString::fromLatin1(k));
        return {{QStringLiteral("id"), GbkToUnicode(e.Info.GroupID)},
                {QStringLiteral("name"), GbkToUnicode(e.Info.GroupName)},
                {QStringLiteral("deleted"), e.Deleted != 0},
                {QStringLiteral("screened"), e.ScreenMsg != 0},
                {QStringLiteral("members"), members},
                {QStringLiteral("kind"), e.IsDiscussion() ? QStringLiteral("discussion") : QStringLiteral("group")}};
    }

    void groupEvent(const QByteArray& id)
    {
        // When Find returns null, nothing is emitted.
        if (const TGroupEntry* e = core_.Groups()->Find(id)) {
            QJsonObject o = groupJson(*e);
            o.insert(QStringLiteral("event"), QStringLiteral("group"));
            emitEvent(o);
        }
    }

    void connectGroups()
    {
        TGroupService* g = core_.Groups();
        if (!g) return;
        // These five signals carry only the group id.
        for (auto sig : {&TGroupService::groupAdded, &TGroupService::groupChanged, &TGroupService::groupRemoved,
                         &TGroupService::membersReset, &TGroupService::screenChanged})
            connect(g, sig, this, &CtlSession::groupEvent);
        // The member signals also carry the member key, which is dropped, so every change reports
        // the whole group again.
        for (auto sig : {&TGroupService::memberAdded, &TGroupService::memberChanged, &TGroupService::memberRemoved})
            connect(g, sig, this, [this](const QByteArray& id, const QByteArray&) { groupEvent(id); });
        connect(g, &TGroupService::groupMessage, this,
                [this, g](const QByteArray& id, const QByteArray& from, const QByteArray& name, const QString& ip,
                          const QByteArray& text) {
                    // An id that Find does not know is reported as kind "group".
                    const TGroupEntry* e = g->Find(id);
                    const QString kind = e && e->IsDiscussion() ? QStringLiteral("discussion") : QStringLiteral("group");
                    emitEvent({{QStringLiteral("event"), QStringLiteral("message")},
                               {QStringLiteral("kind"), kind},
                               {QStringLiteral("group"), GbkToUnicode(id)},
                               {QStringLiteral("from"), QString::fromLatin1(from)},
                               {QStringLiteral("name"), GbkToUnicode(name)},
                               {QStringLiteral("ip"), ip},
                               {QStringLiteral("text"), GbkToUnicode(text)},
                               {QStringLiteral("private"), privateNow()}}); // group chat travels plain
                });
        connect(g, &TGroupService::groupListReply, this, [](const QString& ip, const QByteArray& text) {
            QJsonArray list;
            // Each reply from one address becomes one group-list event with the groups that
            // address listed.
            for (const TGroupListItem& i : ParseGroupListText(text))
                list.append(QJsonObject{{QStringLiteral("id"), GbkToUnicode(i.GroupID)},
                                        {QStringLiteral("name"), GbkToUnicode(i.GroupName)},
                                        {QStringLiteral("creator"), GbkToUnicode(i.CreateName)}});
            emitEvent({{QStringLiteral("event"), QStringLiteral("group-list")}, {QStringLiteral("ip"), ip}, {QStringLiteral("groups"), list}});
        });
    }

    // ---- discussion groups and their whiteboards ---------------------------------------
    void connectWhiteboard()
    {
        // This is only called when the group service exists.
        TWhiteboard& w = core_.Groups()->Whiteboard();
        // A headless presenter shows a plain picture whose shade changes with every capture.
        w.Capture = [this](const QByteArray&) {
            // captures_ counts captures for the whole session, so the shade changes with every
            // capture.
            const int n = ++captures_;
            QList<quint32> palette;
            // i * 0x010101 repeats i in each of the three low bytes, so 128 gives 0x808080. The
            // result is a grey ramp.
            for (int i = 0; i < 256; ++i) palette.append(quint32(i) * 0x010101u);
            // Every pixel takes index n & 0xFF, so the 257th capture repeats the shade of the
            // first.
            return EncodeBitmap8(64, 48, QByteArray(64 * 48, char(n & 0xFF)), palette);
        };
        // The board's state is read when the event is emitted, so it shows the state after the
        // start or end.
        auto boardEvent = [this](const char* state, const QByteArray& id, const QByteArray& key, const QString& ip) {
            emitEvent({{QStringLiteral("event"), QStringLiteral("whiteboard")},
                       {QStringLiteral("state"), QLatin1String(state)},
                       {QStringLiteral("group"), GbkToUnicode(id)},
                       {QStringLiteral("from"), QString::fromLatin1(key)},
                       {QStringLiteral("ip"), ip},
                       {QStringLiteral("board"), core_.Groups()->Whiteboard().State(id)}});
        };
        connect(&w, &TWhiteboard::boardStarted, this,
                [boardEvent](const QByteArray& id, const QByteArray& key, const QString& ip) { boardEvent("started", id, key, ip); });
        connect(&w, &TWhiteboard::boardEnded, this,
                [boardEvent](const QByteArray& id, const QByteArray& key, const QString& ip) { boardEvent("ended", id, key, ip); });
        connect(&w, &TWhiteboard::boardPicture, this,
                [](const QByteArray& id, const QString& ip, const QByteArray& picture) {
                    emitEvent({{QStringLiteral("event"), QStringLiteral("whiteboard-picture")},
                               {QStringLiteral("group"), GbkToUnicode(id)},
                               {QStringLiteral("ip"), ip},
                               {QStringLiteral("bytes"), int(picture.size())}});
                });
        // Viewers are those whose flag is set, and presenters are those whose mark is not
        // kMarkNone. A board that is not found reports state 0, no viewed address and empty lists.
        connect(&w, &TWhiteboard::boardChanged, this, [this](const QByteArray& id) {
            const TBoard* b = core_.Groups()->Whiteboard().Board(id);
            QJsonArray viewers, presenters;
            if (b) {
                for (auto it = b->Viewers.cbegin(); it != b->Viewers.cend(); ++it)
                    if (it.value()) viewers.append(QString::fromLatin1(it.key()));
                for (auto it = b->Marks.cbegin(); it != b->Marks.cend(); ++it)
                    if (it.value() != kMarkNone) presenters.append(QString::fromLatin1(it.key()));
            }
            emitEvent({{QStringLiteral("event"), QStringLiteral("board")},
                       {QStringLiteral("group"), GbkToUnicode(id)},
                       {QStringLiteral("board"), b ? b->State : 0},
                       {QStringLiteral("viewing"), b ? b->ViewedIp : QString()},
                       {QStringLiteral("viewers"), viewers},
                       {QStringLiteral("presenters"), presenters}});
        });
    }

    void discussionCommand(const QString& cmd, const QJsonObject& c)
    {
        TGroupService* g = core_.Groups();
        // The group and user are read for every command, and each branch uses only what it needs.
        const QByteArray id = UnicodeToGbk(c.value(QStringLiteral("group")).toString());
        TWhiteboard& w = g->Whiteboard();
        const QByteArray user = c.value(QStringLiteral("user")).toString().toLatin1().toUpper();
        if (cmd == QStringLiteral("discussion-create")) {
            QList<QByteArray> members;
            for (const QJsonValue& v : c.value(QStringLiteral("members")).toArray()) {
                const QByteArray key = v.toString().toLatin1().toUpper();
                // The first unknown member refuses the whole creation. Repeated keys are kept
                // once.
                if (!core_.Users().Find(key)) return emitError(QStringLiteral("unknown user ") + v.toString());
                if (!members.contains(key)) members.append(key);
            }
            g->CreateDiscussion(UnicodeToGbk(c.value(QStringLiteral("name")).toString()), members);
        } else if (cmd == QStringLiteral("discussion-send")) {
            const TGroupEntry* e = g->Find(id);
            // A known id that is a plain group is refused here. An unknown id goes on to SendChat,
            // which reports UnknownGroup.
            if (e && !e->IsDiscussion()) return emitError(QStringLiteral("not a discussion group ") + GbkToUnicode(id));
            switch (g->SendChat(id, UnicodeToGbk(c.value(QStringLiteral("text")).toString()),
                                ToFontInfo(core_.Settings().Font))) {
            case TGroupService::SendResult::Sent: break;
            case TGroupService::SendResult::NotMember: emitError(u"你已退出该讨论组，不能发送消息！"_s); break;
            case TGroupService::SendResult::Empty: emitError(u"消息内容不能为空！"_s); break;
            case TGroupService::SendResult::TooLong: emitError(u"消息内容过长，请分多次发送！"_s); break;
            case TGroupService::SendResult::UnknownGroup:
                emitError(QStringLiteral("unknown group ") + GbkToUnicode(id));
                break;
            }
        } else if (cmd == QStringLiteral("discussion-leave")) {
            const TGroupEntry* e = g->Find(id);
            // A leave is refused unless the id names a discussion group that Leave accepts.
            if (!e || !e->IsDiscussion() || !g->Leave(id))
                emitError(QStringLiteral("not in discussion group ") + GbkToUnicode(id));
        } else if (cmd == QStringLiteral("whiteboard-start")) {
            if (!w.Start(id)) emitError(QStringLiteral("cannot start a whiteboard in ") + GbkToUnicode(id));
        } else if (cmd == QStringLiteral("whiteboard-end")) {
            if (!w.End(id)) emitError(QStringLiteral("no whiteboard presented in ") + GbkToUnicode(id));
        } else if (cmd == QStringLiteral("whiteboard-view")) {
            // The board to view is the one presented by "user" in this group.
            if (!w.View(id, user)) emitError(QStringLiteral("no whiteboard of ") + QString::fromLatin1(user));
        } else if (cmd == QStringLiteral("whiteboard-stop")) {
            if (!w.StopViewing(id)) emitError(QStringLiteral("no whiteboard viewed in ") + GbkToUnicode(id));
        } else if (cmd == QStringLiteral("whiteboard-query")) {
            // The answers arrive later through the whiteboard's signals.
            w.Query(id);
        } else {
            emitError(QStringLiteral("unknown command: ") + cmd);
        }
    }

    void groupCommand(const QString& cmd, const QJsonObject& c)
    {
        TGroupService* g = core_.Groups();
        const QByteArray id = UnicodeToGbk(c.value(QStringLiteral("group")).toString());
        if (cmd == QStringLiteral("group-create")) {
            // The local key is always the first member, so a new group has at least one member.
            // Repeated keys, including the local one, are kept once.
            QList<QByteArray> members{core_.LocalKey()};
            for (const QJsonValue& v : c.value(QStringLiteral("members")).toArray()) {
                const QByteArray key = v.toString().toLatin1().toUpper();
                if (!members.contains(key)) members.append(key);
            }
            TGroupInfo info;
            info.GroupID = g->NewGroupId();
            info.GroupName = UnicodeToGbk(c.value(QStringLiteral("name")).toString()).trimmed();
            info.GroupOwnPWD = UnicodeToGbk(c.value(QStringLiteral("owner_pwd")).toString());
            info.GroupAdminPWD = UnicodeToGbk(c.value(QStringLiteral("admin_pwd")).toString());
            info.GroupNote = UnicodeToGbk(c.value(QStringLiteral("note")).toString());
            info.GroupMemo = UnicodeToGbk(c.value(QStringLiteral("memo")).toString());
            // Each password is passed twice because the command gives it only once. The member
            // count includes the local key.
            const QString refusal = CheckNewGroup(info.GroupID, info.GroupName, info.GroupOwnPWD, info.GroupOwnPWD,
                                                  info.GroupAdminPWD, info.GroupAdminPWD, true, int(members.size()));
            if (!refusal.isEmpty()) return emitError(refusal);
            g->CreateGroup(info, members);
        } else if (cmd == QStringLiteral("group-send")) {
            switch (g->SendChat(id, UnicodeToGbk(c.value(QStringLiteral("text")).toString()),
                                ToFontInfo(core_.Settings().Font))) {
            case TGroupService::SendResult::Sent: break;
            case TGroupService::SendResult::NotMember: emitError(u"你已退出该群，不能发送消息！"_s); break;
            case TGroupService::SendResult::Empty: emitError(u"消息内容不能为空！"_s); break;
            case TGroupService::SendResult::TooLong: emitError(u"消息内容过长，请分多次发送！"_s); break;
            case TGroupService::SendResult::UnknownGroup:
                emitError(QStringLiteral("unknown group ") + GbkToUnicode(id));
                break;
            }
        } else if (cmd == QStringLiteral("group-leave")) {
            if (!g->Leave(id)) emitError(QStringLiteral("not in group ") + GbkToUnicode(id));
        } else if (cmd == QStringLiteral("group-edit")) {
            // Details as an owner or administrator edits them (name, note, memo).
            const TGroupEntry* e = g->Find(id);
            if (!e) return emitError(QStringLiteral("unknown group ") + GbkToUnicode(id));
            // Editing starts from the stored details, so only the fields named change. An edit
            // that changes nothing is reported as an error.
            TGroupInfo info = e->Info;
            if (c.contains(QStringLiteral("name")))
                info.GroupName = UnicodeToGbk(c.value(QStringLiteral("name")).toString());
            if (c.contains(QStringLiteral("note")))
                info.GroupNote = UnicodeToGbk(c.value(QStringLiteral("note")).toString());
            if (c.contains(QStringLiteral("memo")))
                info.GroupMemo = UnicodeToGbk(c.value(QStringLiteral("memo")).toString());
            switch (g->EditGroup(id, info)) {
            case TGroupService::EditResult::Changed: break;
            case TGroupService::EditResult::Unchanged:
                emitError(QStringLiteral("nothing changed in group ") + GbkToUnicode(id));
                break;
            case TGroupService::EditResult::NotActive:
                emitError(QStringLiteral("not in group ") + GbkToUnicode(id));
                break;
            }
        } else if (cmd == QStringLiteral("group-screen")) {
            // Screening only sets the flag. The answer is a group event through screenChanged.
            if (!g->SetScreened(id, c.value(QStringLiteral("on")).toBool()))
                emitError(QStringLiteral("unknown group ") + GbkToUnicode(id));
        } else if (cmd == QStringLiteral("group-list")) {
            // Answers come back as group-list events through groupListReply.
            g->QueryGroupList();
        } else if (cmd == QStringLiteral("groups")) {
            QJsonArray list;
            // This is every entry the service keeps, discussion groups and those marked deleted
            // included.
            for (const auto& e : g->Entries()) list.append(groupJson(*e));
            emitEvent({{QStringLiteral("event"), QStringLiteral("groups")}, {QStringLiteral("groups"), list}});
        } else {
            emitError(QStringLiteral("unknown command: ") + cmd);
        }
    }

    // ---- the shared-file catalogue -----------------------------------------------------------
    void sharedEvent(qint64 id)
    {
        // An id that Find no longer knows emits nothing.
        if (const TLocalShare* s = core_.Shares()->Find(id))
            emitEvent({{QStringLiteral("event"), QStringLiteral("shared")},
                       {QStringLiteral("id"), s->ID},
                       {QStringLiteral("category"), GbkToUnicode(s->Item.Category)},
                       {QStringLiteral("size"), GbkToUnicode(s->Item.Size)},
                       {QStringLiteral("path"), GbkToUnicode(s->Item.Path)}});
    }

    void connectShares()
    {
        TShares* shares = core_.Shares();
        if (!shares) return;
        connect(shares, &TShares::shareAdded, this, &CtlSession::sharedEvent);
        connect(shares, &TShares::shareSized, this, &CtlSession::sharedEvent);
        connect(shares, &TShares::catalogueReceived, this,
                [](const QByteArray& key, const QByteArray& name, const QString& ip, const QList<TShareItem>& items) {
                    QJsonArray list;
                    for (const TShareItem& i : items)
                        list.append(
                            QJsonObject{{QStringLiteral("category"), GbkToUnicode(NormalShareCategory(i.Category))},
                                        {QStringLiteral("size"), GbkToUnicode(i.Size)},
                                        {QStringLiteral("path"), GbkToUnicode(i.Path)}});
                    emitEvent({{QStringLiteral("event"), QStringLiteral("shares")},
                               {QStringLiteral("from"), GbkToUnicode(key)},
                               {QStringLiteral("name"), GbkToUnicode(name)},
                               {QStringLiteral("ip"), ip},
                               {QStringLiteral("items"), list}});
                });
        // Result 1 is completed and 2 is cancelled. Every other value reads as failed, the same
        // mapping the per-colleague downloads use.
        connect(&download_, &TShareDownload::ended, this, [](int result, const QString& target) {
            const QString text = result == 1 ? QStringLiteral("completed") : result == 2 ? QStringLiteral("cancelled") : QStringLiteral("failed");
            emitEvent({{QStringLiteral("event"), QStringLiteral("share-download")}, {QStringLiteral("target"), target},
                       {QStringLiteral("result"), text}});
        });
    }

    // share: adds a path to the catalogue under a category ("其他共享" when none);
    // unshare: deletes the entry of a path; shares: asks the LAN for catalogues;
    // share-download: fetches an entry's path from the copy at ip into target.
    void shareCommand(const QString& cmd, const QJsonObject& c)
    {
        TShares* shares = core_.Shares();
        const QString path = c.value(QStringLiteral("path")).toString();
        if (cmd == QStringLiteral("shares")) {
            // The catalogues arrive later, one "shares" event per colleague that answers.
            shares->RefreshShares();
        } else if (cmd == QStringLiteral("share")) {
            const QString category = c.value(QStringLiteral("category")).toString();
            // Duplicate has its own text. Every other refusal uses TShares' text for the path.
            const TShares::TAddResult r = shares->AddLocalShare(path, UnicodeToGbk(category));
            if (r == TShares::TAddResult::Duplicate) emitError(QStringLiteral("already shared: ") + path);
            else if (r != TShares::TAddResult::Added) emitError(TShares::RefusalText(r, path));
        } else if (cmd == QStringLiteral("unshare")) {
            const TLocalShare* s = shares->FindPath(path);
            if (!s) return emitError(QStringLiteral("not shared: ") + path);
            // The wire path is copied before DeleteShare, so the event no longer reads through s.
            const QByteArray wire = s->Item.Path;
            if (!shares->DeleteShare(s->ID)) return emitError(TShares::RefusalText(TShares::TAddResult::StoreFailed, path));
            emitEvent(
                {{QStringLiteral("event"), QStringLiteral("unshared")}, {QStringLiteral("path"), GbkToUnicode(wire)}});
        } else {
            const QString ip = c.value(QStringLiteral("ip")).toString();
            // A QHostAddress made from something that is not an address is null, so "ip" must be a
            // literal address.
            if (QHostAddress(ip).isNull() || path.isEmpty()) return emitError(QStringLiteral("share-download needs an ip and a path"));
            // Only one share download runs at a time.
            if (download_.Busy()) return emitError(u"当前有文件正在下载，请稍后再操作！"_s);
            if (!download_.Start(ip, UnicodeToGbk(path), c.value(QStringLiteral("target")).toString()))
                emitError(QStringLiteral("cannot start the download"));
        }
    }

    // Whether the message being reported came sealed, and whether its sender is
    // who it claims (false only for a plain message claiming a colleague with a pin).
    bool privateNow() const { return core_.Privacy() && core_.Privacy()->DispatchingPrivate(); }
    // Without TPrivacy every message counts as verified.
    bool verifiedNow() const { return !core_.Privacy() || !core_.Privacy()->DispatchingUnverified(); }

    // privacy: our fingerprint and every pinned colleague (fingerprint, safety
    // number, state); accept-key: pins a colleague's changed keys;
    // privacy-setup: {"encrypt":bool,"refuse-unverified":bool}.
    void privacyCommand(const QString& cmd, const QJsonObject& c)
    {
        TPrivacy* p = core_.Privacy();
        // A copy without private conversations answers every privacy command with this error.
        if (!p) return emitError(QStringLiteral("this copy runs without private conversations"));
        if (cmd == QStringLiteral("accept-key")) {
            const QByteArray key = c.value(QStringLiteral("key")).toString().toLatin1().toUpper();
            // accept-key returns without the privacy report. On success, key-accepted reports it
            // instead.
            if (!p->AcceptKey(key))
                emitError(QStringLiteral("no changed key waits to be accepted for ") + QString::fromLatin1(key));
            return;
        }
        if (cmd == QStringLiteral("privacy-setup")) {
            // Both settings are tried even when the first fails, and ok ends false if either
            // failed. The report below follows either way, so privacy-setup answers with the state
            // as it now is.
            bool ok = true;
            if (c.contains(QStringLiteral("encrypt")))
                ok = p->SetEnabled(c.value(QStringLiteral("encrypt")).toBool()) && ok;
            if (c.contains(QStringLiteral("refuse-unverified")))
                ok = p->SetRefuseUnverified(c.value(QStringLiteral("refuse-unverified")).toBool()) && ok;
            if (!ok) emitError(QStringLiteral("the privacy settings could not be saved"));
        }
        QJsonArray peers;
        for (const auto& u : core_.Users()) {
            const QByteArray& key = u->Info.UserMac;
            auto pinned = p->PinnedKeys(key);
            // Only colleagues with pinned keys are listed, and never the local key itself.
            if (!pinned || key == core_.LocalKey()) continue;
            const auto changed = p->ChangedKeys(key);
            const bool trusted = p->TrustedKeysForUser(key).has_value();
            // Changed keys win over trust, so a colleague whose keys changed shows "changed" even
            // when their earlier keys were trusted.
            peers.append(QJsonObject{
                {QStringLiteral("key"), QString::fromLatin1(key)},
                {QStringLiteral("fingerprint"), TIdentity::FingerprintOf(*pinned)},
                {QStringLiteral("safety"), p->SafetyNumber(key)},
                {QStringLiteral("state"),
                 changed       ? QStringLiteral("changed")
                     : trusted ? QStringLiteral("private")
                               : QStringLiteral("pinned")},
                {QStringLiteral("changed-fingerprint"), changed ? TIdentity::FingerprintOf(*changed) : QString()}});
        }
        emitEvent({{QStringLiteral("event"), QStringLiteral("privacy")},
                   {QStringLiteral("enabled"), p->Enabled()},
                   {QStringLiteral("refuse-unverified"), p->RefuseUnverified()},
                   {QStringLiteral("fingerprint"), p->Identity().Fingerprint()},
                   {QStringLiteral("dropped"), qint64(p->Dropped())},
                   {QStringLiteral("peers"), peers}});
    }

    // This is the same record as in "users", with the event name added.
    void userEvent(const QByteArray& key)
    {
        if (TUserObject* u = core_.Users().Find(key)) {
            QJsonObject o = userJson(*u);
            o.insert(QStringLiteral("event"), QStringLiteral("user"));
            emitEvent(o);
        }
    }

    // There is one receiver per key, created on first use and kept for the whole session, so
    // waiting rows persist between the receive and refuse commands.
    TFileReceiver& receiver(const QByteArray& key)
    {
        auto it = receivers_.find(key);
        if (it != receivers_.end()) return *it->second;
        auto r = std::make_unique<TFileReceiver>(core_, key);
        TFileReceiver& ref = *r;
        // The key is captured by value, so each download event names its sender.
        connect(&ref, &TFileReceiver::ended, this, [key](int result, const QString& target, const QByteArray&) {
            const QString text = result == 1 ? QStringLiteral("completed") : result == 2 ? QStringLiteral("cancelled") : QStringLiteral("failed");
            emitEvent({{QStringLiteral("event"), QStringLiteral("download")},
                       {QStringLiteral("from"), GbkToUnicode(key)},
                       {QStringLiteral("target"), target},
                       {QStringLiteral("result"), text}});
        });
        receivers_.emplace(key, std::move(r));
        return ref;
    }

    // There is one fetcher per sender, created the first time a message from that key references a
    // picture.
    TPictureFetcher& fetcher(const QByteArray& key)
    {
        auto it = fetchers_.find(key);
        if (it != fetchers_.end()) return *it->second;
        auto f = std::make_unique<TPictureFetcher>(core_, key);
        TPictureFetcher& ref = *f;
        connect(&ref, &TPictureFetcher::fetched, this,
                [key](const QByteArray& reference, const QString& path, bool ok) {
                    // name: the picture as the message referenced it; path: where it was fetched to.
                    emitEvent({{QStringLiteral("event"), QStringLiteral("picture")},
                               {QStringLiteral("from"), GbkToUnicode(key)},
                               {QStringLiteral("name"), GbkToUnicode(reference)},
                               {QStringLiteral("path"), path},
                               {QStringLiteral("ok"), ok}});
                });
        fetchers_.emplace(key, std::move(f));
        return ref;
    }

    TQemCore& core_;
    TGroupSend groupSend_;
    // download_ takes core_, which is declared earlier and so is initialised first.
    TShareDownload download_{core_};
    int captures_ = 0;
    // remote_ is constructed after the members above. Its constructor installs the screen capture
    // and its destructor clears it.
    CtlRemote remote_;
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
    // Zero, negative or non-numeric values fall back to 8000 ms.
    return ok && ms > 0 ? std::chrono::milliseconds(ms) : std::chrono::milliseconds(8000);
}

int RunCopy(const CtlOptions& options)
{
    // A reader of the events that went away must not take the copy with it: the
    // copy runs on until its input ends, and then says goodbye to its peers.
    std::signal(SIGPIPE, SIG_IGN);

    // The command-line options are copied into the core's options one by one.
    TQemOptions o;
    o.Home = options.Home;
    o.Ip = options.Ip;
    o.UserKey = options.UserKey;
    o.Name = options.Name;
    o.Also = options.Also;
    o.Plain = options.Plain;
    o.AckTimeout = AckTimeout();
    // QEM_REFRESH_FRIEND_MS and QEM_GROUP_ANNOUNCE_MS (not in the usage text)
    // shorten the periodic presence and group re-announcement for tests.
    bool ok = false;
    // As with the acknowledgement time-out, only a positive integer takes effect. Otherwise the
    // core's defaults stay.
    if (const int ms = qEnvironmentVariableIntValue("QEM_REFRESH_FRIEND_MS", &ok); ok && ms > 0)
        o.RefreshFriendInterval = std::chrono::milliseconds(ms);
    if (const int ms = qEnvironmentVariableIntValue("QEM_GROUP_ANNOUNCE_MS", &ok); ok && ms > 0)
        o.GroupAnnounceInterval = std::chrono::milliseconds(ms);
    TQemCore core(o);
    QString error;
    // When the core fails to start, nothing is written to stdout. The reason goes to stderr with
    // exit code 1.
    if (!core.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }
    // The session is built while eventCore is still null, so errors emitted during construction go
    // out at once, ahead of the ready line.
    CtlSession session(core);
    // From here on, every line waits for the next commit of the store.
    eventCore = &core;
    emitEvent({{QStringLiteral("event"), QStringLiteral("ready")},
               {QStringLiteral("key"), QString::fromLatin1(core.LocalKey())},
               {QStringLiteral("ip"), core.LocalIp()},
               {QStringLiteral("name"), GbkToUnicode(core.DisplayName())}});

    // SIGINT and SIGTERM end the copy like a quit command.
    std::unique_ptr<QSocketNotifier> signalNotifier;
    // When pipe() fails, the handlers are not installed, and SIGINT and SIGTERM keep their default
    // action of ending the process before Close runs.
    if (::pipe(signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
        signalNotifier = std::make_unique<QSocketNotifier>(signalPipe[0], QSocketNotifier::Read);
        // This quits the event loop rather than running a quit command. The code after exec,
        // including Close, runs as usual.
        QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, qApp, [] { QCoreApplication::quit(); });
    }

    // Commands arrive on standard input and run on this thread, line by line,
    // between the events of the copy. The end of input ends the copy once the
    // lines before it have run.
    QByteArray pending;
    // This becomes true after a quit command or at the end of input. Once set, no further lines
    // run.
    bool quitting = false;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &session, [&] {
        // One read takes at most 64 KiB, and a longer line is assembled over several
        // notifications.
        char buffer[65536];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        // An interrupted or would-block read waits for the next notification. Any other failure
        // falls to the end-of-input handling below.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
        if (n > 0) pending.append(buffer, n);
        qsizetype eol;
        // Only complete lines run here. For example, "a\nb" runs a and keeps b until its newline
        // or the end of input.
        while (!quitting && (eol = pending.indexOf('\n')) >= 0) {
            // Trimming drops a carriage return before the newline and surrounding spaces. Blank
            // lines are skipped.
            const QByteArray line = pending.left(eol).trimmed();
            pending.remove(0, eol + 1);
            if (!line.isEmpty()) quitting = session.command(line);
        }
        // n == 0 is end of input. An unterminated last line still runs unless quit came first.
        if (n <= 0) {
            const QByteArray last = pending.trimmed();
            pending.clear();
            if (!quitting && !last.isEmpty()) session.command(last);
            // The notifier is disabled because stdin stays readable at end of file and it would
            // otherwise keep firing.
            input.setEnabled(false);
            quitting = true;
        }
        // Quitting from inside the handler takes effect once control returns to the event loop.
        if (quitting) QCoreApplication::quit();
    });

    QCoreApplication::exec();
    // Reading stops before Close, so no command runs while the copy says goodbye.
    input.setEnabled(false);
    core.Close();
    // Resetting eventCore makes any later line go out at once instead of waiting for a commit that
    // may not come.
    eventCore = nullptr;
    // This writes whatever was still waiting, including lines emitted during Close.
    flushEvents();
    std::fflush(stdout);
    return 0;
}

} // namespace qem::ctl
