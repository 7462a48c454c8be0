// SPDX-License-Identifier: GPL-3.0-or-later
// Two picture stream objects on 127.0.0.2 and 127.0.0.3 in one process, with the
// Qt event loop of this thread as their UI thread.
#include <gtest/gtest.h>

#include "base/net/PicDatagram.h"
#include "base/net/TUdpPicObject.h"
#include "base/net/TUdpSocket.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>
#include <QtEndian>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

using namespace qem;

namespace {

class AppEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // QCoreApplication keeps referring to argc and argv for as long as it lives, so they are
        // static and outlive app_; one application object serves every test, and qApp->thread() in
        // the tests is this thread.
        static int argc = 1;
        static char name[] = "qem_session_picstream";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { app_.reset(); }

private:
    std::unique_ptr<QCoreApplication> app_;
};
// gtest takes ownership of the environment and calls its SetUp before the first test and its
// TearDown after the last.
const auto* const appEnvironment = ::testing::AddGlobalTestEnvironment(new AppEnvironment);

// Runs this thread's event loop until done() holds or the time is up.
bool runUntil(const std::function<bool()>& done, int timeoutMs = 20000)
{
    // The timeout is delivered through the same event loop, so expired can only change inside
    // processEvents; WaitForMoreEvents blocks until some event arrives, and the timer guarantees
    // one does.
    bool expired = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [&] { expired = true; });
    timer.start(timeoutMs);
    while (!done() && !expired) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // done() is checked again, so a condition met on the final pass still counts even if the timer
    // has also fired.
    return done();
}

// Waits without running the event loop (the UI thread is busy).
bool waitBlocked(const std::function<bool()>& done, int timeoutMs = 20000)
{
    // Polls every 2 ms against the steady clock without processing events, so any signal queued to
    // this thread stays pending.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// An 8-bit bitmap file image: headers, a grey palette and pixels with flat areas
// and busy text-like rows, so it packs to several fragments.
QByteArray makeBitmap(int width, int height, quint32 seed)
{
    // Bitmap rows are padded to a multiple of 4 bytes; for example, width 201 gives a stride of
    // 204, while 640 stays 640.
    const int stride = (width + 3) & ~3;
    // The pixels start after the 14-byte file header, the 40-byte info header and 256 four-byte
    // palette entries: 1078.
    const int pixelOffset = 14 + 40 + 256 * 4;
    QByteArray bmp(pixelOffset + stride * height, '\0');
    char* p = bmp.data();
    p[0] = 'B';
    p[1] = 'M';
    // The remaining header fields, such as compression at offset 30, stay 0 from the zero fill.
    qToLittleEndian<quint32>(quint32(bmp.size()), p + 2);
    qToLittleEndian<quint32>(quint32(pixelOffset), p + 10);
    qToLittleEndian<quint32>(40, p + 14);
    qToLittleEndian<qint32>(width, p + 18);
    qToLittleEndian<qint32>(height, p + 22);
    qToLittleEndian<quint16>(1, p + 26);
    qToLittleEndian<quint16>(8, p + 28);
    qToLittleEndian<quint32>(256, p + 46);
    // Palette entry i gets i in its first three bytes, and its fourth byte stays 0.
    for (int i = 0; i < 256; ++i) p[54 + i * 4] = p[55 + i * 4] = p[56 + i * 4] = char(i);
    quint32 x = seed;
    for (int y = 0; y < height; ++y) {
        char* row = p + pixelOffset + y * stride;
        for (int col = 0; col < width; ++col) {
            // A linear congruential generator; different seeds give frames with different
            // contents.
            x = x * 1664525u + 1013904223u;
            // Every third 12-row band, right of the first eighth of the width, gets random bytes
            // that compress poorly; every other pixel is flat at 0x80 + y/64 (row 130 gives 0x82).
            const bool text = (y / 12) % 3 == 1 && col > width / 8;
            row[col] = text ? char(x >> 25) : char(0x80 + y / 64);
        }
    }
    return bmp;
}

// One pictureReceived emission; onUiThread records whether the slot ran on the application thread.
struct Received {
    qint32 channel = 0;
    quint8 flag = 0;
    QByteArray data;
    TPicHead head;
    QString sourceIp;
    bool onUiThread = false;
};

class PicStreamTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Port 0 lets the system choose, and LocalPort() reports the chosen port.
        a = std::make_unique<TUdpPicObject>(QStringLiteral("127.0.0.2"), 0);
        b = std::make_unique<TUdpPicObject>(QStringLiteral("127.0.0.3"), 0);
        ASSERT_TRUE(a->SetActive(true));
        ASSERT_TRUE(b->SetActive(true));
        // With b as the context object, the lambda runs on b's thread, and the connection ends
        // when b is destroyed.
        QObject::connect(
            b.get(), &TUdpPicObject::pictureReceived, b.get(),
            [this](qint32 channel, quint8 flag, const QByteArray& data, const TPicHead& head, const QString& ip) {
                received.push_back({channel, flag, data, head, ip, QThread::currentThread() == qApp->thread()});
            });
    }

    bool send(const TPicHead& head, const QByteArray& data, quint8 packing = PicPackingZlib, qint32 msgNo = 1)
    {
        return a->SendPicture(QStringLiteral("127.0.0.3"), b->LocalPort(), PicChannel, 0, packing, msgNo, head, data);
    }

    static TPicHead desktopHead()
    {
        TPicHead head;
        head.PicKind = PicKindDesktop;
        head.PicKey = "00E04C0A0B0C";
        return head;
    }

    std::unique_ptr<TUdpPicObject> a, b;
    std::vector<Received> received;
};

TEST_F(PicStreamTest, FramesArriveWholeOnTheUiThread)
{
    QList<QByteArray> frames;
    for (quint32 i = 0; i < 3; ++i) frames.append(makeBitmap(640, 480, i + 1));
    QByteArray packed;
    ASSERT_TRUE(PackPicture(BuildPicture(desktopHead(), frames[0]), PicPackingZlib, packed));
    // More than two fragments means reassembly of several pieces is really exercised.
    ASSERT_GT(PicFragmentCount(packed.size()), 2);   // a real multi-fragment frame

    // Distinct message numbers (100 to 102) keep the receiver from treating the frames as repeats;
    // received[i] is compared with frames[i] in send order.
    for (int i = 0; i < frames.size(); ++i) ASSERT_TRUE(send(desktopHead(), frames[i], PicPackingZlib, 100 + i));
    TPicHead board;
    board.PicKind = PicKindWhiteboard;
    board.PicKey = "00E04C0A0B0C";
    board.GroupID = "20240101";
    ASSERT_TRUE(a->SendPicture(QStringLiteral("127.0.0.3"), b->LocalPort(), PicChannel, 5, PicPackingNone, 200, board, "BMsmall"));

    ASSERT_TRUE(runUntil([&] { return received.size() == 4; })) << received.size();
    for (int i = 0; i < 3; ++i) {
        const Received& r = received[size_t(i)];
        EXPECT_TRUE(r.onUiThread);
        EXPECT_EQ(r.channel, 201);
        EXPECT_EQ(r.flag, 0);
        EXPECT_EQ(r.sourceIp, QStringLiteral("127.0.0.2"));
        EXPECT_EQ(r.head.Size, 48);
        EXPECT_EQ(r.head.PicKind, PicKindDesktop);
        EXPECT_EQ(r.head.PicKey, QByteArray("00E04C0A0B0C"));
        EXPECT_TRUE(r.head.GroupID.isEmpty());
        EXPECT_TRUE(r.data == frames[i]) << "frame " << i;
    }
    EXPECT_EQ(received[3].flag, 5);
    EXPECT_EQ(received[3].head.PicKind, PicKindWhiteboard);
    EXPECT_EQ(received[3].head.GroupID, QByteArray("20240101"));
    EXPECT_EQ(received[3].data, QByteArray("BMsmall"));
    // The whiteboard picture, sent with no packing, counts too.
    EXPECT_EQ(b->CompletedPictures(), 4u);
}

// What the sender puts on the wire, seen by a plain socket.
TEST_F(PicStreamTest, SenderCutsPicturesInto16000ByteFragments)
{
    TUdpSocket spy;
    ASSERT_TRUE(spy.Open(QStringLiteral("127.0.0.3"), 0));
    // With no packing, the packed size is the picture head plus the data: 16000 fits one fragment
    // exactly, while 16001 needs two, of 16000 bytes and 1 byte.
    const QByteArray exact(16000 - PicHeadSize, 'e');     // packed (packing 0) size 16,000
    const QByteArray over(16001 - PicHeadSize, 'o');      // 16,001
    ASSERT_TRUE(a->SendPicture(QStringLiteral("127.0.0.3"), spy.LocalPort(), PicChannel, 0, PicPackingNone, 11, desktopHead(), exact));
    ASSERT_TRUE(a->SendPicture(QStringLiteral("127.0.0.3"), spy.LocalPort(), PicChannel, 0, PicPackingNone, 12, desktopHead(), over));

    struct Expected { qint32 msgNo; int fragNo, fragCount, fragLen, fragStart, packedSize; };
    // The expected datagrams in arrival order: message 11's only fragment, then message 12's
    // fragments starting at offsets 0 and 16000.
    const Expected expected[] = {{11, 1, 1, 16000, 0, 16000}, {12, 1, 2, 16000, 0, 16001}, {12, 2, 2, 1, 16000, 16001}};
    QByteArray joined;
    for (const Expected& e : expected) {
        QByteArray datagram;
        QString ip;
        quint16 port = 0;
        ASSERT_EQ(spy.Receive(datagram, ip, port, 20000), TUdpSocket::ReceiveResult::Datagram);
        EXPECT_EQ(ip, QStringLiteral("127.0.0.2"));
        TPicDatagramHead head;
        QByteArrayView payload;
        ASSERT_TRUE(ParsePicDatagram(datagram, head, payload));
        EXPECT_EQ(datagram.size(), PicDatagramHeadSize + e.fragLen);
        EXPECT_EQ(head.Channel, 201);
        EXPECT_EQ(head.Packing, 0);
        EXPECT_EQ(head.MsgNo, e.msgNo);
        EXPECT_EQ(head.FragNo, e.fragNo);
        EXPECT_EQ(head.FragCount, e.fragCount);
        EXPECT_EQ(head.FragLen, e.fragLen);
        EXPECT_EQ(head.FragStart, e.fragStart);
        EXPECT_EQ(head.FragEnd, e.fragStart + e.fragLen);
        EXPECT_EQ(head.PackedSize, e.packedSize);
        if (e.msgNo == 12) joined += payload.toByteArray();
    }
    // With no packing, message 12's payloads joined in order equal BuildPicture's output.
    EXPECT_EQ(joined, BuildPicture(desktopHead(), over));
}

// Hand-made datagrams from a plain socket into the receiving object.
TEST_F(PicStreamTest, ReceiverDropsBadDatagramsAndCountsRepeatsOnce)
{
    TUdpSocket peer;
    ASSERT_TRUE(peer.Open(QStringLiteral("127.0.0.2"), 0));
    // ASSERT inside the lambda only returns from the lambda, but it still records a fatal failure.
    auto put = [&](const QByteArray& d) { ASSERT_TRUE(peer.SendTo(d, QStringLiteral("127.0.0.3"), b->LocalPort())); };
    const QByteArray frame = makeBitmap(200, 200, 7);
    // Message 50 with no packing splits into exactly three datagrams.
    const QList<QByteArray> parts = BuildPicDatagrams(BuildPicture(desktopHead(), frame), PicChannel, 0, PicPackingNone, 50);
    ASSERT_EQ(parts.size(), 3);
    // A one-datagram picture whose data is the given text; its arrival shows the receiver has got
    // past the datagrams put before it.
    auto marker = [&](const char* text, qint32 msgNo) {
        return BuildPicDatagrams(BuildPicture(desktopHead(), text), PicChannel, 0, PicPackingNone, msgNo)[0];
    };

    QByteArray wrongEnd = parts[1];
    // Puts 32001 into the 32-bit field at offset 28 of the middle fragment; the receiver is
    // expected to drop that fragment.
    qToLittleEndian<qint32>(32001, wrongEnd.data() + 28);
    QByteArray badHead = marker("x", 60);
    // The picture head's Size becomes 49 instead of the 48 the receiver reports for good pictures.
    qToLittleEndian<qint32>(49, badHead.data() + PicDatagramHeadSize);   // head Size 49
    QByteArray badStream = marker("y", 61);
    // Byte 9 now claims zlib packing, but the payload is not zlib data.
    badStream[9] = char(PicPackingZlib);

    // The datagram is too short to hold a header; the next one has its first two bytes replaced.
    put("short");
    put(QByteArray("*&") + parts[0].mid(2));
    put(wrongEnd);
    put(badHead);
    put(badStream);
    // Fragments 3 and 1 arrive out of order; without the genuine middle fragment, message 50 stays
    // incomplete.
    put(parts[2]);
    put(parts[0]);
    put(parts[0]);          // repeated: must not stand in for the missing middle
    put(marker("first", 70));
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));
    EXPECT_EQ(received[0].data, QByteArray("first"));

    // The genuine middle fragment completes message 50 from the parts kept across the bad
    // datagrams, and it is delivered before "second".
    put(parts[1]);
    put(marker("second", 71));
    ASSERT_TRUE(runUntil([&] { return received.size() == 3; }));
    EXPECT_TRUE(received[1].data == frame);
    EXPECT_EQ(received[2].data, QByteArray("second"));
}

TEST_F(PicStreamTest, LifecycleAndTearDownNeverHang)
{
    // Port and binding rules.
    EXPECT_FALSE(b->SetPort(PicPort));
    // A second object on b's address and port cannot bind, and an inactive object cannot send.
    TUdpPicObject clash(QStringLiteral("127.0.0.3"), b->LocalPort());
    EXPECT_FALSE(clash.SetActive(true));
    EXPECT_FALSE(clash.SendPicture(QStringLiteral("127.0.0.3"), b->LocalPort(), PicChannel, 0, PicPackingZlib, 1, desktopHead(), "z"));
    EXPECT_EQ(TUdpPicObject().Port(), PicPort);

    // Deactivated and activated again, the object works on a fresh port.
    ASSERT_TRUE(b->SetActive(false));
    // Once inactive, the port can change; send() reads b->LocalPort() again, so it targets the new
    // port.
    EXPECT_TRUE(b->SetPort(0));
    ASSERT_TRUE(b->SetActive(true));
    ASSERT_TRUE(send(desktopHead(), "BMone"));
    ASSERT_TRUE(runUntil([&] { return received.size() == 1; }));

    // Destroyed from inside a receiver of its signal.
    QObject::disconnect(b.get(), &TUdpPicObject::pictureReceived, nullptr, nullptr);
    QObject::connect(b.get(), &TUdpPicObject::pictureReceived, b.get(), [this] {
        received.push_back({});
        b.reset();
    });
    ASSERT_TRUE(send(desktopHead(), "BMtwo"));
    // b deletes itself from inside its own signal's slot; the test only needs this to finish
    // without hanging or crashing.
    ASSERT_TRUE(runUntil([&] { return !b; }));

    // Destroyed while its processing thread waits for a UI thread that is busy.
    b = std::make_unique<TUdpPicObject>(QStringLiteral("127.0.0.3"), 0);
    ASSERT_TRUE(b->SetActive(true));
    // This slot must never run: b is destroyed before the event loop gets to the queued hand-off.
    QObject::connect(b.get(), &TUdpPicObject::pictureReceived, b.get(), [] { ADD_FAILURE(); });
    ASSERT_TRUE(send(desktopHead(), "BMthree"));
    // waitBlocked keeps this thread busy, so the picture completes on the processing side while
    // its delivery waits in the queue.
    ASSERT_TRUE(waitBlocked([&] { return b->CompletedPictures() == 1; }));
    b.reset();
    QCoreApplication::processEvents();   // the queued hand-off must not run any more

    // Both destroyed with pictures still queued for sending and fragments on the way.
    b = std::make_unique<TUdpPicObject>(QStringLiteral("127.0.0.3"), 0);
    ASSERT_TRUE(b->SetActive(true));
    // The results of the 20 sends go unchecked; after one picture completes, both objects are
    // destroyed mid-stream, and the test passes if this returns.
    for (int i = 0; i < 20; ++i) send(desktopHead(), makeBitmap(320, 240, quint32(i)), PicPackingZlib, i);
    ASSERT_TRUE(waitBlocked([&] { return b->CompletedPictures() >= 1; }));
    a.reset();
    b.reset();
}

} // namespace
