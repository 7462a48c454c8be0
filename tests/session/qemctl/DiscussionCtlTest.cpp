// SPDX-License-Identifier: GPL-3.0-or-later
// Discussion groups between three `qemctl run` copies (each started with --ip on a
// loopback address, inside the netns of its test): one creates a discussion group
// with the two others, they chat in it, whiteboards are presented and viewed (the
// pictures travel on the picture stream), and a member leaves.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"

#include <QElapsedTimer>

using namespace qem;
using namespace qem::test;
using namespace Qt::StringLiterals;

namespace {

const QString kIpA = u"127.255.255.2"_s;
const QString kIpB = u"127.255.255.3"_s;
const QString kIpC = u"127.255.255.4"_s;
const QString kKeyA = u"0E00000000A1"_s;
const QString kKeyB = u"0E00000000B2"_s;
const QString kKeyC = u"0E00000000C3"_s;
EventMatch Discussion(const QString& name, int members, bool deleted = false)
{
    return [=](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"group"_s && e.value(u"kind"_s).toString() == u"discussion"_s
            && e.value(u"name"_s).toString() == name && e.value(u"members"_s).toArray().size() == members
            && e.value(u"deleted"_s).toBool() == deleted;
    };
}

EventMatch DiscussionMessage(const QString& from, const QString& text)
{
    return [=](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"message"_s && e.value(u"kind"_s).toString() == u"discussion"_s
            && e.value(u"from"_s).toString() == from && e.value(u"text"_s).toString() == text;
    };
}

EventMatch Board(const QString& state, const QString& from)
{
    return [=](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"whiteboard"_s && e.value(u"state"_s).toString() == state
            && e.value(u"from"_s).toString() == from;
    };
}

EventMatch BoardState(int state)
{
    return [=](const QJsonObject& e) { return e.value(u"event"_s).toString() == u"board"_s && e.value(u"board"_s).toInt() == state; };
}

EventMatch Viewers(int count)
{
    return [=](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"board"_s && e.value(u"viewers"_s).toArray().size() == count;
    };
}

EventMatch PictureFrom(const QString& ip)
{
    return [=](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"whiteboard-picture"_s && e.value(u"ip"_s).toString() == ip
            && e.value(u"bytes"_s).toInt() > 1078;   // a bitmap of 8 bits per pixel, palette included
    };
}

} // namespace

TEST(QemctlDiscussion, MembershipChatWhiteboardsAndLeaving)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    CtlCopy c(kIpC, kKeyC, Utf8("丙"));
    for (CtlCopy* x : {&a, &b, &c}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    for (CtlCopy* x : {&a, &b, &c}) {
        for (CtlCopy* other : {&a, &b, &c}) {
            if (other != x) {
                ASSERT_TRUE(x->Wait(UserEvent(other->Key(), true)));
            }
        }
    }

    // The name gets its prefix; everybody learns everybody through the join answers.
    const QString name = Utf8("讨论组-周会");
    a.Command(
        {{u"cmd"_s, u"discussion-create"_s}, {u"name"_s, Utf8("周会")}, {u"members"_s, QJsonArray{kKeyB, kKeyC}}});
    auto created = a.Wait(Discussion(name, 3));
    ASSERT_TRUE(created);
    const QString id = created->value(u"id"_s).toString();
    ASSERT_TRUE(b.Wait(Discussion(name, 3)));
    ASSERT_TRUE(c.Wait(Discussion(name, 3)));

    c.Command({{u"cmd"_s, u"discussion-send"_s}, {u"group"_s, id}, {u"text"_s, Utf8("议程见附件")}});
    for (CtlCopy* other : {&a, &b}) {
        auto m = other->Wait(DiscussionMessage(kKeyC, Utf8("议程见附件")));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->value(u"group"_s).toString(), id);
        EXPECT_EQ(m->value(u"ip"_s).toString(), kIpC);
    }

    // A presents; B and C hear of it. B views and gets a picture without A doing
    // anything more (the figure is printed, the bound is only generous).
    a.Command({{u"cmd"_s, u"whiteboard-start"_s}, {u"group"_s, id}});
    ASSERT_TRUE(b.Wait(Board(u"started"_s, kKeyA)));
    ASSERT_TRUE(c.Wait(Board(u"started"_s, kKeyA)));
    qsizetype mark = b.Mark();
    QElapsedTimer clock;
    clock.start();
    b.Command({{u"cmd"_s, u"whiteboard-view"_s}, {u"group"_s, id}, {u"user"_s, kKeyA}});
    ASSERT_TRUE(b.Wait(PictureFrom(kIpA), mark, 10000));
    std::printf("first whiteboard picture after viewing: %lld ms\n", static_cast<long long>(clock.elapsed()));
    ASSERT_TRUE(a.Wait(Viewers(1)));

    // C presents too; B viewing C leaves A first: A counts no viewer and B gets C's pictures.
    c.Command({{u"cmd"_s, u"whiteboard-start"_s}, {u"group"_s, id}});
    ASSERT_TRUE(b.Wait(Board(u"started"_s, kKeyC)));
    mark = a.Mark();
    b.Command({{u"cmd"_s, u"whiteboard-view"_s}, {u"group"_s, id}, {u"user"_s, kKeyC}});
    ASSERT_TRUE(a.Wait(Viewers(0), mark));
    mark = b.Mark();
    ASSERT_TRUE(b.Wait(PictureFrom(kIpC), mark, 10000));

    // C ends its board: B returns to idle by itself.
    mark = b.Mark();
    c.Command({{u"cmd"_s, u"whiteboard-end"_s}, {u"group"_s, id}});
    ASSERT_TRUE(b.Wait(Board(u"ended"_s, kKeyC), mark));
    ASSERT_TRUE(b.Wait(BoardState(0), mark));

    // C leaves the group: marked left on its own copy, one member fewer on the others.
    c.Command({{u"cmd"_s, u"discussion-leave"_s}, {u"group"_s, id}});
    ASSERT_TRUE(c.Wait(Discussion(name, 0, true)));
    ASSERT_TRUE(a.Wait(Discussion(name, 2)));
    ASSERT_TRUE(b.Wait(Discussion(name, 2)));
    c.Command({{u"cmd"_s, u"discussion-send"_s}, {u"group"_s, id}, {u"text"_s, u"ghost"_s}});
    ASSERT_TRUE(c.Wait([](const QJsonObject& e) {
        return e.value(u"event"_s).toString() == u"error"_s
            && e.value(u"message"_s).toString() == Utf8("你已退出该讨论组，不能发送消息！");
    }));
}
