// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Who may join the user list. Any peer can announce as many invented user keys
// as it likes; every one would stay in memory and in the store. One address
// normally carries one user (a few on a shared computer), so each address may
// bring at most kNewKeysPerAddress new keys within kWindow; more are ignored
// until the window has moved on. Keys already known are never refused.
#include <QHash>
#include <QString>

#include <chrono>
#include <vector>

namespace qem {

class TUserAdmission {
public:
    static constexpr int kNewKeysPerAddress = 8;
    static constexpr std::chrono::milliseconds kWindow = std::chrono::minutes(10);
    // Addresses remembered at once: a /16 network, so that a LAN of thousands of
    // colleagues who all come online together is admitted whole.
    static constexpr int kMaxAddresses = 65536;

    // Whether a new key announced from ip may be added now (and counts it).
    bool AdmitNewKey(const QString& ip, qint64 nowMs);
    quint64 Refused() const { return refused_; }

private:
    void prune(qint64 nowMs);
    QHash<QString, std::vector<qint64>> recent_;   // per address: times of admitted new keys (at most 8)
    quint64 refused_ = 0;
};

} // namespace qem
