// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One `qemctl run` process driven over its standard input and output: commands
// go in as JSON lines, events come back as JSON lines and are kept in arrival
// order. Waits run the Qt event loop with a generous time limit.
#include "support/TestSupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace qem::test {

using EventMatch = std::function<bool(const QJsonObject&)>;

// Runs the event loop until cond holds; false after timeoutMs.
using qem::test::WaitUntil;

// Matchers for the usual events.
EventMatch IsEvent(const QString& name);
EventMatch UserEvent(const QString& key, bool online);
EventMatch MessageFrom(const QString& key, const QString& text);

class CtlCopy {
public:
    // ip: a loopback address; key: 12 hex digits; home: the program folder
    // (empty: a fresh temporary one owned by the copy).
    CtlCopy(QString ip, QString key, QString name, QString home = {});
    ~CtlCopy();

    // Extra environment for the process (before Start), such as QEM_ACK_TIMEOUT_MS.
    void SetEnv(const QString& name, const QString& value) { env_.insert(name, value); }
    // Extra options for `qemctl` (before Start), such as --plain.
    void AddOption(const QString& option) { options_ << option; }
    // Starts `qemctl run` and waits for the ready event.
    bool Start();
    void Command(const QJsonObject& command);
    void CommandLine(const QByteArray& line);   // raw bytes, for malformed input
    void CloseInput();                          // the end of standard input
    // Sends quit and waits for the process to end (exit code 0).
    bool Quit();
    void Kill();                                // SIGKILL: no offline announcement
    void Terminate() { process_.terminate(); }  // SIGTERM
    bool WaitFinished(int timeoutMs = 30000);
    int ExitCode() const { return process_.exitCode(); }
    bool Running() const { return process_.state() != QProcess::NotRunning; }

    // The first event at index from or later that matches; waits for it.
    std::optional<QJsonObject> Wait(const EventMatch& match, qsizetype from = 0, int timeoutMs = 30000);
    // Whether such an event arrived already at an index in [from, until) (no waiting;
    // until -1: up to the last event).
    bool Has(const EventMatch& match, qsizetype from = 0, qsizetype until = -1) const;
    qsizetype Mark() const { return events_.size(); }
    const QList<QJsonObject>& Events() const { return events_; }
    // Asks for the user list and returns it (a fresh "users" event).
    QJsonArray Users();

    const QString& Ip() const { return ip_; }
    const QString& Key() const { return key_; }
    const QString& Name() const { return name_; }
    QString Home() const { return home_; }
    QString DatabasePath() const { return home_ + QLatin1String("/QemData/QemInfo.dz"); }
    QByteArray Stderr() const { return stderr_; }

private:
    void readOutput();

    QString ip_;
    QString key_;
    QString name_;
    std::unique_ptr<TempHome> ownHome_;
    QString home_;
    QProcess process_;
    QProcessEnvironment env_;
    QStringList options_;
    QByteArray partial_;
    QByteArray stderr_;
    QList<QJsonObject> events_;
};

// `qemctl --home HOME --ip IP --user-key KEY send TARGET TEXT`; returns the exit
// code (-1 when it did not finish in time).
int RunSend(const QString& home, const QString& ip, const QString& key, const QString& target, const QString& text,
            const QStringList& env = {}, int timeoutMs = 30000);

} // namespace qem::test
