// The stateless parts of groups: IDs, password checks, the new-group checks and
// the network group list text.
#include <gtest/gtest.h>

#include "base/groups/TGroupService.h"
#include "base/text/Gbk.h"

using namespace qem;

namespace {
QByteArray G(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }
} // namespace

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
    one.Info.GroupName = G("甲,组");   // a comma inside quotes stays in the name
    one.Info.CreateName = G("张三");
    two.Info.GroupID = "222";
    two.Info.GroupName = "b";
    discussion.Info.GroupID = "333";
    discussion.GroupType = 1;
    const QByteArray text = BuildGroupListText({&one, &two});
    EXPECT_EQ(text, "\"111\",\"" + G("甲,组") + "\",\"" + G("张三") + "\",\"222\",\"b\",\"\",");
    const QList<TGroupListItem> items = ParseGroupListText(text);
    ASSERT_EQ(items.size(), 2);
    EXPECT_EQ(items[0].GroupName, G("甲,组"));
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
        const QByteArray held = DiscussionName(G(c.typed));
        EXPECT_EQ(held, G(c.held));
        EXPECT_LE(held.size(), 20);
    }
}
