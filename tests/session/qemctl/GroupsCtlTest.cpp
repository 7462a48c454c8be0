// SPDX-License-Identifier: GPL-3.0-or-later
// Groups between three `qemctl run` copies (each started with --ip on a loopback address, inside
// the netns of its test): a group created by one with the two others,
// chat in it, a member leaving, and a copy that comes back later and learns the
// group's current details from the periodic re-announcement.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = QStringLiteral("127.255.255.2");
const QString kIpB = QStringLiteral("127.255.255.3");
const QString kIpC = QStringLiteral("127.255.255.4");
const QString kKeyA = QStringLiteral("0D00000000A1");
const QString kKeyB = QStringLiteral("0D00000000B2");
const QString kKeyC = QStringLiteral("0D00000000C3");
EventMatch GroupState(const QString& name, int members, bool deleted = false)
{
    return [=](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("group") && e.value(QStringLiteral("name")).toString() == name
            && e.value(QStringLiteral("members")).toArray().size() == members && e.value(QStringLiteral("deleted")).toBool() == deleted;
    };
}

EventMatch GroupMessage(const QString& from, const QString& text)
{
    return [=](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("message") && e.value(QStringLiteral("kind")).toString() == QStringLiteral("group")
            && e.value(QStringLiteral("from")).toString() == from && e.value(QStringLiteral("text")).toString() == text;
    };
}

void StartAll(const QList<CtlCopy*>& copies)
{
    for (CtlCopy* c : copies) ASSERT_TRUE(c->Start()) << c->Stderr().constData();
    for (CtlCopy* c : copies) {
        for (CtlCopy* other : copies) {
            if (other == c) continue;
            ASSERT_TRUE(c->Wait(UserEvent(other->Key(), true)));
        }
    }
}

} // namespace

TEST(QemctlGroups, CreateChatLeaveAndLearnLater)
{
    CtlCopy a(kIpA, kKeyA, Utf8("甲"));
    CtlCopy b(kIpB, kKeyB, Utf8("乙"));
    CtlCopy c(kIpC, kKeyC, Utf8("丙"));
    // A re-announces its groups every few hundred milliseconds.
    a.SetEnv(QStringLiteral("QEM_REFRESH_FRIEND_MS"), QStringLiteral("1500"));
    a.SetEnv(QStringLiteral("QEM_GROUP_ANNOUNCE_MS"), QStringLiteral("200"));
    StartAll({&a, &b, &c});

    a.Command({{QStringLiteral("cmd"), QStringLiteral("group-create")},
               {QStringLiteral("name"), Utf8("项目组")},
               {QStringLiteral("members"), QJsonArray{kKeyB, kKeyC}},
               {QStringLiteral("owner_pwd"), QStringLiteral("o1")},
               {QStringLiteral("admin_pwd"), QStringLiteral("a1")},
               {QStringLiteral("note"), Utf8("周五开会")},
               {QStringLiteral("memo"), QStringLiteral("")}});
    auto created = a.Wait(GroupState(Utf8("项目组"), 3));
    ASSERT_TRUE(created);
    const QString id = created->value(QStringLiteral("id")).toString();
    ASSERT_TRUE(b.Wait(GroupState(Utf8("项目组"), 3)));
    ASSERT_TRUE(c.Wait(GroupState(Utf8("项目组"), 3)));

    b.Command({{QStringLiteral("cmd"), QStringLiteral("group-send")},
               {QStringLiteral("group"), id},
               {QStringLiteral("text"), Utf8("大家好")}});
    for (CtlCopy* other : {&a, &c}) {
        auto m = other->Wait(GroupMessage(kKeyB, Utf8("大家好")));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->value(QStringLiteral("group")).toString(), id);
        EXPECT_EQ(m->value(QStringLiteral("name")).toString(), Utf8("乙"));
        EXPECT_EQ(m->value(QStringLiteral("ip")).toString(), kIpB);
    }

    // C leaves: its own copy marks the group deleted, the others count two.
    c.Command({{QStringLiteral("cmd"), QStringLiteral("group-leave")}, {QStringLiteral("group"), id}});
    ASSERT_TRUE(c.Wait(GroupState(Utf8("项目组"), 0, true)));
    ASSERT_TRUE(a.Wait(GroupState(Utf8("项目组"), 2)));
    ASSERT_TRUE(b.Wait(GroupState(Utf8("项目组"), 2)));
    const qsizetype mark = b.Mark();
    c.Command({{QStringLiteral("cmd"), QStringLiteral("group-send")}, {QStringLiteral("group"), id}, {QStringLiteral("text"), QStringLiteral("ghost")}});
    ASSERT_TRUE(c.Wait([](const QJsonObject& e) {
        return e.value(QStringLiteral("event")).toString() == QStringLiteral("error")
            && e.value(QStringLiteral("message")).toString() == Utf8("你已退出该群，不能发送消息！");
    }));

    // B goes away, the group is renamed meanwhile, B comes back: its presence
    // lists the group again, and A's periodic re-announcement brings the new name.
    const QString homeB = b.Home();
    ASSERT_TRUE(b.Quit());
    ASSERT_TRUE(a.Wait(GroupState(Utf8("项目组"), 1)));
    EXPECT_FALSE(b.Has(GroupMessage(kKeyC, QStringLiteral("ghost")), mark));
    a.Command({{QStringLiteral("cmd"), QStringLiteral("group-edit")},
               {QStringLiteral("group"), id},
               {QStringLiteral("name"), Utf8("新项目组")}});
    ASSERT_TRUE(a.Wait(GroupState(Utf8("新项目组"), 1)));

    CtlCopy b2(kIpB, kKeyB, Utf8("乙"), homeB);
    ASSERT_TRUE(b2.Start());
    ASSERT_TRUE(b2.Wait(GroupState(Utf8("新项目组"), 2)));
    ASSERT_TRUE(a.Wait(GroupState(Utf8("新项目组"), 2)));
}
