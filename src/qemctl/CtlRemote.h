// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Remote assistance in qemctl run: either side of a session without windows of
// its own. The sharing side sends the desktop's screen twice a second when it
// runs inside a Wayland desktop (the screen cast portal, else portal
// screenshots), otherwise or when asked with a size a generated test picture,
// and reports the input events it takes (nothing is replayed); the viewing side
// reports the frames it receives and sends input events. The questions come as
// events and are answered by commands.
#include <QJsonObject>
#include <QObject>

#include <functional>
#include <memory>

namespace qem {
class TQemCore;
namespace platform {
class TScreenFrames;
}
} // namespace qem

namespace qem::ctl {

class CtlRemote : public QObject {
public:
    using TEmit = std::function<void(const QJsonObject&)>;
    CtlRemote(TQemCore& core, TEmit emitEvent, TEmit emitError);
    ~CtlRemote() override;

    // Commands beginning with "remote-"; false for one it does not know.
    bool Command(const QString& cmd, const QJsonObject& c);

private:
    TQemCore& core_;
    TEmit emit_;
    TEmit error_;
    int frameWidth_ = 320;
    int frameHeight_ = 240;
    quint32 frameNo_ = 0;
    // The desktop's screen (null outside a desktop session) and whether this
    // sharing uses the test picture instead.
    std::unique_ptr<platform::TScreenFrames> screen_;
    bool testPicture_ = true;
};

// A test picture of the given size (bitmap file image, 8 bits per pixel): colour
// bands that move with frameNo, so that consecutive frames differ.
QByteArray TestFrame(int width, int height, quint32 frameNo);

} // namespace qem::ctl
