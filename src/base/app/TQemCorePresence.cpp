// Presence: announcing the local user, taking in the announcements of others,
// status, signature, the manual refresh and the head pictures of colleagues.
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/net/TFileSendClient.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qem {

namespace {
// Converts a UTF-8 literal to GBK bytes, the encoding in which names and notice text travel, so it
// can be joined with SenderName from a message.
QByteArray G(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }
QByteArray trimmed(const QByteArray& s) { return s.trimmed(); }
} // namespace

// Sends the local user's announcement of the given type to the broadcast address.
void TQemCore::Announce(int type)
{
    AnnounceTo(type, broadcast_);
}

void TQemCore::AnnounceTo(int type, const QString& ip)
{
    TUserObject* self = LocalUser();
    // Without a local user or a local key nothing is sent.
    if (!self || localKey_.isEmpty()) return;
    // The local record is refreshed from the core's current status, key, address and computer name
    // before each announcement, so peers always receive the present values.
    self->Info.UserStatus = status_;
    self->Info.UserMac = localKey_;
    self->Info.UserIp = localIp_.toLatin1();
    self->Info.UserPcName = computerName_;
    TMessage m;
    m.Head = BuildHead(TMsgType(type));
    m.User = self->Info;
    // The text carries the local user's GroupIDs; receivers hand it to ApplyPresenceGroups.
    m.Text = LocalGroupIds();
    SendMessage(ip, {}, m);
}

void TQemCore::AnnounceOffline()
{
    // The offline message has only a head and goes to the broadcast address; nothing is sent
    // before a local key exists.
    if (localKey_.isEmpty()) return;
    TMessage m;
    m.Head = BuildHead(TMsgType::Offline);
    SendMessage(broadcast_, {}, m);
}

void TQemCore::onPresence(const QString& sourceIp, const TMessage& m)
{
    const int type = m.Head.MsgType;
    TUserInfo info = m.User;
    // Type 6 is the direct answer (sent below by AnnounceTo); it is recorded but never answered,
    // so two copies cannot keep answering each other.
    if (type == 6) {
        // The address comes from the packet's source, not from the sender's own UserIp field.
        info.UserIp = sourceIp.toLatin1();
        AddOrUpdateUser(info);
        groups_->ApplyPresenceGroups(info.UserMac, m.Text);
        return;
    }
    // Types 3 and 5: an invisible sender is not added, but still answered.
    if (info.UserStatus != kStatusInvisible) {
        info.UserIp = sourceIp.toLatin1();
        bool cameOnline = AddOrUpdateUser(info);
        groups_->ApplyPresenceGroups(info.UserMac, m.Text);
        // The online notice needs type 3, a user who was not already online (AddOrUpdateUser
        // returned true) and the LoginOutMsg setting.
        if (type == 3 && cameOnline && settings_.LoginOutMsg)
            emit presenceNotice(QString::fromUtf8("上线通知"), G("\n\r") + m.Head.SenderName + G(" 上线了！"),
                                info.UserMac);
    }
    // The answer goes only to the sender, and not while the local user is invisible.
    if (status_ != kStatusInvisible) AnnounceTo(6, sourceIp);
}

bool TQemCore::IsPlainFileName(const QByteArray& name)
{
    // Judged on the name as it becomes a local file name: in GBK a 0x5C byte may
    // be the second half of a character and is no separator there.
    const QString text = GbkToUnicode(name);
    // Examples: "a/b", "c:x", ".." and an empty name are refused; "face1.bmp" passes.
    if (text.isEmpty() || text == "." || text == "..") return false;
    for (QChar c : text)
        if (c == '/' || c == '\\' || c == ':' || c.unicode() < 0x20) return false;
    return true;
}

bool TQemCore::AddOrUpdateUser(TUserInfo info)
{
    // Announcements without a key, or carrying the local key, are ignored.
    if (info.UserMac.isEmpty() || info.UserMac == localKey_) return false;
    const QString headFolder = paths_.DataFolder() + "/UserHead/";
    auto headFileExists = [&](const QByteArray& name) {
        return IsPlainFileName(trimmed(name)) && QFileInfo::exists(headFolder + GbkToUnicode(trimmed(name)));
    };

    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    // Silent users are pruned before the lookup, so a pruned user who speaks again is treated as
    // new.
    forgetSilentUsers(now);
    TUserObject* user = users_.Find(info.UserMac);
    if (!user) {
        // A key not yet known must pass the admission check for its address; a refusal is counted
        // and the user is not added.
        if (!admission_.AdmitNewKey(QString::fromLatin1(info.UserIp), now)) {
            userKeyDrops_.Note(TDropReason::UserKeyLimit);
            return false;
        }
        store_.SaveUser(ToUserRow(info), {}, false);
        user = users_.Add(info, true);
        user->LastHeardMs = now;
        ++onlineCount_;
        // Purpose 2 fetches the custom head and 3 the photo; only names whose file is not already
        // in UserHead are queued.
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
    // Custom head: unchanged only when the same non-empty name is already here.
    if (trimmed(info.UserInHead) == trimmed(old.UserInHead) && !trimmed(info.UserInHead).isEmpty()
        && headFileExists(info.UserInHead)) {
        // Same name and file present: the head index kept locally is carried over, since old is
        // overwritten wholesale below.
        info.UserHead = old.UserHead;
    } else {
        // The old picture and its small copy go (a name kept whose file is missing
        // leaves at most a stale small copy); the new one is fetched.
        if (IsPlainFileName(trimmed(old.UserInHead))) {
            const QString oldName = GbkToUnicode(trimmed(old.UserInHead));
            QFile::remove(headFolder + oldName);
            // The small copy shares the name with its first character replaced by "1", e.g.
            // "A12.bmp" has "112.bmp".
            QFile::remove(headFolder + "1" + oldName.mid(1));
        }
        if (!trimmed(info.UserInHead).isEmpty() && !headFileExists(info.UserInHead))
            queueHeadDownload(*user, trimmed(info.UserInHead), 2);
        changed = true;
    }
    // Photo.
    if (!(trimmed(info.UserPhoto) == trimmed(old.UserPhoto) && !trimmed(info.UserPhoto).isEmpty()
          && headFileExists(info.UserPhoto))) {
        if (IsPlainFileName(trimmed(old.UserPhoto)))
            QFile::remove(headFolder + GbkToUnicode(trimmed(old.UserPhoto)));
        if (!trimmed(info.UserPhoto).isEmpty() && !headFileExists(info.UserPhoto))
            queueHeadDownload(*user, trimmed(info.UserPhoto), 3);
        changed = true;
    }
    // Text fields are compared trimmed, so padding alone never counts as a change or causes a
    // store write.
    auto differs = [](const QByteArray& a, const QByteArray& b) { return a.trimmed() != b.trimmed(); };
    if (differs(info.UserName, old.UserName) || differs(info.UserIp, old.UserIp)
        || differs(info.UserPcName, old.UserPcName) || differs(info.UserGroup, old.UserGroup)
        || differs(info.UserSign, old.UserSign) || differs(info.UserHomePhone, old.UserHomePhone)
        || differs(info.UserOfficePhoto, old.UserOfficePhoto) || differs(info.UserSim, old.UserSim)
        || differs(info.UserFax, old.UserFax) || differs(info.UserMail, old.UserMail)
        || info.UserBirthday != old.UserBirthday || info.UserGender != old.UserGender
        || info.UserLike != old.UserLike || info.UserStatus != old.UserStatus)
        changed = true;
    if (changed) store_.SaveUser(ToUserRow(info), {}, false);
    old = info;

    // The return value is true only when the user newly counts as online, either first seen or
    // back after being offline.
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

bool TQemCore::SetOffline(const QByteArray& key)
{
    // The local user and users already offline are left alone, which keeps onlineCount_ from being
    // lowered twice.
    if (key == localKey_) return false;
    TUserObject* user = users_.Find(key);
    if (!user || !user->Online) return false;
    user->Online = false;
    user->Picture = -1;
    --onlineCount_;
    emit userOffline(key);
    emit onlineCountChanged(onlineCount_);
    return true;
}

void TQemCore::SetStatus(int status)
{
    // Values outside kStatusOnline..kStatusInvisible are ignored.
    if (status < kStatusOnline || status > kStatusInvisible) return;
    status_ = status;
    if (TUserObject* self = LocalUser()) self->Info.UserStatus = status;
    // Going invisible tells peers the user left; any other status is announced with type 6.
    if (status == kStatusInvisible) {
        AnnounceOffline();
    } else {
        Announce(6);
    }
    emit statusChanged(status);
    emit localUserChanged();
}

void TQemCore::SetSignature(const QByteArray& sign)
{
    TUserObject* self = LocalUser();
    if (!self) return;
    // The signature is cut to 80 GBK bytes before it is stored and announced.
    self->Info.UserSign = CutGbk(sign, 80);
    store_.SaveUser(ToUserRow(self->Info), {}, true);
    if (status_ != kStatusInvisible) Announce(6);
    emit localUserChanged();
}

bool TQemCore::Refresh()
{
    // At most one refresh every 10 seconds, and none while refreshing_ is set.
    if (refreshing_ || (sinceRefresh_.isValid() && sinceRefresh_.elapsed() < 10000)) return false;
    sinceRefresh_.restart();
    // Every remote user is marked offline first; the type 5 answers then bring the present ones
    // back through AddOrUpdateUser.
    for (const auto& u : users_) {
        if (u->Info.UserMac == localKey_ || !u->Online) continue;
        u->Online = false;
        u->Picture = -1;
        emit userOffline(u->Info.UserMac);
    }
    // The count restarts at 1, the local user.
    onlineCount_ = 1;
    refreshing_ = true;
    emit refreshStarted();
    Announce(5);
    tmrRefreshList_.start();
    return true;
}

// Users announced since the start who have been silent for 30 days and were
// never talked to leave memory (their stored rows stay); checked once a day.
void TQemCore::forgetSilentUsers(qint64 nowMs)
{
    constexpr qint64 kDayMs = 24LL * 3600 * 1000;
    // lastForgetMs_ 0 means no check has run yet, so the first call always checks.
    if (lastForgetMs_ != 0 && nowMs - lastForgetMs_ < kDayMs) return;
    lastForgetMs_ = nowMs;
    auto talkedTo = [&](const TUserObject& u) {
        for (const auto& e : recent_.Entries())
            if (!e.IsGroup && e.Key == u.Info.UserMac) return true;
        // The local user always counts as talked to and is never forgotten.
        return u.Info.UserMac == localKey_;
    };
    const QList<QByteArray> gone = users_.Forget(nowMs, 30 * kDayMs, talkedTo);
    if (!gone.isEmpty()) qCInfo(lcNetEngine, "%lld users silent for 30 days left memory", static_cast<long long>(gone.size()));
}

// ---- head pictures and photos --------------------------------------------------------

void TQemCore::queueHeadDownload(const TUserObject& user, const QByteArray& fileName, int purpose)
{
    // The name becomes a local file name: only a plain name inside UserHead is fetched.
    if (!IsPlainFileName(fileName) || user.Info.UserIp.isEmpty()) return;
    auto q = [](const QByteArray& s) { return '"' + s + '"'; };
    const QByteArray line = q(user.Info.UserIp) + '|' + q(fileName) + '|' + q(".\\QemData\\UserHead\\" + fileName) + '|'
        + q(QByteArray::number(user.Index)) + '|' + q(QByteArray::number(purpose));
    if (headQueue_.contains(line)) return;
    // One waiting picture per address (the latest asked for), so a peer that
    // announces many cannot push its colleagues' pictures back.
    const QByteArray peer = line.left(line.indexOf('|') + 1);
    for (QByteArray& waiting : headQueue_) {
        if (waiting.startsWith(peer)) {
            waiting = line;
            return;
        }
    }
    headQueue_.append(line);
    // A download starts here only when the client is idle.
    if (headClient_ && !headClient_->Busy()) nextHeadDownload();
}

void TQemCore::nextHeadDownload()
{
    if (!headClient_ || headClient_->Busy() || headQueue_.isEmpty()) return;
    const QByteArray line = headQueue_.takeFirst();
    QList<QByteArray> f = line.split('|');
    // A malformed line is dropped and the next one is taken.
    if (f.size() != 5) return nextHeadDownload();
    // Removes the surrounding quotes from each field.
    for (QByteArray& s : f) s = s.mid(1, s.size() - 2);
    QDir().mkpath(paths_.DataFolder() + "/UserHead");
    const QString target = paths_.DataFolder() + "/UserHead/" + GbkToUnicode(f[1]);
    // Start takes the purpose (f[4]) before the user index (f[3]); when it fails, the next entry
    // is tried on a later turn of the event loop instead of by recursion.
    if (!headClient_->Start(QString::fromLatin1(f[0]), options_.FilePort, f[2], target, f[4].toInt(), f[3].toInt()))
        QTimer::singleShot(0, this, &TQemCore::nextHeadDownload);
}

} // namespace qem
