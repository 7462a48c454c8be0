// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The commands of qemctl beyond init.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>

namespace qem::ctl {

struct CtlOptions {
    QString Home;
    QString Ip;
    QByteArray UserKey;
    QString Name;
    QStringList Also;   // extra broadcast addresses
    bool Plain = false; // no private conversations: behaves as a copy that never heard of them
};

// The acknowledgement time-out: 8 s, unless QEM_ACK_TIMEOUT_MS gives another.
std::chrono::milliseconds AckTimeout();

// A running copy on standard input and output until input ends, a quit command,
// SIGINT or SIGTERM. Returns the exit code.
int RunCopy(const CtlOptions& options);

// One message to a user key or an IPv4 address: 0 acknowledged, 1 not delivered,
// 2 bad arguments.
int SendOnce(const CtlOptions& options, const QString& target, const QString& text);

} // namespace qem::ctl
