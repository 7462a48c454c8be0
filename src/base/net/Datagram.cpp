// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/Datagram.h"

#include "base/protocol/WireBytes.h"

#include <QStringList>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace qem {

using namespace wire;

// ---- TDatagramHead ----

QByteArray TDatagramHead::Write() const
{
    // A zero-filled record of kSize bytes, so the bytes between fields (2–3 and 10–11) always go
    // out as zero.
    QByteArray out(kSize, '\0');
    char* p = out.data();
    PutU8(p, 0, Mark1);
    PutU8(p, 1, Mark2);
    PutI32(p, 4, Channel);
    PutU8(p, 8, Reserved);
    PutU8(p, 9, Packing);
    PutI32(p, 12, MsgNo);
    PutU16(p, 16, FragNo);
    PutU16(p, 18, FragCount);
    PutU16(p, 20, FragLen);
    return out;
}

TDatagramHead TDatagramHead::Read(const char* data, qsizetype size)
{
    QByteArray rec = PadRecord(data, size, kSize);
    const char* p = rec.constData();
    TDatagramHead h;
    h.Mark1 = GetU8(p, 0);
    h.Mark2 = GetU8(p, 1);
    // The field offsets mirror Write exactly; a change to one must be made in both.
    h.Channel = GetI32(p, 4);
    h.Reserved = GetU8(p, 8);
    h.Packing = GetU8(p, 9);
    h.MsgNo = GetI32(p, 12);
    h.FragNo = GetU16(p, 16);
    h.FragCount = GetU16(p, 18);
    h.FragLen = GetU16(p, 20);
    return h;
}

// ---- bodies ----

TBodyShape ShapeOf(int msgType)
{
    // The shape decides which record follows the message head and whether text follows it. An
    // unknown type gives Invalid, which BuildBody turns into an empty body and ParseBody into
    // nullopt.
    switch (msgType) {
    case 1: case 14: case 30:
        return TBodyShape::A;
    case 2: case 15: case 16: case 18: case 19: case 20: case 22: case 23: case 24: case 35: case 38: case 39:
    case WireType(TMsgType::Capability):
    case WireType(TMsgType::Envelope): return TBodyShape::B;
    case 3: case 5: case 6:
        return TBodyShape::C;
    case 8: case 9: case 10: case 11: case 25: case 26: case 27:
        return TBodyShape::D;
    case 4: case 7: case 12: case 13: case 17: case 21: case 28: case 29: case 31: case 32: case 33: case 34:
    case 36: case 37:
        return TBodyShape::E;
    default:
        return TBodyShape::Invalid;
    }
}

namespace {

void appendI32(QByteArray& out, qint32 v)
{
    char b[4];
    qToLittleEndian<qint32>(v, b);
    out.append(b, 4);
}

// An int32 at off; bytes beyond the end of the body read as zero.
qint32 readI32(const QByteArray& body, qint64 off)
{
    char b[4] = {0, 0, 0, 0};
    // Copies only the bytes that exist. With two bytes left they become the low bytes of the
    // little-endian value and the rest stay zero; an offset at or past the end gives 0.
    if (off < body.size()) std::memcpy(b, body.constData() + off, size_t(std::min<qint64>(4, body.size() - off)));
    return qFromLittleEndian<qint32>(b);
}

} // namespace

QByteArray BuildBody(const TMessage& m)
{
    // Layout: the message head, then the shape's record for A, C and D, then an int32 text length
    // and the text for A, B and C. D ends after its record and E is the head alone.
    TBodyShape shape = ShapeOf(m.Head.MsgType);
    if (shape == TBodyShape::Invalid) return {};
    QByteArray out = m.Head.Write();
    switch (shape) {
    case TBodyShape::A: out += m.Font.Write(); break;
    case TBodyShape::C: out += m.User.Write(); break;
    case TBodyShape::D: out += m.Group.Write(); break;
    default: break;
    }
    if (shape == TBodyShape::A || shape == TBodyShape::B || shape == TBodyShape::C) {
        // The length counts only the text bytes, not its own 4-byte prefix.
        appendI32(out, qint32(m.Text.size()));
        out += m.Text;
    }
    return out;
}

std::optional<TMessage> ParseBody(const QByteArray& body)
{
    const qint64 size = body.size();
    TMessage m;
    // The first int32 is taken as the head record's whole length, itself included, and must lie
    // within the body. The head is read from at most kSize of those bytes, but parsing resumes at
    // n, so a longer head from a peer is skipped over.
    qint64 n = readI32(body, 0);
    if (n <= 0 || n > size) return std::nullopt;
    m.Head = TMsgHead::Read(body.constData(), std::min<qint64>(n, TMsgHead::kSize));
    qint64 off = n;

    TBodyShape shape = ShapeOf(m.Head.MsgType);
    if (shape == TBodyShape::Invalid) return std::nullopt;
    // An E body is complete after its head; anything after it is ignored.
    if (shape == TBodyShape::E) return m;

    if (shape == TBodyShape::A || shape == TBodyShape::C || shape == TBodyShape::D) {
        // The shape's record is handled like the head: its first int32 is its length, a shorter
        // record is read from len bytes and a longer one is stepped past.
        qint64 len = readI32(body, off);
        if (len <= 0 || off + len > size) return std::nullopt;
        const char* rec = body.constData() + off;
        if (shape == TBodyShape::A) m.Font = TFontInfo::Read(rec, std::min<qint64>(len, TFontInfo::kSize));
        if (shape == TBodyShape::C) m.User = TUserInfo::Read(rec, std::min<qint64>(len, TUserInfo::kSize));
        if (shape == TBodyShape::D) m.Group = TGroupInfo::Read(rec, std::min<qint64>(len, TGroupInfo::kSize));
        off += len;
        if (shape == TBodyShape::D) return m;
    }

    // A C body that ends right after its user record reads length 0 here, because readI32
    // zero-fills past the end, and is still accepted. Every other shape needs at least one text
    // byte.
    qint64 len = readI32(body, off);
    if (len <= 0) {
        if (shape == TBodyShape::C) return m;   // a user record may come without text
        return std::nullopt;
    }
    // The 4-byte prefix plus len text bytes must fit. With off 40 and len 5 the body needs at
    // least 49 bytes, and any bytes after the text are ignored.
    if (off + 4 + len > size) return std::nullopt;
    m.Text = body.mid(off + 4, len);
    return m;
}

// ---- packing ----

namespace {

// One compressor per thread, reset for each body: setting up a best-compression
// stream costs more than compressing a chat message. The output is the same as
// a fresh stream's.
struct Deflater {
    z_stream zs{};
    bool ready = false;
    // If the init fails, ready stays false and every deflateBest on this thread returns nullopt.
    Deflater() { ready = deflateInit(&zs, Z_BEST_COMPRESSION) == Z_OK; }
    ~Deflater()
    {
        if (ready) deflateEnd(&zs);
    }
};

std::optional<QByteArray> deflateBest(const QByteArray& body)
{
    thread_local Deflater d;
    if (!d.ready || deflateReset(&d.zs) != Z_OK) return std::nullopt;
    // deflateBound gives the worst-case output size, so a single Z_FINISH call must end the
    // stream; any other result counts as failure.
    QByteArray out(qsizetype(deflateBound(&d.zs, uLong(body.size()))), '\0');
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    // avail_in is a uInt; PackBody refuses bodies above 0x7FFFFFFF before calling this.
    d.zs.avail_in = uInt(body.size());
    d.zs.next_out = reinterpret_cast<Bytef*>(out.data());
    d.zs.avail_out = uInt(out.size());
    if (deflate(&d.zs, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    // total_out counts only this body, since the reset cleared it.
    out.resize(qsizetype(d.zs.total_out));
    return out;
}

// Inflates exactly `expected` bytes from a zlib stream. The output grows as the
// stream produces it, so a declared size alone never reserves memory.
std::optional<QByteArray> inflateExactly(const char* data, qsizetype size, qint64 expected)
{
    // A zero expected size returns empty without looking at the input.
    if (expected == 0) return QByteArray();
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return std::nullopt;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
    zs.avail_in = uInt(size);
    QByteArray out;
    qint64 produced = 0;
    bool ok = false;
    for (;;) {
        if (produced == out.size()) {
            // The buffer grows from 64 KiB by doubling, capped at expected. For 200000 bytes it
            // takes the sizes 65536, 131072 and 200000.
            qint64 grow = std::min<qint64>(expected, std::max<qint64>(65536, out.size() * 2));
            out.resize(qsizetype(grow));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(out.size() - produced);
        int r = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (produced == expected) {
            // Reaching the expected count is success even if the stream holds more data.
            // Z_BUF_ERROR here only means the output filled up exactly.
            ok = (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
            break;
        }
        if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) break;   // ended short, or broken
        // Z_BUF_ERROR with output room left means inflate could make no progress: the input ran
        // out before expected bytes appeared.
        if (r == Z_BUF_ERROR && zs.avail_out != 0) break;                  // input used up
    }
    inflateEnd(&zs);
    if (!ok) return std::nullopt;
    out.resize(qsizetype(expected));
    return out;
}

} // namespace

std::optional<QByteArray> PackBody(const QByteArray& body, int packing)
{
    // Packing 0 passes the body through unchanged. 1 and 2 prefix the zlib stream with the
    // unpacked size as a little-endian u16 or i32; a 300-byte body under packing 1 starts with
    // 0x2C 0x01.
    if (packing == 0) return body;
    if (packing != 1 && packing != 2) return std::nullopt;
    // A 2-byte prefix can hold sizes only up to 65535.
    if (packing == 1 && body.size() >= 65536) return std::nullopt;
    if (body.size() > 0x7FFFFFFF) return std::nullopt;
    auto z = deflateBest(body);
    if (!z) return std::nullopt;
    QByteArray out;
    if (packing == 1) {
        char b[2];
        qToLittleEndian<quint16>(quint16(body.size()), b);
        out.append(b, 2);
    } else {
        appendI32(out, qint32(body.size()));
    }
    out += *z;
    return out;
}

std::optional<QByteArray> UnpackBody(const QByteArray& packed, int packing, qint64 maxSize)
{
    if (packing == 0) {
        // maxSize bounds unpacked bodies as well.
        if (packed.size() > maxSize) return std::nullopt;
        return packed;
    }
    int prefix;
    qint64 expected;
    if (packing == 1) {
        if (packed.size() < 2) return std::nullopt;
        prefix = 2;
        expected = qFromLittleEndian<quint16>(packed.constData());
    } else if (packing == 2) {
        if (packed.size() < 4) return std::nullopt;
        prefix = 4;
        expected = qFromLittleEndian<qint32>(packed.constData());
        // The prefix is read signed, so a top bit set gives a negative size, which is refused.
        if (expected < 0) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // The declared size is checked before anything is inflated, so a large claim costs no memory.
    // inflateExactly then requires the stream to yield exactly that many bytes.
    if (expected > maxSize) return std::nullopt;
    return inflateExactly(packed.constData() + prefix, packed.size() - prefix, expected);
}

// ---- sending ----

bool IsBroadcastDestination(const QString& ip) { return ip.endsWith(QLatin1String("255")); }

QString BroadcastFormOf(const QString& ip)
{
    QStringList parts = ip.split(QLatin1Char('.'));
    if (parts.size() != 4) return {};
    parts[3] = QStringLiteral("255");
    return parts.join(QLatin1Char('.'));
}

namespace {

QByteArray datagram(const TSendParams& p, quint16 fragNo, quint16 fragCount, quint16 fragLen, const char* data,
                    qsizetype size)
{
    // Mark1 and Mark2 are not set here, so they keep TDatagramHead's own initial values.
    TDatagramHead h;
    h.Channel = p.Channel;
    h.Reserved = p.Reserved;
    h.Packing = p.Packing;
    h.MsgNo = p.MsgNo;
    h.FragNo = fragNo;
    h.FragCount = fragCount;
    h.FragLen = fragLen;
    QByteArray out = h.Write();
    out.append(data, size);
    return out;
}

} // namespace

QList<QByteArray> FragmentPacked(const QByteArray& packed, const TSendParams& params)
{
    QList<QByteArray> out;
    // A ceiling division: a packed body of two and a half fragment sizes gives 3 datagrams, the
    // last one shorter. An empty body gives none, and more than 65535 cannot be numbered in the
    // u16 fields.
    qint64 count = (packed.size() + kFragmentSize - 1) / kFragmentSize;
    if (count == 0 || count > 65535) return out;
    out.reserve(qsizetype(count));
    for (qint64 i = 0; i < count; ++i) {
        qint64 off = i * kFragmentSize;
        qint64 len = std::min<qint64>(kFragmentSize, packed.size() - off);
        // Fragment numbers start at 1.
        out.append(datagram(params, quint16(i + 1), quint16(count), quint16(len), packed.constData() + off, len));
    }
    return out;
}

QByteArray BroadcastDatagram(const QByteArray& packed, const TSendParams& params)
{
    // The whole packed body goes out as fragment 1 of 1, without splitting.
    return datagram(params, 1, 1, quint16(packed.size() & 0xFFFF), packed.constData(), packed.size());
}

QList<QByteArray> BuildDatagrams(const QByteArray& body, const TSendParams& params, bool broadcast)
{
    // A nonzero Reserved gives no datagrams; ReceiveDatagram drops such bodies on arrival.
    if (params.Reserved != 0) return {};
    auto packed = PackBody(body, params.Packing);
    // A packing failure or an empty packed result also gives an empty list.
    if (!packed || packed->isEmpty()) return {};
    if (broadcast) return {BroadcastDatagram(*packed, params)};
    return FragmentPacked(*packed, params);
}

// ---- reassembly ----

QString TFragmentTable::Key(const QString& ip, quint16 port, qint32 msgNo)
{
    // The key joins ip, port and message number and is lowercased, so ip text that differs only in
    // letter case maps to one group.
    return (ip + QLatin1Char(',') + QString::number(port) + QLatin1Char(',') + QString::number(msgNo)).toLower();
}

TFragmentTable::AddResult TFragmentTable::Add(const QString& ip, quint16 port, const TDatagramHead& head,
                                              const QByteArray& payload, qint64 nowMs, QByteArray& joined)
{
    // Only true fragments are stored: FragCount must be at least 2, and FragNo must lie in
    // 1..FragCount.
    if (head.FragCount < 2 || head.FragCount > kMaxFragmentCount || head.FragNo < 1 || head.FragNo > head.FragCount)
        return AddResult::Refused;
    const QString key = Key(ip, port, head.MsgNo);
    const QString sender = ip.toLower();
    // Each fragment is charged its payload plus a fixed overhead, and each new group is charged
    // kGroupOverhead once more.
    const qint64 cost = payload.size() + kFragmentOverhead;
    std::lock_guard lock(mutex_);

    auto it = groups_.find(key);
    const bool fresh = it == groups_.end();
    if (!fresh) {
        // A fragment whose count disagrees with the group's, or whose number is already stored, is
        // refused and leaves the group as it was.
        if (it->count != head.FragCount) return AddResult::Refused;
        for (const auto& f : it->fragments)
            if (f.first == head.FragNo) return AddResult::Refused;
    }
    const qint64 need = cost + (fresh ? kGroupOverhead : 0);
    // A fragment that could never fit within either limit is refused before anything is evicted.
    if (need > limits_.SenderBytes || need > limits_.TotalBytes) return AddResult::Refused;
    // Make room: first within this sender's share, then within the total.
    auto senderBytes = [&] {
        auto s = senders_.constFind(sender);
        return s == senders_.cend() ? qint64(0) : s->bytes;
    };
    // The sender's own oldest groups are evicted first, then the oldest of anyone's; the group
    // being filled is never evicted. Evictions already made stay done if the add is refused later.
    while (senderBytes() + need > limits_.SenderBytes)
        if (!evictOldestOf(sender, key)) return AddResult::Refused;
    while (bytes_ + need > limits_.TotalBytes)
        if (!evictOldest(key)) return AddResult::Refused;

    it = groups_.find(key);   // erasing others moves entries in the table
    if (fresh) {
        Group g;
        g.count = head.FragCount;
        g.sender = sender;
        g.bytes = kGroupOverhead;
        it = groups_.insert(key, std::move(g));
        // order_ and the sender's list keep groups in creation order, which eviction treats as
        // age. The time set below marks the last fragment and is used only by Expire.
        order_.push_back(key);
        Sender& s = senders_[sender];
        s.groups.push_back(key);
        s.bytes += kGroupOverhead;
        bytes_ += kGroupOverhead;
    }
    Group& g = *it;
    g.time = nowMs;
    // Fragments are kept sorted by number, so arrivals 3, 1, 2 are stored as 1, 2, 3 and join in
    // payload order.
    auto at = std::find_if(g.fragments.begin(), g.fragments.end(),
                           [&](const auto& f) { return f.first > head.FragNo; });
    g.fragments.insert(at, {head.FragNo, payload});
    g.bytes += cost;
    senders_[sender].bytes += cost;
    bytes_ += cost;
    // Duplicates and out-of-range numbers are refused earlier, so a count equal to g.count means
    // every number 1..count is present.
    if (g.fragments.size() < size_t(g.count)) return AddResult::Stored;

    qsizetype total = 0;
    for (const auto& f : g.fragments) total += f.second.size();
    joined.clear();
    joined.reserve(total);
    for (const auto& f : g.fragments) joined += f.second;
    removeGroup(it);
    return AddResult::Complete;
}

std::optional<QByteArray> TFragmentTable::Add(const QString& ip, quint16 port, const TDatagramHead& head,
                                              const QByteArray& payload, qint64 nowMs)
{
    QByteArray joined;
    // Stored and Refused both become nullopt here.
    if (Add(ip, port, head, payload, nowMs, joined) != AddResult::Complete) return std::nullopt;
    return joined;
}

// Takes a group out of every account. Its key stays in the order lists until it
// reaches their front (a key found there with no group, or with a group made
// later under the same key, is handled by the eviction loops).
void TFragmentTable::removeGroup(QHash<QString, Group>::iterator it)
{
    auto s = senders_.find(it->sender);
    if (s != senders_.end()) {
        s->bytes -= it->bytes;
        // Dropping the sender entry also drops its list of group keys.
        if (s->bytes <= 0) senders_.erase(s);
    }
    bytes_ -= it->bytes;
    groups_.erase(it);
    // Keep the order lists from growing with keys of completed groups.
    while (!order_.empty() && !groups_.contains(order_.front())) order_.pop_front();
}

bool TFragmentTable::evictOldestOf(const QString& sender, const QString& keep)
{
    auto s = senders_.find(sender);
    if (s == senders_.end()) return false;
    std::deque<QString>& keys = s->groups;
    // Stale keys, whose group is gone or was recreated for another sender, are pruned during the
    // scan.
    for (auto k = keys.begin(); k != keys.end();) {
        auto it = groups_.find(*k);
        if (it == groups_.end() || it->sender != sender) {
            k = keys.erase(k);
            continue;
        }
        if (*k == keep) {
            ++k;
            continue;
        }
        // The key is erased before removeGroup runs, because removeGroup may erase the whole
        // Sender and with it this deque.
        keys.erase(k);
        removeGroup(it);
        ++evicted_;
        return true;
    }
    return false;
}

bool TFragmentTable::evictOldest(const QString& keep)
{
    for (size_t i = 0; i < order_.size(); ++i) {
        auto it = groups_.find(order_[i]);
        if (it == groups_.end() || order_[i] == keep) continue;
        removeGroup(it);
        ++evicted_;
        return true;
    }
    return false;
}

int TFragmentTable::Expire(qint64 nowMs)
{
    std::lock_guard lock(mutex_);
    int removed = 0;
    QStringList old;
    for (auto it = groups_.cbegin(); it != groups_.cend(); ++it)
        if (nowMs - it->time > expiryMs_) old << it.key();
    for (const QString& key : old) {
        auto it = groups_.find(key);
        if (it == groups_.end()) continue;
        removeGroup(it);
        ++removed;
    }
    // Drop keys of groups that are gone from the order lists.
    std::erase_if(order_, [&](const QString& k) { return !groups_.contains(k); });
    for (auto s = senders_.begin(); s != senders_.end(); ++s)
        std::erase_if(s->groups, [&](const QString& k) { return !groups_.contains(k); });
    return removed;
}

int TFragmentTable::GroupCount() const
{
    std::lock_guard lock(mutex_);
    return int(groups_.size());
}

qint64 TFragmentTable::Bytes() const
{
    std::lock_guard lock(mutex_);
    return bytes_;
}

qint64 TFragmentTable::SenderBytes(const QString& ip) const
{
    std::lock_guard lock(mutex_);
    auto s = senders_.constFind(ip.toLower());
    return s == senders_.cend() ? 0 : s->bytes;
}

quint64 TFragmentTable::TakeEvicted()
{
    std::lock_guard lock(mutex_);
    return std::exchange(evicted_, 0);
}

// The evicted_ counter is kept; only TakeEvicted resets it.
void TFragmentTable::Clear()
{
    std::lock_guard lock(mutex_);
    groups_.clear();
    senders_.clear();
    order_.clear();
    bytes_ = 0;
}

// ---- receiving ----

std::optional<TReceivedMessage> ReceiveDatagram(const QByteArray& datagram, const QString& ip, quint16 port,
                                                TFragmentTable& fragments, qint64 nowMs,
                                                std::optional<TDropReason>* dropped)
{
    auto drop = [&](TDropReason why) -> std::optional<TReceivedMessage> {
        if (dropped) *dropped = why;
        return std::nullopt;
    };
    if (dropped) dropped->reset();
    // The head must be complete. Bytes beyond FragLen after it are ignored.
    if (datagram.size() < TDatagramHead::kSize) return drop(TDropReason::Malformed);
    TDatagramHead head = TDatagramHead::Read(datagram);
    if (head.Mark1 != TDatagramHead::kMark1 || head.Mark2 != TDatagramHead::kMark2)
        return drop(TDropReason::Malformed);
    if (datagram.size() - TDatagramHead::kSize < head.FragLen) return drop(TDropReason::Malformed);
    QByteArray payload = datagram.mid(TDatagramHead::kSize, head.FragLen);

    QByteArray packed;
    // A FragCount of 0 or 1 bypasses the table, and FragNo is not checked.
    if (head.FragCount <= 1) {
        packed = std::move(payload);
    } else {
        if (head.FragCount > kMaxFragmentCount) return drop(TDropReason::FragmentCount);
        if (head.FragNo < 1 || head.FragNo > head.FragCount) return drop(TDropReason::FragmentNumber);
        if (head.FragLen > kFragmentSize) return drop(TDropReason::FragmentSize);
        switch (fragments.Add(ip, port, head, payload, nowMs, packed)) {
        case TFragmentTable::AddResult::Stored: return std::nullopt;
        // A duplicate, a count mismatch and a lack of room are all reported as FragmentNumber.
        case TFragmentTable::AddResult::Refused: return drop(TDropReason::FragmentNumber);
        case TFragmentTable::AddResult::Complete: break;
        }
    }

    // This check comes after reassembly, so a completed group is consumed even when its body is
    // then dropped.
    if (head.Reserved != 0) return drop(TDropReason::BadBody);
    if (head.Packing == 0 && packed.size() > kMaxBodySize) return drop(TDropReason::BodyTooLarge);
    if (head.Packing == 1 || head.Packing == 2) {
        QByteArray prefix = packed.left(head.Packing == 1 ? 2 : 4);
        // The declared unpacked size is checked against kMaxBodySize before inflating. A packed
        // body shorter than its prefix yields 0 here and is refused by UnpackBody.
        qint64 declared = prefix.size() == 2 ? qint64(qFromLittleEndian<quint16>(prefix.constData()))
                          : prefix.size() == 4 ? qint64(qFromLittleEndian<qint32>(prefix.constData()))
                                               : 0;
        if (declared > kMaxBodySize) return drop(TDropReason::BodyTooLarge);
    }
    auto body = UnpackBody(packed, head.Packing);
    if (!body) return drop(TDropReason::BadBody);
    auto message = ParseBody(*body);
    if (!message) return drop(TDropReason::BadBody);
    return TReceivedMessage{head, std::move(*message)};
}

// ---- acknowledgements and message numbers ----

TMessage BuildAckMessage(const TMsgHead& identity, qint32 ackedMsgNo, double now)
{
    TMessage m;
    m.Head = identity;
    // The ack is message type 20 carrying the acknowledged number as decimal text, so 42 gives
    // "42".
    m.Head.MsgType = 20;
    m.Head.SendTime = now;
    m.Text = QByteArray::number(ackedMsgNo);
    return m;
}

qint32 AckMsgNo(const QTime& now)
{
    // The leading "1" keeps a zero hour from being lost. 09:05:03.007 gives 1090503007, and the
    // largest value, 1235959999, still fits in an int32.
    return (QStringLiteral("1") + now.toString(QStringLiteral("hhmmsszzz"))).toInt();
}

qint32 TAckNumbers::Next(const QTime& now)
{
    qint32 v = AckMsgNo(now);
    // A value that is not above the last one but lies within 1000 of it becomes last + 1, so
    // 1120000500 twice gives 1120000501. A larger step back, such as across midnight, is taken as
    // it stands.
    if (last_ != 0 && v <= last_ && last_ - v < 1000) v = last_ + 1;
    last_ = v;
    return v;
}

qint32 TMessageCounter::StartValue(const QTime& now)
{
    bool ok = false;
    // 00:00:01.000 gives "000001000", which is 1000. An invalid time gives text that does not
    // parse, so the start value is 1.
    qint32 v = now.toString(QStringLiteral("HHmmsszzz")).toInt(&ok);
    return ok ? v : 1;
}

} // namespace qem
