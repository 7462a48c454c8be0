// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/NetLog.h"

namespace qem {

const char* DropReasonText(TDropReason reason)
{
    switch (reason) {
    case TDropReason::Malformed: return "malformed datagram";
    case TDropReason::FragmentNumber: return "fragment number 0, above its count or repeated";
    case TDropReason::FragmentCount: return "fragment count above what the largest message needs";
    case TDropReason::FragmentSize: return "fragment over 1,200 bytes";
    case TDropReason::FragmentEvicted: return "incomplete message dropped to keep reassembly within its memory bound";
    case TDropReason::BodyTooLarge: return "message body over 65,535 bytes";
    case TDropReason::BadBody: return "reserved flag, broken packing or unreadable body";
    case TDropReason::QueueFull: return "incoming queue full (or the sender's share of it)";
    case TDropReason::PictureBudget: return "the sender's share of picture reassembly is used up";
    case TDropReason::ConnectionLimit: return "too many connections (in total or from one address)";
    case TDropReason::ConnectionDeadline: return "request or connection past its deadline";
    case TDropReason::AcceptFailed: return "accept failed, backing off";
    case TDropReason::ThreadLimit: return "no thread could be created";
    case TDropReason::UserKeyLimit: return "too many new user keys from one address";
    case TDropReason::PlainFromSealed: return "plain request from a colleague whose streams are sealed";
    case TDropReason::SealRefused: return "sealing handshake without a trusted key or with a wrong signature";
    case TDropReason::SealBroken: return "sealed frame altered, repeated or out of order";
    case TDropReason::kCount: break;
    }
    return "?";
}

// The log keeps only this pointer to `what`, and every summary line prints it, so the caller's
// text must outlive the log (a string literal does).
TDropLog::TDropLog(const char* what, std::chrono::milliseconds interval) : what_(what), interval_(interval) {}

void TDropLog::Note(TDropReason reason, quint64 count)
{
    // The reason indexes `slots_` directly, so only real reasons may be noted here, never
    // `kCount`.
    Slot& slot = slots_[size_t(reason)];
    // The running total is atomic and grows outside the lock, so `Total` can read it without
    // waiting for writers.
    slot.total.fetch_add(count);
    const auto now = std::chrono::steady_clock::now();
    quint64 report = 0;
    {
        std::lock_guard lock(mutex_);
        slot.unreported += count;
        // A default time point means no line has been written for this reason yet, so the first
        // drop logs at once. Later drops inside the interval only add to `unreported`. Example
        // with a 10 s interval: drops at 0 s, 3 s and 11 s log "1", then nothing, then "2".
        if (slot.last != std::chrono::steady_clock::time_point{} && now - slot.last < interval_) return;
        report = slot.unreported;
        slot.unreported = 0;
        slot.last = now;
    }
    // The line is written after the lock is released, so a slow log sink does not hold up other
    // threads noting drops.
    qCWarning(lcNet, "%s: dropped %llu (%s)", what_, static_cast<unsigned long long>(report), DropReasonText(reason));
}

quint64 TDropLog::Total(TDropReason reason) const { return slots_[size_t(reason)].total.load(); }

} // namespace qem
