// SPDX-License-Identifier: GPL-3.0-or-later
// Users, groups, update files, shortcuts, the extension list, the phone book and
// shared files.
#include "StoreTestSupport.h"

#include "base/text/Gbk.h"

namespace qem::test {
namespace {

// Converts a UTF-8 literal into the GBK bytes that the store holds, so stored bytes can be
// compared directly.
QByteArray gbk(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }

// Builds a row with apostrophes and non-ASCII text in several fields to exercise quoting and byte
// storage. The birthday falls on a leap day.
TUserRow user(const QByteArray& key, const QByteArray& name)
{
    TUserRow u;
    u.UserMac = key;
    u.UserIp = "127.0.0.2";
    u.UserName = name;
    u.UserPcName = gbk("财务部'电脑'");
    u.UserGroup = gbk("财务部");
    u.UserHead = "2";
    u.UserSign = gbk("签名 it's");
    u.UserGender = 1;
    u.UserBirthday = QDateTime(QDate(1980, 2, 29), QTime(0, 0));
    u.UserMail = "a@example.com";
    u.UserLike = 5;
    u.UserIsSelf = 1;          // ignored: SaveUser's own arguments decide
    u.UserRemark = "ignored";
    return u;
}

TEST_F(StoreTest, SaveUserMovesTheSelfMarkAndEmptiesOtherRemarks)
{
    const TUserRow me = user("00E04C0000AA", gbk("我自己"));
    const TUserRow other = user("00E04C0000BB", "O'Neil");
    // The remark and the self flag are passed as separate arguments to SaveUser, not taken from
    // the row.
    ASSERT_TRUE(dm.SaveUser(me, gbk("备注'一'"), true));
    ASSERT_TRUE(dm.SaveUser(other, "remark to drop", false));

    // The loop matches each row by UserMac, so it does not depend on the order LoadUsers returns.
    std::vector<TUserRow> rows;
    ASSERT_TRUE(dm.LoadUsers(rows));
    ASSERT_EQ(rows.size(), 2u);
    for (const TUserRow& r : rows) {
        const bool isMe = r.UserMac == me.UserMac;
        const TUserRow& in = isMe ? me : other;
        EXPECT_EQ(r.UserName, in.UserName);
        EXPECT_EQ(r.UserPcName, in.UserPcName);
        EXPECT_EQ(r.UserSign, in.UserSign);
        EXPECT_EQ(r.UserBirthday, in.UserBirthday);
        EXPECT_EQ(r.UserGender, 1);
        EXPECT_EQ(r.UserLike, 5);
        EXPECT_EQ(r.UserIsSelf, isMe ? 1 : 0);
        // A user saved as not-self keeps no remark, even though "remark to drop" was passed in.
        EXPECT_EQ(r.UserRemark, isMe ? gbk("备注'一'") : QByteArray());
    }

    // Saving another user as self moves the mark in the same write; updating
    // the old self as somebody else empties its remark.
    TUserRow renamed = other;
    renamed.UserName = gbk("新名字");
    // Saving BB as self clears the self mark on AA in the same write.
    ASSERT_TRUE(dm.SaveUser(renamed, "mine now", true));
    // Saving AA again as not-self empties its remark, so "dropped" is never stored.
    ASSERT_TRUE(dm.SaveUser(me, "dropped", false));
    TRawDb db(dbPath());
    // Orders by UserMac before concatenating. The expected text shows AA with flag 0 and an empty
    // remark, and BB with flag 1 and "mine now".
    EXPECT_EQ(db.value("select group_concat(UserMac || ':' || UserIsSelf || ':' || UserRemark, ' ') from "
                       "(select * from Tb_UserInfo order by UserMac)"),
              "00E04C0000AA:0: 00E04C0000BB:1:mine now");
    // Comparing hex strings checks the exact stored bytes without any text conversion.
    EXPECT_EQ(db.value("select hex(UserName) from Tb_UserInfo where UserMac = '00E04C0000BB'"),
              gbk("新名字").toHex().toUpper());
    // Date-times are stored as text in "yyyy-MM-dd hh:mm:ss" form.
    EXPECT_EQ(db.value("select UserBirthday from Tb_UserInfo where UserMac = '00E04C0000BB'"), "1980-02-29 00:00:00");

    // A blank key is refused; a user without a birthday stores the zero date-time.
    EXPECT_FALSE(dm.SaveUser(user("  ", "x"), {}, false));
    TUserRow noBirthday = user("00E04C0000CC", "c");
    // A default QDateTime is null.
    noBirthday.UserBirthday = QDateTime();
    ASSERT_TRUE(dm.SaveUser(noBirthday, {}, false));
    EXPECT_EQ(db.value("select UserBirthday from Tb_UserInfo where UserMac = '00E04C0000CC'"), "1899-12-30 00:00:00");
    // Three rows (AA, BB, CC): the save with the blank key added nothing.
    EXPECT_EQ(db.value("select count(*) from Tb_UserInfo"), "3");
}

TEST_F(StoreTest, GroupsAndDiscussionGroups)
{
    TGroupRow g;
    g.GroupID = "G1";
    g.GroupName = gbk("开发'群'");
    g.CreateDate = QDateTime(QDate(2010, 1, 2), QTime(3, 4, 5));
    g.CreateComputer = "PC1";
    g.CreateName = gbk("张三");
    g.EditComputer = "PC2";
    g.EditDate = QDateTime(QDate(2010, 2, 3), QTime(4, 5, 6));
    g.GroupOwnPWD = "own";
    g.GroupAdminPWD = "adm";
    g.GroupNote = gbk("公告");
    g.GroupMemo = gbk("简介");
    ASSERT_TRUE(dm.SaveGroup(g));
    TGroupRow d = g;
    d.GroupID = "D1";
    ASSERT_TRUE(dm.SaveDiscussionGroup(d));

    // Blocked and left; announced again it is active again and still blocked.
    ASSERT_TRUE(dm.SetGroupShowMsgType("G1", 1));
    // After this call, LoadGroups with 0 leaves the group out and LoadGroups with 1 lists it.
    ASSERT_TRUE(dm.MarkGroupDeleted("G1"));
    std::vector<TGroupRow> rows;
    ASSERT_TRUE(dm.LoadGroups(0, rows));
    EXPECT_TRUE(rows.empty());
    ASSERT_TRUE(dm.LoadGroups(1, rows));
    ASSERT_EQ(rows.size(), 1u);
    g.GroupName = gbk("改名");
    // Saving again clears DelFlag but keeps the ShowMsgType of 1 set earlier.
    ASSERT_TRUE(dm.SaveGroup(g));
    ASSERT_TRUE(dm.LoadGroups(0, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GroupName, gbk("改名"));
    EXPECT_EQ(rows[0].ShowMsgType, 1);
    EXPECT_EQ(rows[0].DelFlag, 0);
    // GroupType is 0 for SaveGroup and 1 for SaveDiscussionGroup.
    EXPECT_EQ(rows[0].GroupType, 0);
    EXPECT_EQ(rows[0].CreateDate, g.CreateDate);
    EXPECT_EQ(rows[0].EditDate, g.EditDate);
    EXPECT_EQ(rows[0].GroupNote, g.GroupNote);

    // The discussion group is listed apart.
    ASSERT_TRUE(dm.LoadGroups(2, rows));
    // Only G1 is returned, so D1 is not among the rows LoadGroups gives.
    EXPECT_EQ(rows.size(), 1u);
    ASSERT_TRUE(dm.LoadDiscussionGroups(2, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].GroupID, "D1");
    EXPECT_EQ(rows[0].GroupType, 1);

    // The vector is filled first so the failed call can be seen to empty it rather than leave
    // stale rows.
    rows.resize(3);
    EXPECT_FALSE(dm.LoadGroups(3, rows));
    EXPECT_TRUE(rows.empty());
    EXPECT_FALSE(dm.LoadDiscussionGroups(-1, rows));
}

TEST_F(StoreTest, UpdateFiles)
{
    // t1 is earlier than t2.
    const QDateTime t1(QDate(2011, 3, 1), QTime(9, 0)), t2(QDate(2011, 4, 1), QTime(9, 0));
    ASSERT_TRUE(dm.SaveUpdate("1.0.0.7", gbk(".\\QemData\\Update\\新.exe"), 0, 0, t1));
    ASSERT_TRUE(dm.SaveUpdate("1.0.0.8", "b.exe", 1, 0, t2));
    // GetUpdateFileName gives an empty result until SetUpdateDone marks the version.
    EXPECT_TRUE(dm.GetUpdateFileName("1.0.0.7").isEmpty()) << "not applied yet";
    ASSERT_TRUE(dm.SetUpdateDone("1.0.0.7", 1));
    EXPECT_EQ(dm.GetUpdateFileName("1.0.0.7"), gbk(".\\QemData\\Update\\新.exe"));
    // The same version is saved again with the delete flag set. The row count below stays at 2, so
    // this save replaced the row for 1.0.0.8.
    ASSERT_TRUE(dm.SaveUpdate("1.0.0.8", "c.exe", 1, 1, t2));
    EXPECT_TRUE(dm.GetUpdateFileName("1.0.0.8").isEmpty()) << "deleted";

    std::vector<TUpdateRow> rows;
    // A null time returns every row.
    ASSERT_TRUE(dm.LoadUpdates({}, rows));
    EXPECT_EQ(rows.size(), 2u);
    // With t2 as the filter, only the row saved at the earlier time t1 comes back.
    ASSERT_TRUE(dm.LoadUpdates(t2, rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].Version, "1.0.0.7");
    EXPECT_EQ(rows[0].UpdateTime, t1);
    ASSERT_TRUE(dm.DeleteUpdate("1.0.0.7"));
    ASSERT_TRUE(dm.LoadUpdates({}, rows));
    ASSERT_EQ(rows.size(), 1u);
    // The remaining row carries c.exe, the name from the later save.
    EXPECT_EQ(rows[0].UpdateFileName, "c.exe");
}

TEST_F(StoreTest, ShortcutsAgentsPhoneBookAndShares)
{
    qint64 id1 = 0, id2 = 0;
    ASSERT_TRUE(dm.InsertShortcut(gbk("C:\\程序\\a.exe"), gbk("程序'A'"), id1));
    ASSERT_TRUE(dm.InsertShortcut("/usr/bin/b", "B", id2));
    // IDs start at 1 on an empty table and go up by one for each insert.
    EXPECT_EQ(id1, 1);
    EXPECT_EQ(id2, 2);
    ASSERT_TRUE(dm.RenameShortcut(id2, gbk("乙")));
    ASSERT_TRUE(dm.DeleteShortcut(id1));
    std::vector<TShortcutRow> shortcuts;
    ASSERT_TRUE(dm.LoadShortcuts(shortcuts));
    ASSERT_EQ(shortcuts.size(), 1u);
    EXPECT_EQ(shortcuts[0].ShortcutName, gbk("乙"));
    EXPECT_EQ(shortcuts[0].FilePath, "/usr/bin/b");

    ASSERT_TRUE(dm.SaveAgent({"8001", gbk("张三"), gbk("空闲"), 0, gbk("销售部")}));
    // A second save for agent 8001 replaces the first, so only two agents remain.
    ASSERT_TRUE(dm.SaveAgent({"8001", "O'Neil", "busy", 1, "IT"}));
    ASSERT_TRUE(dm.SaveAgent({"8002", "x", "y", 0, "z"}));
    std::vector<TAgentRow> agents;
    ASSERT_TRUE(dm.LoadAgents(agents));
    ASSERT_EQ(agents.size(), 2u);
    // The test expects the first row to be agent 8001, holding the values of its second save.
    EXPECT_EQ(agents[0].Employee, "O'Neil");
    EXPECT_EQ(agents[0].Flag, 1);
    ASSERT_TRUE(dm.ClearAgents());
    ASSERT_TRUE(dm.LoadAgents(agents));
    EXPECT_TRUE(agents.empty());

    TLinkmanRow l{0, gbk("王五"), gbk("男"), "1980-01-01", gbk("客户"), gbk("北京"), "w@example.net",
                  "010-1234", gbk("备注'"), 0};
    qint64 e1 = 0, e2 = 0, e3 = 0;
    ASSERT_TRUE(dm.InsertLinkman(l, e1));
    l.SmallGroup = gbk("上海");
    ASSERT_TRUE(dm.InsertLinkman(l, e2));
    l.GroupName = gbk("同事");
    ASSERT_TRUE(dm.InsertLinkman(l, e3));
    EXPECT_EQ(std::vector<qint64>({e1, e2, e3}), std::vector<qint64>({1, 2, 3}));
    // Sets EmpID to the third entry's ID so that UpdateLinkman targets that entry.
    l.EmpID = e3;
    l.EmpName = gbk("赵六");
    ASSERT_TRUE(dm.UpdateLinkman(l));
    // Removes only the second entry: the first is in another subgroup, and the third is in the
    // other group.
    ASSERT_TRUE(dm.DeleteLinkmanSubGroup(gbk("客户"), gbk("上海")));
    std::vector<TLinkmanRow> people;
    ASSERT_TRUE(dm.LoadLinkmen(people));
    ASSERT_EQ(people.size(), 2u);
    // people[1] is the third entry, renamed. Its remark, which contains an apostrophe, survives
    // the update.
    EXPECT_EQ(people[1].EmpName, gbk("赵六"));
    EXPECT_EQ(people[1].Remark, gbk("备注'"));
    // Removes the first entry. Deleting the third by ID then leaves the phone book empty.
    ASSERT_TRUE(dm.DeleteLinkmanGroup(gbk("客户")));
    ASSERT_TRUE(dm.DeleteLinkman(e3));
    ASSERT_TRUE(dm.LoadLinkmen(people));
    EXPECT_TRUE(people.empty());

    qint64 s1 = 0, s2 = 0;
    ASSERT_TRUE(dm.AddShare(gbk("文档"), "1.2 MB", gbk("/home/u/报告.doc"), s1));
    ASSERT_TRUE(dm.AddShare(gbk("软件"), "3 KB", "/home/u/tool", s2));
    ASSERT_TRUE(dm.SetShareType(s2, gbk("其他")));
    ASSERT_TRUE(dm.DeleteShare(s1));
    std::vector<TShareRow> shares;
    ASSERT_TRUE(dm.LoadShares(shares));
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares[0].ID, 2);
    EXPECT_EQ(shares[0].AppType, gbk("其他"));
    qint64 s3 = 0;
    ASSERT_TRUE(dm.AddShare("a", "b", "c", s3));
    // Only ID 2 remains, so the new ID is 3 (the maximum plus one), not the row count plus one.
    EXPECT_EQ(s3, 3) << "the maximum plus one";
}

} // namespace
} // namespace qem::test
