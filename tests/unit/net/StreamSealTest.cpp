// SPDX-License-Identifier: GPL-3.0-or-later
// The sealed file stream's records and frames, without sockets.
#include <gtest/gtest.h>

#include "base/net/StreamSeal.h"
#include "base/net/TFileBlock.h"

#include <sodium.h>

using namespace qem;

namespace {

// Test helper that makes a fresh libsodium signing key pair on construction; Sign returns a
// detached signature of crypto_sign_BYTES over the given bytes, made with the secret half, so
// SealVerify can be checked against Public.
struct Signer {
    QByteArray Public{crypto_sign_PUBLICKEYBYTES, '\0'};
    QByteArray Secret{crypto_sign_SECRETKEYBYTES, '\0'};
    Signer()
    {
        // sodium_init returns 0 on the first call and 1 when already initialised, so GE 0 lets
        // every test build its own Signer.
        EXPECT_GE(sodium_init(), 0);
        crypto_sign_keypair(reinterpret_cast<unsigned char*>(Public.data()),
                            reinterpret_cast<unsigned char*>(Secret.data()));
    }
    QByteArray Sign(const QByteArray& data) const
    {
        QByteArray sig(crypto_sign_BYTES, '\0');
        crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                             reinterpret_cast<const unsigned char*>(data.constData()), quint64(data.size()),
                             reinterpret_cast<const unsigned char*>(Secret.constData()));
        return sig;
    }
};

// The keys both ends of one connection derive.
struct Pair {
    TSealKeyPair client, server;
    QByteArray clientRx, clientTx, serverRx, serverTx;
    // Each end gets its own key pair; the true flag gives the client role and false the server
    // role, and each end uses only the other's public key, as two real peers would.
    Pair()
    {
        NewSealKeyPair(client);
        NewSealKeyPair(server);
        EXPECT_TRUE(SealSessionKeys(true, client, server.Public, clientRx, clientTx));
        EXPECT_TRUE(SealSessionKeys(false, server, client.Public, serverRx, serverTx));
    }
};

// Splits a run of frames into their sealed parts.
QList<QByteArray> framesOf(const QByteArray& stream)
{
    QList<QByteArray> frames;
    // Each frame is a kSealFrameLengthSize prefix followed by that many sealed bytes; the prefix
    // is dropped and only the sealed part is kept, so the parts can be handed to TOpener::Open one
    // by one.
    for (qsizetype at = 0; at < stream.size();) {
        const std::int64_t length = TOpener::FrameLength(stream.constData() + at);
        EXPECT_GT(length, 0);
        frames.append(stream.mid(at + kSealFrameLengthSize, qsizetype(length)));
        at += kSealFrameLengthSize + qsizetype(length);
    }
    return frames;
}

// The hello fills exactly one file-request block: nine bytes of magic and version, seven zero
// bytes, the key at offset 16, then zero padding. ReadFileBlock refuses it, so a server that does
// not seal closes the connection instead of serving.
TEST(StreamSeal, TheHelloIsARequestBlockNoPlainServerCanServe)
{
    const QByteArray key(kSealKeySize, '\x5A');
    const QByteArray hello = WriteSealHello(key);
    ASSERT_EQ(hello.size(), kFileBlockSize);
    EXPECT_EQ(hello.left(9), QByteArray("QEMSEAL1\x01", 9));
    EXPECT_EQ(hello.mid(9, 7), QByteArray(7, '\0'));
    EXPECT_EQ(hello.mid(16, kSealKeySize), key);
    EXPECT_EQ(hello.mid(16 + kSealKeySize), QByteArray(kFileBlockSize - 16 - kSealKeySize, '\0'));
    TFileBlock block;
    EXPECT_FALSE(ReadFileBlock(hello, block)); // a plain server closes the connection

    QByteArray read;
    EXPECT_TRUE(ReadSealHello(hello.constData(), hello.size(), read));
    EXPECT_EQ(read, key);
    QByteArray otherVersion = hello;
    // Byte 8 is the version; another value, or a buffer one byte short of kFileBlockSize, must be
    // refused.
    otherVersion[8] = 2;
    EXPECT_FALSE(ReadSealHello(otherVersion.constData(), otherVersion.size(), read));
    EXPECT_FALSE(ReadSealHello(hello.constData(), hello.size() - 1, read));
    EXPECT_FALSE(IsSealHello(WriteFileBlock(TFileBlock{}).constData(), kFileBlockSize));
}

TEST(StreamSeal, HandshakeRecordsRoundTrip)
{
    // Fields of 32, 64 and 24 bytes give exactly kSealServerHelloSize; a buffer one byte short
    // does not read.
    const TSealServerHello hello{QByteArray(32, 'e'), QByteArray(64, 's'), QByteArray(24, 'h')};
    const QByteArray bytes = WriteSealServerHello(hello);
    ASSERT_EQ(bytes.size(), kSealServerHelloSize);
    TSealServerHello back;
    ASSERT_TRUE(ReadSealServerHello(bytes.constData(), bytes.size(), back));
    EXPECT_EQ(back.Ephemeral, hello.Ephemeral);
    EXPECT_EQ(back.Signature, hello.Signature);
    EXPECT_EQ(back.Header, hello.Header);
    EXPECT_FALSE(ReadSealServerHello(bytes.constData(), bytes.size() - 1, back));

    const TSealClientFinish finish{QByteArray(64, 'S'), QByteArray(24, 'H')};
    const QByteArray fin = WriteSealClientFinish(finish);
    ASSERT_EQ(fin.size(), kSealClientFinishSize);
    TSealClientFinish backFinish;
    ASSERT_TRUE(ReadSealClientFinish(fin.constData(), fin.size(), backFinish));
    EXPECT_EQ(backFinish.Signature, finish.Signature);
    EXPECT_EQ(backFinish.Header, finish.Header);
}

TEST(StreamSeal, ASignatureHoldsForOneRoleAndOneConnectionOnly)
{
    const Signer server;
    const QByteArray c1(32, '1'), c2(32, '2'), s1(32, 'a');
    // The transcript takes the role flag and both 32-byte values, so one signature checks only for
    // that role, that pair of values and that key; a 63-byte signature is refused.
    const QByteArray sig = server.Sign(SealTranscript(true, c1, s1));
    EXPECT_TRUE(SealVerify(sig, SealTranscript(true, c1, s1), server.Public));
    EXPECT_FALSE(SealVerify(sig, SealTranscript(false, c1, s1), server.Public)); // as the client
    EXPECT_FALSE(SealVerify(sig, SealTranscript(true, c2, s1), server.Public)); // another connection
    EXPECT_FALSE(SealVerify(sig, SealTranscript(true, c1, s1), Signer().Public)); // another key
    EXPECT_FALSE(SealVerify(sig.left(63), SealTranscript(true, c1, s1), server.Public));
}

TEST(StreamSeal, SessionKeysCrossAndRefuseADegeneratePeerKey)
{
    Pair p;
    // The keys cross: what the client sends with, the server receives with, and the two directions
    // differ.
    EXPECT_EQ(p.clientTx, p.serverRx);
    EXPECT_EQ(p.clientRx, p.serverTx);
    EXPECT_NE(p.clientTx, p.clientRx);
    QByteArray rx, tx;
    // A degenerate peer key of the right length and a key of the wrong length must both fail.
    EXPECT_FALSE(SealSessionKeys(true, p.client, QByteArray(kSealKeySize, '\0'), rx, tx));
    EXPECT_FALSE(SealSessionKeys(true, p.client, QByteArray(5, 'x'), rx, tx));
}

TEST(StreamSeal, FramesOpenInOrderAndNothingElseOpens)
{
    Pair p;
    // Frames are sealed with the server's send key and opened with the client's receive key; the
    // opener also needs the sealer's Header().
    TSealer sealer(p.serverTx);
    const QByteArray big(kSealFrameMax, 'b');
    QByteArray stream;
    sealer.Seal("first", 5, stream);
    sealer.Seal(big.constData(), big.size(), stream);
    sealer.Seal("third", 5, stream);
    const QList<QByteArray> frames = framesOf(stream);
    ASSERT_EQ(frames.size(), 3);
    // A kSealFrameMax body plus the tag is the largest frame FrameLength accepts.
    EXPECT_EQ(frames[1].size(), kSealFrameMax + kSealFrameTagSize);
    // The plaintext must not appear anywhere in the sealed stream.
    EXPECT_EQ(stream.indexOf("first"), -1);

    {
        TOpener opener(p.clientRx, sealer.Header());
        QByteArray plain;
        for (const QByteArray& f : frames) ASSERT_TRUE(opener.Open(f.constData(), f.size(), plain));
        EXPECT_EQ(plain, QByteArray("first") + big + "third");
    }
    // Each case feeds a fresh opener the frames at the listed indexes; all but the last must open.
    // alterAt flips one bit of the last frame, and wrongKey opens with the client's send key
    // instead of its receive key.
    struct Case {
        const char* name;
        QList<int> order; // frames given, by index; the last one must fail
        int alterAt; // byte of the last frame flipped, or -1
        bool wrongKey;
    } cases[] = {
        {"dropped frame", {0, 2}, -1, false}, {"repeated frame", {0, 0}, -1, false},
        {"swapped frames", {1}, -1, false},   {"altered ciphertext", {0, 1}, 100, false},
        {"altered tag", {0}, 5 + 16, false},  {"other direction's key", {0}, -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TOpener opener(c.wrongKey ? p.clientTx : p.clientRx, sealer.Header());
        QByteArray plain;
        for (int i = 0; i < c.order.size(); ++i) {
            QByteArray f = frames[c.order[i]];
            const bool last = i == c.order.size() - 1;
            // XOR with 1 flips the lowest bit of that byte.
            if (last && c.alterAt >= 0) f[c.alterAt] = char(f[c.alterAt] ^ 1);
            const qsizetype before = plain.size();
            // Open returns true for every frame before the last and false for the last one.
            EXPECT_EQ(opener.Open(f.constData(), f.size(), plain), !last);
            if (last) {
                EXPECT_EQ(plain.size(), before); // nothing of a bad frame is kept
            }
        }
        // Once broken, the stream stays broken.
        EXPECT_FALSE(opener.Open(frames[0].constData(), frames[0].size(), plain));
    }
}

TEST(StreamSeal, FrameLengthsOutsideTheBoundsAreRefused)
{
    // Accepted lengths are above kSealFrameTagSize and at most kSealFrameMax + kSealFrameTagSize;
    // anything else, up to the largest 32-bit value, gives -1.
    struct Case {
        quint32 length;
        std::int64_t expected;
    } cases[] = {
        {0, -1},
        {quint32(kSealFrameTagSize), -1},
        {quint32(kSealFrameTagSize + 1), kSealFrameTagSize + 1},
        {quint32(kSealFrameMax + kSealFrameTagSize), kSealFrameMax + kSealFrameTagSize},
        {quint32(kSealFrameMax + kSealFrameTagSize + 1), -1},
        {0xFFFFFFFFu, -1},
    };
    for (const Case& c : cases) {
        // The four length bytes are written low byte first, the order FrameLength is expected to
        // read.
        const char bytes[4] = {char(c.length), char(c.length >> 8), char(c.length >> 16), char(c.length >> 24)};
        EXPECT_EQ(TOpener::FrameLength(bytes), c.expected) << c.length;
    }
}

} // namespace
