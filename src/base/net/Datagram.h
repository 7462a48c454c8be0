// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The messaging datagram format on UDP port 21111, as pure functions over bytes:
// the 40-byte datagram header, packing (zlib), fragmentation at 1200 bytes, the
// receive checks, reassembly of fragments, the framing of a message body by
// message type, the acknowledgement, and the message numbers.
//
// A message travels as: body (head record + second record + text, by type)
// -> packed body -> one or more datagrams, each a header plus a slice.
#include "base/net/DropReason.h"
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QTime>

#include <deque>
#include <mutex>
#include <optional>
#include <vector>

namespace qem {

constexpr quint16 kMessagingPort = 21111;
constexpr qint32 kMessagingChannel = 201;
constexpr int kFragmentSize = 1200;
// No copy sends a body of more than 65,535 bytes (packing 1 cannot even say
// more), and a chat text is far smaller (the compose box stops at 1,000
// characters), so a received body that unpacks to more is refused. This also
// caps every received text below 64 KiB.
constexpr qint64 kMaxBodySize = 65535;
// The most fragments the largest body needs, with room for zlib's overhead on
// incompressible data and the size prefix.
constexpr int kMaxFragmentCount = 64;

// TDatagramHead, the 40 bytes in front of every datagram.
struct TDatagramHead {
    static constexpr int kSize = 40;
    static constexpr quint8 kMark1 = 0x2A;   // '*'
    static constexpr quint8 kMark2 = 0x26;   // '&'

    quint8 Mark1 = kMark1;     // 0
    quint8 Mark2 = kMark2;     // 1
    qint32 Channel = 0;        // 4   handed unchanged to the receiver
    quint8 Reserved = 0;       // 8   must be 0
    quint8 Packing = 0;        // 9   0 as is, 1 zlib + uint16 size, 2 zlib + int32 size
    qint32 MsgNo = 0;          // 12  the same in every fragment of a message
    quint16 FragNo = 0;        // 16  1-based
    quint16 FragCount = 0;     // 18  1 (or 0) for an unfragmented message
    quint16 FragLen = 0;       // 20  payload bytes after the header

    QByteArray Write() const;
    static TDatagramHead Read(const char* data, qsizetype size);   // missing bytes read as zero
    static TDatagramHead Read(const QByteArray& bytes) { return Read(bytes.constData(), bytes.size()); }
    bool operator==(const TDatagramHead&) const = default;
};

// ---- message bodies ----

// What follows the head, by message type; the same table frames and parses.
//   A: font record + text (not empty)   B: text (not empty)
//   C: user record + text (may be empty) D: group record   E: nothing
// Invalid: type 0 and 40 or more (but for the two private-conversation types,
// text like B), never sent and dropped on receipt.
enum class TBodyShape { Invalid, A, B, C, D, E };
TBodyShape ShapeOf(int msgType);

// One message: the head plus whatever its shape carries (the other parts stay
// default).
struct TMessage {
    TMsgHead Head;
    TFontInfo Font;
    TUserInfo User;
    TGroupInfo Group;
    QByteArray Text;
    bool operator==(const TMessage&) const = default;
};

// The body of a message: records with their own sizes, then the text as int32
// length and bytes. Empty for an invalid type.
QByteArray BuildBody(const TMessage& message);
// Reads a body; nothing when it is malformed, of an invalid type, or lacks the
// text its shape needs.
std::optional<TMessage> ParseBody(const QByteArray& body);

// ---- packing ----

// Packs a body for sending; nothing when it cannot be packed (unknown packing,
// Packing 1 with a body of 65,536 bytes or more, zlib failure).
std::optional<QByteArray> PackBody(const QByteArray& body, int packing);
// Unpacks a received packed body: inflates exactly the declared length; nothing
// on an unknown packing, a short prefix, a declared or plain length over
// maxSize, or a broken or too short stream.
std::optional<QByteArray> UnpackBody(const QByteArray& packed, int packing, qint64 maxSize = kMaxBodySize);

// ---- sending ----

// A destination whose text ends in "255" is a broadcast destination.
bool IsBroadcastDestination(const QString& ip);
// The broadcast form of a dotted IPv4 address (its last part replaced by "255");
// empty unless the text has exactly four dot-separated parts.
QString BroadcastFormOf(const QString& ip);

struct TSendParams {
    qint32 Channel = kMessagingChannel;
    quint8 Reserved = 0;
    quint8 Packing = 1;
    qint32 MsgNo = 0;
};

// Cuts a packed body into datagrams of at most 1200 payload bytes, FragNo 1..n;
// empty when the body is empty or needs more than 65,535 fragments.
QList<QByteArray> FragmentPacked(const QByteArray& packed, const TSendParams& params);
// The single, uncut datagram of a broadcast (FragLen = low 16 bits of the size).
QByteArray BroadcastDatagram(const QByteArray& packed, const TSendParams& params);
// Packs a body and makes the datagrams for a unicast or a broadcast destination;
// empty when nothing may be sent (reserved flag set, packing failed, empty result).
QList<QByteArray> BuildDatagrams(const QByteArray& body, const TSendParams& params, bool broadcast);

// ---- receiving ----

// The fragment table: groups of fragments keyed by "ip,port,msgno" (compared
// without regard to case), each with the arrival time of its latest fragment.
// Times are milliseconds of any monotonic clock the caller uses. Every method
// takes the table's own lock, so one thread can add while another expires.
//
// Memory is bounded per sender address and in total: a group costs its payload
// plus a fixed overhead, and when a new fragment would pass either bound the
// oldest groups (of that sender, or of anyone) are dropped first. Honest
// messages complete within milliseconds, so what goes is what never completes.
class TFragmentTable {
public:
    static constexpr qint64 kExpiryMs = 60000;
    struct Limits {
        qint64 SenderBytes = 1 << 20;    // sixteen of the largest messages at once
        qint64 TotalBytes = 16 << 20;
    };
    static constexpr qint64 kGroupOverhead = 256;
    static constexpr qint64 kFragmentOverhead = 64;

    explicit TFragmentTable(qint64 expiryMs = kExpiryMs) : TFragmentTable(expiryMs, Limits{}) {}
    TFragmentTable(qint64 expiryMs, Limits limits) : expiryMs_(expiryMs), limits_(limits) {}

    enum class AddResult { Stored, Complete, Refused };
    // Stores one fragment of a group of head.FragCount (2..kMaxFragmentCount)
    // fragments, ordered by FragNo. A FragNo outside 1..FragCount, one already
    // stored, or a count different from the group's is refused. When the group
    // is complete it is removed and `joined` receives the payloads in order.
    AddResult Add(const QString& ip, quint16 port, const TDatagramHead& head, const QByteArray& payload, qint64 nowMs,
                  QByteArray& joined);
    std::optional<QByteArray> Add(const QString& ip, quint16 port, const TDatagramHead& head,
                                  const QByteArray& payload, qint64 nowMs);
    // Drops every group whose latest fragment is more than 60 s (the expiry) older than now;
    // returns how many went.
    int Expire(qint64 nowMs);
    int GroupCount() const;
    qint64 Bytes() const;
    qint64 SenderBytes(const QString& ip) const;
    // Groups dropped to keep within the bounds since the last call.
    quint64 TakeEvicted();
    void Clear();

    static QString Key(const QString& ip, quint16 port, qint32 msgNo);

private:
    struct Group {
        qint64 time = 0;
        quint16 count = 0;
        qint64 bytes = 0;
        QString sender;
        std::vector<std::pair<quint16, QByteArray>> fragments;
    };
    struct Sender {
        qint64 bytes = 0;
        std::deque<QString> groups;   // keys, oldest first (may hold keys already gone)
    };
    void removeGroup(QHash<QString, Group>::iterator it);
    bool evictOldestOf(const QString& sender, const QString& keep);
    bool evictOldest(const QString& keep);

    const qint64 expiryMs_;
    const Limits limits_;
    mutable std::mutex mutex_;
    QHash<QString, Group> groups_;
    QHash<QString, Sender> senders_;
    std::deque<QString> order_;       // every group key, oldest first (may hold keys already gone)
    qint64 bytes_ = 0;
    quint64 evicted_ = 0;
};

struct TReceivedMessage {
    TDatagramHead Datagram;   // of the completing datagram
    TMessage Message;
};

// The whole receive path of one datagram from ip:port: length, marks, FragLen,
// fragment fields (number, count, size), reassembly, reserved flag, unpacking
// (at most 65,535 bytes) and parsing, in that order. Nothing while a message is
// incomplete or when any check fails; then `dropped` (when given) tells why, or
// stays unset for a fragment that was stored.
std::optional<TReceivedMessage> ReceiveDatagram(const QByteArray& datagram, const QString& ip, quint16 port,
                                                TFragmentTable& fragments, qint64 nowMs,
                                                std::optional<TDropReason>* dropped = nullptr);

// ---- acknowledgements and message numbers ----

// The acknowledgement (type 20) of message msgNo: the acknowledging copy's own
// head with MsgType 20 and SendTime = now, the acknowledged number as text.
TMessage BuildAckMessage(const TMsgHead& identity, qint32 ackedMsgNo, double now);
// The MsgNo an acknowledgement carries: "1" followed by the time as "hhmmsszzz".
qint32 AckMsgNo(const QTime& now = QTime::currentTime());

// The acknowledgement numbers of one copy. Receivers drop a repeated
// (MsgNo, FragNo) from the same sender, so two acknowledgements made in the same
// millisecond must not share a number: such a one takes the previous number
// plus one. A time more than a second behind the previous number (midnight)
// is taken as it is. Used by the receive thread only.
class TAckNumbers {
public:
    qint32 Next(const QTime& now = QTime::currentTime());

private:
    qint32 last_ = 0;
};

// The process-wide message counter. It starts from the time of day as
// "HHmmsszzz"; after 1888888889 comes 1. One thread (the UI thread) owns it.
class TMessageCounter {
public:
    static constexpr qint32 kLast = 1888888889;
    TMessageCounter() : TMessageCounter(StartValue(QTime::currentTime())) {}
    explicit TMessageCounter(qint32 start) : value_(start) {}
    static qint32 StartValue(const QTime& now);

    qint32 Current() const { return value_; }
    void Advance() { value_ = value_ >= kLast ? 1 : value_ + 1; }

private:
    qint32 value_;
};

} // namespace qem
