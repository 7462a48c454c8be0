// SPDX-License-Identifier: GPL-3.0-or-later
// The screen cast: the portal session goes as far as the desktop lets it (here
// xdg-desktop-portal-wlr under pixman answers Start with 2: no DMA-BUF), and the
// PipeWire reader turns a video node's shared-memory frames into the picture the
// producer drew (a producer of the test's own on the session's PipeWire).
#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "platform/screen/PipeWireStream.h"
#include "platform/screen/ScreenCast.h"
#include "support/TestSupport.h"

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>

#include <QGuiApplication>
#include <QScreen>

#include <atomic>
#include <cstring>

using namespace qem;
using namespace qem::test;

namespace {

// A video source node drawing one picture (BGRx) into every buffer.
class TTestSource {
public:
    // The picture is converted to RGB32 so every row is exactly width × 4 bytes, the layout the
    // BGRx format below announces and the timer copies row by row.
    explicit TTestSource(QImage picture) : picture_(picture.convertToFormat(QImage::Format_RGB32))
    {
        // PipeWire is initialised before any loop or stream exists; the loop thread is started
        // first and then locked, so its callbacks cannot run on a half-built stream or timer.
        pw_init(nullptr, nullptr);
        loop_ = pw_thread_loop_new("qem-test-source", nullptr);
        pw_thread_loop_start(loop_);
        pw_thread_loop_lock(loop_);
        // Before the stream: its state changes switch the timer.
        timer_ = pw_loop_add_timer(pw_thread_loop_get_loop(loop_), &TTestSource::onTimer, this);
        // The media class Video/Source makes the stream show up as a source node that a reader can
        // connect to by its id.
        stream_ = pw_stream_new_simple(
            pw_thread_loop_get_loop(loop_), "qem-test-source",
            pw_properties_new(PW_KEY_MEDIA_CLASS, "Video/Source", PW_KEY_MEDIA_TYPE, "Video", nullptr), &kEvents, this);
        uint8_t buffer[512];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        spa_rectangle size{uint32_t(picture_.width()), uint32_t(picture_.height())};
        spa_fraction rate{30, 1};
        // Exactly one format is offered, with no ranges: raw BGRx at the picture's size and 30/1
        // frames per second, so negotiation either takes these values or fails.
        const auto* format = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
            SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
            SPA_POD_Id(SPA_VIDEO_FORMAT_BGRx), SPA_FORMAT_VIDEO_size, SPA_POD_Rectangle(&size),
            SPA_FORMAT_VIDEO_framerate, SPA_POD_Fraction(&rate)));
        // With the driver flag this node sets the graph's pace itself; map-buffers asks for memfd
        // buffers to be mapped, so onTimer can write through d.data.
        pw_stream_connect(stream_, PW_DIRECTION_OUTPUT, PW_ID_ANY,
                          static_cast<pw_stream_flags>(PW_STREAM_FLAG_DRIVER | PW_STREAM_FLAG_MAP_BUFFERS), &format, 1);
        pw_thread_loop_unlock(loop_);
    }
    // Stream and timer are destroyed under the lock while the loop still runs; the lock is
    // released before stop, which waits for the loop thread to end.
    ~TTestSource()
    {
        pw_thread_loop_lock(loop_);
        pw_stream_destroy(stream_);
        pw_loop_destroy_source(pw_thread_loop_get_loop(loop_), timer_);
        pw_thread_loop_unlock(loop_);
        pw_thread_loop_stop(loop_);
        pw_thread_loop_destroy(loop_);
    }
    // The node's id once PipeWire made it (SPA_ID_INVALID before).
    quint32 Node() const { return node_; }
    int Sent() const { return sent_; }

private:
    // Runs on the loop thread; node_ is atomic because the test thread polls Node() meanwhile.
    static void onState(void* self, pw_stream_state, pw_stream_state state, const char*)
    {
        auto* s = static_cast<TTestSource*>(self);
        if (state == PW_STREAM_STATE_PAUSED || state == PW_STREAM_STATE_STREAMING)
            s->node_ = pw_stream_get_node_id(s->stream_);
        // Frames every 20 ms while someone reads them.
        timespec every{0, 20 * 1000 * 1000};
        timespec none{0, 0};
        // Streaming arms the timer with 20 ms for both the first expiry and the interval, about 50
        // buffers a second; any other state disarms it with zeros.
        const bool on = state == PW_STREAM_STATE_STREAMING;
        pw_loop_update_timer(pw_thread_loop_get_loop(s->loop_), s->timer_, on ? &every : &none, on ? &every : &none,
                             false);
    }
    // Once the format is fixed, the buffers are described: four buffers of one block each. For
    // example, 160×120 gives a stride of 640 and a size of 76800 bytes, in plain or memfd memory.
    static void onParamChanged(void* self, uint32_t id, const spa_pod* param)
    {
        auto* s = static_cast<TTestSource*>(self);
        if (!param || id != SPA_PARAM_Format) return;
        uint8_t buffer[256];
        spa_pod_builder b = SPA_POD_BUILDER_INIT(buffer, sizeof(buffer));
        const int stride = s->picture_.width() * 4;
        const auto* buffers = static_cast<const spa_pod*>(spa_pod_builder_add_object(
            &b, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_buffers, SPA_POD_Int(4),
            SPA_PARAM_BUFFERS_blocks, SPA_POD_Int(1), SPA_PARAM_BUFFERS_size,
            SPA_POD_Int(stride * s->picture_.height()), SPA_PARAM_BUFFERS_stride, SPA_POD_Int(stride),
            SPA_PARAM_BUFFERS_dataType, SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))));
        pw_stream_update_params(s->stream_, &buffers, 1);
    }
    static void onTimer(void* self, uint64_t)
    {
        auto* s = static_cast<TTestSource*>(self);
        // Dequeue returns null while the consumer holds all four buffers; that tick is then
        // skipped.
        pw_buffer* b = pw_stream_dequeue_buffer(s->stream_);
        if (!b) return;
        spa_data& d = b->buffer->datas[0];
        const int stride = s->picture_.width() * 4;
        // Copying is skipped when the buffer is unmapped or too small, but the buffer is still
        // queued below, so it goes back to the pool either way.
        if (d.data && d.maxsize >= uint32_t(stride * s->picture_.height())) {
            // RGB32 is B, G, R, x in memory on this machine: BGRx.
            for (int y = 0; y < s->picture_.height(); ++y)
                std::memcpy(static_cast<uchar*>(d.data) + qsizetype(y) * stride, s->picture_.constScanLine(y), stride);
            // The chunk tells the reader where the valid bytes lie and how long each row is.
            d.chunk->offset = 0;
            d.chunk->stride = stride;
            d.chunk->size = uint32_t(stride * s->picture_.height());
            // Only filled buffers are counted; the count is printed if the reader times out.
            ++s->sent_;
        }
        pw_stream_queue_buffer(s->stream_, b);
    }
    static inline const pw_stream_events kEvents = [] {
        pw_stream_events e{};
        // The version field tells PipeWire which callback slots this table fills.
        e.version = PW_VERSION_STREAM_EVENTS;
        e.state_changed = &TTestSource::onState;
        e.param_changed = &TTestSource::onParamChanged;
        return e;
    }();

    QImage picture_;
    pw_thread_loop* loop_ = nullptr;
    pw_stream* stream_ = nullptr;
    spa_source* timer_ = nullptr;
    // Stays SPA_ID_INVALID until the stream reaches paused or streaming, which is what the test
    // waits for.
    std::atomic<quint32> node_{SPA_ID_INVALID};
    std::atomic<int> sent_{0};
};

} // namespace

TEST(WaylandScreenCast, PortalSessionGoesAsFarAsTheDesktopAllows)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    ASSERT_TRUE(platform::TPortalScreenCast::Available());
    const QImage known = KnownPicture(QGuiApplication::primaryScreen()->geometry().size());
    auto desk = ShowOnOutput(known);
    platform::TPortalScreenCast cast;
    QList<platform::TPortalScreenCast::TStage> stages;
    QString why;
    bool streaming = false;
    QObject::connect(&cast, &platform::TPortalScreenCast::failed, [&](const QString& w) { why = w; });
    QObject::connect(&cast, &platform::TPortalScreenCast::streaming, [&] { streaming = true; });
    cast.Start({});
    // The stages are sampled each time the predicate is polled and recorded only when they change,
    // so a stage that starts and ends between two polls can be missed.
    ASSERT_TRUE(WaitUntil([&] {
        if (stages.isEmpty() || stages.constLast() != cast.Stage()) stages << cast.Stage();
        return streaming || !why.isEmpty();
    }));
    using S = platform::TPortalScreenCast::TStage;
    // The session was made and the output selected before Start answered.
    EXPECT_TRUE(stages.contains(S::Starting)) << qPrintable(why);
    // Either outcome passes; which one applies depends on whether the desktop can hand out buffers
    // the cast accepts.
    if (streaming) {
        // A desktop that can stream: the frames are the output's pixels.
        ASSERT_TRUE(WaitUntil([&] { return !cast.Stream()->Latest().isNull(); }));
        EXPECT_EQ(DifferingPixels(cast.Stream()->Latest(), known), 0);
    } else {
        // Here: no buffer format both sides know.
        EXPECT_EQ(cast.Stage(), S::Failed);
        EXPECT_EQ(why, QStringLiteral("Start answered 2"));
        EXPECT_EQ(cast.FailedCode(), 2u);
        EXPECT_EQ(cast.Stream(), nullptr);
    }
}

TEST(WaylandScreenCast, StreamReaderShowsWhatAPipeWireSourceDraws)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    // A small picture keeps each buffer at 76800 bytes.
    const QImage known = KnownPicture(QSize(160, 120));
    TTestSource source(known);
    ASSERT_TRUE(WaitUntil([&] { return source.Node() != SPA_ID_INVALID; }));
    platform::TPipeWireStream reader;
    QString error;
    ASSERT_TRUE(reader.Open(-1, source.Node(), &error)) << qPrintable(error);
    quint64 frames = 0;
    // The wait also ends on failure, so the reason is printed by the next check instead of the
    // test timing out; frames is filled with the count of frames read so far.
    ASSERT_TRUE(WaitUntil([&] {
        reader.Latest(&frames);
        return frames >= 2 || reader.Failed();
    })) << "frames sent: "
        << source.Sent();
    QString why;
    EXPECT_FALSE(reader.Failed(&why)) << qPrintable(why);
    const QImage got = reader.Latest();
    // The reader must return the same size and identical pixels, which shows that the BGRx bytes
    // are read back in the right channel order.
    EXPECT_EQ(got.size(), known.size());
    EXPECT_EQ(DifferingPixels(got, known), 0);
}
