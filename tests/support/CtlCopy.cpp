// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/TestSupport.h"
#include "support/CtlCopy.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QTimer>

#include <algorithm>

namespace qem::test {

// Matches on the "event" field alone; an object without that field reads as an empty string.
EventMatch IsEvent(const QString& name)
{
    return [name](const QJsonObject& e) { return e.value(QStringLiteral("event")).toString() == name; };
}

// All three fields must agree; a missing "online" reads as false, so UserEvent(key, false) also
// matches a user event that lacks the field.
EventMatch UserEvent(const QString& key, bool online)
{
    return [key, online](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("user") && e.value(QStringLiteral("key")).toString() == key
            && e.value(QStringLiteral("online")).toBool() == online;
    };
}

EventMatch MessageFrom(const QString& key, const QString& text)
{
    return [key, text](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("message") && e.value(QStringLiteral("from")).toString() == key
            && e.value(QStringLiteral("text")).toString() == text;
    };
}

// The environment is copied here, so SetEnv and the removals below only reach the process when
// Start runs. An empty home makes the copy own a TempHome. Because ownHome_ is declared before
// process_, the process is destroyed first and the folder outlives it.
CtlCopy::CtlCopy(QString ip, QString key, QString name, QString home)
    : ip_(std::move(ip)), key_(std::move(key)), name_(std::move(name)), env_(QProcessEnvironment::systemEnvironment())
{
    if (home.isEmpty()) {
        ownHome_ = std::make_unique<TempHome>();
        home_ = ownHome_->path();
    } else {
        home_ = home;
    }
    // An inherited QEM_HOME from the test program's own environment is kept away from the copy.
    env_.remove(QStringLiteral("QEM_HOME"));
    // Inside a desktop session the copy would share the real screen: tests ask
    // for that themselves (SetEnv).
    env_.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env_.remove(QStringLiteral("XDG_SESSION_TYPE"));
    // Standard output is split into events by readOutput; standard error is kept whole for
    // Stderr().
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
    QObject::connect(&process_, &QProcess::readyReadStandardError,
                     [this] { stderr_ += process_.readAllStandardError(); });
}

// A copy still running is killed, and the destructor waits up to 10 s so the process does not
// outlive the object.
CtlCopy::~CtlCopy()
{
    if (Running()) {
        process_.kill();
        process_.waitForFinished(10000);
    }
}

// Returns false on a non-loopback address, if the process does not start within 10 s, or if no
// ready event arrives before the timeout or before the process ends.
bool CtlCopy::Start()
{
    // Every copy a test starts binds a loopback address of its own (the test
    // program itself runs in a network namespace, support/netns-run.sh): a copy on
    // any other address could broadcast on the machine's real interfaces.
    if (!QHostAddress(ip_).isLoopback()) {
        stderr_ += "CtlCopy: refused to start a copy on " + ip_.toUtf8() + ", which is not a loopback address\n";
        return false;
    }
    process_.setProcessEnvironment(env_);
    // Fixed options come first, then the AddOption extras, and "run" always comes last.
    process_.start(binDir() + QStringLiteral("/qemctl"),
                   QStringList{QStringLiteral("--home"), home_, QStringLiteral("--ip"), ip_,
                               QStringLiteral("--user-key"), key_, QStringLiteral("--name"), name_}
                       + options_ + QStringList{QStringLiteral("run")});
    if (!process_.waitForStarted(10000)) return false;
    return Wait(IsEvent(QStringLiteral("ready"))).has_value();
}

void CtlCopy::Command(const QJsonObject& command)
{
    CommandLine(QJsonDocument(command).toJson(QJsonDocument::Compact));
}

void CtlCopy::CommandLine(const QByteArray& line)
{
    process_.write(line + '\n');
}

void CtlCopy::CloseInput()
{
    process_.closeWriteChannel();
}

// True only if the process ends within the default 30 s with a normal exit and code 0.
bool CtlCopy::Quit()
{
    Command({{QStringLiteral("cmd"), QStringLiteral("quit")}});
    return WaitFinished() && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

void CtlCopy::Kill()
{
    process_.kill();
    process_.waitForFinished(10000);
}

bool CtlCopy::WaitFinished(int timeoutMs)
{
    return WaitUntil([this] { return !Running(); }, timeoutMs);
}

// Output can arrive in arbitrary chunks. For example, the chunk `{"a":1}\n{"b"` yields one event
// and leaves `{"b"` in partial_ until the rest arrives. A final line without a newline is never
// parsed.
void CtlCopy::readOutput()
{
    partial_ += process_.readAllStandardOutput();
    qsizetype eol;
    while ((eol = partial_.indexOf('\n')) >= 0) {
        const QByteArray line = partial_.left(eol);
        partial_.remove(0, eol + 1);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        // Every line must be one JSON object; anything else is recorded so that a
        // test looking at the events sees it.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            events_.append({{QStringLiteral("event"), QStringLiteral("unparsed")}, {QStringLiteral("line"), QString::fromUtf8(line)}});
        else
            events_.append(doc.object());
    }
}

// next is kept between polls, so each event is tested only once. The result is empty on timeout,
// or once the process has ended with no unread output left.
std::optional<QJsonObject> CtlCopy::Wait(const EventMatch& match, qsizetype from, int timeoutMs)
{
    qsizetype next = from;
    std::optional<QJsonObject> found;
    WaitUntil(
        [&] {
            for (; next < events_.size(); ++next)
                if (match(events_[next])) {
                    found = events_[next];
                    return true;
                }
            // Checking bytesAvailable keeps the wait going while output from an exited process is
            // still unread.
            return !Running() && process_.bytesAvailable() == 0;
        },
        timeoutMs);
    return found;
}

bool CtlCopy::Has(const EventMatch& match, qsizetype from, qsizetype until) const
{
    // A negative until means all events; a larger one is clamped to the current count.
    const qsizetype end = until < 0 ? events_.size() : std::min(until, events_.size());
    for (qsizetype i = from; i < end; ++i)
        if (match(events_[i])) return true;
    return false;
}

QJsonArray CtlCopy::Users()
{
    // The mark is taken before the command is sent, so an older users event cannot be returned.
    const qsizetype mark = Mark();
    Command({{QStringLiteral("cmd"), QStringLiteral("users")}});
    auto e = Wait(IsEvent(QStringLiteral("users")), mark);
    return e ? e->value(QStringLiteral("users")).toArray() : QJsonArray();
}

int RunSend(const QString& home, const QString& ip, const QString& key, const QString& target, const QString& text,
            const QStringList& env, int timeoutMs)
{
    QProcess p;
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    // Each entry is split at its first '='; "A=b=c" sets A to "b=c".
    for (const QString& kv : env) e.insert(kv.section(QLatin1Char('='), 0, 0), kv.section(QLatin1Char('='), 1));
    p.setProcessEnvironment(e);
    p.start(binDir() + QStringLiteral("/qemctl"), {QStringLiteral("--home"), home, QStringLiteral("--ip"), ip, QStringLiteral("--user-key"), key, QStringLiteral("send"), target, text});
    if (!p.waitForStarted(10000)) return -1;
    if (!WaitUntil([&] { return p.state() == QProcess::NotRunning; }, timeoutMs)) {
        p.kill();
        p.waitForFinished(10000);
        return -1;
    }
    // A crash counts as -1, the same as a start failure or a timeout.
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

} // namespace qem::test
