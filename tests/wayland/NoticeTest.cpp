// SPDX-License-Identifier: GPL-3.0-or-later
// Notices on Wayland: a message with no conversation window open goes to the
// desktop's notification service (dunst here), one notice per conversation,
// replaced as more arrive, and clicking it opens the conversation.
#include <QProcess>

#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "base/chat/ChatText.h"
#include "gui/mainwin/MainWinSupport.h"
#include "gui/widgets/TfrmPopNotice.h"
#include "platform/desktop/DesktopNotices.h"

using namespace qem;
using namespace qem::test;

namespace {
// dunstctl's answer (the daemon of this session).
QString Dunst(const QStringList& args)
{
    QProcess p;
    p.start(QStringLiteral("dunstctl"), args);
    if (!p.waitForFinished(10000)) return QStringLiteral("(dunstctl did not answer)");
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Notices the daemon holds: shown, or waiting for room on the screen.
int Held()
{
    return Dunst({QStringLiteral("count"), QStringLiteral("displayed")}).toInt()
        + Dunst({QStringLiteral("count"), QStringLiteral("waiting")}).toInt();
}

} // namespace

TEST(WaylandNotices, TheDesktopShowsTheSenderAndTheFirstLine)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    if (qEnvironmentVariable("QEM_TEST_DUNST") != QLatin1String("1"))
        GTEST_SKIP() << "Debian 12's dunst 1.9 segfaults now and then while notices come and go under load; "
                        "QEM_TEST_DUNST=1 runs this test";
    Dunst({QStringLiteral("close-all")});
    platform::TDesktopNotices notices;
    bool opened = false;
    QObject::connect(&notices, &platform::TDesktopNotices::actionInvoked,
                     [&](const QString& t) { opened = t == Utf8("1K"); });
    notices.Show(Utf8("1K"), Utf8("李四"), Utf8("<b>第一行</b> & more"), true);
    ASSERT_TRUE(WaitUntil([&] { return notices.IdOf(Utf8("1K")) != 0; }));
    // Quick notices of one tag replace one another even before the desktop answered.
    notices.Show(Utf8("3K"), Utf8("上线提醒"), Utf8("赵六上线了"), false);
    notices.Show(Utf8("3K"), Utf8("上线提醒"), Utf8("钱七上线了"), false);
    notices.Show(Utf8("3K"), Utf8("上线提醒"), Utf8("王五上线了"), false);
    ASSERT_TRUE(WaitUntil([&] { return notices.Settled() && Held() == 2; })) << Held();
    // Closed notices land in the history with their texts, as the desktop showed them.
    Dunst({QStringLiteral("close-all")});
    ASSERT_TRUE(WaitUntil([&] { return notices.IdOf(Utf8("1K")) == 0; })); // closed: forgotten
    const QString history = Dunst({QStringLiteral("history")});
    EXPECT_TRUE(history.contains(Utf8("李四"))) << qPrintable(history);
    EXPECT_TRUE(history.contains(Utf8("第一行"))) << qPrintable(history);
    EXPECT_TRUE(history.contains(Utf8("王五上线了"))) << qPrintable(history);
    EXPECT_FALSE(history.contains(Utf8("钱七上线了"))) << qPrintable(history);
    EXPECT_FALSE(opened);
}

TEST(WaylandNotices, MessageBecomesOneDesktopNoticePerConversationWhoseActionOpensIt)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    if (qEnvironmentVariable("QEM_TEST_DUNST") != QLatin1String("1"))
        GTEST_SKIP() << "Debian 12's dunst 1.9 segfaults now and then while notices come and go under load; "
                        "QEM_TEST_DUNST=1 runs this test";
    Dunst({QStringLiteral("close-all")});
    TWindowCopy a(2, Utf8("张三"), 47180, true);
    ASSERT_TRUE(a.started) << qPrintable(a.error);
    a.core->Settings().PopMsg = true;
    TCopy b(3, Utf8("李四"), 47180, true);
    ASSERT_TRUE(b.started) << qPrintable(b.error);
    platform::TDesktopNotices* notices = a.window->Notifier()->DesktopNotices();
    ASSERT_NE(notices, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        const TUserObject* me = b.core->Users().Find(TestKey(2));
        const TUserObject* other = a.core->Users().Find(TestKey(3));
        return me && me->Online && other && other->Online && notices->Settled();
    }));
    Dunst({QStringLiteral("close-all")});  // the online notices

    const QString tag = QStringLiteral("1") + QString::fromLatin1(TestKey(3));
    ASSERT_EQ(b.core->Conversations().SendChat(TestKey(2), Gbk("第一行\r\n第二行"), BuildFontInfo()), TSendCheck::Ok);
    ASSERT_TRUE(WaitUntil([&] { return notices->IdOf(tag) != 0; }));
    const quint32 first = notices->IdOf(tag);
    ASSERT_EQ(b.core->Conversations().SendChat(TestKey(2), Gbk("再来一条"), BuildFontInfo()), TSendCheck::Ok);
    ASSERT_TRUE(WaitUntil([&] {
        const TUnreadQueue::Entry* e = a.core->Conversations().Unread().Find(TestKey(3));
        return e && e->Count == 2 && notices->Settled() && Held() == 1;
    }));
    // Replaced, not stacked; the corner pop-up stayed hidden.
    EXPECT_EQ(notices->IdOf(tag), first);
    EXPECT_FALSE(a.window->Notifier()->PopNotice()->isVisible());

    // The default action (a click on the notice) opens the conversation.
    Dunst({QStringLiteral("action"), QStringLiteral("0")});
    ASSERT_TRUE(WaitUntil([&] { return a.chatsOpened.contains(TestKey(3)); }));
}
