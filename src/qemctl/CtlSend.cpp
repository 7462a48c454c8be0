// SPDX-License-Identifier: GPL-3.0-or-later
// qemctl send: one chat message, waiting for its acknowledgement.
#include "CtlCommands.h"

#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/net/TUdpObject.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QRegularExpression>
#include <QTimer>

#include <cstdio>

namespace qem::ctl {

namespace {

// Runs the event loop until done() or the time is up.
bool waitFor(const std::function<bool()>& done, int ms)
{
    // Checks done() before each pause, so it returns true at once if the condition already holds.
    // Otherwise it runs a nested event loop for about 20 ms at a time, which lets the core's
    // sockets and timers work, and gives up once more than ms milliseconds have passed.
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms) return false;
        QEventLoop loop;
        QTimer::singleShot(20, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace

int SendOnce(const CtlOptions& options, const QString& target, const QString& text)
{
    // The target may be a dotted IPv4 address or a user key of exactly 12 hex digits in either
    // case, and the text must not be empty before encoding.
    const bool isIp = QHostAddress(target).protocol() == QAbstractSocket::IPv4Protocol;
    const bool isKey = QRegularExpression(QStringLiteral("^[0-9A-Fa-f]{12}$")).match(target).hasMatch();
    if ((!isIp && !isKey) || text.isEmpty()) {
        std::fprintf(stderr, "qemctl send: TARGET must be a user key (12 hex digits) or an IPv4 address, TEXT not empty\n");
        return 2;
    }
    // The limits below count GBK bytes, not characters. A Chinese character takes two bytes, so
    // 600 of them (1200 bytes) are refused while 1000 ASCII letters pass.
    const QByteArray chatText = UnicodeToGbk(text);
    // Blanks and control characters at both ends do not count, as when the copy sends.
    qsizetype b = 0, e = chatText.size();
    while (b < e && quint8(chatText[b]) <= ' ') ++b;
    while (e > b && quint8(chatText[e - 1]) <= ' ') --e;
    if (e == b) {
        std::fprintf(stderr, "%s\n", "消息内容不能为空！");
        return 2;
    }
    if (e - b > 1000) {
        std::fprintf(stderr, "%s\n", "消息内容过长，请分多次发送！");
        return 2;
    }

    TQemOptions o;
    o.Home = options.Home;
    o.Ip = options.Ip;
    o.UserKey = options.UserKey;
    o.Name = options.Name;
    o.Presence = false;
    o.Plain = options.Plain;
    // The same acknowledgement timeout later sets the final wait: limit is this value plus 2000
    // ms.
    o.AckTimeout = AckTimeout();
    TQemCore core(o);
    QString error;
    if (!core.Start(&error)) {
        std::fprintf(stderr, "%s\n", error.toUtf8().constData());
        return 1;
    }

    QString ip;
    QByteArray key;
    if (isKey) {
        // The key is upper-cased before the lookup. Only a user already in the core's list with a
        // recorded address can be reached by key.
        key = target.toLatin1().toUpper();
        if (TUserObject* u = core.Users().Find(key)) ip = QString::fromLatin1(u->Info.UserIp);
        if (ip.isEmpty()) {
            std::fprintf(stderr, "qemctl send: the address of %s is not known\n", key.constData());
            return 1;
        }
        core.Presence().AnnounceTo(TMsgType::UserInfo, ip);   // make this copy known before it speaks
    } else {
        ip = target;
        // Learn the target's key: a refresh request makes this copy known and is
        // answered with the target's own information.
        core.Presence().AnnounceTo(TMsgType::RefreshRequest, ip);
        // Waits up to 3 seconds for an online user at that address whose key differs from this
        // copy's own, so an answer from this copy itself is not taken as the target.
        waitFor([&] {
            for (const auto& u : core.Users())
                if (u->Info.UserIp == ip.toLatin1() && u->Online && u->Info.UserMac != core.LocalKey()) {
                    key = u->Info.UserMac;
                    return true;
                }
            return false;
        }, 3000);
        if (key.isEmpty()) {
            std::fprintf(stderr, "qemctl send: no answer from %s\n", ip.toLatin1().constData());
            return 1;
        }
    }

    bool failed = false;
    // A reported send failure ends the acknowledgement wait early and makes the exit code 1.
    QObject::connect(&core.Conversations(), &TConversations::sendFailed, [&](const QByteArray&, int, const QByteArray&) { failed = true; });
    TUserObject* user = core.Users().Find(key);
    if (user) user->Online = true;
    const TFontInfo font = ToFontInfo(core.Settings().Font);
    if (!user || core.Conversations().SendChat(key, chatText, font) != TSendCheck::Ok) {
        std::fprintf(stderr, "qemctl send: cannot send to %s\n", key.constData());
        return 1;
    }
    // For example, an acknowledgement timeout of 5000 ms gives a 7000 ms wait.
    const int limit = int(o.AckTimeout.count()) + 2000;
    // Succeeds once the engine holds no message still waiting for an acknowledgement. A failure
    // stops the wait at once but still counts as not delivered.
    bool acknowledged = waitFor([&] { return failed || core.Engine()->WaitingForAck() == 0; }, limit);
    core.Close();
    return acknowledged && !failed ? 0 : 1;
}

} // namespace qem::ctl
