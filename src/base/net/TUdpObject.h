// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TUdpObject: the messaging endpoint of a running copy (UDP port 21111).
//
// Windows hand it messages and forget them. Its threads pack, fragment and send
// them; receive, reassemble, check, drop duplicates, hand messages to the UI
// thread and acknowledge chat messages (type 1), file offers (type 2) and
// envelopes (which may hold either). For types 1 and 2, and envelopes sent with
// a WaitKey, it tells the sender when no acknowledgement came
// within the time-out (8 s). There is no retransmission: a message is delivered
// at most once.
//
// Threads: a listener per socket (copies datagrams into the incoming queue),
// TUdpRecvThread (checks, acknowledges, dispatches), TUdpSendThread (packs,
// fragments, sends), TUdpOverTimeThread (housekeeping once a second: broadcast
// list, stale fragments) and TUdpWaitOverTimeThread (acknowledgement time-outs).
// They block on their lists and sockets; nothing polls.
//
// Events are Qt signals emitted on the worker threads; receivers on another
// thread (the UI thread, which must run a Qt event loop) get them queued, in
// the order they were emitted. The receive thread never waits for a receiver
// to run; only when more than kMaxUiBacklog messages wait for the engine's own
// thread does it pause until that thread catches up (the incoming queue then
// drops what it cannot hold). The acknowledgement of a chat message or offer
// is queued on the engine's thread behind the message itself, so it leaves
// once the receivers there have run, and then through the acknowledgement gate
// (SetAckGate: the core lets it go once what they stored is committed): a copy
// killed between the two loses only messages their senders saw fail.
//
// Everything a peer decides is bounded: datagrams (see ReceiveDatagram), the
// incoming queue, pending fragments and the duplicate table. Drops are counted
// and logged in summary ("qem.net").
#include "base/net/Datagram.h"
#include "base/net/NetLog.h"
#include "base/protocol/Records.h"

#include <QObject>

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace qem {

class TUdpCSList;
class TUdpSocket;
class TUdpRecvThread;
class TUdpSendThread;
class TUdpOverTimeThread;
class TUdpWaitOverTimeThread;
class TUdpListener;

struct TUdpObjectConfig {
    // The local address to bind; empty binds every address. With an address the
    // sending socket binds it too, the broadcast list is its broadcast form only,
    // and the engine also listens on that broadcast address.
    QString LocalIp;
    quint16 Port = kMessagingPort;
    std::chrono::milliseconds AckTimeout{8000};
    std::chrono::milliseconds FragmentExpiry{TFragmentTable::kExpiryMs};
    std::chrono::milliseconds Housekeeping{1000};
    std::chrono::seconds BroadcastRefresh{300};   // only without LocalIp
};

class TUdpObject : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxUiBacklog = 2000;

    // identity: the local user's head (type 0, name and key), reused for
    // acknowledgements. Create on the UI thread; the threads start at once, the
    // listening socket stays closed until SetActive(true).
    explicit TUdpObject(const TMsgHead& identity, TUdpObjectConfig config = {}, QObject* parent = nullptr);
    // Stops the threads, closes the sockets and drops every queued message
    // without failure notices; signals not yet delivered are discarded.
    ~TUdpObject() override;
    TUdpObject(const TUdpObject&) = delete;
    TUdpObject& operator=(const TUdpObject&) = delete;

    void SetPort(quint16 port);              // ignored while active
    bool SetActive(bool on);                 // false when the port cannot be bound
    bool Active() const;
    quint16 Port() const;                    // the bound port while active
    QString LocalIp() const { return config_.LocalIp; }
    void SetAckTimeout(std::chrono::milliseconds timeout);

    // Builds and queues one message; never blocks on the network. WaitKey is the
    // addressee's user key, which its acknowledgement carries (types 1 and 2).
    // Types 0 and 40 or more are discarded.
    void Send(const QString& destIp, const QByteArray& waitKey, quint16 port, qint32 channel, quint8 reserved,
              quint8 packing, qint32 msgNo, const TMsgHead& head, const TFontInfo& font, const TUserInfo& user,
              const TGroupInfo& group, const QByteArray& text);
    // The same for a message built as one value, with the usual channel (201),
    // reserved flag (0) and port (21111) unless given.
    void Send(const QString& destIp, const QByteArray& waitKey, const TMessage& message, qint32 msgNo,
              quint8 packing = 1, quint16 port = kMessagingPort, qint32 channel = kMessagingChannel);

    // For tests and diagnostics.
    // Waits until every queued message has gone out (at shutdown, so that the
    // offline announcement leaves before the engine is destroyed). False on time-out.
    bool Flush(std::chrono::milliseconds timeout);

    int WaitingForAck() const;
    // Messages handed to this object's thread and not yet delivered there.
    int Backlog() const;
    // Decides when the acknowledgement of a received chat message or offer leaves:
    // called on this object's thread after the receivers there have had the
    // message, with the sending to call (at most once, later or never). Without a
    // gate it leaves at once. Set before SetActive.
    using TAckGate = std::function<void(std::function<void()> sendAck)>;
    void SetAckGate(TAckGate gate) { ackGate_ = std::move(gate); }
    int PendingFragmentGroups() const;
    QStringList BroadcastAddresses() const;
    // What peers sent that was refused, by reason, since the engine started.
    quint64 Dropped(TDropReason reason) const { return drops_.Total(reason); }

signals:
    // Every accepted message except acknowledgements (20) and remote input (38).
    void messageReceived(qint32 channel, const QString& sourceIp, const qem::TMessage& message);
    // A type 1 or 2 message with a non-empty WaitKey was not acknowledged in time.
    void sendFailed(const QByteArray& waitKey, const QByteArray& text, const qem::TMsgHead& head);
    // Every accepted type 38 message (emitted on the receive thread).
    void remoteInput(qint32 channel, const QString& sourceIp, const QByteArray& text, const qem::TMsgHead& head);

private:
    friend class TUdpRecvThread;
    friend class TUdpSendThread;
    friend class TUdpOverTimeThread;
    friend class TUdpWaitOverTimeThread;

    // Emits messageReceived, first waiting while the engine's thread has more
    // than kMaxUiBacklog of them still to deliver. Receive thread only.
    void DeliverMessage(qint32 channel, const QString& sourceIp, const TMessage& message);
    void StopListening();

    TUdpObjectConfig config_;
    std::unique_ptr<TUdpCSList> lists_;
    std::unique_ptr<TUdpSocket> sendSocket_;   // used by the send thread only
    mutable TDropLog drops_{"messaging"};

    mutable std::mutex backlogMutex_;
    std::condition_variable backlogDrained_;
    int backlog_ = 0;                          // messageReceived emitted, not yet delivered
    bool closing_ = false;

    mutable std::mutex stateMutex_;            // port, active state and listeners; UI thread
    quint16 port_;
    std::atomic<quint16> boundPort_{0};        // where acknowledgements go; read by the receive thread
    std::atomic<qint64> ackTimeoutMs_;
    TAckGate ackGate_;                         // this object's thread only
    std::unique_ptr<TUdpListener> listener_;
    std::unique_ptr<TUdpListener> broadcastListener_;

    std::unique_ptr<TUdpOverTimeThread> overTimeThread_;
    std::unique_ptr<TUdpSendThread> sendThread_;
    std::unique_ptr<TUdpRecvThread> recvThread_;
    std::unique_ptr<TUdpWaitOverTimeThread> waitThread_;
};

} // namespace qem
