// SPDX-License-Identifier: GPL-3.0-or-later
// The stateless parts of groups: IDs, password checks, the new-group checks, the
// network group list text, the presence text, edit dates and invitation bounds.
#include <gtest/gtest.h>

#include "base/groups/TGroupService.h"
#include "base/text/DateTimeText.h"
#include "base/text/Gbk.h"

#include <limits>
#include "support/TestSupport.h"

using qem::test::Gbk;

using namespace qem;

TEST(GroupHelpers, GroupIdPadsAtTheEndAndTakesTheKeyTail)
{
    const QDateTime t(QDate(2024, 1, 2), QTime(3, 4, 5));
    struct Case { int a, b; QByteArray key, id; };
    const Case cases[] = {
        {7, 42, "001122AABBCC", "700420240102030405CC"},
        {0, 998, "F", "0009982401020304050F"},
        {100, 5, "", "100500240102030405" "00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MakeGroupId(c.a, c.b, t, c.key), c.id);
        EXPECT_EQ(MakeGroupId(c.a, c.b, t, c.key).size(), 20);
    }
}

TEST(GroupHelpers, RolePasswords)
{
    TGroupInfo info;
    info.GroupOwnPWD = "secret";
    info.GroupAdminPWD = "";
    EXPECT_TRUE(CheckRolePassword(info, kRoleOwner, "secret"));
    EXPECT_FALSE(CheckRolePassword(info, kRoleOwner, "secreT"));
    EXPECT_FALSE(CheckRolePassword(info, kRoleOwner, "secret "));
    EXPECT_FALSE(CheckRolePassword(info, kRoleOwner, ""));
    EXPECT_TRUE(CheckRolePassword(info, kRoleAdmin, ""));   // an empty stored password takes an empty box
    EXPECT_FALSE(CheckRolePassword(info, kRoleAdmin, "x"));
    EXPECT_TRUE(CheckRolePassword(info, kRoleMember, "anything"));
    EXPECT_FALSE(CheckRolePassword(info, kRoleCancelled, "secret"));
}

TEST(GroupHelpers, NewGroupChecksInOrder)
{
    struct Case { const char* id; const char* name; const char* o1; const char* o2; const char* a1; const char* a2;
                  bool self; int count; const char* message; };
    const Case cases[] = {
        {" ", "n", "", "", "", "", true, 1, "群组号码不能为空！"},
        {"1", " ", "x", "y", "", "", false, 0, "群组名称不能为空！"},
        {"1", "n", "x", "y", "", "", true, 1, "群主密码不一致！"},
        {"1", "n", "x", "x", "a", "b", true, 1, "管理员密码不一致！"},
        {"1", "n", "", "", "", "", false, 2, "群必须包含自己！"},
        {"1", "n", "", "", "", "", true, 0, "请选择群组成员！"},
        {"1", "n", "x", "x", "a", "a", true, 1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CheckNewGroup(c.id, c.name, c.o1, c.o2, c.a1, c.a2, c.self, c.count), QString::fromUtf8(c.message));
}

TEST(GroupHelpers, GroupListTextRoundTripAndTally)
{
    TGroupEntry one, two, discussion;
    one.Info.GroupID = "111";
    one.Info.GroupName = Gbk("甲,组"); // a comma inside quotes stays in the name
    one.Info.CreateName = Gbk("张三");
    two.Info.GroupID = "222";
    two.Info.GroupName = "b";
    discussion.Info.GroupID = "333";
    discussion.GroupType = 1;
    const QByteArray text = BuildGroupListText({&one, &two});
    EXPECT_EQ(text, "\"111\",\"" + Gbk("甲,组") + "\",\"" + Gbk("张三") + "\",\"222\",\"b\",\"\",");
    const QList<TGroupListItem> items = ParseGroupListText(text);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].GroupName, Gbk("甲,组"));
    EXPECT_EQ(items[1].GroupID, "222");
    EXPECT_TRUE(ParseGroupListText("").isEmpty());
    EXPECT_EQ(ParseGroupListText("\"1\",\"x\"").size(), 0);   // an incomplete triple is dropped

    TGroupListTally tally;
    tally.Reset({&one, &discussion});   // discussion groups are not listed
    tally.AddReply(text);
    tally.AddReply("\"111\",\"a\",\"b\",");
    ASSERT_EQ(tally.Rows().size(), 2);
    EXPECT_EQ(tally.Rows()[0].Online, 3);
    EXPECT_EQ(tally.Rows()[1].GroupID, "222");
    EXPECT_EQ(tally.Rows()[1].Online, 1);

    // Each answer reports the rows it touched; rows stop at the bound.
    EXPECT_EQ(tally.AddReply("\"222\",\"b\",\"\",\"444\",\"d\",\"\",\"111\",\"a\",\"\","), (QList<int>{0, 1, 2}));
    QByteArray many;
    for (int i = 0; i < TGroupListTally::kMaxRows + 50; ++i) many += "\"m" + QByteArray::number(i) + "\",\"n\",\"c\",";
    const QList<int> touched = tally.AddReply(many);
    EXPECT_EQ(tally.Rows().size(), TGroupListTally::kMaxRows);
    EXPECT_EQ(touched.size(), TGroupListTally::kMaxRows - 3);
    EXPECT_EQ(touched.back(), TGroupListTally::kMaxRows - 1);
}

// The presence text: every ID when all fit, else as many as fit from where the
// last one stopped, going round.
TEST(GroupHelpers, PresenceTextFitsItsBudget)
{
    const QList<QByteArray> ids{"aa", "bb", "cc", "dd"};
    struct Case {
        qsizetype start, budget;
        QByteArray text;
        qsizetype next;
    };
    const Case cases[] = {
        {0, 12, "aa,bb,cc,dd,", 0},
        {3, 100, "aa,bb,cc,dd,", 0}, // all fit: always in list order
        {0, 7, "aa,bb,", 2},
        {2, 9, "cc,dd,aa,", 1},
        {3, 11, "dd,aa,bb,", 2},
        {9, 6, "aa,bb,", 2}, // a position past the end starts over
        {1, 2, "", 1}, // not even one: nothing, and no progress
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start * 100 + c.budget);
        qsizetype next = -1;
        EXPECT_EQ(FitGroupIds(ids, c.start, c.budget, &next), c.text);
        EXPECT_EQ(next, c.next);
    }
    EXPECT_EQ(FitGroupIds({}, 0, 10, nullptr), QByteArray());
}

TEST(GroupHelpers, EditDatesBeyondTomorrowAreImplausible)
{
    const QDateTime now(QDate(2026, 6, 1), QTime(12, 0));
    const double today = DateTimeToDays(now);
    struct Case {
        double days;
        bool plausible;
    };
    const Case cases[] = {
        {0, true},
        {today, true},
        {today + 0.99, true},
        {today + 1.01, false},
        {DateTimeToDays(QDateTime(QDate(9999, 12, 31), QTime(0, 0))), false},
        {std::numeric_limits<double>::infinity(), false},
        {-std::numeric_limits<double>::infinity(), false},
        {std::numeric_limits<double>::quiet_NaN(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(PlausibleEditDate(c.days, now), c.plausible) << c.days;
}

// New groups per address and in total within the window, and a ceiling on entries.
TEST(GroupHelpers, InvitationAdmission)
{
    using R = TGroupAdmission::Result;
    TGroupAdmission a;
    const qint64 t0 = 1000000;
    for (int i = 0; i < TGroupAdmission::kNewGroupsPerAddress; ++i)
        ASSERT_EQ(a.Admit(QStringLiteral("10.0.0.1"), t0, true, 0), R::Admitted);
    EXPECT_EQ(a.Admit(QStringLiteral("10.0.0.1"), t0, false, 0), R::AddressBusy); // reviving counts too
    EXPECT_EQ(a.Admit(QStringLiteral("10.0.0.2"), t0, true, 0), R::Admitted);
    EXPECT_EQ(a.Admit(QStringLiteral("10.0.0.1"), t0 + TGroupAdmission::kWindow.count(), true, 0), R::Admitted);
    EXPECT_EQ(a.Admit(QStringLiteral("10.0.0.3"), t0, true, TGroupAdmission::kMaxEntries), R::Full);
    EXPECT_EQ(a.Admit(QStringLiteral("10.0.0.3"), t0, false, TGroupAdmission::kMaxEntries), R::Admitted);

    TGroupAdmission b;
    int admitted = 0;
    for (int i = 0; i < 1000; ++i)
        admitted += b.Admit(QStringLiteral("10.1.%1.%2").arg(i / 250).arg(i % 250), t0, true, 0) == R::Admitted;
    EXPECT_EQ(admitted, TGroupAdmission::kNewGroupsTotal);
    EXPECT_EQ(b.Refused(), quint64(1000 - TGroupAdmission::kNewGroupsTotal));
}

// The name of a discussion group: the prefix in front, the record's 20 bytes, never
// half a double-byte character.
TEST(GroupHelpers, DiscussionNames)
{
    const struct {
        const char* typed;
        const char* held;
    } cases[] = {
        {"", "讨论组-普通讨论组"},
        {"   ", "讨论组-普通讨论组"},
        {" 周会 ", "讨论组-周会"},
        {"讨论组-周会", "讨论组-周会"},
        {"讨论组周会", "讨论组-讨论组周会"},   // the prefix is the seven bytes with the dash
        {"abcdefghijklm", "讨论组-abcdefghijklm"},       // 13 bytes: 20 with the prefix
        {"abcdefghijklmn", "讨论组-abcdefghijklm"},      // 14: cut after the prefix
        {"项目组一二三", "讨论组-项目组一二三"},          // 19 bytes
        {"项目组一二三四五", "讨论组-项目组一二三"},      // 23 bytes: 20 would split a character
        {"abcdefghijkl项目", "讨论组-abcdefghijkl"},     // no half character at the cut
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const QByteArray held = DiscussionName(Gbk(c.typed));
        EXPECT_EQ(held, Gbk(c.held));
        EXPECT_LE(held.size(), 20);
    }
}
