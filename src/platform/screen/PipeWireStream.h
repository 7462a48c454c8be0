// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A video stream read from PipeWire: the frames of a screen cast (or any video
// node) in shared memory (SHM or MemFd buffers; no DMA-BUF, no GPU). PipeWire runs
// the stream on a thread of its own; the newest frame is kept as a picture that
// any thread may take.
#include <QImage>
#include <QString>

#include <memory>

namespace qem::platform {

class TPipeWireStream {
public:
    TPipeWireStream();
    ~TPipeWireStream();
    TPipeWireStream(const TPipeWireStream&) = delete;
    TPipeWireStream& operator=(const TPipeWireStream&) = delete;

    // Connects to the video node nodeId over fd (the portal's PipeWire remote;
    // taken over: closed with the stream) or, with fd -1, over the user's
    // PipeWire daemon. False with the reason when PipeWire cannot be reached.
    bool Open(int fd, quint32 nodeId, QString* error);

    // The newest frame (RGB32) and how many frames came so far; null before the first.
    QImage Latest(quint64* frames = nullptr) const;
    // The stream ended in an error (the reason), or the producer went away.
    bool Failed(QString* why = nullptr) const;

    struct TImpl; // PipeWire's side (its callbacks run on PipeWire's thread)

private:
    std::unique_ptr<TImpl> d_;
};

// One frame of raw video in memory made into an RGB32 picture. spaFormat is the
// stream's SPA video format (BGRx, BGRA, RGBx, RGBA, xRGB, ARGB, xBGR or ABGR);
// null for any other format or when the bytes cannot hold the frame.
QImage RawFrameToImage(const void* data, qsizetype bytes, int width, int height, int stride, quint32 spaFormat);

} // namespace qem::platform
