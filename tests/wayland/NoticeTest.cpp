// SPDX-License-Identifier: GPL-3.0-or-later
// Notices on Wayland: a message with no conversation window open goes to the
// desktop's notification service (mako here), one notice per conversation,
// replaced as more arrive, and clicking it opens the conversation.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>

#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "base/chat/ChatText.h"
#include "gui/mainwin/MainWinSupport.h"
#include "gui/widgets/TfrmPopNotice.h"
#include "platform/desktop/DesktopNotices.h"

using namespace qem;
using namespace qem::test;

namespace {
// The session's notification daemon (mako) through its own control interface.
QDBusMessage Mako(const char* method, const QVariantList& args = {})
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/fr/emersion/Mako"),
                                                       QStringLiteral("fr.emersion.Mako"), QString::fromLatin1(method));
    call.setArguments(args);
    return QDBusConnection::sessionBus().call(call, QDBus::Block, 10000);
}

struct TShown {
    quint32 Id = 0;
    QString Summary, Body;
};

// The notices the daemon shows now, newest first.
QList<TShown> Shown()
{
    QList<TShown> shown;
    const QDBusMessage reply = Mako("ListNotifications");
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        ADD_FAILURE() << "mako did not list its notices: " << qPrintable(reply.errorMessage());
        return shown;
    }
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QVariantMap m;
        list >> m;
        shown << TShown{m.value(QStringLiteral("id")).toUInt(), m.value(QStringLiteral("summary")).toString(),
                        m.value(QStringLiteral("body")).toString()};
    }
    list.endArray();
    return shown;
}

void DismissAll() { Mako("DismissAllNotifications"); }

} // namespace

TEST(WaylandNotices, TheDesktopShowsTheSenderAndTheFirstLine)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    DismissAll();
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
    ASSERT_TRUE(WaitUntil([&] { return notices.Settled() && Shown().size() == 2; })) << Shown().size();
    // The desktop shows the texts as given: the body's markup characters are not markup.
    for (const TShown& n : Shown()) {
        if (n.Id == notices.IdOf(Utf8("1K"))) {
            EXPECT_EQ(n.Summary, Utf8("李四"));
            EXPECT_TRUE(n.Body.contains(Utf8("第一行"))) << qPrintable(n.Body);
            EXPECT_FALSE(n.Body.contains(Utf8("<b>"))) << qPrintable(n.Body);
        } else {
            EXPECT_EQ(n.Id, notices.IdOf(Utf8("3K")));
            EXPECT_EQ(n.Summary, Utf8("上线提醒"));
            EXPECT_EQ(n.Body, Utf8("王五上线了"));
        }
    }
    // Notices the desktop closed are forgotten.
    DismissAll();
    ASSERT_TRUE(WaitUntil([&] { return notices.IdOf(Utf8("1K")) == 0 && notices.IdOf(Utf8("3K")) == 0; }));
    EXPECT_FALSE(opened);
}

TEST(WaylandNotices, MessageBecomesOneDesktopNoticePerConversationWhoseActionOpensIt)
{
    if (!InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    DismissAll();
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
    DismissAll(); // the online notices

    const QString tag = QStringLiteral("1") + QString::fromLatin1(TestKey(3));
    ASSERT_EQ(b.core->Conversations().SendChat(TestKey(2), Gbk("第一行\r\n第二行"), BuildFontInfo()), TSendCheck::Ok);
    ASSERT_TRUE(WaitUntil([&] { return notices->IdOf(tag) != 0; }));
    const quint32 first = notices->IdOf(tag);
    ASSERT_TRUE(WaitUntil([&] { return Shown().size() == 1; }));
    EXPECT_EQ(Shown().constFirst().Summary, Utf8("李四"));
    EXPECT_EQ(Shown().constFirst().Body, Utf8("第一行")); // the first line only
    ASSERT_EQ(b.core->Conversations().SendChat(TestKey(2), Gbk("再来一条"), BuildFontInfo()), TSendCheck::Ok);
    ASSERT_TRUE(WaitUntil([&] {
        const TUnreadQueue::Entry* e = a.core->Conversations().Unread().Find(TestKey(3));
        return e && e->Count == 2 && notices->Settled() && Shown().size() == 1;
    }));
    const TShown shown = Shown().constFirst();
    // Replaced, not stacked; the corner pop-up stayed hidden.
    EXPECT_EQ(notices->IdOf(tag), first);
    EXPECT_EQ(shown.Id, first);
    EXPECT_EQ(shown.Summary, Utf8("李四"));
    EXPECT_EQ(shown.Body, Utf8("再来一条"));
    EXPECT_FALSE(a.window->Notifier()->PopNotice()->isVisible());

    // The default action (a click on the notice) opens the conversation.
    Mako("InvokeAction", {QVariant::fromValue(first), QStringLiteral("default")});
    ASSERT_TRUE(WaitUntil([&] { return a.chatsOpened.contains(TestKey(3)); }));
}
