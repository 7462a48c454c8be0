// SPDX-License-Identifier: GPL-3.0-or-later
// The chat window's view of a private conversation between two running copies:
// the lock while messages are sealed and the safety number in the details; when
// the colleague comes back with other keys, the warning with its accept button
// instead of the lock, until the user accepts. With QEM_SCREENSHOT_DIR set, the
// two states are also written as pictures (meant for QEM_GUI_TEST_PLATFORM=xcb).
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include "ChatTestSupport.h"
#include "base/privacy/TPrivacy.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TfrmTalk.h"

using namespace qem;
using namespace qem::test;

namespace {

const QByteArray kKeyA = "0A0000000012";
const QByteArray kKeyB = "0A0000000013";

bool Online(TCopy& copy, const QByteArray& key)
{
    TUserObject* u = copy.Core->Users().Find(key);
    return u && u->Online;
}

void Shot(QWidget* w, const char* name)
{
    const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
    if (out.isEmpty()) return;
    w->activateWindow();
    WaitUntil([&] { return w->frameGeometry().top() < w->geometry().top(); }, 5000);
    QEventLoop settle;
    QTimer::singleShot(400, &settle, &QEventLoop::quit);
    settle.exec();
    const QRect r = w->frameGeometry();
    QImage image = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    if (image.isNull() || QGuiApplication::platformName() == QLatin1String("offscreen")) image = w->grab().toImage();
    EXPECT_TRUE(image.save(QDir(out).filePath(QLatin1String(name))));
}

} // namespace

TEST(PrivacyWindow, LockSafetyNumberAndChangedKeyWarning)
{
    TCopy a(QStringLiteral("127.255.255.2"), kKeyA, QStringLiteral("李明"), true);
    auto b = std::make_unique<TCopy>(QStringLiteral("127.255.255.3"), kKeyB, QStringLiteral("张三"), true);
    ASSERT_TRUE(a.started && b->started);
    ASSERT_TRUE(a.Core->Privacy() && b->Core->Privacy());
    ASSERT_TRUE(WaitUntil([&] { return Online(a, kKeyB) && a.Core->Privacy()->TrustedKeysForUser(kKeyB); }));

    TChatWindows windows(*a.Core);
    TfrmTalk* w = windows.Show(kKeyB);
    ASSERT_TRUE(WaitUntil([&] { return w->IsLoaded(); }));
    auto* lock = w->findChild<QToolButton*>(QStringLiteral("lblLock"));
    auto* warning = w->findChild<QWidget*>(QStringLiteral("pnlKeyChanged"));
    auto* accept = w->findChild<QPushButton*>(QStringLiteral("btnAcceptKey"));
    ASSERT_TRUE(lock && warning && accept);
    EXPECT_TRUE(lock->isVisible());
    EXPECT_FALSE(warning->isVisible());
    const QString safety = a.Core->Privacy()->SafetyNumber(kKeyB);
    EXPECT_EQ(safety, b->Core->Privacy()->SafetyNumber(kKeyA));
    bool shown = false;
    for (QLabel* l : w->findChildren<QLabel*>()) shown = shown || (l->isVisible() && l->text().contains(safety));
    EXPECT_TRUE(shown) << "the safety number is not in the details";
    Shot(w, "chat-window-private.png");

    // 张三's copy comes back on the same address with new keys (a new program folder).
    b.reset();
    ASSERT_TRUE(WaitUntil([&] { return !Online(a, kKeyB); }));
    b = std::make_unique<TCopy>(QStringLiteral("127.255.255.3"), kKeyB, QStringLiteral("张三"), true);
    ASSERT_TRUE(b->started);
    ASSERT_TRUE(WaitUntil([&] { return a.Core->Privacy()->ChangedKeys(kKeyB).has_value(); }));
    ASSERT_TRUE(WaitUntil([&] { return warning->isVisible(); }));
    EXPECT_FALSE(lock->isVisible());
    EXPECT_FALSE(a.Core->Privacy()->TrustedKeysForUser(kKeyB));
    Shot(w, "chat-window-key-changed.png");

    accept->click();
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(lock->isVisible());
    EXPECT_EQ(a.Core->Privacy()->PinnedKeys(kKeyB), b->Core->Privacy()->Identity().Public());
}
