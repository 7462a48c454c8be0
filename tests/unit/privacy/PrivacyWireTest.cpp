// SPDX-License-Identifier: GPL-3.0-or-later
// Identities on disk, signatures, session keys, the capability and envelope
// texts, and the replay window.
#include "base/privacy/PrivacyWire.h"
#include "base/privacy/TIdentity.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

using namespace qem;

namespace {

// Each epoch is kEpochSize copies of one byte, so different letters give epochs that differ in
// every byte and are easy to tell apart in failures.
QByteArray Epoch(char c) { return QByteArray(kEpochSize, c); }

// A file that cannot be opened reads as an empty array, the same as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

TEST(Identity, MadeOnceOwnerOnlyAndReadBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Identity.key"));
    TIdentity first;
    ASSERT_EQ(first.LoadOrCreate(path), TIdentity::TLoad::Created);
    EXPECT_TRUE(first.Valid());
    // The mask clears the owner's read and write bits, so any other bit left on (group, others or
    // execute) makes the result non-empty and fails the check.
    EXPECT_EQ(QFileInfo(path).permissions()
                  & ~(QFile::ReadUser | QFile::WriteUser | QFile::ReadOwner | QFile::WriteOwner),
              QFile::Permissions());
    TIdentity again;
    ASSERT_EQ(again.LoadOrCreate(path), TIdentity::TLoad::Loaded);
    EXPECT_EQ(again.Public(), first.Public());
    EXPECT_EQ(again.Fingerprint(), first.Fingerprint());
    // Five groups of four characters make 20, plus four separators between them, 24 in all.
    EXPECT_EQ(first.Fingerprint().size(), 24); // five groups of four
}

TEST(Identity, DamagedFileIsReportedAndKept)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Identity.key"));
    TIdentity made;
    ASSERT_EQ(made.LoadOrCreate(path), TIdentity::TLoad::Created);
    const QByteArray good = ReadAll(path);

    QByteArray flipped = good; // one digit of the signing key changed: it no longer matches itself
    // The position is 80 bytes after the start of the "sign " label. Writing '0' or '1' there
    // leaves a digit, so the file still has its shape and only the key check can refuse it.
    const qsizetype at = flipped.indexOf("sign ") + 80;
    flipped[at] = flipped[at] == '0' ? '1' : '0';
    // The four cases are an empty file, unrelated text, the first half of a good file, and the
    // one-digit change.
    const QList<QByteArray> damaged = {QByteArray(), QByteArray("garbage\n"), good.left(good.size() / 2), flipped};
    for (const QByteArray& bytes : damaged) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
        f.close();
        TIdentity id;
        QString why;
        // The first 40 bytes in the failure message show which of the damaged files was being
        // read.
        EXPECT_EQ(id.LoadOrCreate(path, &why), TIdentity::TLoad::Damaged) << bytes.left(40).constData();
        EXPECT_FALSE(why.isEmpty());
        EXPECT_FALSE(id.Valid());
        EXPECT_EQ(ReadAll(path), bytes); // never replaced silently
    }
}

TEST(Identity, SignaturesSessionKeysAndSafetyNumbers)
{
    TIdentity a = TIdentity::Generate();
    TIdentity b = TIdentity::Generate();
    const QByteArray sig = a.Sign("hello");
    EXPECT_TRUE(TIdentity::Verify(sig, "hello", a.Public().Sign));
    EXPECT_FALSE(TIdentity::Verify(sig, "hellO", a.Public().Sign));
    EXPECT_FALSE(TIdentity::Verify(sig, "hello", b.Public().Sign));
    // A signature one byte short is refused outright rather than checked against a prefix.
    EXPECT_FALSE(TIdentity::Verify(sig.left(63), "hello", a.Public().Sign));

    // The two sides pass opposite flags, which is what makes one side's Tx equal the other's Rx in
    // the checks below.
    auto ka = a.SessionKeys(b.Public().Box, true);
    auto kb = b.SessionKeys(a.Public().Box, false);
    ASSERT_TRUE(ka && kb);
    EXPECT_EQ(ka->Tx, kb->Rx);
    EXPECT_EQ(ka->Rx, kb->Tx);
    EXPECT_NE(ka->Tx, ka->Rx);
    // An all-zero public box key gives an empty result, which is why the result must be tested
    // before use, as at the assert above.
    EXPECT_FALSE(a.SessionKeys(QByteArray(32, '\0'), true)); // a point of low order

    const QString n = TIdentity::SafetyNumber(a.Public(), b.Public());
    // Swapping the arguments gives the same number, so both peers can compare the same text.
    EXPECT_EQ(n, TIdentity::SafetyNumber(b.Public(), a.Public()));
    // Thirty digits plus five separators between the six groups give 35.
    EXPECT_EQ(n.size(), 35); // six groups of five digits
    EXPECT_NE(n, TIdentity::SafetyNumber(a.Public(), TIdentity::Generate().Public()));
}

TEST(Capability, RoundTripAndEveryAlteredByteRefused)
{
    TIdentity id = TIdentity::Generate();
    TCapability c{true, "00E04C112233", id.Public(), Epoch('e'), Epoch('y'), 1734000000123};
    const QByteArray text = BuildCapability(c, id);
    auto parsed = ParseCapability(text);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, c);

    // Each byte has its low bit flipped in turn, and every single-byte change must be refused, so
    // no byte of the text goes unchecked.
    for (qsizetype i = 0; i < text.size(); ++i) {
        QByteArray bad = text;
        bad[i] = char(bad[i] ^ 0x01);
        EXPECT_FALSE(ParseCapability(bad)) << "byte " << i;
    }
    // Both a text one byte short and one with a trailing byte are refused, so the length must
    // match exactly.
    EXPECT_FALSE(ParseCapability(text.chopped(1)));
    EXPECT_FALSE(ParseCapability(text + 'x'));
    // Signed by someone else: the keys inside must sign it.
    TCapability other = c;
    other.Keys = TIdentity::Generate().Public();
    // The text is signed by id but names other keys, so checking the signature against the keys it
    // carries fails.
    EXPECT_FALSE(ParseCapability(BuildCapability(other, id)));
    // With a 21-byte key field, BuildCapability returns an empty text instead of a capability.
    EXPECT_TRUE(
        BuildCapability(TCapability{false, QByteArray(21, 'A'), id.Public(), Epoch('e'), Epoch('y'), 1}, id).isEmpty());
}

TEST(Envelope, SealedOpensOnlyUnchangedUnderItsKeyAndSender)
{
    TIdentity a = TIdentity::Generate();
    TIdentity b = TIdentity::Generate();
    auto ka = a.SessionKeys(b.Public().Box, true);
    auto kb = b.SessionKeys(a.Public().Box, false);
    // The session key is combined with the sender's epoch and then the receiver's epoch, so A's Tx
    // and B's Rx with the same epochs yield the same direction key.
    const QByteArray txA = DirectionKey(ka->Tx, Epoch('a'), Epoch('b'));
    const QByteArray rxB = DirectionKey(kb->Rx, Epoch('a'), Epoch('b'));
    ASSERT_EQ(txA, rxB);
    EXPECT_NE(txA, DirectionKey(ka->Tx, Epoch('a'), Epoch('c'))); // another run of the receiver

    // The head holds a zero first field, the sender epoch, the receiver epoch and counter 7; the
    // parse checks read the counter and sender epoch back.
    TEnvelopeHead head{0, Epoch('a'), Epoch('b'), 7};
    const QByteArray body = "the message body, whole";
    const QByteArray text = SealEnvelope(head, txA, "KEYA", a.Public().Sign, body);
    EXPECT_FALSE(text.contains("message body"));
    auto e = ParseEnvelope(text);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->Head.Counter, 7u);
    EXPECT_EQ(e->Head.SenderEpoch, Epoch('a'));
    EXPECT_EQ(OpenEnvelope(*e, rxB, "KEYA", a.Public().Sign), body);

    // Opening fails when a different sender key text is claimed, when the wrong signing key is
    // given, or when the key of the opposite direction is used.
    EXPECT_FALSE(OpenEnvelope(*e, rxB, "KEYC", a.Public().Sign)); // another sender claimed
    EXPECT_FALSE(OpenEnvelope(*e, rxB, "KEYA", b.Public().Sign));
    EXPECT_FALSE(OpenEnvelope(*e, DirectionKey(kb->Tx, Epoch('a'), Epoch('b')), "KEYA", a.Public().Sign));
    for (qsizetype i = 0; i < text.size(); ++i) {
        QByteArray bad = text;
        // XOR 0x20 changes one byte at a time. Texts that no longer parse are already refused; any
        // that still parse must fail to open.
        bad[i] = char(bad[i] ^ 0x20);
        auto be = ParseEnvelope(bad);
        if (be) {
            EXPECT_FALSE(OpenEnvelope(*be, rxB, "KEYA", a.Public().Sign)) << "byte " << i;
        }
    }
    // A text that stops 15 bytes after the head is refused by the parser itself.
    EXPECT_FALSE(ParseEnvelope(text.left(TEnvelopeHead::kSize + 15)));
}

TEST(ReplayWindow, RefusesRepeatsAndTooOld)
{
    TReplayWindow w;
    struct Step {
        quint64 counter;
        bool fresh;
    };
    // The trace shows that 0 is never fresh, that lower counters are accepted once while inside
    // the window, and that the window reaches 1023 below the highest taken. For example, after
    // 2000, 977 passes and 976 fails; after 5000, 3977 passes and 3976 fails.
    const Step steps[] = {
        {0, false},  {1, true},    {1, false},   {3, true},     {2, true},    {2, false},   {3, false},    {2000, true},
        {977, true}, {976, false}, {1999, true}, {1999, false}, {5000, true}, {3977, true}, {3976, false},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(w.Fresh(s.counter), s.fresh) << s.counter;
        // Fresh only checks a counter. The counter is recorded only by Take, so a repeat is caught
        // only after Take has run.
        if (s.fresh) w.Take(s.counter);
    }
}
