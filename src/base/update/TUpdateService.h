// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TUpdateService: the copy's own version and the update files it keeps, the
// version exchange with peers (types 23 and 24), the best update offer heard on
// the LAN, the web check against the configured descriptor address, and the
// start of the updater program (qem-updater, installed beside the program).
//
// What needs a person (the question before an update, notices) goes through the
// hooks below; without them (qemctl) an update that would ask is declined.
#include "base/update/UpdateDescriptor.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <functional>

class QNetworkAccessManager;

namespace qem {

class TQemCore;
struct TIncoming;

class TUpdateService : public QObject {
    Q_OBJECT
public:
    // Web check state.
    enum TWebState { kNothingNewer = -1, kNewerFound = 0, kUpdaterStarted = 1, kDeclined = 2 };
    struct TOffer {
        QByteArray Version;
        QByteArray FileName;
        QByteArray UserKey;
    };
    // The settings key of the descriptor address (empty: no web check).
    static constexpr char kSettingGroup[] = "S_Update";
    static constexpr char kSettingUrl[] = "U_Url";
    static constexpr int kFirstCheckMs = 30000;
    static constexpr int kCheckEveryMs = 1200000;
    static constexpr int kKeepDays = 360;

    // Registers types 23 and 24 with the core's dispatcher.
    explicit TUpdateService(TQemCore& core, QObject* parent = nullptr);

    // Start-up bookkeeping: own version and update file, the own version's row
    // marked installed, update rows older than 360 days removed with their files.
    // With timers, tmrUpdate makes its first check 30 s later.
    void Start(bool timers);

    const QByteArray& OwnVersion() const { return ownVersion_; }
    const QByteArray& OwnUpdateFile() const { return ownUpdateFile_; }
    const TOffer& BestOffer() const { return best_; }
    int WebState() const { return webState_; }
    QString UpdateFolder() const;
    // The address of the descriptor (setting S_Update/U_Url).
    QString DescriptorUrl() const;

    // The web check. Asynchronous: webChecked(connected, newer) follows. fromMenu
    // only tells the window to report the outcome.
    void CheckWeb(bool fromMenu = false);
    // One tick of tmrUpdate (public for tests).
    void OnUpdateTimer();
    // The LAN update from the peer at ip: the best offer is fetched by the updater
    // only when the descriptor at the update address names the same version and
    // file with its digest, and the user agrees (the question names the
    // colleague); otherwise a notice names the colleague and nothing changes.
    // Asynchronous: lanOfferChecked follows.
    void LanUpdate(const QString& peerIp);

    // Hooks. Ask: a question captioned "询问" (true for OK); Notice: a notice
    // captioned "提示"; StartUpdater: starts qem-updater with the arguments
    // (default: the program beside this one, detached); false when it could not.
    std::function<bool(const QString& text)> Ask;
    std::function<void(const QString& text)> Notice;
    std::function<bool(const QStringList& arguments)> StartUpdater;
    // The updater program that StartUpdater starts by default.
    static QString UpdaterProgram();

signals:
    // A peer offered its update file (type 24), whether or not it became the best offer.
    void updateOffered(const QByteArray& fromKey, const QByteArray& version, const QByteArray& fileName);
    void webChecked(bool connected, bool newer, bool fromMenu);
    // A LAN update looked the offer up at the update address: confirmed or not.
    void lanOfferChecked(bool confirmed);
    // The updater was started: the program should end now.
    void exitRequested();
    // A newer version was found on the web: the application comes to the front.
    void bringToFront();

private:
    void onVersion(const TIncoming& in);
    void onOffer(const TIncoming& in);
    void onDescriptor(const QByteArray& body, bool fromMenu);
    // GET of the descriptor address; connected false when it is empty or failed.
    void fetchDescriptor(const std::function<void(bool connected, const QByteArray& body)>& done);
    bool ask(const QString& text);
    void notice(const QString& text);
    bool startUpdater(const QStringList& modeArguments);

    TQemCore& core_;
    QByteArray ownVersion_;
    QByteArray ownUpdateFile_;
    TOffer best_;
    int webState_ = kNothingNewer;
    QTimer tmrUpdate_;
    QNetworkAccessManager* network_ = nullptr;
};

} // namespace qem
