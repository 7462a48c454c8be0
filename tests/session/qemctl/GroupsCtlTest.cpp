// Groups between three `qemctl run` copies (each started with --ip on a loopback address, inside
// the netns of its test): a group created by one with the two others,
// chat in it, a member leaving, and a copy that comes back later and learns the
// group's current details from the periodic re-announcement.
#include <gtest/gtest.h>

#include "support/CtlCopy.h"

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = "127.255.255.2";
const QString kIpB = "127.255.255.3";
const QString kIpC = "127.255.255.4";
const QString kKeyA = "0D00000000A1";
const QString kKeyB = "0D00000000B2";
const QString kKeyC = "0D00000000C3";

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

EventMatch GroupState(const QString& name, int members, bool deleted = false)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "group" && e.value("name").toString() == name
            && e.value("members").toArray().size() == members && e.value("deleted").toBool() == deleted;
    };
}

EventMatch GroupMessage(const QString& from, const QString& text)
{
    return [=](const QJsonObject& e) {
        return e.value("event").toString() == "message" && e.value("kind").toString() == "group"
            && e.value("from").toString() == from && e.value("text").toString() == text;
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
    CtlCopy a(kIpA, kKeyA, U("甲"));
    CtlCopy b(kIpB, kKeyB, U("乙"));
    CtlCopy c(kIpC, kKeyC, U("丙"));
    // A re-announces its groups every few hundred milliseconds.
    a.SetEnv("QEM_REFRESH_FRIEND_MS", "1500");
    a.SetEnv("QEM_GROUP_ANNOUNCE_MS", "200");
    StartAll({&a, &b, &c});

    a.Command({{"cmd", "group-create"}, {"name", U("项目组")}, {"members", QJsonArray{kKeyB, kKeyC}},
               {"owner_pwd", "o1"}, {"admin_pwd", "a1"}, {"note", U("周五开会")}, {"memo", ""}});
    auto created = a.Wait(GroupState(U("项目组"), 3));
    ASSERT_TRUE(created);
    const QString id = created->value("id").toString();
    ASSERT_TRUE(b.Wait(GroupState(U("项目组"), 3)));
    ASSERT_TRUE(c.Wait(GroupState(U("项目组"), 3)));

    b.Command({{"cmd", "group-send"}, {"group", id}, {"text", U("大家好")}});
    for (CtlCopy* other : {&a, &c}) {
        auto m = other->Wait(GroupMessage(kKeyB, U("大家好")));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->value("group").toString(), id);
        EXPECT_EQ(m->value("name").toString(), U("乙"));
        EXPECT_EQ(m->value("ip").toString(), kIpB);
    }

    // C leaves: its own copy marks the group deleted, the others count two.
    c.Command({{"cmd", "group-leave"}, {"group", id}});
    ASSERT_TRUE(c.Wait(GroupState(U("项目组"), 0, true)));
    ASSERT_TRUE(a.Wait(GroupState(U("项目组"), 2)));
    ASSERT_TRUE(b.Wait(GroupState(U("项目组"), 2)));
    const qsizetype mark = b.Mark();
    c.Command({{"cmd", "group-send"}, {"group", id}, {"text", "ghost"}});
    ASSERT_TRUE(c.Wait([](const QJsonObject& e) {
        return e.value("event").toString() == "error" && e.value("message").toString() == U("你已退出该群，不能发送消息！");
    }));

    // B goes away, the group is renamed meanwhile, B comes back: its presence
    // lists the group again, and A's periodic re-announcement brings the new name.
    const QString homeB = b.Home();
    ASSERT_TRUE(b.Quit());
    ASSERT_TRUE(a.Wait(GroupState(U("项目组"), 1)));
    EXPECT_FALSE(b.Has(GroupMessage(kKeyC, "ghost"), mark));
    a.Command({{"cmd", "group-edit"}, {"group", id}, {"name", U("新项目组")}});
    ASSERT_TRUE(a.Wait(GroupState(U("新项目组"), 1)));

    CtlCopy b2(kIpB, kKeyB, U("乙"), homeB);
    ASSERT_TRUE(b2.Start());
    ASSERT_TRUE(b2.Wait(GroupState(U("新项目组"), 2)));
    ASSERT_TRUE(a.Wait(GroupState(U("新项目组"), 2)));
}
