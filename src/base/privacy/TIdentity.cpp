// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/privacy/TIdentity.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <sodium.h>

#include <algorithm>

namespace qem {

namespace {

// The first line of every key file: write puts it first, and LoadOrCreate reports any file whose
// first line differs as Damaged.
constexpr char kFileHead[] = "qem identity 1";

// sodium_init runs once per process through the function-local static. Sign has no check of its
// own: it relies on signSecret_ being filled, which only Generate and LoadOrCreate do, and both
// call this first.
bool SodiumReady()
{
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Views byte arrays as the unsigned char pointers libsodium takes. Output buffers go through the
// non-const overload and must already have the size libsodium writes into them.
const unsigned char* U(const QByteArray& b) { return reinterpret_cast<const unsigned char*>(b.constData()); }
unsigned char* U(QByteArray& b) { return reinterpret_cast<unsigned char*>(b.data()); }
const unsigned char* U(QByteArrayView b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// Zeroes the bytes before clear() releases them, so a secret does not linger in freed memory.
void Wipe(QByteArray& b)
{
    if (!b.isEmpty()) sodium_memzero(b.data(), size_t(b.size()));
    b.clear();
}

} // namespace

// Both secrets are zeroed when an identity dies, including the fresh one LoadOrCreate throws away
// after a failed write.
TIdentity::~TIdentity()
{
    Wipe(signSecret_);
    Wipe(boxSecret_);
}

// A moved-from object keeps only empty arrays, so its destructor has nothing left to wipe.
TIdentity::TIdentity(TIdentity&& other) noexcept
    : public_(std::move(other.public_)),
      signSecret_(std::move(other.signSecret_)),
      boxSecret_(std::move(other.boxSecret_))
{}

// Our own secrets are wiped before the other's are taken; plain assignment would free them without
// zeroing. Self-assignment is skipped because wiping first would destroy the keys being kept.
TIdentity& TIdentity::operator=(TIdentity&& other) noexcept
{
    if (this != &other) {
        Wipe(signSecret_);
        Wipe(boxSecret_);
        public_ = std::move(other.public_);
        signSecret_ = std::move(other.signSecret_);
        boxSecret_ = std::move(other.boxSecret_);
    }
    return *this;
}

// When libsodium cannot start, the identity comes back empty and Valid() is false. Each buffer is
// sized before the keypair call writes into it.
TIdentity TIdentity::Generate()
{
    TIdentity id;
    if (!SodiumReady()) return id;
    id.public_.Sign = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    id.signSecret_ = QByteArray(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_keypair(U(id.public_.Sign), U(id.signSecret_));
    id.public_.Box = QByteArray(crypto_kx_PUBLICKEYBYTES, '\0');
    id.boxSecret_ = QByteArray(crypto_kx_SECRETKEYBYTES, '\0');
    crypto_kx_keypair(U(id.public_.Box), U(id.boxSecret_));
    return id;
}

TIdentity::TLoad TIdentity::LoadOrCreate(const QString& path, QString* why)
{
    auto damaged = [&](const QString& reason) {
        if (why) *why = reason;
        return TLoad::Damaged;
    };
    if (!SodiumReady()) return damaged(QStringLiteral("the cryptography library cannot start"));
    // Only a missing file leads to a new identity. A file that is present but bad goes down the
    // Damaged path and is never overwritten.
    if (!QFileInfo::exists(path)) {
        TIdentity fresh = Generate();
        // On a failed write *this stays as it was, and the fresh secrets are wiped when fresh goes
        // out of scope.
        if (!fresh.write(path, why)) return TLoad::Unwritable;
        *this = std::move(fresh);
        return TLoad::Created;
    }
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return damaged(f.errorString());
    // A well-formed file is well under 4096 bytes. Its trailing newline gives split four parts
    // ("head", "sign …", "box …", ""), so a file missing its box line fails the count of three.
    const QList<QByteArray> lines = f.read(4096).split('\n');
    if (lines.size() < 3 || lines[0].trimmed() != kFileHead) return damaged(QStringLiteral("unknown file layout"));
    // Yields a value only when line i starts with the name and a space and decodes to exactly
    // bytes bytes. For example, "sign " must be followed by 128 hex digits to give a 64-byte key;
    // anything else yields an empty array, which the caller reports.
    auto field = [&](int i, const char* name, int bytes) -> QByteArray {
        const QByteArray line = lines[i].trimmed();
        const QByteArray prefix = QByteArray(name) + ' ';
        if (!line.startsWith(prefix)) return {};
        QByteArray value = QByteArray::fromHex(line.mid(prefix.size()));
        return value.size() == bytes ? value : QByteArray();
    };
    QByteArray signSecret = field(1, "sign", crypto_sign_SECRETKEYBYTES);
    QByteArray boxSecret = field(2, "box", crypto_kx_SECRETKEYBYTES);
    if (signSecret.isEmpty() || boxSecret.isEmpty()) return damaged(QStringLiteral("a key is missing or malformed"));

    TPublicKeys pub;
    pub.Sign = QByteArray(crypto_sign_PUBLICKEYBYTES, '\0');
    if (crypto_sign_ed25519_sk_to_pk(U(pub.Sign), U(signSecret)) != 0)
        return damaged(QStringLiteral("the signing key is malformed"));
    // The secret key holds its seed and public key; a damaged one no longer agrees.
    QByteArray seed(crypto_sign_SEEDBYTES, '\0');
    // The Ed25519 secret is seed plus public half. Regenerating the pair from the seed and
    // comparing shows whether the stored public half was altered.
    crypto_sign_ed25519_sk_to_seed(U(seed), U(signSecret));
    QByteArray check(crypto_sign_PUBLICKEYBYTES, '\0');
    QByteArray checkSecret(crypto_sign_SECRETKEYBYTES, '\0');
    crypto_sign_seed_keypair(U(check), U(checkSecret), U(seed));
    Wipe(seed);
    Wipe(checkSecret);
    if (check != pub.Sign) return damaged(QStringLiteral("the signing key does not match itself"));
    // The X25519 public key is the secret times the base point, which is how crypto_kx_keypair
    // makes it. No stored public key is needed.
    pub.Box = QByteArray(crypto_scalarmult_BYTES, '\0');
    if (crypto_scalarmult_base(U(pub.Box), U(boxSecret)) != 0)
        return damaged(QStringLiteral("the box key is malformed"));

    // This object changes only once every check has passed, and its old secrets are zeroed first.
    public_ = pub;
    Wipe(signSecret_);
    Wipe(boxSecret_);
    signSecret_ = std::move(signSecret);
    boxSecret_ = std::move(boxSecret);
    return TLoad::Loaded;
}

bool TIdentity::write(const QString& path, QString* why) const
{
    // QSaveFile writes a temporary file and renames it on commit. A failure at any step leaves an
    // existing file untouched.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (why) *why = f.errorString();
        return false;
    }
    // Owner-only before the secret goes in.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QByteArray text = QByteArray(kFileHead) + '\n';
    text += "sign " + signSecret_.toHex() + '\n';
    text += "box " + boxSecret_.toHex() + '\n';
    f.write(text);
    sodium_memzero(text.data(), size_t(text.size()));
    if (!f.commit()) {
        if (why) *why = f.errorString();
        return false;
    }
    // Set again on the final path after the rename, so the result is owner-only whatever mode the
    // rename kept.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}

// Returns an empty signature when no secret is loaded. BuildCapability then yields empty text and
// nothing is sent.
QByteArray TIdentity::Sign(QByteArrayView data) const
{
    if (signSecret_.size() != crypto_sign_SECRETKEYBYTES) return {};
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(U(sig), nullptr, U(data), size_t(data.size()), U(signSecret_));
    return sig;
}

bool TIdentity::Verify(QByteArrayView signature, QByteArrayView data, QByteArrayView signPublic)
{
    // Sizes are checked first because libsodium reads fixed lengths from these pointers.
    if (!SodiumReady() || signature.size() != crypto_sign_BYTES || signPublic.size() != crypto_sign_PUBLICKEYBYTES)
        return false;
    return crypto_sign_verify_detached(U(signature), U(data), size_t(data.size()), U(signPublic)) == 0;
}

std::optional<TSessionKeys> TIdentity::SessionKeys(const QByteArray& peerBoxPublic, bool weAreClient) const
{
    if (peerBoxPublic.size() != crypto_kx_PUBLICKEYBYTES || boxSecret_.size() != crypto_kx_SECRETKEYBYTES)
        return std::nullopt;
    // With crypto_kx, the client's Rx equals the server's Tx and the other way round. Which side
    // is the client is settled in TPrivacy::onCapability.
    TSessionKeys keys{QByteArray(crypto_kx_SESSIONKEYBYTES, '\0'), QByteArray(crypto_kx_SESSIONKEYBYTES, '\0')};
    const int rc = weAreClient
        ? crypto_kx_client_session_keys(U(keys.Rx), U(keys.Tx), U(public_.Box), U(boxSecret_), U(peerBoxPublic))
        : crypto_kx_server_session_keys(U(keys.Rx), U(keys.Tx), U(public_.Box), U(boxSecret_), U(peerBoxPublic));
    if (rc != 0) return std::nullopt; // the peer's key is a weak point
    return keys;
}

QString TIdentity::FingerprintOf(const TPublicKeys& keys)
{
    if (!keys.Valid() || !SodiumReady()) return {};
    // A 10-byte BLAKE2b hash gives 20 upper-case hex digits, shown as five space-separated groups
    // of four.
    QByteArray hash(10, '\0');
    const QByteArray both = keys.Sign + keys.Box;
    crypto_generichash(U(hash), size_t(hash.size()), U(both), size_t(both.size()), nullptr, 0);
    const QByteArray hex = hash.toHex().toUpper();
    QString out;
    for (int i = 0; i < hex.size(); i += 4) {
        if (!out.isEmpty()) out += u' ';
        out += QString::fromLatin1(hex.mid(i, 4));
    }
    return out;
}

QString TIdentity::SafetyNumber(const TPublicKeys& a, const TPublicKeys& b)
{
    if (!a.Valid() || !b.Valid() || !SodiumReady()) return {};
    QByteArray first = a.Sign + a.Box;
    QByteArray second = b.Sign + b.Box;
    // Ordering the two key sets bytewise means both colleagues hash the same concatenation and get
    // the same number.
    if (second < first) std::swap(first, second);
    const QByteArray both = first + second;
    QByteArray hash(30, '\0');
    crypto_generichash(U(hash), size_t(hash.size()), U(both), size_t(both.size()), nullptr, 0);
    QString out;
    for (int g = 0; g < 6; ++g) {
        // Five bytes per group, read as a number and shown as five digits.
        quint64 v = 0;
        // Example: the bytes 01 02 03 04 05 make v = 0x0102030405 = 4328719365. v % 100000 =
        // 19365, so the group reads "19365"; smaller remainders are padded with zeros to five
        // digits.
        for (int i = 0; i < 5; ++i) v = (v << 8) | quint8(hash[g * 5 + i]);
        if (!out.isEmpty()) out += u' ';
        out += QStringLiteral("%1").arg(v % 100000, 5, 10, QLatin1Char('0'));
    }
    return out;
}

} // namespace qem
