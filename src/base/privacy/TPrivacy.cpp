// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/privacy/TPrivacy.h"

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "platform/Logging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include <sodium.h>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// Asking a colleague for its capability again (its envelopes name a run we do
// not know): at most once in this many ms per colleague.
constexpr qint64 kAskAgainMs = 2000;
// A sealed message body above this is packed first, so the envelope still fits
// the largest body a message may have.
constexpr qsizetype kPackAbove = 60000;

// Called for the run epoch after LoadOrCreate, which has already started libsodium.
QByteArray RandomBytes(int n)
{
    QByteArray b(n, '\0');
    randombytes_buf(b.data(), size_t(n));
    return b;
}

} // namespace

// A damaged or unwritable identity does not stop construction: the reason is kept in
// identityProblem_ and the rest of the set-up still runs.
TPrivacy::TPrivacy(TQemCore& core, const QString& dataFolder, QObject* parent)
    : QObject(parent), core_(core), folder_(dataFolder)
{
    QString why;
    const QString path = QDir(folder_).filePath(u"Identity.key"_s);
    switch (identity_.LoadOrCreate(path, &why)) {
    case TIdentity::TLoad::Loaded: break;
    case TIdentity::TLoad::Created: qCInfo(lcCore) << "a new identity was made:" << identity_.Fingerprint(); break;
    case TIdentity::TLoad::Damaged:
        identityProblem_ =
            u"身份密钥文件 %1 已损坏（%2），加密通信已停用。请检查或移走该文件后重新启动。"_s.arg(path, why);
        qCWarning(lcStore) << "the identity file is damaged and left as it is; private conversations are off:" << path
                           << why;
        break;
    case TIdentity::TLoad::Unwritable:
        identityProblem_ = u"身份密钥文件 %1 无法写入（%2），加密通信已停用。"_s.arg(path, why);
        qCWarning(lcStore) << "the identity file cannot be written; private conversations are off:" << path << why;
        break;
    }
    // A new random epoch on every construction makes each start a new run. Both direction keys
    // depend on it, so envelopes from a previous run no longer open.
    epoch_ = RandomBytes(kEpochSize);
    loadSettings();
    loadPins();

    TDispatcher& d = core_.Dispatcher();
    d.Register(TMsgType::Capability, [this](const TIncoming& in) { onCapability(in); });
    d.Register(TMsgType::Envelope, [this](const TIncoming& in) { onEnvelope(in); });
    connect(&core_.Presence(), &TPresence::userAdded, this, &TPrivacy::userOnline);
    connect(&core_.Presence(), &TPresence::userOffline, this, &TPrivacy::userOffline);
}

TPrivacy::~TPrivacy() = default;

// Only these types are sealed. onEnvelope applies the same test to the inner message, so an
// envelope cannot smuggle any other type.
bool TPrivacy::IsPrivateType(quint16 type)
{
    switch (static_cast<TMsgType>(type)) {
    case TMsgType::Chat:
    case TMsgType::FileOffer:
    case TMsgType::Shake:
    case TMsgType::FileRefused:
    case TMsgType::RemoteInput:
    case TMsgType::RemoteCommand: return true;
    default: return false;
    }
}

// ---- settings and pins -----------------------------------------------------------------

void TPrivacy::loadSettings()
{
    // A missing file leaves the defaults in place, and unknown lines are ignored. Encryption
    // counts as on unless the value is exactly "0"; refuse-unverified counts as on only for
    // exactly "1".
    QFile f(QDir(folder_).filePath(u"PrivacySettings.txt"_s));
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcStore) << "the privacy settings cannot be read:" << f.errorString();
        return;
    }
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith("encrypt=")) enabled_ = line.mid(8) != "0";
        else if (line.startsWith("refuse-unverified=")) refuseUnverified_ = line.mid(18) == "1";
    }
}

bool TPrivacy::saveSettings()
{
    QSaveFile f(QDir(folder_).filePath(u"PrivacySettings.txt"_s));
    if (f.open(QIODevice::WriteOnly)) {
        // Both keys are always written, so a later load restores both.
        f.write("encrypt=" + QByteArray(enabled_ ? "1" : "0")
                + "\nrefuse-unverified=" + QByteArray(refuseUnverified_ ? "1" : "0") + '\n');
        if (f.commit()) return true;
    }
    qCWarning(lcStore) << "the privacy settings cannot be written:" << f.errorString();
    return false;
}

bool TPrivacy::SetEnabled(bool on)
{
    enabled_ = on;
    // Retiring first keeps the transmit keys that sealed something, so OpenOwn can still open this
    // run's own envelopes.
    if (!on) { // sessions start again with the next capability
        for (const TPeer& p : std::as_const(peers_)) retire(p);
        peers_.clear();
    }
    return saveSettings();
}

bool TPrivacy::SetRefuseUnverified(bool on)
{
    refuseUnverified_ = on;
    return saveSettings();
}

// One line per colleague: key, signing key, box key, time of the latest
// capability taken, and the changed keys waiting to be accepted (or "-").
void TPrivacy::loadPins()
{
    // Each line has six tab-separated fields; the last two are both "-" when no change is pending.
    // A line with the wrong field count, an empty user key or keys that are not 32 bytes is
    // skipped and counted, and only the total is logged.
    QFile f(QDir(folder_).filePath(u"PinnedKeys.txt"_s));
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
        qCWarning(lcStore) << "the pinned keys cannot be read:" << f.errorString();
        return;
    }
    int bad = 0;
    for (const QByteArray& raw : f.readAll().split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        const QList<QByteArray> parts = line.split('\t');
        if (parts.size() != 6) {
            ++bad;
            continue;
        }
        TPin pin;
        pin.Keys = {QByteArray::fromHex(parts[1]), QByteArray::fromHex(parts[2])};
        pin.LastTimeMs = parts[3].toLongLong();
        // Only parts[4] is tested for "-"; savePins always writes "-\t-", so parts[5] is then just
        // a placeholder.
        if (parts[4] != "-") pin.Changed = TPublicKeys{QByteArray::fromHex(parts[4]), QByteArray::fromHex(parts[5])};
        if (parts[0].isEmpty() || !pin.Keys.Valid() || (pin.Changed && !pin.Changed->Valid())) {
            ++bad;
            continue;
        }
        pins_.insert(parts[0], pin);
    }
    if (bad) qCWarning(lcStore) << "the pinned keys hold" << bad << "unreadable lines; they are left out";
}

bool TPrivacy::savePins()
{
    QSaveFile f(QDir(folder_).filePath(u"PinnedKeys.txt"_s));
    if (f.open(QIODevice::WriteOnly)) {
        QByteArray text;
        for (auto it = pins_.cbegin(); it != pins_.cend(); ++it) {
            const TPin& p = it.value();
            text += it.key() + '\t' + p.Keys.Sign.toHex() + '\t' + p.Keys.Box.toHex() + '\t'
                + QByteArray::number(p.LastTimeMs) + '\t';
            // Writing "-\t-" when no change is pending keeps every line at six fields, as loadPins
            // requires.
            text += p.Changed ? p.Changed->Sign.toHex() + '\t' + p.Changed->Box.toHex() : QByteArray("-\t-");
            text += '\n';
        }
        f.write(text);
        if (f.commit()) return true;
    }
    qCWarning(lcStore) << "the pinned keys cannot be written:" << f.errorString();
    return false;
}

// ---- trust -------------------------------------------------------------------------------

bool TPrivacy::trusted(const QByteArray& userKey) const
{
    // Trust needs all of these: a live session, a pin with no pending change, pinned keys equal to
    // the session's keys, and a transmit key already derived.
    if (!Enabled()) return false;
    auto peer = peers_.constFind(userKey);
    auto pin = pins_.constFind(userKey);
    return peer != peers_.cend() && pin != pins_.cend() && !pin->Changed && pin->Keys == peer->Keys
        && !peer->TxKey.isEmpty();
}

// The trusted colleague at ip for which also holds, if any.
std::optional<TPublicKeys>
TPrivacy::trustedKeysAt(const QHostAddress& address,
                        const std::function<bool(const QByteArray&, const TPeer&)>& also) const
{
    const QString ip = address.toString();
    for (auto it = peers_.cbegin(); it != peers_.cend(); ++it)
        if (it->Ip == ip && trusted(it.key()) && also(it.key(), it.value())) return it->Keys;
    return std::nullopt;
}

// Sealing additionally needs Confirmed, meaning the peer's latest capability named our current
// epoch. Otherwise it could not derive the key we seal under.
bool TPrivacy::SealsFor(const QByteArray& userKey) const
{
    auto peer = peers_.constFind(userKey);
    return peer != peers_.cend() && peer->Confirmed && trusted(userKey);
}

std::optional<TPublicKeys> TPrivacy::TrustedKeysForUser(const QByteArray& userKey) const
{
    if (!trusted(userKey)) return std::nullopt;
    return peers_.value(userKey).Keys;
}

std::optional<TPublicKeys> TPrivacy::TrustedKeysForAddress(const QHostAddress& address) const
{
    return trustedKeysAt(address, [](const QByteArray&, const TPeer&) { return true; });
}

std::optional<TPublicKeys> TPrivacy::SealingKeysForAddress(const QHostAddress& address) const
{
    return trustedKeysAt(address, [](const QByteArray&, const TPeer& peer) { return peer.Confirmed; });
}

std::optional<TPublicKeys> TPrivacy::SealingPeerKeysAt(const QHostAddress& address) const
{
    // sealedThisRun_ is filled only by envelopes opened as trusted in onEnvelope, and cleared when
    // that colleague starts a new run.
    return trustedKeysAt(address, [this](const QByteArray& key, const TPeer&) { return sealedThisRun_.contains(key); });
}

std::optional<TPublicKeys> TPrivacy::PinnedKeys(const QByteArray& userKey) const
{
    auto it = pins_.constFind(userKey);
    if (it == pins_.cend()) return std::nullopt;
    return it->Keys;
}

std::optional<TPublicKeys> TPrivacy::ChangedKeys(const QByteArray& userKey) const
{
    auto it = pins_.constFind(userKey);
    if (it == pins_.cend()) return std::nullopt;
    return it->Changed;
}

QString TPrivacy::SafetyNumber(const QByteArray& userKey) const
{
    auto keys = PinnedKeys(userKey);
    return keys ? TIdentity::SafetyNumber(identity_.Public(), *keys) : QString();
}

bool TPrivacy::AcceptKey(const QByteArray& userKey)
{
    auto it = pins_.find(userKey);
    if (it == pins_.end() || !it->Changed) return false;
    // The pending keys become the pin. If the live session already uses them, LastTimeMs is reset
    // so that a capability with any time is taken as fresh.
    it->Keys = *it->Changed;
    it->Changed.reset();
    auto peer = peers_.constFind(userKey);
    if (peer != peers_.cend() && peer->Keys == it->Keys) it->LastTimeMs = 0; // the next capability is taken
    if (!savePins()) core_.ReportStoreFailure(u"保存已接受的密钥失败"_s);
    qCInfo(lcCore) << "the new keys of" << userKey << "were accepted:" << TIdentity::FingerprintOf(it->Keys);
    emit keyAccepted(userKey);
    // peerCapable is emitted only when sealing is now possible, so listeners never act on a key
    // that is accepted but still unconfirmed.
    if (SealsFor(userKey)) emit peerCapable(userKey);
    return true;
}

// ---- discovery -------------------------------------------------------------------------------

void TPrivacy::userOnline(const QByteArray& key)
{
    // Sends the epoch we know for this colleague, or none, which sendCapability turns into zeros.
    if (!Enabled() || key == core_.LocalKey()) return;
    TUserObject* user = core_.Users().Find(key);
    if (!user) return;
    auto peer = peers_.constFind(key);
    sendCapability(QString::fromLatin1(user->Info.UserIp), false, peer != peers_.cend() ? peer->Epoch : QByteArray());
}

void TPrivacy::userOffline(const QByteArray& key)
{
    // A colleague that comes back may come back as an older copy: its session
    // starts again with its next capability.
    auto it = peers_.find(key);
    if (it == peers_.end()) return;
    // Retired before being erased, so a transmit key that sealed something stays available to
    // OpenOwn.
    retire(*it);
    peers_.erase(it);
}

void TPrivacy::retire(const TPeer& peer)
{
    // At most kRetiredKeys keys are kept; the oldest is dropped first.
    if (peer.TxKey.isEmpty() || peer.TxCounter == 0) return; // nothing was sealed under it
    retiredTx_.append({peer.Epoch, peer.TxKey});
    while (retiredTx_.size() > kRetiredKeys) retiredTx_.removeFirst();
}

void TPrivacy::sendCapability(const QString& ip, bool answer, const QByteArray& yourEpoch)
{
    if (ip.isEmpty()) return;
    TCapability c;
    c.Answer = answer;
    c.UserKey = core_.LocalKey();
    c.Keys = identity_.Public();
    c.Epoch = epoch_;
    c.YourEpoch = yourEpoch.size() == kEpochSize ? yourEpoch : QByteArray(kEpochSize, '\0');
    // Keeps times strictly increasing even if the clock steps back: with lastTimeMs_ at 1000 and a
    // clock reading 990, TimeMs becomes 1001. Receivers drop any capability not newer than the one
    // they last took.
    c.TimeMs = std::max(QDateTime::currentMSecsSinceEpoch(), lastTimeMs_ + 1);
    lastTimeMs_ = c.TimeMs;
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::Capability);
    m.Text = BuildCapability(c, identity_);
    // Text is empty when the identity cannot sign, for example after a damaged key file; nothing
    // is sent then.
    if (m.Text.isEmpty()) return;
    core_.SendMessage(ip, {}, m);
}

void TPrivacy::drop(const char* why, const QString& ip)
{
    // Every drop is counted, but a warning is logged only when IsReportedCount accepts the running
    // total.
    ++dropped_;
    if (IsReportedCount(dropped_))
        qCWarning(lcNet) << "privacy: dropped" << why << "from" << ip << "(" << dropped_ << "dropped so far)";
}

void TPrivacy::onCapability(const TIncoming& in)
{
    if (in.Own || !Enabled()) return;
    const QByteArray& sender = in.Message.Head.SenderMac;
    auto c = ParseCapability(in.Message.Text);
    if (!c) return drop("a malformed or badly signed capability", in.SourceIp);
    // Ties the signed user key to the sender field of the message that carried it.
    if (c->UserKey != sender) return drop("a capability for another user key", in.SourceIp);
    if (!core_.Presence().TouchSender(sender, in.SourceIp)) return; // unknown: asked again when it comes online

    // First sight pins the keys. The same keys must carry a newer time. Different keys are kept as
    // a pending change while the pin stays, and the warning is repeated only when the pending keys
    // differ from the last ones stored.
    auto pin = pins_.find(sender);
    if (pin == pins_.end()) {
        pin = pins_.insert(sender, TPin{c->Keys, std::nullopt, c->TimeMs});
        qCInfo(lcCore) << "pinned the keys of" << sender << ":" << TIdentity::FingerprintOf(c->Keys);
        if (!savePins()) core_.ReportStoreFailure(u"保存同事的密钥失败"_s);
    } else if (pin->Keys == c->Keys) {
        if (c->TimeMs <= pin->LastTimeMs) return drop("an old capability (replayed)", in.SourceIp);
        pin->LastTimeMs = c->TimeMs;
        if (!savePins()) core_.ReportStoreFailure(u"保存同事的密钥失败"_s);
    } else if (!pin->Changed || *pin->Changed != c->Keys) {
        pin->Changed = c->Keys;
        if (!savePins()) core_.ReportStoreFailure(u"保存同事的密钥失败"_s);
        qCWarning(lcCore) << "the keys of" << sender << "changed from" << TIdentity::FingerprintOf(pin->Keys) << "to"
                          << TIdentity::FingerprintOf(c->Keys) << "; no encryption to it until accepted";
        const QByteArray notice = UnicodeToGbk(
            u"警告：对方的身份密钥已改变（可能是重装了程序，也可能是有人冒充）。在你核对安全码并接受新密钥之前，"
            u"发给对方的消息不再加密。"_s);
        TUserObject* user = core_.Users().Find(sender);
        if (user && core_.Conversations().StoreNotice(sender, notice, 0x0000FF))
            core_.Conversations().Notify(sender, user->Info.UserName, TConversations::NoticeText(notice));
        emit keyChanged(sender);
    }

    // operator[] creates an empty peer on first sight. Its empty Epoch differs from any 16-byte
    // epoch, so newRun is true.
    TPeer& peer = peers_[sender];
    const bool newRun = peer.Epoch != c->Epoch || peer.Keys != c->Keys;
    if (newRun) {
        // Each side compares the same two box keys from opposite ends of <, so one side is client
        // and the other server, and their crossed Rx and Tx match.
        const bool weAreClient = identity_.Public().Box < c->Keys.Box;
        auto session = identity_.SessionKeys(c->Keys.Box, weAreClient);
        if (!session) {
            // Removes the entry, which may have just been created, so no half-built peer remains.
            peers_.remove(sender);
            return drop("a capability with an unusable key", in.SourceIp);
        }
        retire(peer);
        // A new run of it has sealed nothing for us yet.
        sealedThisRun_.remove(sender);
        peer = TPeer{};
        peer.Keys = c->Keys;
        peer.Epoch = c->Epoch;
        peer.Session = *session;
        // Both keys name the sender's epoch first and the receiver's second. The colleague derives
        // our TxKey from its Rx with the same two epochs in the same order.
        peer.TxKey = DirectionKey(session->Tx, epoch_, c->Epoch);
        peer.RxKey = DirectionKey(session->Rx, c->Epoch, epoch_);
    }
    peer.Ip = in.SourceIp;
    // We seal for it only once it has shown that it knows this run of ours.
    const bool wasConfirmed = peer.Confirmed;
    // Recomputed on every capability, so one naming an older run of ours stops sealing until a
    // newer one names this run.
    peer.Confirmed = c->YourEpoch == epoch_;
    // Answered when asked, and whenever we learnt a new run of it (so that it
    // learns we know it): at most three capabilities per meeting.
    if (!c->Answer || newRun) sendCapability(in.SourceIp, true, c->Epoch);
    // Emitted only on the transition to confirmed, not on every capability.
    if (peer.Confirmed && !wasConfirmed && trusted(sender)) emit peerCapable(sender);
}

// ---- envelopes -------------------------------------------------------------------------------

std::optional<TMessage> TPrivacy::Seal(const QString& ip, const TMessage& message)
{
    // Returns nothing when sealing does not apply: encryption is off, the type is not private, the
    // address is a broadcast, or no confirmed and trusted colleague is at ip.
    if (!Enabled() || !IsPrivateType(message.Head.MsgType) || IsBroadcastDestination(ip)) return std::nullopt;
    auto it = peers_.begin();
    for (; it != peers_.end(); ++it)
        if (it->Ip == ip && SealsFor(it.key())) break;
    if (it == peers_.end()) return std::nullopt;
    TPeer& peer = it.value();

    TEnvelopeHead head;
    head.SenderEpoch = epoch_;
    head.ReceiverEpoch = peer.Epoch;
    // Pre-increment makes the first counter 1. retire reads a TxCounter of 0 as "nothing was
    // sealed".
    head.Counter = ++peer.TxCounter;
    QByteArray body = BuildBody(message);
    // Example: a 70000-byte body is packed and kPacked is set, so the receiver knows to unpack
    // after opening.
    if (body.size() > kPackAbove) {
        auto packed = PackBody(body, 2);
        if (!packed) return std::nullopt;
        body = *packed;
        head.Flags |= TEnvelopeHead::kPacked;
    }
    TMessage envelope;
    // The outer head keeps the original routing fields; only the type changes to Envelope.
    envelope.Head = message.Head;
    envelope.Head.MsgType = WireType(TMsgType::Envelope);
    envelope.Text = SealEnvelope(head, peer.TxKey, core_.LocalKey(), identity_.Public().Sign, body);
    sodium_memzero(body.data(), size_t(body.size()));
    if (envelope.Text.isEmpty()) return std::nullopt;
    return envelope;
}

std::optional<TMessage> TPrivacy::OpenOwn(const QByteArray& envelopeText) const
{
    // Only envelopes sealed in this run are tried. Candidate keys are the live and retired
    // transmit keys whose run matches the receiver epoch, and the first one that authenticates is
    // used.
    auto e = ParseEnvelope(envelopeText);
    if (!e || e->Head.SenderEpoch != epoch_) return std::nullopt;
    QList<QByteArray> keys;
    for (const TPeer& peer : peers_)
        if (peer.Epoch == e->Head.ReceiverEpoch) keys.append(peer.TxKey);
    for (const auto& [epoch, key] : retiredTx_)
        if (epoch == e->Head.ReceiverEpoch) keys.append(key);
    for (const QByteArray& key : keys) {
        // We were the sender, so our own user key and signing key form the associated data.
        auto plain = OpenEnvelope(*e, key, core_.LocalKey(), identity_.Public().Sign);
        if (!plain) continue;
        if (e->Head.Flags & TEnvelopeHead::kPacked) {
            auto body = UnpackBody(*plain, 2);
            if (!body) return std::nullopt;
            *plain = *body;
        }
        return ParseBody(*plain);
    }
    return std::nullopt;
}

void TPrivacy::onEnvelope(const TIncoming& in)
{
    if (in.Own) return;
    const QByteArray& sender = in.Message.Head.SenderMac;
    if (!Enabled()) return drop("an envelope while private conversations are off", in.SourceIp);
    auto e = ParseEnvelope(in.Message.Text);
    if (!e) return drop("a malformed envelope", in.SourceIp);
    auto peer = peers_.find(sender);
    const bool known = peer != peers_.end();
    // An unknown sender, or an epoch on either side that we do not share, means the envelope
    // cannot be opened with any key we hold.
    if (!known || e->Head.ReceiverEpoch != epoch_ || e->Head.SenderEpoch != peer->Epoch) {
        // Sealed for a run of ours or of theirs we do not share (one side
        // restarted): ask for the sender's capability, which renews both sides.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // The entry defaults to 0, so the first ask goes out. Otherwise asks are spaced: asked at
        // 10000 and again at 11500 is only 1500 ms, so no capability is sent.
        qint64& asked = capabilityAsked_[sender];
        if (now - asked > kAskAgainMs && core_.Presence().TouchSender(sender, in.SourceIp)) {
            asked = now;
            sendCapability(in.SourceIp, false, known ? peer->Epoch : QByteArray());
        }
        return drop("an envelope of another run", in.SourceIp);
    }
    // Sealed by keys that differ from the pin and wait to be accepted: opened,
    // but shown as unverified, not as private.
    auto pin = pins_.constFind(sender);
    // The live session uses keys that are still waiting to be accepted.
    const bool changed = pin != pins_.cend() && pin->Changed && *pin->Changed == peer->Keys && Enabled();
    if (!changed && !trusted(sender)) return drop("an envelope from a colleague whose key is not trusted", in.SourceIp);
    // Freshness is checked before opening, but the counter is taken only after authentication
    // succeeds, so a forged envelope cannot move the window.
    if (!peer->Rx.Fresh(e->Head.Counter)) return drop("a replayed envelope", in.SourceIp);
    auto plain = OpenEnvelope(*e, peer->RxKey, sender, peer->Keys.Sign);
    if (!plain) return drop("an altered envelope", in.SourceIp);
    peer->Rx.Take(e->Head.Counter);
    if (e->Head.Flags & TEnvelopeHead::kPacked) {
        auto body = UnpackBody(*plain, 2);
        if (!body) return drop("an envelope with a broken packed message", in.SourceIp);
        *plain = *body;
    }
    auto inner = ParseBody(*plain);
    sodium_memzero(plain->data(), size_t(plain->size()));
    // The inner sender must match the outer one, and the inner type must be one that is sealed.
    if (!inner || inner->Head.SenderMac != sender || !IsPrivateType(inner->Head.MsgType))
        return drop("an envelope with a message that may not be in one", in.SourceIp);
    peer->Ip = in.SourceIp;
    if (changed) {
        noteUnverified(sender, inner->Head.MsgType);
        core_.DispatchOpened(in.SourceIp, *inner, false);
    } else {
        // Records that this colleague seals in this run; CheckPlain and SealingPeerKeysAt rely on
        // it.
        sealedThisRun_.insert(sender);
        core_.DispatchOpened(in.SourceIp, *inner, true);
    }
}

void TPrivacy::noteUnverified(const QByteArray& key, quint16 type)
{
    TUserObject* user = core_.Users().Find(key);
    // The notice is stored only for chat messages from known, online colleagues.
    if (!user || !user->Online || !IsType(type, TMsgType::Chat)) return;
    const QByteArray notice = UnicodeToGbk(u"注意：无法确认下面这条消息是对方发送的（未验证）。"_s);
    if (!core_.Conversations().StoreNotice(key, notice, 0x0000FF))
        qCWarning(lcStore) << "the unverified-message notice was not stored";
}

TPrivacy::TPlain TPrivacy::CheckPlain(const TIncoming& in)
{
    const TMsgHead& head = in.Message.Head;
    // A plain private message is doubted only when its claimed sender has sealed to us in this
    // run; in every other case it is delivered as usual.
    if (in.Own || !Enabled() || !IsPrivateType(head.MsgType) || !sealedThisRun_.contains(head.SenderMac))
        return TPlain::Deliver;
    // With refuse-unverified set, the message is dropped. Otherwise it is delivered, marked
    // unverified, with a notice stored for chats.
    if (refuseUnverified_) {
        drop("a plain message claiming a colleague who encrypts (refused)", in.SourceIp);
        return TPlain::Drop;
    }
    ++dropped_; // counted with the drops: it is the same kind of doubt
    if (IsReportedCount(dropped_))
        qCWarning(lcNet) << "privacy: a plain message claims the key of" << head.SenderMac << "from" << in.SourceIp
                         << "; shown as unverified";
    noteUnverified(head.SenderMac, head.MsgType);
    return TPlain::DeliverUnverified;
}

} // namespace qem
