// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A running copy with its main window, for the main window tests. Every test
// passes its own port number so that test programs running side by side never
// share a port; copies bind 127.255.255.x only, where 127.255.255.255 is a real
// broadcast address, so two copies of one test hear each other's presence.
#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "gui/main/TChatWindowsHook.h"
#include "gui/main/TTrayNotifier.h"
#include "gui/main/TfrmAO.h"
#include "gui/widgets/TPrompt.h"
#include "gui/widgets/TfrmDlg.h"
#include "platform/TSoundPlayer.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using qem::test::WaitUntil;

namespace qem::test {
// Runs `act` on the message box once it is up (the box runs its own loop).
inline void WhenDialogOpen(std::function<void(TfrmDlg*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* dlg = qobject_cast<TfrmDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(dlg);
    });
    timer->start();
}

// The chat windows as the main window sees them, recorded.
struct TRecordingHook : TChatWindowsHook {
    QList<QByteArray>* chats;
    QList<QByteArray>* groups;
    QList<QByteArray> filesToReceive;
    TRecordingHook(QList<QByteArray>* c, QList<QByteArray>* g) : chats(c), groups(g) {}
    void OpenChat(const QByteArray& key) override { chats->append(key); }
    void OpenGroup(const QByteArray& id) override { groups->append(id); }
    QList<QByteArray> KeysWithFilesToReceive() const override { return filesToReceive; }
};

inline QString TestIp(int n) { return QStringLiteral("127.255.255.%1").arg(n); }
inline QByteArray TestKey(int n) { return QByteArray("0A00000000") + QByteArray::number(n, 16).rightJustified(2, '0').toUpper(); }

// One copy: a program folder of its own and a started core.
struct TCopy {
    TempHome home;
    std::unique_ptr<TQemCore> core;

    TCopy(int host, const QString& name, quint16 port, bool presence,
          const std::function<void(TDMOperate&)>& prepare = {})
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = TestIp(host);
        o.UserKey = TestKey(host);
        o.Name = name;
        o.UdpPort = port;
        o.FilePort = quint16(port + 1);
        o.PicPort = quint16(port + 2);
        o.Presence = presence;
        o.AckTimeout = std::chrono::milliseconds(3000);
        if (prepare) {
            // Settings written before the start, as a user's earlier session left them.
            TDataPaths paths(home.path());
            paths.MakeDataFolder();
            TDMOperate store;
            EXPECT_TRUE(store.PrepareDatabase(paths.DatabasePath()) && store.OpenDatabase(paths.DatabasePath()));
            prepare(store);
            store.CloseDatabase();
        }
        core = std::make_unique<TQemCore>(o);
        QString startError;
        started = core->Start(&startError);
        error = startError;
    }
    bool started = false;
    QString error;
};

// A copy with its main window; sound goes nowhere, chat windows are recorded.
struct TWindowCopy : TCopy {
    std::unique_ptr<TfrmAO> window;
    QList<QByteArray> chatsOpened, groupsOpened;
    TRecordingHook* hook = nullptr;

    TWindowCopy(int host, const QString& name, quint16 port, bool presence,
                const std::function<void(TDMOperate&)>& prepare = {})
        : TCopy(host, name, port, presence, prepare)
    {
        if (!started) return;
        window = std::make_unique<TfrmAO>(*core);
        window->Notifier()->SoundPlayer()->SetPlayer(QString());
        auto h = std::make_unique<TRecordingHook>(&chatsOpened, &groupsOpened);
        hook = h.get();
        window->SetChatWindows(std::move(h));
    }
    ~TWindowCopy()
    {
        if (window) window->TearDown();
        window.reset();
    }
};

// A colleague's record as an announcement carries it.
inline TUserInfo Colleague(int host, const char* name, const char* department, int status = 1)
{
    TUserInfo u;
    u.UserName = Gbk(name);
    u.UserMac = TestKey(host);
    u.UserIp = TestIp(host).toLatin1();
    u.UserHead = "5";
    u.UserPcName = "pc" + QByteArray::number(host);
    u.UserGroup = Gbk(department);
    u.UserStatus = status;
    u.UserGender = -1;
    return u;
}

} // namespace qem::test
