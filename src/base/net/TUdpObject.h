#pragma once
// TUdpObject: the messaging endpoint of a running copy (UDP port 21111).
//
// Windows hand it messages and forget them. Its threads pack, fragment and send
// them; receive, reassemble, check, drop duplicates, acknowledge chat messages
// (type 1) and file offers (type 2), and hand every other message to the UI
// thread. For types 1 and 2 it tells the sender when no acknowledgement came
// within the time-out (8 s). There is no retransmission: a message is delivered
// at most once.
//
// Threads: a listener per socket (copies datagrams into the incoming queue),
// TUdpRecvThread (checks, acknowledges, dispatches), TUdpSendThread (packs,
// fragments, sends), TUdpOverTimeThread (housekeeping once a second: broadcast
// list, stale fragments) and TUdpWaitOverTimeThread (acknowledgement time-outs).
// They block on their lists and sockets; nothing polls.
//
// Events: OnMessage and OnSendFail run on the thread that created the engine
// (the UI thread, which must run a Qt event loop) while the worker waits for
// them; OnRemoteInput runs on the receive thread itself.
#include "base/net/Datagram.h"
#include "base/protocol/Records.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace qem {

class TUdpCSList;
class TUdpSocket;
class TUiBridge;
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

class TUdpObject {
public:
    using MessageHandler = std::function<void(qint32 channel, const QString& sourceIp, const QByteArray& text,
                                              const TGroupInfo& group, const TUserInfo& user,
                                              const TFontInfo& font, const TMsgHead& head)>;
    using SendFailHandler = std::function<void(const QByteArray& waitKey, const QByteArray& text,
                                               const TMsgHead& head)>;
    using RemoteInputHandler = std::function<void(qint32 channel, const QString& sourceIp,
                                                  const QByteArray& text, const TMsgHead& head)>;

    // identity: the local user's head (type 0, name and key), reused for
    // acknowledgements. Create on the UI thread; the threads start at once, the
    // listening socket stays closed until SetActive(true).
    explicit TUdpObject(const TMsgHead& identity, TUdpObjectConfig config = {});
    // Detaches the events, stops the threads, closes the sockets and drops every
    // queued message without failure notices.
    ~TUdpObject();
    TUdpObject(const TUdpObject&) = delete;
    TUdpObject& operator=(const TUdpObject&) = delete;

    // Every accepted message except acknowledgements (20) and remote input (38).
    void SetOnMessage(MessageHandler handler);
    // A type 1 or 2 message with a non-empty WaitKey was not acknowledged in time.
    void SetOnSendFail(SendFailHandler handler);
    // Every accepted type 38 message, on the receive thread.
    void SetOnRemoteInput(RemoteInputHandler handler);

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
    int PendingFragmentGroups() const;
    QStringList BroadcastAddresses() const;

private:
    friend class TUdpRecvThread;
    friend class TUdpSendThread;
    friend class TUdpOverTimeThread;
    friend class TUdpWaitOverTimeThread;

    // Runs an event on the UI thread and waits; false once the engine is closing.
    bool CallOnUi(std::function<void()> fn);
    MessageHandler MessageEvent() const;
    SendFailHandler SendFailEvent() const;
    RemoteInputHandler RemoteInputEvent() const;
    void StopListening();

    TUdpObjectConfig config_;
    std::unique_ptr<TUiBridge> bridge_;
    std::unique_ptr<TUdpCSList> lists_;
    std::unique_ptr<TUdpSocket> sendSocket_;   // used by the send thread only

    mutable std::mutex eventsMutex_;
    MessageHandler onMessage_;
    SendFailHandler onSendFail_;
    RemoteInputHandler onRemoteInput_;

    mutable std::mutex stateMutex_;            // port, active state and listeners; UI thread
    quint16 port_;
    std::atomic<quint16> boundPort_{0};        // where acknowledgements go; read by the receive thread
    std::atomic<qint64> ackTimeoutMs_;
    std::unique_ptr<TUdpListener> listener_;
    std::unique_ptr<TUdpListener> broadcastListener_;

    std::unique_ptr<TUdpOverTimeThread> overTimeThread_;
    std::unique_ptr<TUdpSendThread> sendThread_;
    std::unique_ptr<TUdpRecvThread> recvThread_;
    std::unique_ptr<TUdpWaitOverTimeThread> waitThread_;
};

} // namespace qem
