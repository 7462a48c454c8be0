// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/screen/PipeWireStream.h"
#include "platform/Logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <mutex>

namespace qem::platform {
namespace {

// Where red, green and blue sit in the 4 bytes of a pixel, by SPA format.
struct TLayout {
    // Byte index, 0 to 3, of red, green and blue inside one 4-byte pixel.
    int R, G, B;
};
// Covers exactly the eight 32-bit formats Open offers; any other format returns false and leaves
// layout untouched. For example, BGRx stores B, G, R, x, so red is at byte 2 and blue at byte 0.
bool LayoutOf(quint32 format, TLayout* layout)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
    case SPA_VIDEO_FORMAT_BGRA: *layout = {2, 1, 0}; return true;
    case SPA_VIDEO_FORMAT_RGBx:
    case SPA_VIDEO_FORMAT_RGBA: *layout = {0, 1, 2}; return true;
    case SPA_VIDEO_FORMAT_xRGB:
    case SPA_VIDEO_FORMAT_ARGB: *layout = {1, 2, 3}; return true;
    case SPA_VIDEO_FORMAT_xBGR:
    case SPA_VIDEO_FORMAT_ABGR: *layout = {3, 2, 1}; return true;
    default: return false;
    }
}

// Bounds width and height here and is the largest size Open offers. At 16384 pixels, width * 4 is
// 65536, far inside int.
constexpr int kMaxSide = 16384;

} // namespace

// Converts one pixel at a time through the layout, so any of the eight byte orders becomes the
// same RGB32 picture.
QImage RawFrameToImage(const void* data, qsizetype bytes, int width, int height, int stride, quint32 spaFormat)
{
    TLayout at{};
    if (!data || !LayoutOf(spaFormat, &at)) return {};
    // Rows may carry padding, so stride may exceed width * 4 but never be less.
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide || stride < width * 4) return {};
    // The last row needs only its pixels, not a whole stride: 100x2 pixels at stride 512 needs 512
    // * 1 + 400 = 912 bytes.
    if (bytes < qsizetype(stride) * (height - 1) + qsizetype(width) * 4) return {};
    QImage picture(width, height, QImage::Format_RGB32);
    // A null picture here means Qt could not allocate it.
    if (picture.isNull()) return {};
    const auto* from = static_cast<const uchar*>(data);
    for (int y = 0; y < height; ++y) {
        const uchar* p = from + qsizetype(stride) * y;
        auto* out = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // qRgb sets the alpha fully opaque, so the A byte of BGRA, RGBA, ARGB and ABGR is ignored.
        for (int x = 0; x < width; ++x, p += 4) out[x] = qRgb(p[at.R], p[at.G], p[at.B]);
    }
    return picture;
}

// Holds the PipeWire objects, the picture shared under Mutex with other threads, and the
// negotiated format, which only PipeWire's thread touches.
struct TPipeWireStream::TImpl {
    pw_thread_loop* Loop = nullptr;
    pw_context* Context = nullptr;
    pw_core* Core = nullptr;
    pw_stream* Stream = nullptr;
    // Registration of kStreamEvents on Stream; it must live as long as the stream, so it is a
    // member here.
    spa_hook Listener{};

    // Set on PipeWire's thread, read anywhere.
    mutable std::mutex Mutex;
    QImage Latest;
    // Counts only frames that converted; a caller compares two counts to tell whether a new frame
    // came.
    quint64 Frames = 0;
    bool Failed = false;
    QString Why;

    // PipeWire's thread only.
    spa_video_info_raw Format{};
    bool Streaming = false;

    // Only the first reason is kept; later calls return without changing Why or logging again.
    void fail(const QString& why)
    {
        std::lock_guard lock(Mutex);
        if (Failed) return;
        Failed = true;
        Why = why;
        qCWarning(lcScreen) << "the screen stream stopped:" << why;
    }

    // Runs on PipeWire's thread. An error state fails with PipeWire's message or a generic word.
    // Dropping back to unconnected counts as a failure only after the stream has once reached
    // streaming.
    static void onState(void* self, pw_stream_state, pw_stream_state state, const char* error)
    {
        auto* d = static_cast<TImpl*>(self);
        if (state == PW_STREAM_STATE_ERROR)
            d->fail(QStringLiteral("PipeWire: %1").arg(QString::fromUtf8(error ? error : "error")));
        else if (state == PW_STREAM_STATE_STREAMING) d->Streaming = true;
        else if (state == PW_STREAM_STATE_UNCONNECTED && d->Streaming)
            d->fail(QStringLiteral("the producer went away"));
    }

    // On a negotiated raw video format, stores its details for onProcess and answers with the
    // buffer types this side can map.
    static void onParamChanged(void* self, uint32_t id, const spa_pod* param)
    {
        auto* d = static_cast<TImpl*>(self);
        // Other params, and a null param that clears the format, are ignored; Format keeps its
        // last value.
        if (!param || id != SPA_PARAM_Format) return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw)
            return;
        spa_video_info_raw info{};
        if (spa_format_video_raw_parse(param, &info) < 0) return;
        d->Format = info;
        // Buffers in memory we can map: shared memory or a memfd, never DMA-BUF.
        uint8_t buffer[256];
        // The single-property Buffers object fits in this 256-byte stack buffer.
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        // One bit per SPA data type: MemPtr and MemFd are allowed, so DMA-BUF is not offered.
        const int types = (1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd);
        const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType, SPA_POD_Int(types)));
        pw_stream_update_params(d->Stream, &buffers, 1);
    }

    // Takes one buffer per call, converts only its first data plane, and hands the buffer back in
    // every case.
    static void onProcess(void* self)
    {
        auto* d = static_cast<TImpl*>(self);
        pw_buffer* b = pw_stream_dequeue_buffer(d->Stream);
        if (!b) return;
        const spa_buffer* buf = b->buffer;
        if (buf && buf->n_datas > 0) {
            const spa_data& data = buf->datas[0];
            const spa_chunk* chunk = data.chunk;
            // Chunks of no size carry only a cursor move; corrupted ones are skipped.
            if (data.data && chunk && chunk->size > 0 && !(chunk->flags & SPA_CHUNK_FLAG_CORRUPTED)) {
                // Offset and size are clamped to the mapped size. With offset 0, size 9000 and
                // maxsize 8000, only 8000 bytes are passed, and RawFrameToImage refuses if they
                // cannot hold the frame.
                const uint32_t offset = std::min(chunk->offset, data.maxsize);
                const qsizetype bytes = std::min<qsizetype>(chunk->size, data.maxsize - offset);
                const int width = int(d->Format.size.width), height = int(d->Format.size.height);
                // A stride of 0 from the producer is taken as tightly packed rows of width * 4
                // bytes.
                const int stride = chunk->stride > 0 ? chunk->stride : width * 4;
                QImage picture = RawFrameToImage(static_cast<const uchar*>(data.data) + offset, bytes, width, height,
                                                 stride, d->Format.format);
                // A frame that does not convert (unknown format, too few bytes) leaves Latest and
                // Frames as they were.
                if (!picture.isNull()) {
                    std::lock_guard lock(d->Mutex);
                    d->Latest = std::move(picture);
                    ++d->Frames;
                }
            }
        }
        // Returned even for skipped frames, so the producer gets the buffer back for reuse.
        pw_stream_queue_buffer(d->Stream, b);
    }
};

namespace {

// Built once. The version tells PipeWire which callbacks the table carries, and each callback gets
// the TImpl through the user data given to pw_stream_add_listener.
const pw_stream_events kStreamEvents = [] {
    pw_stream_events e{};
    e.version = PW_VERSION_STREAM_EVENTS;
    e.state_changed = &TPipeWireStream::TImpl::onState;
    e.param_changed = &TPipeWireStream::TImpl::onParamChanged;
    e.process = &TPipeWireStream::TImpl::onProcess;
    return e;
}();

} // namespace

TPipeWireStream::TPipeWireStream() : d_(std::make_unique<TImpl>())
{
    static std::once_flag once;
    // pw_init runs once per process, however many streams are made.
    std::call_once(once, [] { pw_init(nullptr, nullptr); });
}

TPipeWireStream::~TPipeWireStream()
{
    // Also covers an Open that failed partway: every member still null is skipped.
    if (!d_->Loop) return;
    // The stream and core are torn down under the loop lock while the thread still runs. The
    // thread is stopped before the context and the loop are destroyed.
    pw_thread_loop_lock(d_->Loop);
    if (d_->Stream) pw_stream_destroy(d_->Stream);
    if (d_->Core) pw_core_disconnect(d_->Core);
    pw_thread_loop_unlock(d_->Loop);
    pw_thread_loop_stop(d_->Loop);
    if (d_->Context) pw_context_destroy(d_->Context);
    pw_thread_loop_destroy(d_->Loop);
}

bool TPipeWireStream::Open(int fd, quint32 nodeId, QString* error)
{
    // Closes fd only while this side still owns it. Objects already made stay in d_ for the
    // destructor.
    auto refuse = [&](const QString& why) {
        if (fd >= 0) ::close(fd);
        if (error) *error = why;
        return false;
    };
    // A second Open fails, and refuse still closes the fd passed to it.
    if (d_->Loop) return refuse(QStringLiteral("the stream is open already"));
    d_->Loop = pw_thread_loop_new("qem-screen", nullptr);
    if (!d_->Loop) return refuse(QStringLiteral("cannot make PipeWire's loop"));
    d_->Context = pw_context_new(pw_thread_loop_get_loop(d_->Loop), nullptr, 0);
    if (!d_->Context) return refuse(QStringLiteral("cannot make a PipeWire context"));
    // From here on the loop's thread runs the callbacks, so each PipeWire call below is made with
    // the loop lock held.
    if (pw_thread_loop_start(d_->Loop) < 0) return refuse(QStringLiteral("cannot start PipeWire's thread"));

    pw_thread_loop_lock(d_->Loop);
    d_->Core =
        fd >= 0 ? pw_context_connect_fd(d_->Context, fd, nullptr, 0) : pw_context_connect(d_->Context, nullptr, 0);
    fd = -1; // taken by PipeWire (closed by it also when connecting fails)
    if (!d_->Core) {
        pw_thread_loop_unlock(d_->Loop);
        return refuse(QStringLiteral("cannot reach PipeWire: %1").arg(QString::fromLocal8Bit(strerror(errno))));
    }
    d_->Stream = pw_stream_new(d_->Core, "qem-screen",
                               pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                                 PW_KEY_MEDIA_ROLE, "Screen", nullptr));
    if (!d_->Stream) {
        pw_thread_loop_unlock(d_->Loop);
        return refuse(QStringLiteral("cannot make a PipeWire stream"));
    }
    // The listener is added before connecting, so no state or format event of the connection is
    // missed.
    pw_stream_add_listener(d_->Stream, &d_->Listener, &kStreamEvents, d_.get());

    uint8_t buffer[1024];
    spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
    // Preferred 1920x1080 at 25 frames a second, but any size from 1x1 to kMaxSide and any rate
    // from 0 to 1000 is accepted.
    spa_rectangle size{1920, 1080}, smallest{1, 1}, largest{kMaxSide, kMaxSide};
    spa_fraction rate{25, 1}, slowest{0, 1}, fastest{1000, 1};
    // In the enum choice the first value is the default, and the count of 9 includes it followed
    // by the eight formats LayoutOf knows.
    const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
        &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(9, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRA,
                               SPA_VIDEO_FORMAT_RGBx, SPA_VIDEO_FORMAT_RGBA, SPA_VIDEO_FORMAT_xRGB,
                               SPA_VIDEO_FORMAT_ARGB, SPA_VIDEO_FORMAT_xBGR, SPA_VIDEO_FORMAT_ABGR),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&size, &smallest, &largest), SPA_FORMAT_VIDEO_framerate,
        SPA_POD_CHOICE_RANGE_Fraction(&rate, &slowest, &fastest)));
    // AUTOCONNECT links the stream to nodeId. MAP_BUFFERS makes PipeWire map memfd buffers, so
    // onProcess finds a readable pointer in data.data.
    const int rc = pw_stream_connect(
        d_->Stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
    pw_thread_loop_unlock(d_->Loop);
    // fd is already -1 here, so refuse closes nothing.
    if (rc < 0) return refuse(QStringLiteral("cannot connect to PipeWire node %1: %2").arg(nodeId).arg(rc));
    return true;
}

// Copies the picture under the lock; QImage shares its data, so the copy is cheap and stays valid
// after the next frame replaces Latest.
QImage TPipeWireStream::Latest(quint64* frames) const
{
    std::lock_guard lock(d_->Mutex);
    if (frames) *frames = d_->Frames;
    return d_->Latest;
}

// Once set, Failed stays true: fail never clears it.
bool TPipeWireStream::Failed(QString* why) const
{
    std::lock_guard lock(d_->Mutex);
    if (why) *why = d_->Why;
    return d_->Failed;
}

} // namespace qem::platform
