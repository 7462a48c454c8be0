// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TPrivacy: private conversations with colleagues whose copies can hold them.
//
// Discovery: when a colleague comes online this copy sends it a capability
// (TMsgType::Capability: our public keys, user key, run epoch and time, signed);
// a copy that knows the type answers once with its own, older copies drop it.
// Pins: the first keys seen for a user key are pinned in a side file beside the
// database (PinnedKeys.txt, never a table other copies read). Keys that differ
// from the pin put the colleague in the "changed" state: a notice in the
// conversation, keyChanged, and no encryption to it until AcceptKey.
// Envelopes: chat, shakes, offers and refusals and remote assistance words to a
// capable, trusted colleague travel sealed as one TMsgType::Envelope message
// (Seal); an envelope received is opened, checked against replays and its
// message dispatched as if it had come plain, marked private (Open).
// A plain message of those types claiming the key of a colleague that sealed
// for us in this run is shown after a notice that it is unverified, or dropped
// (RefuseUnverified).
//
// UI thread only. Null in a copy started without it (qemctl --plain).
#include "base/net/Datagram.h"
#include "base/privacy/PrivacyWire.h"
#include "base/privacy/TIdentity.h"

#include <QHash>
#include <QSet>
#include <QHostAddress>
#include <QObject>

#include <functional>
#include <optional>

namespace qem {

class TQemCore;
struct TIncoming;

class TPrivacy : public QObject {
    Q_OBJECT
public:
    // dataFolder: where the identity, the pins and the settings are kept.
    TPrivacy(TQemCore& core, const QString& dataFolder, QObject* parent = nullptr);
    ~TPrivacy() override;

    const TIdentity& Identity() const { return identity_; }
    // Empty when the identity loaded or was made; else why it could not, and the
    // service stays off (the damaged file is kept for the user to look at).
    const QString& IdentityProblem() const { return identityProblem_; }
    // "与支持加密的同事加密通信": on by default, kept in PrivacySettings.txt.
    bool Enabled() const { return enabled_ && identity_.Valid(); }
    [[nodiscard]] bool SetEnabled(bool on);
    // Plain messages claiming a pinned colleague's key: dropped instead of shown
    // marked unverified.
    bool RefuseUnverified() const { return refuseUnverified_; }
    [[nodiscard]] bool SetRefuseUnverified(bool on);

    // The keys of a capable colleague that are pinned and not changed, while Enabled
    // (messages are sealed for it once it also showed it knows this run of ours).
    std::optional<TPublicKeys> TrustedKeysForAddress(const QHostAddress& address) const;
    std::optional<TPublicKeys> TrustedKeysForUser(const QByteArray& userKey) const;
    // Whether what we send this colleague is sealed now: trusted, and it knows our run.
    bool SealsFor(const QByteArray& userKey) const;
    // The keys to seal a file connection to the colleague at this address with: it
    // is trusted and has shown that it knows this run of ours, so it pinned us too
    // and can check our side of the handshake (the rule messages follow).
    std::optional<TPublicKeys> SealingKeysForAddress(const QHostAddress& address) const;
    // The trusted keys of the colleague at this address when it has sealed for us in
    // this run of its own: it seals its connections too, so a plain request from
    // there is a downgrade. Nothing before that, so a colleague that has not yet
    // learnt our run is still answered plain.
    std::optional<TPublicKeys> SealingPeerKeysAt(const QHostAddress& address) const;
    // The pinned keys of a user (trusted or not); nothing when never seen.
    std::optional<TPublicKeys> PinnedKeys(const QByteArray& userKey) const;
    // The keys a colleague now shows that differ from its pin (nothing unless changed).
    std::optional<TPublicKeys> ChangedKeys(const QByteArray& userKey) const;
    QString SafetyNumber(const QByteArray& userKey) const;
    // Pins the keys the colleague now shows; false when nothing waits to be accepted.
    bool AcceptKey(const QByteArray& userKey);

    // The sending side: a message to ip of a private type, for a trusted
    // colleague there, becomes an envelope message. Nothing to send it plain.
    std::optional<TMessage> Seal(const QString& ip, const TMessage& message);
    // The message inside an envelope this copy sent (for its failure notice).
    std::optional<TMessage> OpenOwn(const QByteArray& envelopeText) const;
    // What to do with a plain message: deliver it (unverified when it claims the
    // key of a colleague that sealed for us in this run) or drop it.
    enum class TPlain { Deliver, DeliverUnverified, Drop };
    TPlain CheckPlain(const TIncoming& in);
    // While a message is being dispatched: whether it came sealed, or plain from
    // a key that is pinned (for those who report messages: qemctl, views).
    bool DispatchingPrivate() const { return dispatchingPrivate_; }
    bool DispatchingUnverified() const { return dispatchingUnverified_; }
    void SetDispatching(bool isPrivate, bool unverified)
    {
        dispatchingPrivate_ = isPrivate;
        dispatchingUnverified_ = unverified;
    }

    // Types that travel sealed between capable copies.
    static bool IsPrivateType(quint16 type);
    // Drops, by reason, since start (replayed, altered or unknown-key envelopes).
    quint64 Dropped() const { return dropped_; }

signals:
    void peerCapable(const QByteArray& userKey);
    void keyChanged(const QByteArray& userKey);
    void keyAccepted(const QByteArray& userKey);

private:
    struct TPin {
        TPublicKeys Keys;
        std::optional<TPublicKeys> Changed;
        qint64 LastTimeMs = 0; // of the latest capability taken: older ones are replays
    };
    struct TPeer {
        TPublicKeys Keys;
        QByteArray Epoch;
        QString Ip;
        TSessionKeys Session;
        QByteArray TxKey;
        QByteArray RxKey;
        quint64 TxCounter = 0;
        TReplayWindow Rx;
        bool Confirmed = false; // its latest capability named our epoch: it can open what we seal
    };

    void onCapability(const TIncoming& in);
    void onEnvelope(const TIncoming& in);
    void sendCapability(const QString& ip, bool answer, const QByteArray& yourEpoch = {});
    void userOnline(const QByteArray& key);
    void userOffline(const QByteArray& key);
    bool trusted(const QByteArray& userKey) const;
    std::optional<TPublicKeys> trustedKeysAt(const QHostAddress& address,
                                             const std::function<bool(const QByteArray&, const TPeer&)>& also) const;
    void drop(const char* why, const QString& ip);
    // A notice before a chat message whose sender cannot be confirmed.
    void noteUnverified(const QByteArray& key, quint16 type);
    void loadPins();
    bool savePins();
    void loadSettings();
    bool saveSettings();

    TQemCore& core_;
    QString folder_;
    TIdentity identity_;
    QString identityProblem_;
    QByteArray epoch_;
    bool enabled_ = true;
    bool refuseUnverified_ = false;
    QHash<QByteArray, TPin> pins_;
    QHash<QByteArray, TPeer> peers_;
    QHash<QByteArray, qint64> capabilityAsked_; // when we last asked a key again (ms)
    // Colleagues that sealed for us in this run: a plain message claiming one
    // of them is unverified. (Before, plain may still come while the two copies
    // meet, and is taken as from an older copy.)
    QSet<QByteArray> sealedThisRun_;
    // Sending keys of sessions that ended (colleague offline, restarted), by the
    // receiver's epoch: a message sealed under one may still fail, and its notice
    // names what was inside. The newest kRetiredKeys are kept.
    static constexpr int kRetiredKeys = 64;
    QList<std::pair<QByteArray, QByteArray>> retiredTx_;
    void retire(const TPeer& peer);
    bool dispatchingPrivate_ = false;
    bool dispatchingUnverified_ = false;
    qint64 lastTimeMs_ = 0;
    quint64 dropped_ = 0;
};

} // namespace qem
