// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TIdentity: the key pairs of this copy, made at its first start and kept in
// QemData beside the database: an Ed25519 key pair that signs what this copy
// says about itself, and an X25519 key pair from which the session keys of a
// private conversation with one colleague are derived (libsodium).
//
// The file is owner-only (0600) and written atomically. A file that cannot be
// read is never replaced silently: Load reports it, and the caller decides
// (the privacy service then stays off and tells the user).
#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace qem {

struct TPublicKeys {
    QByteArray Sign; // Ed25519 public key, 32 bytes
    QByteArray Box; // X25519 public key, 32 bytes
    bool operator==(const TPublicKeys&) const = default;
    bool Valid() const { return Sign.size() == 32 && Box.size() == 32; }
};

// The two symmetric keys of one colleague's conversation: rx opens what the
// colleague sent, tx seals what we send.
struct TSessionKeys {
    QByteArray Rx;
    QByteArray Tx;
};

class TIdentity {
public:
    enum class TLoad { Loaded, Created, Damaged, Unwritable };

    TIdentity() = default;
    ~TIdentity();
    TIdentity(const TIdentity&) = delete;
    TIdentity& operator=(const TIdentity&) = delete;
    TIdentity(TIdentity&& other) noexcept;
    TIdentity& operator=(TIdentity&& other) noexcept;

    // Reads the identity at path, or makes and writes a new one when there is no
    // file at all. A file that is there but unreadable or malformed is left as it
    // is (Damaged, with the reason in *why).
    TLoad LoadOrCreate(const QString& path, QString* why = nullptr);
    // A fresh identity in memory only (tests, benchmarks).
    static TIdentity Generate();

    bool Valid() const { return public_.Valid(); }
    const TPublicKeys& Public() const { return public_; }
    // The detached Ed25519 signature (64 bytes) of data.
    QByteArray Sign(QByteArrayView data) const;
    static bool Verify(QByteArrayView signature, QByteArrayView data, QByteArrayView signPublic);
    // Session keys with a colleague (crypto_kx): exactly one side of a pair is
    // the client; both sides derive the same two keys, crossed.
    std::optional<TSessionKeys> SessionKeys(const QByteArray& peerBoxPublic, bool weAreClient) const;
    // A short readable form of our public keys ("1A2B 3C4D 5E6F 7A8B 9C0D").
    QString Fingerprint() const { return FingerprintOf(public_); }
    static QString FingerprintOf(const TPublicKeys& keys);
    // A number both colleagues compute alike from their two sets of keys, for
    // comparing by phone or in person: six groups of five digits.
    static QString SafetyNumber(const TPublicKeys& a, const TPublicKeys& b);

private:
    bool write(const QString& path, QString* why) const;

    TPublicKeys public_;
    QByteArray signSecret_; // 64 bytes (seed and public key)
    QByteArray boxSecret_; // 32 bytes
};

} // namespace qem
