// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/groups/TGroupAdmission.h"

namespace qem {

// Limits invitations using sliding windows of admission times: one deque for all addresses and one
// per address, both trimmed to kWindow on each call. Admit checks the cap on held entries first,
// then the total across addresses, then the sender's own count. It records the time in both deques
// only when it admits. Every refusal increases refused_. When the address map is full, prune drops
// addresses with no admission inside the window.
TGroupAdmission::Result TGroupAdmission::Admit(const QString& ip, qint64 nowMs, bool newEntry, int entriesHeld)
{
    const qint64 window = kWindow.count();
    if (newEntry && entriesHeld >= kMaxEntries) {
        ++refused_;
        return Result::Full;
    }
    while (!all_.empty() && nowMs - all_.front() >= window) all_.pop_front();
    if (int(all_.size()) >= kNewGroupsTotal) {
        ++refused_;
        return Result::AllBusy;
    }
    auto it = recent_.find(ip);
    if (it == recent_.end()) {
        if (recent_.size() >= kMaxAddresses) prune(nowMs);
        if (recent_.size() >= kMaxAddresses) {
            ++refused_;
            return Result::AllBusy;
        }
        it = recent_.insert(ip, {});
    }
    std::deque<qint64>& times = *it;
    while (!times.empty() && nowMs - times.front() >= window) times.pop_front();
    if (int(times.size()) >= kNewGroupsPerAddress) {
        ++refused_;
        return Result::AddressBusy;
    }
    times.push_back(nowMs);
    all_.push_back(nowMs);
    return Result::Admitted;
}

void TGroupAdmission::prune(qint64 nowMs)
{
    const qint64 window = kWindow.count();
    for (auto it = recent_.begin(); it != recent_.end();) {
        if (it->empty() || nowMs - it->back() >= window) it = recent_.erase(it);
        else ++it;
    }
}

} // namespace qem
