// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPicRoutes: hands each complete picture of the picture stream to the services
// that take its kind (desktop frames, whiteboard pictures). The core connects it
// to the stream's pictureReceived; pictures that carry the local user's own
// key are dropped here, before any service sees them. Runs on the UI thread.
#include "base/net/PicDatagram.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <map>
#include <vector>

namespace qem {

class TPicRoutes {
public:
    // data: the picture after its head (a bitmap file image); sourceIp: the sender.
    using THandler = std::function<void(const TPicHead& head, const QByteArray& data, const QString& sourceIp)>;

    // Several handlers may take one kind; they run in registration order.
    void Register(quint16 picKind, THandler handler);
    void SetLocalKey(const QByteArray& key) { localKey_ = key; }
    // False when the picture was dropped (own key, or a kind nobody takes).
    bool Deliver(const TPicHead& head, const QByteArray& data, const QString& sourceIp) const;

private:
    QByteArray localKey_;
    std::map<quint16, std::vector<THandler>> handlers_;
};

} // namespace qem
