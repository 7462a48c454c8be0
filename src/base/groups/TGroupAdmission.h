// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which invitations may bring a group. Every invitation (group or discussion)
// for an ID this copy does not hold, or holds as left, adds an entry that is
// stored for good and named in every presence text. One colleague normally
// invites to a handful of groups a day, so each address may bring at most
// kNewGroupsPerAddress groups within kWindow and all addresses together
// kNewGroupsTotal; beyond kMaxEntries held entries (left ones included) no
// invitation brings a new entry at all. Invitations to groups held and active
// are never counted.
#include <QHash>
#include <QString>

#include <chrono>
#include <deque>

namespace qem {

class TGroupAdmission {
public:
    static constexpr int kNewGroupsPerAddress = 16;
    static constexpr int kNewGroupsTotal = 64;
    static constexpr int kMaxEntries = 1000;
    static constexpr std::chrono::milliseconds kWindow = std::chrono::minutes(10);
    static constexpr int kMaxAddresses = 4096; // addresses remembered at once

    enum class Result { Admitted, AddressBusy, AllBusy, Full };
    // Whether an invitation from ip may make or revive an entry now (and counts
    // it). newEntry: it would add an entry to the entriesHeld ones.
    Result Admit(const QString& ip, qint64 nowMs, bool newEntry, int entriesHeld);
    quint64 Refused() const { return refused_; }

private:
    void prune(qint64 nowMs);
    QHash<QString, std::deque<qint64>> recent_; // per address: times of admitted invitations
    std::deque<qint64> all_; // the same for every address
    quint64 refused_ = 0;
};

} // namespace qem
