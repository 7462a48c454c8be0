// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The picture stream: desktop frames of remote assistance and whiteboard pictures
// on UDP port 21113. No acknowledgement and no resend: a lost fragment loses that
// picture and the next one replaces it.
//
// Threads, each started by SetActive(true) and stopped by SetActive(false):
// - listener: blocks on the listening socket and queues every datagram (incoming list);
// - processing (TUdpPicRecvThread): checks, reassembles (reassembly table), unpacks and
//   signals each complete picture (pictureReceived) on the UI thread, waiting for it;
// - send (TUdpPicSendThread): packs queued pictures (outgoing list), cuts them into
//   16,000-byte fragments and sends them 10 ms apart;
// - clean-up (TUdpPicOverTimeThread): every 20 s forgets incomplete pictures whose
//   last fragment is more than 60 s old.
// Each of the three lists has its own lock, held for one list operation only.
//
// Create, configure, activate and destroy the object on the UI thread (the thread
// that raises pictureReceived). A receiver of pictureReceived may destroy it.
// SendPicture may be called from any thread while the object is active.
#include "base/net/PicDatagram.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QThread;

namespace qem {

class TUdpPicObject : public QObject {
    Q_OBJECT
public:
    // localIp: address to bind (empty: every local address); port: listening port
    // (0: any free port, see LocalPort()).
    explicit TUdpPicObject(const QString& localIp = {}, quint16 port = PicPort, QObject* parent = nullptr);
    ~TUdpPicObject() override;

    bool SetPort(quint16 port);             // only while inactive; false otherwise
    quint16 Port() const { return port_; }
    QString LocalIp() const { return localIp_; }

    // Opens both sockets and starts the threads; false when the address cannot be
    // bound. Deactivating stops the threads, closes the sockets and drops every
    // queued datagram, picture and incomplete picture.
    bool SetActive(bool active);
    bool Active() const;
    quint16 LocalPort() const;              // the bound listening port while active

    // Queues head (Size stamped 48) and data as one picture for host (a dotted IPv4
    // address, broadcast included) and port, and returns at once. Callers use PicPort,
    // PicChannel, flag 0, packing 1 and the message counter (advanced afterwards).
    // False while inactive.
    bool SendPicture(const QString& host, quint16 port, qint32 channel, quint8 flag, quint8 packing, qint32 msgNo,
                     const TPicHead& head, const QByteArray& data);

    // Complete pictures handed to the UI thread since activation (diagnostics).
    quint64 CompletedPictures() const;

signals:
    // On the UI thread for every complete, valid picture. channel and flag as the
    // sender gave them; data = the picture after its head (a bitmap file image);
    // head = the picture head; sourceIp = the sender's address.
    void pictureReceived(qint32 channel, quint8 flag, const QByteArray& data, const TPicHead& head,
                         const QString& sourceIp);

private:
    struct Engine;
    QString localIp_;
    quint16 port_;
    QThread* uiThread_;
    std::shared_ptr<int> handlerDepth_; // pictureReceived signals running on the UI thread
    std::unique_ptr<Engine> engine_;
};

} // namespace qem
