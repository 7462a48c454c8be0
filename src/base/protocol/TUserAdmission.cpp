// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/protocol/TUserAdmission.h"

namespace qem {

bool TUserAdmission::AdmitNewKey(const QString& ip, qint64 nowMs)
{
    const qint64 window = kWindow.count();
    auto it = recent_.find(ip);
    // An address not yet remembered needs a free slot; when the table is full, stale addresses are
    // pruned once before the key is refused.
    if (it == recent_.end()) {
        if (recent_.size() >= kMaxAddresses) prune(nowMs);
        if (recent_.size() >= kMaxAddresses) {
            ++refused_;
            return false;
        }
        it = recent_.insert(ip, {});
    }
    std::vector<qint64>& times = *it;
    while (!times.empty() && nowMs - times.front() >= window) times.erase(times.begin());
    // The loop above dropped times a whole window old, so the vector holds only this window's
    // admissions; with 8 already there, a ninth new key within ten minutes is refused.
    if (int(times.size()) >= kNewKeysPerAddress) {
        ++refused_;
        return false;
    }
    times.push_back(nowMs);
    return true;
}

void TUserAdmission::prune(qint64 nowMs)
{
    const qint64 window = kWindow.count();
    // Times are appended in order, so back() is the newest; an address goes once even its newest
    // admission is a window old.
    for (auto it = recent_.begin(); it != recent_.end();) {
        if (it->empty() || nowMs - it->back() >= window)
            it = recent_.erase(it);
        else
            ++it;
    }
}

} // namespace qem
