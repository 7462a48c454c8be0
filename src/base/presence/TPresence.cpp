// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/presence/TPresence.h"

#include "platform/Logging.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/net/TFileSendClient.h"
#include "base/protocol/TDispatcher.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"
#include "platform/Identity.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {
QByteArray trimmed(const QByteArray& s) { return s.trimmed(); }
} // namespace

TPresence::TPresence(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    // Timer roles: the login attempt is retried every 500 ms while there is no network. The
    // network check runs every second once the copy has announced itself. The 300000 ms periodic
    // refresh is replaced in Start by the configured interval. A manual refresh is closed 3
    // seconds after it began.
    tmrLogin_.setInterval(500);
    tmrCheckIntNet_.setInterval(1000);
    tmrRefreshFriend_.setInterval(300000);
    tmrRefreshList_.setInterval(3000);
    connect(&tmrLogin_, &QTimer::timeout, this, &TPresence::onLoginTimer);
    connect(&tmrCheckIntNet_, &QTimer::timeout, this, &TPresence::onCheckNetTimer);
    // The periodic refresh: the user's information, then each group it is in
    // (the group service paces those), or the information alone.
    connect(&tmrRefreshFriend_, &QTimer::timeout, this, [this] {
        // The group service gets the timer itself, so it can pace the group refreshes. Without a
        // group service, an invisible user sends nothing on this tick.
        if (TGroupService* groups = core_.Groups()) groups->RefreshTick(tmrRefreshFriend_);
        else if (status_ != kStatusInvisible) Announce(TMsgType::UserInfo);
    });
    connect(&tmrRefreshList_, &QTimer::timeout, this, &TPresence::onRefreshListTimer);

    // The handlers are registered at construction, before Start. Online, RefreshRequest and
    // UserInfo share one handler; Offline has its own.
    TDispatcher& d = core_.Dispatcher();
    for (TMsgType t : {TMsgType::Online, TMsgType::RefreshRequest, TMsgType::UserInfo})
        d.Register(t, [this](const TIncoming& in) { onAnnouncement(in); });
    d.Register(TMsgType::Offline, [this](const TIncoming& in) { onOffline(in); });
}

TPresence::~TPresence() = default;

// Looked up by key on each call; this is null before LoadUsers has put the local key in the list.
TUserObject* TPresence::LocalUser() const
{
    return users_.Find(core_.LocalKey());
}

// Only the local user's row carries the remark; peer rows are saved with an empty one. A store
// failure is reported through the core and is not returned.
void TPresence::saveUser(const TUserInfo& info, bool isSelf)
{
    if (!core_.Store().SaveUser(ToUserRow(info), isSelf ? localRemark_ : QByteArray(), isSelf))
        core_.ReportStoreFailure(QStringLiteral("SaveUser"));
}

bool TPresence::SaveLocalUser(const QByteArray& remark)
{
    TUserObject* self = LocalUser();
    if (!self) return false;
    // The remark is kept even when the store refuses, so later saveUser calls of the local row
    // still write it.
    localRemark_ = remark;
    return core_.CheckStoreWrite(core_.Store().SaveUser(ToUserRow(self->Info), remark, true), "SaveUser");
}

void TPresence::LoadUsers()
{
    const QByteArray& localKey = core_.LocalKey();
    std::vector<TUserRow> rows;
    // A failed load only logs. The loop then sees no rows, and the local user is built fresh
    // below.
    if (!core_.Store().LoadUsers(rows)) qCWarning(lcStore) << "cannot load the users:" << core_.Store().LastError();
    bool haveSelf = false;
    for (const TUserRow& r : rows) {
        TUserInfo info;
        info.UserName = r.UserName;
        info.UserMac = r.UserMac;
        info.UserIp = r.UserIp;
        info.UserHead = r.UserHead;
        info.UserInHead = r.UserInHead;
        info.UserPhoto = r.UserPhoto;
        info.UserPcName = r.UserPcName;
        info.UserGroup = r.UserGroup;
        info.UserHomePhone = r.UserHomePhone;
        info.UserOfficePhoto = r.UserOfficePhoto;
        info.UserSim = r.UserSim;
        info.UserFax = r.UserFax;
        info.UserMail = r.UserMail;
        // A missing or invalid stored birthday becomes 0 days.
        info.UserBirthday = r.UserBirthday.isValid() ? DateTimeToDays(r.UserBirthday) : 0;
        info.UserGender = r.UserGender;
        info.UserLike = r.UserLike;
        info.UserSign = r.UserSign;
        // Every loaded row starts with status online in its information. Whether a stored peer
        // counts as online is left to the flag passed to Add.
        info.UserStatus = kStatusOnline;
        // Only the first is-self row is taken as the local user. A later is-self row falls through
        // to the peer check below.
        if (r.UserIsSelf == 1 && !haveSelf) {
            haveSelf = true;
            localRemark_ = r.UserRemark;
            // The row of this copy's user keeps the name and details; key, address
            // and computer are always those found now.
            info.UserMac = localKey;
            info.UserIp = core_.LocalIp().toLatin1();
            info.UserPcName = core_.ComputerName();
            // A name given to this start (qemctl --name) replaces the stored one.
            if (!core_.Options().Name.isEmpty()) info.UserName = CutGbk(UnicodeToGbk(core_.Options().Name), 20);
            // The local key may already be listed, so that entry is replaced instead of a second
            // one being added.
            if (TUserObject* existing = users_.Find(localKey)) existing->Info = info;
            else users_.Add(info, true);
            continue;
        }
        // Skips a non-self row carrying the local key and any key already listed, so the list
        // keeps one entry per key.
        if (r.UserMac == localKey || users_.Find(r.UserMac)) continue;
        users_.Add(info, false);
    }
    // With no is-self row, the local user is built fresh. Its name comes from the option or the
    // computer name, and its birthday is today.
    if (!haveSelf) {
        TUserInfo self;
        const QString& name = core_.Options().Name;
        self.UserName = name.isEmpty() ? core_.ComputerName() : CutGbk(UnicodeToGbk(name), 20);
        self.UserMac = localKey;
        self.UserIp = core_.LocalIp().toLatin1();
        self.UserHead = "2";
        self.UserPcName = core_.ComputerName();
        self.UserBirthday = DateTimeToDays(QDateTime::currentDateTime());
        self.UserGender = -1;
        self.UserLike = 0;
        self.UserStatus = kStatusOnline;
        if (TUserObject* existing = users_.Find(localKey)) existing->Info = self, existing->Online = true;
        else users_.Add(self, true);
    }
    // The pointer is non-null here, because both branches above leave the local key in the list.
    TUserObject* self = LocalUser();
    self->Online = true;
    saveUser(self->Info, true);
    // The count restarts at 1, meaning the local user alone. Peers loaded from the store are not
    // counted here.
    onlineCount_ = 1;
}

void TPresence::Start(bool announce)
{
    // Each Start makes a new client, which replaces any earlier one.
    headClient_ = std::make_unique<TFileSendClient>();
    headClient_->SetBindAddress(core_.BindAddress());
    headClient_->SetStreamTrust(core_.StreamTrust());
    // Pictures come unasked: small, and quick, so one peer cannot keep the others waiting.
    headClient_->SetMaxBytes(kMaxHeadPictureBytes);
    headClient_->SetDeadline(kHeadDownloadDeadlineMs);
    connect(headClient_.get(), &TFileSendClient::ended, this,
            [this](const QString& target, const QString&, int result, int purpose, int tag) {
                if (result == TFileSendClient::kCompleted) {
                    // The tag is the user's Index, set by queueHeadDownload. The bounds check
                    // drops the signal when that index no longer names an entry.
                    if (tag >= 0 && tag < users_.Count()) emit headDownloaded(users_.At(tag)->Info.UserMac, purpose);
                } else {
                    QFile::remove(target); // nothing half-written stays in UserHead
                }
                // The next download is started from the event loop, after this handler returns,
                // rather than inside the client's own signal.
                QTimer::singleShot(0, this, &TPresence::nextHeadDownload);
            });
    // This runs even without announcing, so a manual Refresh is refused for the first 10 seconds
    // after Start.
    sinceRefresh_.start();
    if (!announce) return;
    tmrLogin_.start();
    // The configured interval passed to start() overrides the 300000 ms set in the constructor.
    tmrRefreshFriend_.start(core_.Options().RefreshFriendInterval);
}

void TPresence::Stop()
{
    // headQueue_ is not cleared here. While headClient_ is null, nextHeadDownload returns at once.
    for (QTimer* t : {&tmrLogin_, &tmrCheckIntNet_, &tmrRefreshFriend_, &tmrRefreshList_}) t->stop();
    headClient_.reset();
}

// ---- announcing ---------------------------------------------------------------------------

bool TPresence::isConnected() const
{
    // A copy bound to a given address is connected as long as it runs there.
    return !core_.BindAddress().isEmpty() || platform::IsConnectedToNetwork();
}

void TPresence::onLoginTimer()
{
    // One attempt per tick. The timer is stopped first and restarted only while there is no
    // network, so attempts repeat every 500 ms. Once connected, it sends Online (unless invisible)
    // and the version once, then hands over to the network check.
    tmrLogin_.stop();
    if (!isConnected()) {
        tmrLogin_.start();
        return;
    }
    if (status_ != kStatusInvisible) Announce(TMsgType::Online);
    TMessage version;
    version.Head = core_.BuildHead(TMsgType::Version);
    version.Text = core_.Options().Version;
    // The version is broadcast even while the user is invisible.
    core_.SendMessage(core_.BroadcastAddress(), {}, version);
    tmrCheckIntNet_.start();
}

void TPresence::onCheckNetTimer()
{
    // When the network is lost, control goes back to the login timer. The Online announcement is
    // then repeated when the network returns.
    if (isConnected()) return;
    tmrCheckIntNet_.stop();
    tmrLogin_.start();
}

// Ends a manual refresh. Each answer that arrived meanwhile has already raised onlineCount_
// through AddOrUpdateUser, and the final count is emitted once more here.
void TPresence::onRefreshListTimer()
{
    tmrRefreshList_.stop();
    refreshing_ = false;
    emit onlineCountChanged(onlineCount_);
    emit refreshFinished();
}

void TPresence::Announce(TMsgType type)
{
    AnnounceTo(type, core_.BroadcastAddress());
}

void TPresence::AnnounceTo(TMsgType type, const QString& ip)
{
    // Nothing is sent without a local user or key. Status, key, address and computer name are
    // written into the local entry before it is copied. The message therefore carries current
    // values even if the address changed since LoadUsers.
    TUserObject* self = LocalUser();
    if (!self || core_.LocalKey().isEmpty()) return;
    self->Info.UserStatus = status_;
    self->Info.UserMac = core_.LocalKey();
    self->Info.UserIp = core_.LocalIp().toLatin1();
    self->Info.UserPcName = core_.ComputerName();
    TMessage m;
    m.Head = core_.BuildHead(type);
    m.User = self->Info;
    // The message text carries the local group ids; receivers pass it to ApplyPresenceGroups.
    m.Text = core_.LocalGroupIds();
    core_.SendMessage(ip, {}, m);
}

void TPresence::AnnounceOffline()
{
    // Only the head is sent. Receivers identify the sender by the head's SenderMac, as onOffline
    // does.
    if (core_.LocalKey().isEmpty()) return;
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::Offline);
    core_.SendMessage(core_.BroadcastAddress(), {}, m);
}

// ---- announcements of others -----------------------------------------------------------------

void TPresence::onAnnouncement(const TIncoming& in)
{
    // Own broadcasts that come back to this copy are ignored.
    if (in.Own) return;
    const TMessage& m = in.Message;
    TUserInfo info = m.User;
    // UserInfo is always taken in, even from an invisible sender, and it is never answered.
    // Answering it with UserInfo would make two copies reply to each other without end.
    if (IsType(m.Head.MsgType, TMsgType::UserInfo)) {
        // The stored address is the packet's source, not the address written in the sender's
        // information.
        info.UserIp = in.SourceIp.toLatin1();
        AddOrUpdateUser(info);
        if (TGroupService* groups = core_.Groups()) groups->ApplyPresenceGroups(info.UserMac, m.Text);
        return;
    }
    // Online and RefreshRequest: an invisible sender is not added, but still answered.
    if (info.UserStatus != kStatusInvisible) {
        info.UserIp = in.SourceIp.toLatin1();
        const bool cameOnline = AddOrUpdateUser(info);
        if (TGroupService* groups = core_.Groups()) groups->ApplyPresenceGroups(info.UserMac, m.Text);
        // The notice is raised only for Online, not RefreshRequest. It also requires that the user
        // was new or offline, and that the login/logout setting is on.
        if (IsType(m.Head.MsgType, TMsgType::Online) && cameOnline && core_.Settings().LoginOutMsg)
            emit presenceNotice(u"上线通知"_s,
                                UnicodeToGbk(u"\n\r"_s) + m.Head.SenderName + UnicodeToGbk(u" 上线了！"_s),
                                info.UserMac);
    }
    // A direct UserInfo reply to the sender's address, unless this copy is invisible. This is how
    // a newcomer or a refresher learns who is online.
    if (status_ != kStatusInvisible) AnnounceTo(TMsgType::UserInfo, in.SourceIp);
}

void TPresence::onOffline(const TIncoming& in)
{
    const TMsgHead& head = in.Message.Head;
    // SetOffline is true only when a known online peer goes offline. Repeated Offline messages
    // from the same peer therefore give a single notice.
    if (!in.Own && SetOffline(head.SenderMac) && core_.Settings().LoginOutMsg)
        emit presenceNotice(u"下线通知"_s, UnicodeToGbk(u"\n\r"_s) + head.SenderName + UnicodeToGbk(u" 下线了！"_s),
                            head.SenderMac);
}

bool TPresence::IsPlainFileName(const QByteArray& name)
{
    // Judged on the name as it becomes a local file name: in GBK a 0x5C byte may
    // be the second half of a character and is no separator there.
    const QString text = GbkToUnicode(name);
    // Refused: an empty name, "." and "..", and any name containing '/', '\', ':' or a control
    // character after decoding. For example, "a/b" and "x:y" are refused, while "face.bmp" passes.
    if (text.isEmpty() || text == QLatin1String(".") || text == QLatin1String("..")) return false;
    for (QChar c : text)
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c == QLatin1Char(':') || c.unicode() < 0x20)
            return false;
    return true;
}

bool TPresence::AddOrUpdateUser(TUserInfo info)
{
    // Returns false for an empty key or the local key. It is also false for a refused new key, and
    // for an update of a user already online; that update emits userChanged instead.
    if (info.UserMac.isEmpty() || info.UserMac == core_.LocalKey()) return false;
    const QString headFolder = core_.Paths().DataFolder() + QStringLiteral("/UserHead/");
    auto headFileExists = [&](const QByteArray& name) {
        // The name is checked as plain before it is joined to the folder, so the existence test
        // never looks outside UserHead.
        return IsPlainFileName(trimmed(name)) && QFileInfo::exists(headFolder + GbkToUnicode(trimmed(name)));
    };

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // The daily clean-up runs here, so it needs no timer of its own. The lookup comes after it, so
    // the pointer is not taken from an entry it may remove.
    forgetSilentUsers(now);
    TUserObject* user = users_.Find(info.UserMac);
    if (!user) {
        // admission_ may refuse a new key per source address and time. A refused key is only
        // counted in the drop log; nothing is stored or listed.
        if (!admission_.AdmitNewKey(QString::fromLatin1(info.UserIp), now)) {
            userKeyDrops_.Note(TDropReason::UserKeyLimit);
            return false;
        }
        // A new user is stored with no remark before it is listed.
        saveUser(info, false);
        user = users_.Add(info, true);
        user->LastHeardMs = now;
        ++onlineCount_;
        // Purpose 2 is the custom head and 3 the photo. The purpose comes back unchanged in
        // headDownloaded.
        if (!trimmed(info.UserInHead).isEmpty() && !headFileExists(info.UserInHead))
            queueHeadDownload(*user, trimmed(info.UserInHead), 2);
        if (!trimmed(info.UserPhoto).isEmpty() && !headFileExists(info.UserPhoto))
            queueHeadDownload(*user, trimmed(info.UserPhoto), 3);
        emit userAdded(info.UserMac);
        emit onlineCountChanged(onlineCount_);
        return true;
    }

    user->LastHeardMs = now;
    TUserInfo& old = user->Info;
    bool changed = false;
    // Custom head: unchanged when there is none before and now, or the same name
    // whose file is already here.
    const bool sameHead = trimmed(info.UserInHead) == trimmed(old.UserInHead);
    // The custom head has three cases: both names empty (nothing to do), the same name with its
    // file present (kept), or anything else (old files removed, new picture fetched).
    if (sameHead && trimmed(info.UserInHead).isEmpty()) {
        // Nothing to fetch or remove; the built-in head is compared below.
    } else if (sameHead && headFileExists(info.UserInHead)) {
        // The stored built-in head is kept while the same custom picture stands. A different
        // UserHead in the announcement then does not count as a change.
        info.UserHead = old.UserHead;
    } else {
        // The old picture and its small copy go (a name kept whose file is missing
        // leaves at most a stale small copy); the new one is fetched.
        if (IsPlainFileName(trimmed(old.UserInHead))) {
            const QString oldName = GbkToUnicode(trimmed(old.UserInHead));
            QFile::remove(headFolder + oldName);
            // The small copy's name is the picture's name with its first character replaced by
            // '1'. For example, "xface.bmp" has the small copy "1face.bmp".
            QFile::remove(headFolder + QLatin1Char('1') + oldName.mid(1));
        }
        if (!trimmed(info.UserInHead).isEmpty() && !headFileExists(info.UserInHead))
            queueHeadDownload(*user, trimmed(info.UserInHead), 2);
        changed = true;
    }
    // Photo: the same rule.
    const bool samePhoto = trimmed(info.UserPhoto) == trimmed(old.UserPhoto);
    // The photo is kept only under the same name, when that name is empty or its file is present.
    // Otherwise the old file goes and the new one is fetched if named and missing. Photos have no
    // small copy.
    if (!(samePhoto && (trimmed(info.UserPhoto).isEmpty() || headFileExists(info.UserPhoto)))) {
        if (IsPlainFileName(trimmed(old.UserPhoto)))
            QFile::remove(headFolder + GbkToUnicode(trimmed(old.UserPhoto)));
        if (!trimmed(info.UserPhoto).isEmpty() && !headFileExists(info.UserPhoto))
            queueHeadDownload(*user, trimmed(info.UserPhoto), 3);
        changed = true;
    }
    // Text fields ignore leading and trailing whitespace. Birthday, gender, like and status are
    // compared exactly.
    auto differs = [](const QByteArray& a, const QByteArray& b) { return a.trimmed() != b.trimmed(); };
    if (differs(info.UserName, old.UserName) || differs(info.UserIp, old.UserIp) || differs(info.UserHead, old.UserHead)
        || differs(info.UserPcName, old.UserPcName) || differs(info.UserGroup, old.UserGroup)
        || differs(info.UserSign, old.UserSign) || differs(info.UserHomePhone, old.UserHomePhone)
        || differs(info.UserOfficePhoto, old.UserOfficePhoto) || differs(info.UserSim, old.UserSim)
        || differs(info.UserFax, old.UserFax) || differs(info.UserMail, old.UserMail)
        || info.UserBirthday != old.UserBirthday || info.UserGender != old.UserGender
        || info.UserLike != old.UserLike || info.UserStatus != old.UserStatus)
        changed = true;
    // The entry is saved only on a change, but the in-memory entry is always replaced. Memory
    // therefore holds the text exactly as last sent.
    if (changed) saveUser(info, false);
    old = info;

    // A known user who was offline counts as coming online and gets the same signals as a new
    // user. In that case userChanged is not emitted, even if the data changed.
    if (!user->Online) {
        user->Online = true;
        ++onlineCount_;
        emit userAdded(info.UserMac);
        emit onlineCountChanged(onlineCount_);
        return true;
    }
    if (changed) emit userChanged(info.UserMac);
    return false;
}

bool TPresence::SetOffline(const QByteArray& key)
{
    if (key == core_.LocalKey()) return false;
    TUserObject* user = users_.Find(key);
    // Returns false for the local key, unknown keys and users already offline, so the count falls
    // once per online-to-offline step.
    if (!user || !user->Online) return false;
    user->Online = false;
    user->Picture = -1;
    --onlineCount_;
    emit userOffline(key);
    emit onlineCountChanged(onlineCount_);
    return true;
}

bool TPresence::TouchSender(const QByteArray& key, const QString& sourceIp)
{
    // Messages from the local key always pass, and nothing is changed for it.
    if (key == core_.LocalKey()) return true;
    TUserObject* user = users_.Find(key);
    if (!user) {
        // Unknown senders are counted, and the warning is logged only at the counts
        // IsReportedCount selects.
        if (IsReportedCount(++droppedUnknown_))
            qCWarning(lcNet) << "message from a sender that never announced itself dropped (last from" << sourceIp
                             << "):" << droppedUnknown_ << "so far";
        return false;
    }
    // Any message from a known key brings its sender online without an announcement.
    if (user->Online) return true;
    user->Online = true;
    ++onlineCount_;
    // The address is updated only on the offline-to-online step. An online sender keeps the
    // address it announced.
    user->Info.UserIp = sourceIp.toLatin1();
    emit userAdded(key);
    emit onlineCountChanged(onlineCount_);
    return true;
}

void TPresence::SetStatus(int status)
{
    // Values outside kStatusOnline..kStatusInvisible (1..5) are ignored.
    if (status < kStatusOnline || status > kStatusInvisible) return;
    status_ = status;
    if (TUserObject* self = LocalUser()) self->Info.UserStatus = status;
    // Going invisible broadcasts Offline, so peers mark this user offline. Any other status
    // broadcasts UserInfo, which peers take in even after Offline; for them AddOrUpdateUser then
    // turns an offline entry online again.
    if (status == kStatusInvisible) AnnounceOffline();
    else Announce(TMsgType::UserInfo);
    emit statusChanged(status);
    emit localUserChanged();
}

bool TPresence::SetSignature(const QByteArray& sign)
{
    TUserObject* self = LocalUser();
    // The limit counts GBK bytes, so 40 two-byte characters fill it.
    if (!self || sign.size() > 80) return false;
    self->Info.UserSign = sign;
    // The signature is stored before it is announced, and it is stored even while the user is
    // invisible.
    saveUser(self->Info, true);
    if (status_ != kStatusInvisible) Announce(TMsgType::UserInfo);
    emit localUserChanged();
    return true;
}

bool TPresence::Refresh()
{
    // Refused while a refresh is running, or within 10 s of the last refresh or of Start.
    if (refreshing_ || (sinceRefresh_.isValid() && sinceRefresh_.elapsed() < 10000)) return false;
    sinceRefresh_.restart();
    for (const auto& u : users_) {
        if (u->Info.UserMac == core_.LocalKey() || !u->Online) continue;
        // Online peers are marked offline locally, one userOffline each. The count is not
        // decremented per peer but reset to 1 below. Peers who answer the RefreshRequest come back
        // through AddOrUpdateUser, which counts each again.
        u->Online = false;
        u->Picture = -1;
        emit userOffline(u->Info.UserMac);
    }
    onlineCount_ = 1;
    refreshing_ = true;
    emit refreshStarted();
    Announce(TMsgType::RefreshRequest);
    // tmrRefreshList_ closes the refresh after 3 s and clears refreshing_.
    tmrRefreshList_.start();
    return true;
}

// Users announced since the start who have been silent for 30 days and were
// never talked to leave memory (their stored rows stay); checked once a day.
void TPresence::forgetSilentUsers(qint64 nowMs)
{
    constexpr qint64 kDayMs = 24LL * 3600 * 1000;
    // lastForgetMs_ equal to 0 means the clean-up never ran, so the first call runs at once. After
    // that it runs at most once per 24 hours, and only when an announcement arrives.
    if (lastForgetMs_ != 0 && nowMs - lastForgetMs_ < kDayMs) return;
    lastForgetMs_ = nowMs;
    // Kept: any user in a recent one-to-one conversation (group entries do not count), and the
    // local user.
    auto talkedTo = [&](const TUserObject& u) {
        for (const auto& e : core_.Conversations().Recent().Entries())
            if (!e.IsGroup && e.Key == u.Info.UserMac) return true;
        return u.Info.UserMac == core_.LocalKey();
    };
    const QList<QByteArray> gone = users_.Forget(nowMs, 30 * kDayMs, talkedTo);
    if (!gone.isEmpty()) qCInfo(lcNet, "%lld users silent for 30 days left memory", static_cast<long long>(gone.size()));
}

// ---- head pictures and photos --------------------------------------------------------

void TPresence::queueHeadDownload(const TUserObject& user, const QByteArray& fileName, int purpose)
{
    // The name becomes a local file name: only a plain name inside UserHead is fetched.
    if (!IsPlainFileName(fileName) || user.Info.UserIp.isEmpty()) return;
    // The user's Index travels as the client's tag and comes back in the ended handler.
    const THeadRequest request{user.Info.UserIp, fileName, user.Index, purpose};
    // An identical request that is already waiting is dropped.
    if (headQueue_.contains(request)) return;
    // One waiting picture per address (the latest asked for), so a peer that
    // announces many cannot push its colleagues' pictures back.
    for (THeadRequest& waiting : headQueue_) {
        if (waiting.Ip == request.Ip) {
            // The waiting request is replaced in place and keeps its position in the queue.
            waiting = request;
            return;
        }
    }
    headQueue_.append(request);
    // The download starts at once only when the client is idle. Otherwise the ended handler picks
    // up the request later.
    if (headClient_ && !headClient_->Busy()) nextHeadDownload();
}

void TPresence::nextHeadDownload()
{
    if (!headClient_ || headClient_->Busy() || headQueue_.isEmpty()) return;
    // The oldest request is taken first. This runs again after each download ends, and through a
    // zero-delay timer when Start refuses a request, so a refused request does not stall the
    // queue.
    const THeadRequest next = headQueue_.takeFirst();
    const QString folder = core_.Paths().DataFolder() + QStringLiteral("/UserHead");
    // Creates the UserHead folder if it is missing.
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + GbkToUnicode(next.FileName);
    // The remote path is the peer's data folder in Windows form, with the GBK name appended as
    // received. The local target uses the same name decoded.
    if (!headClient_->Start(QString::fromLatin1(next.Ip), core_.FilePort(), ".\\QemData\\UserHead\\" + next.FileName,
                            target, next.Purpose, next.UserIndex))
        QTimer::singleShot(0, this, &TPresence::nextHeadDownload);
}

} // namespace qem
