#include "base/net/Datagram.h"

#include "base/protocol/WireBytes.h"

#include <QStringList>

#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace qem {

using namespace wire;

// ---- TDatagramHead ----

QByteArray TDatagramHead::Write() const
{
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
    switch (msgType) {
    case 1: case 14: case 30:
        return TBodyShape::A;
    case 2: case 15: case 16: case 18: case 19: case 20: case 22: case 23: case 24: case 35: case 38: case 39:
        return TBodyShape::B;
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
    if (off < body.size()) std::memcpy(b, body.constData() + off, size_t(std::min<qint64>(4, body.size() - off)));
    return qFromLittleEndian<qint32>(b);
}

} // namespace

QByteArray BuildBody(const TMessage& m)
{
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
        appendI32(out, qint32(m.Text.size()));
        out += m.Text;
    }
    return out;
}

std::optional<TMessage> ParseBody(const QByteArray& body)
{
    const qint64 size = body.size();
    TMessage m;
    qint64 n = readI32(body, 0);
    if (n <= 0 || n > size) return std::nullopt;
    m.Head = TMsgHead::Read(body.constData(), std::min<qint64>(n, TMsgHead::kSize));
    qint64 off = n;

    TBodyShape shape = ShapeOf(m.Head.MsgType);
    if (shape == TBodyShape::Invalid) return std::nullopt;
    if (shape == TBodyShape::E) return m;

    if (shape == TBodyShape::A || shape == TBodyShape::C || shape == TBodyShape::D) {
        qint64 len = readI32(body, off);
        if (len <= 0 || off + len > size) return std::nullopt;
        const char* rec = body.constData() + off;
        if (shape == TBodyShape::A) m.Font = TFontInfo::Read(rec, std::min<qint64>(len, TFontInfo::kSize));
        if (shape == TBodyShape::C) m.User = TUserInfo::Read(rec, std::min<qint64>(len, TUserInfo::kSize));
        if (shape == TBodyShape::D) m.Group = TGroupInfo::Read(rec, std::min<qint64>(len, TGroupInfo::kSize));
        off += len;
        if (shape == TBodyShape::D) return m;
    }

    qint64 len = readI32(body, off);
    if (len <= 0) {
        if (shape == TBodyShape::C) return m;   // a user record may come without text
        return std::nullopt;
    }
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
    QByteArray out(qsizetype(deflateBound(&d.zs, uLong(body.size()))), '\0');
    d.zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.constData()));
    d.zs.avail_in = uInt(body.size());
    d.zs.next_out = reinterpret_cast<Bytef*>(out.data());
    d.zs.avail_out = uInt(out.size());
    if (deflate(&d.zs, Z_FINISH) != Z_STREAM_END) return std::nullopt;
    out.resize(qsizetype(d.zs.total_out));
    return out;
}

// Inflates exactly `expected` bytes from a zlib stream. The output grows as the
// stream produces it, so a declared size alone never reserves memory.
std::optional<QByteArray> inflateExactly(const char* data, qsizetype size, qint64 expected)
{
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
            qint64 grow = std::min<qint64>(expected, std::max<qint64>(65536, out.size() * 2));
            out.resize(qsizetype(grow));
        }
        zs.next_out = reinterpret_cast<Bytef*>(out.data() + produced);
        zs.avail_out = uInt(out.size() - produced);
        int r = inflate(&zs, Z_NO_FLUSH);
        produced = out.size() - zs.avail_out;
        if (produced == expected) {
            ok = (r == Z_OK || r == Z_STREAM_END || r == Z_BUF_ERROR);
            break;
        }
        if (r == Z_STREAM_END || (r != Z_OK && r != Z_BUF_ERROR)) break;   // ended short, or broken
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
    if (packing == 0) return body;
    if (packing != 1 && packing != 2) return std::nullopt;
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

std::optional<QByteArray> UnpackBody(const QByteArray& packed, int packing)
{
    if (packing == 0) return packed;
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
        if (expected < 0) return std::nullopt;
    } else {
        return std::nullopt;
    }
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
    qint64 count = (packed.size() + kFragmentSize - 1) / kFragmentSize;
    if (count == 0 || count > 65535) return out;
    out.reserve(qsizetype(count));
    for (qint64 i = 0; i < count; ++i) {
        qint64 off = i * kFragmentSize;
        qint64 len = std::min<qint64>(kFragmentSize, packed.size() - off);
        out.append(datagram(params, quint16(i + 1), quint16(count), quint16(len), packed.constData() + off, len));
    }
    return out;
}

QByteArray BroadcastDatagram(const QByteArray& packed, const TSendParams& params)
{
    return datagram(params, 1, 1, quint16(packed.size() & 0xFFFF), packed.constData(), packed.size());
}

QList<QByteArray> BuildDatagrams(const QByteArray& body, const TSendParams& params, bool broadcast)
{
    if (params.Reserved != 0) return {};
    auto packed = PackBody(body, params.Packing);
    if (!packed || packed->isEmpty()) return {};
    if (broadcast) return {BroadcastDatagram(*packed, params)};
    return FragmentPacked(*packed, params);
}

// ---- reassembly ----

QString TFragmentTable::Key(const QString& ip, quint16 port, qint32 msgNo)
{
    return (ip + QLatin1Char(',') + QString::number(port) + QLatin1Char(',') + QString::number(msgNo)).toLower();
}

std::optional<QByteArray> TFragmentTable::Add(const QString& ip, quint16 port, const TDatagramHead& head,
                                              const QByteArray& payload, qint64 nowMs)
{
    QString key = Key(ip, port, head.MsgNo);
    std::lock_guard lock(mutex_);
    Group& g = groups_[key];
    g.time = nowMs;
    auto at = std::find_if(g.fragments.begin(), g.fragments.end(),
                           [&](const auto& f) { return f.first > head.FragNo; });
    g.fragments.insert(at, {head.FragNo, payload});
    if (g.fragments.size() < size_t(head.FragCount)) return std::nullopt;
    QByteArray packed;
    qsizetype total = 0;
    for (const auto& f : g.fragments) total += f.second.size();
    packed.reserve(total);
    for (const auto& f : g.fragments) packed += f.second;
    groups_.remove(key);
    return packed;
}

int TFragmentTable::Expire(qint64 nowMs)
{
    std::lock_guard lock(mutex_);
    int removed = 0;
    for (auto it = groups_.begin(); it != groups_.end();) {
        if (nowMs - it->time > expiryMs_) {
            it = groups_.erase(it);
            ++removed;
        } else {
            ++it;
        }
    }
    return removed;
}

int TFragmentTable::GroupCount() const
{
    std::lock_guard lock(mutex_);
    return int(groups_.size());
}

void TFragmentTable::Clear()
{
    std::lock_guard lock(mutex_);
    groups_.clear();
}

// ---- receiving ----

std::optional<TReceivedMessage> ReceiveDatagram(const QByteArray& datagram, const QString& ip, quint16 port,
                                                TFragmentTable& fragments, qint64 nowMs)
{
    if (datagram.size() < TDatagramHead::kSize) return std::nullopt;
    TDatagramHead head = TDatagramHead::Read(datagram);
    if (head.Mark1 != TDatagramHead::kMark1 || head.Mark2 != TDatagramHead::kMark2) return std::nullopt;
    if (datagram.size() - TDatagramHead::kSize < head.FragLen) return std::nullopt;
    QByteArray payload = datagram.mid(TDatagramHead::kSize, head.FragLen);

    QByteArray packed;
    if (head.FragCount <= 1) {
        packed = payload;
    } else {
        auto complete = fragments.Add(ip, port, head, payload, nowMs);
        if (!complete) return std::nullopt;
        packed = std::move(*complete);
    }

    if (head.Reserved != 0) return std::nullopt;
    auto body = UnpackBody(packed, head.Packing);
    if (!body) return std::nullopt;
    auto message = ParseBody(*body);
    if (!message) return std::nullopt;
    return TReceivedMessage{head, std::move(*message)};
}

// ---- acknowledgements and message numbers ----

TMessage BuildAckMessage(const TMsgHead& identity, qint32 ackedMsgNo, double now)
{
    TMessage m;
    m.Head = identity;
    m.Head.MsgType = 20;
    m.Head.SendTime = now;
    m.Text = QByteArray::number(ackedMsgNo);
    return m;
}

qint32 AckMsgNo(const QTime& now)
{
    return (QStringLiteral("1") + now.toString(QStringLiteral("hhmmsszzz"))).toInt();
}

qint32 TAckNumbers::Next(const QTime& now)
{
    qint32 v = AckMsgNo(now);
    if (last_ != 0 && v <= last_ && last_ - v < 1000) v = last_ + 1;
    last_ = v;
    return v;
}

qint32 TMessageCounter::StartValue(const QTime& now)
{
    bool ok = false;
    qint32 v = now.toString(QStringLiteral("HHmmsszzz")).toInt(&ok);
    return ok ? v : 1;
}

} // namespace qem
