// Discussion groups between three `qemctl run` copies (each started with --ip on a
// loopback address, inside the netns of its test): one creates a discussion group
// with the two others, they chat in it, whiteboards are presented and viewed (the
// pictures travel on the picture stream), and a member leaves.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"

#include <QElapsedTimer>

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = "127.255.255.2";
const QString kIpB = "127.255.255.3";
const QString kIpC = "127.255.255.4";
const QString kKeyA = "0E00000000A1";
const QString kKeyB = "0E00000000B2";
const QString kKeyC = "0E00000000C3";

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

EventMatch Discussion(const QString& name, int members, bool deleted = false)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "group" && e.value("kind").toString() == "discussion"
            && e.value("name").toString() == name && e.value("members").toArray().size() == members
            && e.value("deleted").toBool() == deleted;
    };
}

EventMatch DiscussionMessage(const QString& from, const QString& text)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "message" && e.value("kind").toString() == "discussion"
            && e.value("from").toString() == from && e.value("text").toString() == text;
    };
}

EventMatch Board(const QString& state, const QString& from)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "whiteboard" && e.value("state").toString() == state
            && e.value("from").toString() == from;
    };
}

EventMatch BoardState(int state)
{
    return [=](const QJsonObject& e) { return e.value("event").toString() == "board" && e.value("board").toInt() == state; };
}

EventMatch Viewers(int count)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "board" && e.value("viewers").toArray().size() == count;
    };
}

EventMatch PictureFrom(const QString& ip)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "whiteboard-picture" && e.value("ip").toString() == ip
            && e.value("bytes").toInt() > 1078;   // a bitmap of 8 bits per pixel, palette included
    };
}

} // namespace

TEST(QemctlDiscussion, MembershipChatWhiteboardsAndLeaving)
{
    CtlCopy a(kIpA, kKeyA, U("甲"));
    CtlCopy b(kIpB, kKeyB, U("乙"));
    CtlCopy c(kIpC, kKeyC, U("丙"));
    for (CtlCopy* x : {&a, &b, &c}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    for (CtlCopy* x : {&a, &b, &c}) {
        for (CtlCopy* other : {&a, &b, &c}) {
            if (other != x) {
                ASSERT_TRUE(x->Wait(UserEvent(other->Key(), true)));
            }
        }
    }

    // The name gets its prefix; everybody learns everybody through the join answers.
    const QString name = U("讨论组-周会");
    a.Command({{"cmd", "discussion-create"}, {"name", U("周会")}, {"members", QJsonArray{kKeyB, kKeyC}}});
    auto created = a.Wait(Discussion(name, 3));
    ASSERT_TRUE(created);
    const QString id = created->value("id").toString();
    ASSERT_TRUE(b.Wait(Discussion(name, 3)));
    ASSERT_TRUE(c.Wait(Discussion(name, 3)));

    c.Command({{"cmd", "discussion-send"}, {"group", id}, {"text", U("议程见附件")}});
    for (CtlCopy* other : {&a, &b}) {
        auto m = other->Wait(DiscussionMessage(kKeyC, U("议程见附件")));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->value("group").toString(), id);
        EXPECT_EQ(m->value("ip").toString(), kIpC);
    }

    // A presents; B and C hear of it. B views and gets a picture without A doing
    // anything more (the figure is printed, the bound is only generous).
    a.Command({{"cmd", "whiteboard-start"}, {"group", id}});
    ASSERT_TRUE(b.Wait(Board("started", kKeyA)));
    ASSERT_TRUE(c.Wait(Board("started", kKeyA)));
    qsizetype mark = b.Mark();
    QElapsedTimer clock;
    clock.start();
    b.Command({{"cmd", "whiteboard-view"}, {"group", id}, {"user", kKeyA}});
    ASSERT_TRUE(b.Wait(PictureFrom(kIpA), mark, 10000));
    std::printf("first whiteboard picture after viewing: %lld ms\n", static_cast<long long>(clock.elapsed()));
    ASSERT_TRUE(a.Wait(Viewers(1)));

    // C presents too; B viewing C leaves A first: A counts no viewer and B gets C's pictures.
    c.Command({{"cmd", "whiteboard-start"}, {"group", id}});
    ASSERT_TRUE(b.Wait(Board("started", kKeyC)));
    mark = a.Mark();
    b.Command({{"cmd", "whiteboard-view"}, {"group", id}, {"user", kKeyC}});
    ASSERT_TRUE(a.Wait(Viewers(0), mark));
    mark = b.Mark();
    ASSERT_TRUE(b.Wait(PictureFrom(kIpC), mark, 10000));

    // C ends its board: B returns to idle by itself.
    mark = b.Mark();
    c.Command({{"cmd", "whiteboard-end"}, {"group", id}});
    ASSERT_TRUE(b.Wait(Board("ended", kKeyC), mark));
    ASSERT_TRUE(b.Wait(BoardState(0), mark));

    // C leaves the group: marked left on its own copy, one member fewer on the others.
    c.Command({{"cmd", "discussion-leave"}, {"group", id}});
    ASSERT_TRUE(c.Wait(Discussion(name, 0, true)));
    ASSERT_TRUE(a.Wait(Discussion(name, 2)));
    ASSERT_TRUE(b.Wait(Discussion(name, 2)));
    c.Command({{"cmd", "discussion-send"}, {"group", id}, {"text", "ghost"}});
    ASSERT_TRUE(c.Wait([](const QJsonObject& e) {
        return e.value("event").toString() == "error" && e.value("message").toString() == U("你已退出该讨论组，不能发送消息！");
    }));
}
