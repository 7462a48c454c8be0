// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The picture stream's wire format: the 52-byte datagram header, the 48-byte
// picture head, packing, fragmenting and reassembly by offsets. Plain functions
// over bytes (no sockets, no QObject) so the receive path can be tested and fuzzed
// on its own. All fields are little-endian; unused bytes are zero.
#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>

#include <deque>
#include <utility>

namespace qem {

constexpr quint16 PicPort = 21113;
constexpr qint32 PicChannel = 201;          // the channel every picture of ours travels on
constexpr int PicDatagramHeadSize = 52;
constexpr int PicHeadSize = 48;
constexpr int PicFragmentSize = 16000;       // payload bytes of every fragment but the last
constexpr int PicKeySize = 20;               // str[20] fields of the picture head

// Largest packed or unpacked picture this copy sends or accepts. A desktop frame of
// 8 bits per pixel is a few MB unpacked; the limit keeps a single datagram that
// claims a huge size from making us allocate it.
constexpr qint32 PicMaxSize = 64 * 1024 * 1024;
// Bytes that incomplete pictures may hold together; a new picture that would go
// beyond is dropped until older ones complete or expire.
constexpr qint64 PicMaxPendingBytes = 256LL * 1024 * 1024;
// Bytes that one sender's incomplete pictures may hold: one peer cannot fill the
// shared room and block everyone else's remote assistance. When a new picture
// would pass it, the sender's oldest incomplete pictures go first (a newer
// frame replaces an older one anyway).
constexpr qint64 PicMaxSenderPendingBytes = 64LL * 1024 * 1024;
// What an incomplete picture costs besides its buffer, so that many tiny ones
// count too.
constexpr qint64 PicGroupOverhead = 512;
// Incomplete pictures are forgotten this long after their last fragment.
constexpr qint64 PicGroupMaxAgeMs = 60000;

enum : quint8 { PicPackingNone = 0, PicPackingZlib = 1 };
enum : quint16 { PicKindWhiteboard = 0, PicKindDesktop = 1 };

// Header of every picture datagram ('*', 'P', then these fields).
struct TPicDatagramHead {
    qint32 Channel = 0;
    quint8 Flag = 0;
    quint8 Packing = 0;
    qint32 MsgNo = 0;
    quint16 FragNo = 0;       // 1-based
    quint16 FragCount = 0;
    quint16 FragLen = 0;      // payload bytes after the header
    qint32 FragStart = 0;     // offset of the payload in the packed picture
    qint32 FragEnd = 0;       // FragStart + FragLen
    qint32 PackedSize = 0;    // length of the whole packed picture
};

// The record in front of every unpacked picture.
struct TPicHead {
    qint32 Size = PicHeadSize;
    quint16 PicKind = 0;
    QByteArray PicKey;        // sender's user key (GBK, at most 20 bytes)
    QByteArray GroupID;       // discussion group of a whiteboard picture, else empty
};

// 52 bytes: marks, the fields at their offsets, zeros elsewhere.
QByteArray EncodePicDatagramHead(const TPicDatagramHead& head);

// Reads the header of a received datagram and checks it against the datagram's
// length: at least 52 bytes, marks '*' 'P', FragLen bytes present, FragEnd -
// FragStart = FragLen, 0 <= FragStart <= FragEnd <= PackedSize. On success payload
// views the FragLen bytes after the header (inside datagram).
bool ParsePicDatagram(QByteArrayView datagram, TPicDatagramHead& head, QByteArrayView& payload);

// 48 bytes with Size stamped 48; text fields cut to 20 bytes.
QByteArray EncodePicHead(const TPicHead& head);

// Reads the head at the start of an unpacked picture: Size must be 1..48 and that
// many bytes present; the head is read from those bytes (zeros beyond them) and
// only the counted characters of the text fields are taken. dataOffset is where
// the picture data begins (Size).
bool DecodePicHead(QByteArrayView picture, TPicHead& head, int& dataOffset);

// Head (Size 48) followed by the picture data: what SendPicture queues.
QByteArray BuildPicture(const TPicHead& head, QByteArrayView data);

// Packing 0 copies; packing 1 writes the int32 unpacked length and one zlib stream
// compressed at the fastest level. False for another packing or a picture beyond
// PicMaxSize.
bool PackPicture(QByteArrayView picture, quint8 packing, QByteArray& packed);

// The reverse: packing 1 reads the int32 length and inflates exactly that many
// bytes. False for another packing, a bad length or a stream that does not give
// that many bytes.
bool UnpackPicture(QByteArrayView packed, quint8 packing, QByteArray& picture);

// Number of fragments for a packed picture of this length (at least 1).
int PicFragmentCount(qint64 packedSize);

// Every datagram of one packed picture, in order: fragment n carries the bytes
// from (n - 1) * 16000, the last one the rest. Empty when the picture cannot be
// sent (longer than PicMaxSize).
QList<QByteArray> BuildPicDatagrams(QByteArrayView packed, qint32 channel, quint8 flag, quint8 packing, qint32 msgNo);

// Reassembly of multi-fragment pictures, keyed by source address and MsgNo. Time
// is whatever millisecond clock the caller passes in (tests use their own). Not
// thread-safe: the owner locks around each call.
class TPicReassembly {
public:
    enum class Result { Incomplete, Complete };

    // Limits of one packed picture and of all incomplete ones together.
    explicit TPicReassembly(qint32 maxPicture = PicMaxSize, qint64 maxPending = PicMaxPendingBytes,
                            qint64 maxSenderPending = PicMaxSenderPendingBytes)
        : maxPicture_(maxPicture), maxPending_(maxPending), maxSenderPending_(maxSenderPending)
    {
    }

    // Takes one checked fragment with FragCount >= 2. A new key starts a buffer of
    // PackedSize bytes; a known key refreshes its time and, when PackedSize agrees
    // and this range was not received yet, copies the payload and counts it. On
    // Complete, packed holds the whole packed picture and the group is gone.
    Result Add(const QByteArray& source, const TPicDatagramHead& head, QByteArrayView payload, qint64 nowMs,
               QByteArray& packed);

    // Removes every group whose last fragment arrived more than maxAgeMs before
    // nowMs; returns how many went.
    int Sweep(qint64 nowMs, qint64 maxAgeMs = PicGroupMaxAgeMs);

    int Count() const { return int(groups_.size()); }
    qint64 PendingBytes() const { return pendingBytes_; }
    qint64 SenderPendingBytes(const QByteArray& source) const;
    // Pictures refused or pushed out by the budgets since the last call.
    quint64 TakeRefused() { return std::exchange(refused_, 0); }

private:
    struct Group {
        QByteArray buffer;
        QByteArray sender;       // the address, without the port
        qint64 cost = 0;         // buffer plus overhead, as counted in the budgets
        int missing = 0;
        qint64 lastMs = 0;
        QSet<qint32> received;   // FragStart of every fragment counted
    };
    struct Sender {
        qint64 bytes = 0;
        std::deque<QByteArray> keys;   // its groups, oldest first (may hold keys already gone)
    };
    static QByteArray senderOf(const QByteArray& source) { return source.left(source.indexOf(',')); }
    void remove(QHash<QByteArray, Group>::iterator it);
    QHash<QByteArray, Group> groups_;
    QHash<QByteArray, Sender> senders_;
    qint64 pendingBytes_ = 0;
    quint64 refused_ = 0;
    qint32 maxPicture_;
    qint64 maxPending_;
    qint64 maxSenderPending_;
};

// Key of a source in the reassembly table: "ip,port".
QByteArray PicSourceKey(const QString& ip, quint16 port);

// One complete picture as the receiver hands it on.
struct TReceivedPicture {
    qint32 Channel = 0;
    quint8 Flag = 0;
    TPicHead Head;
    QByteArray Data;          // the picture data after the head
};

// The whole receive path for one datagram: header checks, reassembly (for
// FragCount >= 2), unpacking and the head. True when a complete, valid picture
// came out.
bool ReceivePicDatagram(TPicReassembly& table, const QByteArray& source, QByteArrayView datagram, qint64 nowMs,
                        TReceivedPicture& picture);

// The steps after reassembly: unpack by packing and read the head.
bool OpenPicture(QByteArrayView packed, const TPicDatagramHead& head, TReceivedPicture& picture);

} // namespace qem
