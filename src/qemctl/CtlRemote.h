// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Remote assistance in qemctl run: either side of a session without a screen of
// its own. The sharing side sends a generated test picture twice a second and
// reports the input events it takes (nothing is replayed); the viewing side
// reports the frames it receives and sends input events. The questions come as
// events and are answered by commands.
#include <QJsonObject>
#include <QObject>

#include <functional>

namespace qem {
class TQemCore;
}

namespace qem::ctl {

class CtlRemote : public QObject {
public:
    using TEmit = std::function<void(const QJsonObject&)>;
    CtlRemote(TQemCore& core, TEmit emitEvent, TEmit emitError);

    // Commands beginning with "remote-"; false for one it does not know.
    bool Command(const QString& cmd, const QJsonObject& c);

private:
    TQemCore& core_;
    TEmit emit_;
    TEmit error_;
    int frameWidth_ = 320;
    int frameHeight_ = 240;
    quint32 frameNo_ = 0;
};

// A test picture of the given size (bitmap file image, 8 bits per pixel): colour
// bands that move with frameNo, so that consecutive frames differ.
QByteArray TestFrame(int width, int height, quint32 frameNo);

} // namespace qem::ctl
