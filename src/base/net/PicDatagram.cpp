// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/net/PicDatagram.h"

#include <QString>
#include <QtEndian>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qem {
namespace {

// These little-endian helpers read and write at any byte address, with no alignment needed.
template <typename T>
void put(char* p, T value)
{
    qToLittleEndian<T>(value, p);
}

template <typename T>
T get(const char* p)
{
    return qFromLittleEndian<T>(p);
}

// str[20]: a length byte and 20 bytes of text; the bytes beyond the count stay zero.
void putShortText(char* p, const QByteArray& text)
{
    // Text longer than `PicKeySize` is cut, and the count byte holds the kept length. Bytes past
    // it keep the zeroes of the buffer.
    const int n = int(std::min<qsizetype>(text.size(), PicKeySize));
    p[0] = char(quint8(n));
    if (n > 0) std::memcpy(p + 1, text.constData(), size_t(n));
}

QByteArray getShortText(const char* p)
{
    // A count byte above `PicKeySize` is clamped, so the read stays inside the field.
    const int n = std::min<int>(quint8(p[0]), PicKeySize);
    return QByteArray(p + 1, n);
}

// The caller has checked that the range lies inside the buffer.
void copyInto(QByteArray& buffer, qint32 offset, QByteArrayView payload)
{
    // An empty payload is skipped, so no copy is made from an empty view.
    if (!payload.isEmpty()) std::memcpy(buffer.data() + offset, payload.data(), size_t(payload.size()));
}

} // namespace

QByteArray EncodePicDatagramHead(const TPicDatagramHead& head)
{
    // Bytes between the fields stay zero.
    QByteArray out(PicDatagramHeadSize, '\0');
    char* p = out.data();
    p[0] = '*';
    p[1] = 'P';
    put<qint32>(p + 4, head.Channel);
    p[8] = char(head.Flag);
    p[9] = char(head.Packing);
    put<qint32>(p + 12, head.MsgNo);
    put<quint16>(p + 16, head.FragNo);
    put<quint16>(p + 18, head.FragCount);
    put<quint16>(p + 20, head.FragLen);
    put<qint32>(p + 24, head.FragStart);
    put<qint32>(p + 28, head.FragEnd);
    put<qint32>(p + 32, head.PackedSize);
    return out;
}

bool ParsePicDatagram(QByteArrayView datagram, TPicDatagramHead& head, QByteArrayView& payload)
{
    if (datagram.size() < PicDatagramHeadSize) return false;
    const char* p = datagram.data();
    if (p[0] != '*' || p[1] != 'P') return false;
    head.Channel = get<qint32>(p + 4);
    head.Flag = quint8(p[8]);
    head.Packing = quint8(p[9]);
    head.MsgNo = get<qint32>(p + 12);
    head.FragNo = get<quint16>(p + 16);
    head.FragCount = get<quint16>(p + 18);
    head.FragLen = get<quint16>(p + 20);
    head.FragStart = get<qint32>(p + 24);
    head.FragEnd = get<qint32>(p + 28);
    head.PackedSize = get<qint32>(p + 32);
    // `FragLen` must fit in the bytes after the head; bytes beyond it are ignored.
    if (datagram.size() - PicDatagramHeadSize < head.FragLen) return false;
    // The check uses 64-bit arithmetic so the subtraction cannot overflow. For example,
    // `FragStart` 1200 with `FragLen` 1200 needs `FragEnd` 2400.
    if (qint64(head.FragEnd) - qint64(head.FragStart) != qint64(head.FragLen)) return false;
    // The range must lie within 0..`PackedSize`. This is what lets `copyInto` skip its own bounds
    // check, given a buffer of exactly `PackedSize` bytes.
    if (head.PackedSize < head.FragEnd || head.PackedSize < head.FragStart || head.FragStart < 0) return false;
    payload = datagram.sliced(PicDatagramHeadSize, head.FragLen);
    return true;
}

QByteArray EncodePicHead(const TPicHead& head)
{
    QByteArray out(PicHeadSize, '\0');
    char* p = out.data();
    // The record starts with its own size. The key and the group id follow at offsets 6 and 27,
    // each as a count byte plus text.
    put<qint32>(p, PicHeadSize);
    put<quint16>(p + 4, head.PicKind);
    putShortText(p + 6, head.PicKey);
    putShortText(p + 27, head.GroupID);
    return out;
}

bool DecodePicHead(QByteArrayView picture, TPicHead& head, int& dataOffset)
{
    if (picture.size() < 4) return false;
    const qint32 size = get<qint32>(picture.data());
    // A record shorter than `PicHeadSize` is accepted: copying it into a zeroed record makes the
    // fields it lacks read as zero or empty. A longer record is refused, and the picture data
    // starts right after the record.
    if (size < 1 || size > PicHeadSize || picture.size() < size) return false;
    char record[PicHeadSize] = {};
    std::memcpy(record, picture.data(), size_t(size));
    head.Size = size;
    head.PicKind = get<quint16>(record + 4);
    head.PicKey = getShortText(record + 6);
    head.GroupID = getShortText(record + 27);
    dataOffset = size;
    return true;
}

QByteArray BuildPicture(const TPicHead& head, QByteArrayView data)
{
    QByteArray out = EncodePicHead(head);
    out.append(data);
    return out;
}

bool PackPicture(QByteArrayView picture, quint8 packing, QByteArray& packed)
{
    if (picture.size() > PicMaxSize) return false;
    if (packing == PicPackingNone) {
        packed = picture.toByteArray();
        return true;
    }
    if (packing != PicPackingZlib) return false;
    // The 4-byte prefix carries the unpacked length, which `UnpackPicture` uses to size its
    // output. `compressBound` gives zlib's worst case.
    uLongf bound = compressBound(uLong(picture.size()));
    packed.resize(qsizetype(4 + bound));
    put<qint32>(packed.data(), qint32(picture.size()));
    if (compress2(reinterpret_cast<Bytef*>(packed.data() + 4), &bound,
                  reinterpret_cast<const Bytef*>(picture.data()), uLong(picture.size()), Z_BEST_SPEED) != Z_OK) {
        packed.clear();
        return false;
    }
    packed.resize(qsizetype(4 + bound));
    // The packed form must itself fit `PicMaxSize`, because `BuildPicDatagrams` refuses anything
    // larger.
    return packed.size() <= PicMaxSize;
}

bool UnpackPicture(QByteArrayView packed, quint8 packing, QByteArray& picture)
{
    if (packing == PicPackingNone) {
        picture = packed.toByteArray();
        return true;
    }
    if (packing != PicPackingZlib || packed.size() < 4) return false;
    const qint32 length = get<qint32>(packed.data());
    // The declared length bounds the allocation before any inflating starts.
    if (length < 0 || length > PicMaxSize) return false;
    picture = QByteArray(length, Qt::Uninitialized);
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + 4));
    zs.avail_in = uInt(packed.size() - 4);
    zs.next_out = reinterpret_cast<Bytef*>(picture.data());
    zs.avail_out = uInt(length);
    int rc = Z_OK;
    while (zs.avail_out > 0 && rc == Z_OK) rc = inflate(&zs, Z_NO_FLUSH);
    inflateEnd(&zs);
    // Exactly the announced number of bytes must come out; a stream that ends short
    // or breaks drops the picture. Bytes the stream holds beyond that are not read.
    const bool ok = zs.avail_out == 0 && (rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR);
    if (!ok) picture.clear();
    return ok;
}

int PicFragmentCount(qint64 packedSize)
{
    // An empty packed body still takes one fragment, so it goes out as a single datagram with
    // `FragLen` 0.
    if (packedSize <= 0) return 1;
    // This is a ceiling division: 2 * `PicFragmentSize` + 1 bytes take 3 fragments.
    return int((packedSize + PicFragmentSize - 1) / PicFragmentSize);
}

QList<QByteArray> BuildPicDatagrams(QByteArrayView packed, qint32 channel, quint8 flag, quint8 packing, qint32 msgNo)
{
    QList<QByteArray> out;
    if (packed.size() > PicMaxSize) return out;
    const int count = PicFragmentCount(packed.size());
    out.reserve(count);
    TPicDatagramHead head;
    head.Channel = channel;
    head.Flag = flag;
    head.Packing = packing;
    head.MsgNo = msgNo;
    head.FragCount = quint16(count);
    head.PackedSize = qint32(packed.size());
    for (int n = 1; n <= count; ++n) {
        head.FragNo = quint16(n);
        // Fragment n starts at (n - 1) * `PicFragmentSize`, and the last fragment takes the
        // remainder. `ParsePicDatagram` checks exactly this start/end/length relation.
        head.FragStart = (n - 1) * PicFragmentSize;
        head.FragLen = quint16(n < count ? PicFragmentSize : packed.size() - head.FragStart);
        head.FragEnd = head.FragStart + head.FragLen;
        QByteArray datagram = EncodePicDatagramHead(head);
        datagram.append(packed.sliced(head.FragStart, head.FragLen));
        out.append(datagram);
    }
    return out;
}

QByteArray PicSourceKey(const QString& ip, quint16 port)
{
    // The key is "ip,port". `Add` appends ",msgNo" to it to key one picture.
    return ip.toLatin1() + ',' + QByteArray::number(port);
}

TPicReassembly::Result TPicReassembly::Add(const QByteArray& source, const TPicDatagramHead& head,
                                           QByteArrayView payload, qint64 nowMs, QByteArray& packed)
{
    const QByteArray key = source + ',' + QByteArray::number(head.MsgNo);
    auto it = groups_.find(key);
    if (it == groups_.end()) {
        const qint64 cost = qint64(head.PackedSize) + PicGroupOverhead;
        const QByteArray sender = senderOf(source);
        // A picture larger than `maxPicture_`, or one whose cost alone exceeds the sender's
        // budget, could never fit, so it is refused before anything is evicted.
        if (head.PackedSize > maxPicture_ || cost > maxSenderPending_) {
            ++refused_;
            return Result::Incomplete;
        }
        // This sender's budget first: its oldest incomplete pictures make room.
        for (;;) {
            auto s = senders_.find(sender);
            // The sender's oldest pictures are removed until the new cost fits or the sender has
            // no keys left. Keys of pictures already gone are simply popped.
            if (s == senders_.end() || s->bytes + cost <= maxSenderPending_) break;
            if (s->keys.empty()) break;
            const QByteArray oldest = s->keys.front();
            s->keys.pop_front();
            auto g = groups_.find(oldest);
            // A key can outlive its group, so a group is only removed when it still exists and
            // belongs to this sender.
            if (g != groups_.end() && g->sender == sender) {
                remove(g);
                ++refused_;
            }
        }
        // The overall bound evicts nothing from other senders; the new picture is refused instead.
        if (pendingBytes_ + cost > maxPending_) {
            ++refused_;
            return Result::Incomplete;
        }
        Group group;
        group.buffer = QByteArray(head.PackedSize, '\0');
        group.sender = sender;
        group.cost = cost;
        copyInto(group.buffer, head.FragStart, payload);
        // `missing` comes from the first fragment's `FragCount`, minus the fragment just stored.
        group.missing = head.FragCount - 1;
        group.lastMs = nowMs;
        group.received.insert(head.FragStart);
        pendingBytes_ += cost;
        Sender& s = senders_[sender];
        s.bytes += cost;
        s.keys.push_back(key);
        // Keys of completed pictures are dropped from time to time, so that the
        // list stays within a small multiple of the pictures held.
        if (s.keys.size() > 2 * size_t(groups_.size()) + 64)
            std::erase_if(s.keys, [&](const QByteArray& k) { return k != key && !groups_.contains(k); });
        groups_.insert(key, std::move(group));
        return Result::Incomplete;
    }
    Group& group = it.value();
    group.lastMs = nowMs;
    // A later fragment whose `PackedSize` differs, or whose start offset is already stored, is
    // ignored. It still refreshes `lastMs`, which keeps the group from being swept.
    if (group.buffer.size() != head.PackedSize || group.received.contains(head.FragStart)) return Result::Incomplete;
    copyInto(group.buffer, head.FragStart, payload);
    group.received.insert(head.FragStart);
    // The group completes when `FragCount` - 1 further distinct offsets have arrived.
    if (--group.missing > 0) return Result::Incomplete;
    // The buffer is moved out before `remove`, which erases the group.
    packed = std::move(group.buffer);
    remove(it);
    return Result::Complete;
}

void TPicReassembly::remove(QHash<QByteArray, Group>::iterator it)
{
    // The cost is returned to both totals. A sender's entry, with its key list, goes when its
    // bytes reach zero, so `senders_` does not keep every address it has seen.
    pendingBytes_ -= it->cost;
    auto s = senders_.find(it->sender);
    if (s != senders_.end()) {
        s->bytes -= it->cost;
        if (s->bytes <= 0) senders_.erase(s);
    }
    groups_.erase(it);
}

qint64 TPicReassembly::SenderPendingBytes(const QByteArray& source) const
{
    auto s = senders_.constFind(senderOf(source));
    return s == senders_.cend() ? 0 : s->bytes;
}

int TPicReassembly::Sweep(qint64 nowMs, qint64 maxAgeMs)
{
    QList<QByteArray> old;
    for (auto it = groups_.cbegin(); it != groups_.cend(); ++it)
        if (nowMs - it->lastMs > maxAgeMs) old << it.key();
    for (const QByteArray& key : old) {
        auto it = groups_.find(key);
        if (it != groups_.end()) remove(it);
    }
    // Keys of groups that are gone leave the senders' order lists.
    for (auto s = senders_.begin(); s != senders_.end(); ++s)
        std::erase_if(s->keys, [&](const QByteArray& k) { return !groups_.contains(k); });
    return int(old.size());
}

bool OpenPicture(QByteArrayView packed, const TPicDatagramHead& head, TReceivedPicture& picture)
{
    QByteArray unpacked;
    if (!UnpackPicture(packed, head.Packing, unpacked)) return false;
    int offset = 0;
    if (!DecodePicHead(unpacked, picture.Head, offset)) return false;
    picture.Channel = head.Channel;
    picture.Flag = head.Flag;
    // `picture.Data` receives the bytes after the head record.
    picture.Data = offset == 0 ? unpacked : unpacked.sliced(offset);
    return true;
}

bool ReceivePicDatagram(TPicReassembly& table, const QByteArray& source, QByteArrayView datagram, qint64 nowMs,
                        TReceivedPicture& picture)
{
    TPicDatagramHead head;
    QByteArrayView payload;
    if (!ParsePicDatagram(datagram, head, payload)) return false;
    // When `FragCount` is 0 or 1, this datagram's payload is the whole packed picture, and the
    // table is bypassed.
    if (head.FragCount < 2) return OpenPicture(payload, head, picture);
    QByteArray packed;
    // `Incomplete` covers both a refused fragment and a stored one; either way `picture` is left
    // untouched.
    if (table.Add(source, head, payload, nowMs, packed) != TPicReassembly::Result::Complete) return false;
    return OpenPicture(packed, head, picture);
}

} // namespace qem
