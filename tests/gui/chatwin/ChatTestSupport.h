// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Running copies, chat windows and waits for the chat window tests.
#include "gui/render/ViewTestSupport.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTimer>
#include <QVariant>

#include <functional>
#include <memory>
#include <ostream>

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"
#include "gui/chat/TMessageView.h"
#include "support/TestSupport.h"

namespace qem::test {
inline QByteArray Ref(const QByteArray& r) { return QByteArray(1, '\0') + r + QByteArray(1, '\0'); }

// Presses a key in a widget (press and release).
inline void Press(QWidget* widget, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                  const QString& text = QString())
{
    QKeyEvent press(QEvent::KeyPress, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers, text);
    QCoreApplication::sendEvent(widget, &release);
}

// Types text character by character.
inline void Type(QWidget* widget, const QString& text)
{
    for (QChar c : text) Press(widget, c.isLetter() ? c.toUpper().unicode() : c.unicode(), Qt::NoModifier, QString(c));
}

// A running copy on a loopback address in a folder of its own. Ports of this test
// program: 24111 (messages), 24112 (files), 24113 (pictures).
struct TCopy {
    TempHome Home;
    std::unique_ptr<TQemCore> Core;

    TCopy(const QString& ip, const QByteArray& key, const QString& name, bool presence)
    {
        TQemOptions options;
        options.Home = Home.path();
        options.Ip = ip;
        options.UserKey = key;
        options.Name = name;
        options.UdpPort = 24111;
        options.FilePort = 24112;
        options.PicPort = 24113;
        options.Presence = presence;
        // No failure notice may turn up in the middle of a test.
        options.AckTimeout = std::chrono::milliseconds(120000);
        Core = std::make_unique<TQemCore>(options);
        QString error;
        started = Core->Start(&error);
        startError = error;
    }
    bool started = false;
    QString startError;

    // A colleague this copy has heard of, online at ip (nothing needs to listen there).
    void AddPartner(const QByteArray& key, const QString& name, const QString& ip)
    {
        TUserInfo info;
        info.UserMac = key;
        info.UserName = UnicodeToGbk(name);
        info.UserIp = ip.toLatin1();
        info.UserHead = "5";
        info.UserPcName = "PC-" + key.right(4);
        info.UserGroup = UnicodeToGbk(QStringLiteral("研发部"));
        info.UserStatus = 1;
        Core->Presence().AddOrUpdateUser(info);
    }
};

} // namespace qem::test
