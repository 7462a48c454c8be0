// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/update/TUpdateService.h"

#include "base/app/TQemCore.h"
#include "base/protocol/TDispatcher.h"
#include "base/text/Gbk.h"
#include "base/text/Versions.h"
#include "platform/Logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

namespace qem {

namespace {

// Turns the UTF-8 literals below into QString for questions and notices.
QString T(const char* utf8) { return QString::fromUtf8(utf8); }

const char* const kAskUpdate = "Qem[应]发现新的版本，是否更新？";
// A colleague's program: %1 the colleague's name, %2 the address, %3 the version.
const char* const kAskLanUpdate =
    "同事 %1（%2）提供了新版本 %3，已与更新地址核对一致。\nQem[应]发现新的版本，是否更新？";
const char* const kLanUnconfirmed = "同事 %1（%2）提供了新版本 %3，但更新地址无法确认该版本，本次不进行更新。";
const char* const kAskUnchecked = "该更新文件没有可以核对的校验值，确定仍要更新吗？";
const char* const kNoUpdater = "创建更新执行程序失败！";

// The text before the first ".".
QByteArray MajorPart(const QByteArray& version)
{
    const qsizetype dot = version.indexOf('.');
    return dot < 0 ? version : version.left(dot);
}

} // namespace

TUpdateService::TUpdateService(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    // The timer repeats, but OnUpdateTimer stops it on every tick. It starts with the 30 s first
    // interval.
    tmrUpdate_.setSingleShot(false);
    tmrUpdate_.setInterval(kFirstCheckMs);
    connect(&tmrUpdate_, &QTimer::timeout, this, &TUpdateService::OnUpdateTimer);
    core_.Dispatcher().Register(TMsgType::Version, [this](const TIncoming& in) { onVersion(in); });
    core_.Dispatcher().Register(TMsgType::UpdateOffer, [this](const TIncoming& in) { onOffer(in); });
}

QString TUpdateService::UpdateFolder() const
{
    return core_.Paths().DataFolder() + QStringLiteral("/Update");
}

QString TUpdateService::DescriptorUrl() const
{
    // Surrounding spaces are dropped; an empty result turns the web check off.
    return QString::fromUtf8(core_.Store().ReadSettingText(kSettingGroup, kSettingUrl, {})).trimmed();
}

QString TUpdateService::UpdaterProgram()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/qem-updater");
}

void TUpdateService::Start(bool timers)
{
    TDMOperate& store = core_.Store();
    ownVersion_ = core_.Version();
    // The own version runs now: its row (recorded when the update was fetched) is installed.
    if (!ownVersion_.isEmpty() && !store.SetUpdateDone(ownVersion_, 1))
        qCWarning(lcCore, "cannot mark version %s installed: %s", ownVersion_.constData(), qPrintable(store.LastError()));
    ownUpdateFile_ = store.GetUpdateFileName(ownVersion_);
    // The best offer starts as the own version with no file and no colleague key, so only a
    // strictly newer LAN offer replaces it. OnUpdateTimer also takes the LAN path only when the
    // key is set.
    best_ = TOffer{ownVersion_, {}, {}};

    std::vector<TUpdateRow> old;
    // Rows recorded before now minus 360 days are removed.
    if (store.LoadUpdates(QDateTime::currentDateTime().addDays(-kKeepDays), old)) {
        for (const TUpdateRow& row : old) {
            // A file is deleted only when its stored name is plain enough to be joined to the
            // Update folder. The row is deleted in both cases.
            if (IsPlainUpdateFileName(row.UpdateFileName)) {
                const QString file = UpdateFolder() + QLatin1Char('/') + GbkToUnicode(row.UpdateFileName);
                if (QFileInfo::exists(file) && !QFile::remove(file))
                    qCWarning(lcCore, "cannot delete the old update file %s", qPrintable(file));
            }
            if (!store.DeleteUpdate(row.Version))
                qCWarning(lcCore, "cannot delete update row %s: %s", row.Version.constData(),
                          qPrintable(store.LastError()));
        }
    } else {
        qCWarning(lcCore, "cannot read the update rows: %s", qPrintable(store.LastError()));
    }
    // The own file may just have gone with its row.
    ownUpdateFile_ = store.GetUpdateFileName(ownVersion_);
    if (timers) tmrUpdate_.start();
}

void TUpdateService::onVersion(const TIncoming& in)
{
    if (in.Own) return;
    const QByteArray& theirs = in.Message.Text;
    // A peer is answered only when the own version is newer than the one it reported, and only
    // when the own update file is a plain name that exists in the Update folder.
    if (!IsNewerVersion(QString::fromLatin1(theirs), QString::fromLatin1(ownVersion_))) return;
    if (!IsPlainUpdateFileName(ownUpdateFile_)) return;
    if (!QFileInfo(UpdateFolder() + QLatin1Char('/') + GbkToUnicode(ownUpdateFile_)).isFile()) return;
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::UpdateOffer);
    // The answer reads "version|file" and goes straight to the asking address.
    m.Text = ownVersion_ + '|' + ownUpdateFile_;
    core_.SendMessage(in.SourceIp, {}, m);
}

void TUpdateService::onOffer(const TIncoming& in)
{
    if (in.Own) return;
    const QByteArray& text = in.Message.Text;
    // The text is split at the first '|', so the file part may hold further bars, which
    // IsPlainUpdateFileName then judges.
    const qsizetype bar = text.indexOf('|');
    if (bar < 0) return;
    const QByteArray version = text.left(bar);
    const QByteArray file = text.mid(bar + 1);
    // The name is joined to the peer's Update folder: a path of any other shape is no offer.
    if (!IsPlainUpdateFileName(file)) return;
    // best_ changes only for a version newer than the current best. updateOffered is emitted for
    // every plain offer either way.
    if (IsNewerVersion(QString::fromLatin1(best_.Version), QString::fromLatin1(version)))
        best_ = TOffer{version, file, in.Message.Head.SenderMac};
    emit updateOffered(in.Message.Head.SenderMac, version, file);
}

void TUpdateService::OnUpdateTimer()
{
    // Every tick after the first waits kCheckEveryMs, that is 1200000 ms or 20 minutes. The timer
    // is started again only where a web check could not connect.
    tmrUpdate_.stop();
    tmrUpdate_.setInterval(kCheckEveryMs);
    // A LAN update is taken when the best offer came from a colleague who is online now and is
    // newer than the own version. Otherwise the web is checked.
    if (!best_.UserKey.isEmpty()) {
        TUserObject* peer = core_.Users().Find(best_.UserKey);
        if (peer && peer->Online && IsNewerVersion(QString::fromLatin1(ownVersion_), QString::fromLatin1(best_.Version))) {
            LanUpdate(QString::fromLatin1(peer->Info.UserIp));
            return;
        }
    }
    CheckWeb(false);
}

void TUpdateService::LanUpdate(const QString& peerIp)
{
    if (best_.Version.isEmpty() || best_.FileName.isEmpty()) return;
    // A program from a colleague is installed only when the update address
    // confirms it: the descriptor names the same version and file and gives the
    // digest the updater checks before anything is replaced.
    const TOffer offer = best_;
    TUserObject* peer = core_.Users().Find(offer.UserKey);
    // When the colleague is no longer known, their key stands in for the name in the question and
    // the notice.
    const QString name = peer ? GbkToUnicode(peer->Info.UserName) : QString::fromLatin1(offer.UserKey);
    fetchDescriptor([this, offer, name, peerIp](bool connected, const QByteArray& body) {
        const TUpdateDescriptor d = connected ? ParseUpdateDescriptor(body) : TUpdateDescriptor{};
        const bool confirmed =
            d.Lines >= 2 && d.Version == offer.Version && d.UpdateFileName == offer.FileName && !d.Sha256.isEmpty();
        emit lanOfferChecked(confirmed);
        const QString version = QString::fromLatin1(offer.Version);
        if (!confirmed) {
            qCWarning(lcCore, "the update %s|%s offered by %s (%s) is not confirmed by the update address",
                      offer.Version.constData(), offer.FileName.constData(), offer.UserKey.constData(),
                      qPrintable(peerIp));
            notice(T(kLanUnconfirmed).arg(name, peerIp, version));
            return;
        }
        if (!ask(T(kAskLanUpdate).arg(name, peerIp, version))) return;
        // When the updater does not start, startUpdater has already shown the notice, and no row
        // is saved.
        if (!startUpdater(LanUpdaterArguments(peerIp, core_.FilePort(), offer.FileName,
                                              QCoreApplication::applicationFilePath(), d.Sha256)))
            return;
        // The file arrives in Update: recorded, so that this copy can pass it on once updated.
        core_.CheckStoreWrite(
            core_.Store().SaveUpdate(offer.Version, offer.FileName, 0, 0, QDateTime::currentDateTime()), "SaveUpdate");
        emit exitRequested();
    });
}

void TUpdateService::fetchDescriptor(const std::function<void(bool connected, const QByteArray& body)>& done)
{
    const QString url = DescriptorUrl();
    if (url.isEmpty()) {
        // Answered on the next turn, as a fetched one would be.
        QTimer::singleShot(0, this, [done] { done(false, {}); });
        return;
    }
    // The network manager is created on the first fetch and is owned by this service.
    if (!network_) network_ = new QNetworkAccessManager(this);
    QNetworkRequest request{QUrl(url)};
    // Redirects that would lower security are not followed, and a transfer idle for 10 s fails as
    // a network error.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setTransferTimeout(10000);
    QNetworkReply* reply = network_->get(request);
    connect(reply, &QNetworkReply::finished, this, [reply, done] {
        // deleteLater lets the reply be read below and frees it once control returns to the event
        // loop.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError) {
            qCInfo(lcCore, "update check failed: %s", qPrintable(reply->errorString()));
            done(false, {});
            return;
        }
        done(true, reply->readAll());
    });
}

void TUpdateService::CheckWeb(bool fromMenu)
{
    // Without an own version or an address, the check ends at once, reported as not connected.
    if (ownVersion_.isEmpty() || DescriptorUrl().isEmpty()) {
        emit webChecked(false, false, fromMenu);
        return;
    }
    fetchDescriptor([this, fromMenu](bool connected, const QByteArray& body) {
        if (!connected) {
            // Not connected: the timer tries again in 20 minutes.
            if (!fromMenu) tmrUpdate_.start();
            emit webChecked(false, false, fromMenu);
            return;
        }
        onDescriptor(body, fromMenu);
    });
}

void TUpdateService::onDescriptor(const QByteArray& body, bool fromMenu)
{
    const TUpdateDescriptor d = ParseUpdateDescriptor(body);
    // The descriptor needs at least two lines, a version, a plain file name and a version newer
    // than the own one. Anything else is reported as connected with nothing newer.
    if (d.Lines < 2 || d.Version.isEmpty() || !IsPlainUpdateFileName(d.UpdateFileName)
        || !IsNewerVersion(QString::fromLatin1(ownVersion_), QString::fromLatin1(d.Version))) {
        emit webChecked(true, false, fromMenu);
        return;
    }
    emit bringToFront();
    webState_ = kNewerFound;
    emit webChecked(true, true, fromMenu);
    // Within the same major version the user decides; a new major version updates at once.
    if (MajorPart(d.Version) == MajorPart(ownVersion_) && !ask(T(kAskUpdate))) {
        webState_ = kDeclined;
        return;
    }
    if (d.Sha256.isEmpty() && !ask(T(kAskUnchecked))) {
        webState_ = kDeclined;
        return;
    }
    // The program to start afterwards stays inside the program folder.
    QString startAfter = QCoreApplication::applicationFilePath();
    if (!d.ExeFileName.isEmpty()) {
        // Backslashes become slashes before cleaning. For example, "bin\qem" gives
        // ProgramFolder/bin/qem. "a/../../x" cleans to "../x" and is refused, so startAfter keeps
        // the running program.
        const QString exe = QDir::cleanPath(GbkToUnicode(d.ExeFileName).replace(QLatin1Char('\\'), QLatin1Char('/')));
        if (!QDir::isAbsolutePath(exe) && !exe.startsWith(QLatin1String("..")))
            startAfter = QDir(core_.Paths().ProgramFolder()).filePath(exe);
    }
    core_.CheckStoreWrite(core_.Store().SaveUpdate(d.Version, d.UpdateFileName, 0, 0, QDateTime::currentDateTime()),
                          "SaveUpdate");
    const QString folder = QUrl(DescriptorUrl()).resolved(QUrl(QStringLiteral("."))).toString();
    if (!startUpdater(WebUpdaterArguments(folder, d.UpdateFileName, QCoreApplication::applicationFilePath(),
                                          startAfter, d.Sha256)))
        return;
    webState_ = kUpdaterStarted;
    emit exitRequested();
}

bool TUpdateService::ask(const QString& text)
{
    // Without an Ask hook, every question is answered no, so any update that needs one is
    // declined.
    return Ask ? Ask(text) : false;
}

void TUpdateService::notice(const QString& text)
{
    // Notices are always logged, whether or not a Notice hook is set.
    qCWarning(lcCore, "%s", qPrintable(text));
    if (Notice) Notice(text);
}

bool TUpdateService::startUpdater(const QStringList& modeArguments)
{
    // Where the file is kept (so that this copy can offer it later), and the
    // process to wait for before the program is replaced.
    const QStringList arguments = modeArguments + QStringList{
        QStringLiteral("--update-dir=") + UpdateFolder(),
        QStringLiteral("--wait-pid=") + QString::number(QCoreApplication::applicationPid())};
    bool started = false;
    if (StartUpdater) {
        started = StartUpdater(arguments);
    } else {
        const QString program = UpdaterProgram();
        // By default, the updater must exist as an executable beside the program. It is started
        // detached, so it outlives this process, which it waits for through --wait-pid.
        started = QFileInfo(program).isExecutable() && QProcess::startDetached(program, arguments);
    }
    if (!started) notice(T(kNoUpdater));
    return started;
}

} // namespace qem
