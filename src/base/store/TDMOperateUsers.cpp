// SPDX-License-Identifier: GPL-3.0-or-later
// Users (Tb_UserInfo) and groups and discussion groups (Tb_GroupInfo).
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"
#include "base/text/DateTimeText.h"

namespace qem {
namespace {

// Every field is read by column name from a select-all row, so the order of the table's columns
// does not matter. Integer columns are narrowed to qint32.
TUserRow readUser(const TStatement& st)
{
    TUserRow u;
    u.UserMac = st.text("UserMac");
    u.UserIp = st.text("UserIp");
    u.UserName = st.text("UserName");
    u.UserPcName = st.text("UserPcName");
    u.UserGroup = st.text("UserGroup");
    u.UserHead = st.text("UserHead");
    u.UserInHead = st.text("UserInHead");
    u.UserPhoto = st.text("UserPhoto");
    u.UserSign = st.text("UserSign");
    u.UserGender = qint32(st.integer("UserGender"));
    u.UserBirthday = st.dateTime("UserBirthday");
    u.UserHomePhone = st.text("UserHomePhone");
    u.UserOfficePhoto = st.text("UserOfficePhoto");
    u.UserSim = st.text("UserSim");
    u.UserFax = st.text("UserFax");
    u.UserMail = st.text("UserMail");
    u.UserLike = qint32(st.integer("UserLike"));
    u.UserIsSelf = qint32(st.integer("UserIsSelf"));
    u.UserRemark = st.text("UserRemark");
    return u;
}

// Each group row is read the same way, by column name. The two dates go through dateTime, which
// matches the StoreDateTime form that saveGroupRow writes.
TGroupRow readGroup(const TStatement& st)
{
    TGroupRow g;
    g.GroupID = st.text("GroupID");
    g.GroupName = st.text("GroupName");
    g.CreateDate = st.dateTime("CreateDate");
    g.CreateComputer = st.text("CreateComputer");
    g.CreateName = st.text("CreateName");
    g.EditName = st.text("EditName");
    g.EditComputer = st.text("EditComputer");
    g.EditDate = st.dateTime("EditDate");
    g.GroupOwnPWD = st.text("GroupOwnPWD");
    g.GroupAdminPWD = st.text("GroupAdminPWD");
    g.GroupNote = st.text("GroupNote");
    g.GroupMemo = st.text("GroupMemo");
    g.DelFlag = qint32(st.integer("DelFlag"));
    g.ShowMsgType = qint32(st.integer("ShowMsgType"));
    g.GroupType = qint32(st.integer("GroupType"));
    return g;
}

} // namespace

bool TDMOperate::SaveUser(const TUserRow& u, const QByteArray& remark, bool isSelf)
{
    // A key that is empty or only whitespace is rejected through fail before any statement runs.
    if (u.UserMac.trimmed().isEmpty()) return fail(QStringLiteral("SaveUser: empty user key"));
    // The remark is kept only for the row marked as this computer's own user. Saving any other
    // user writes an empty UserRemark, both on insert and on update.
    const qint64 self = isSelf ? 1 : 0;
    const QByteArray rowRemark = isSelf ? remark : QByteArray();
    // The existence check, the clearing of the self flag and the write all run inside one
    // RunInTransaction call, and a false from the lambda reports the failure to it.
    return RunInTransaction([&] {
        bool exists = false;
        {
            TStatement st(*this, "select UserMac from Tb_UserInfo where UserMac = ?", {u.UserMac});
            exists = st.next();
            if (!st.ok()) return false;
        }
        // Every row's UserIsSelf is cleared before this row writes 1, so at most one row stays
        // marked. For example, if A is marked and B is then saved with isSelf, A ends up at 0 and
        // B at 1.
        if (isSelf && !TStatement(*this, "update Tb_UserInfo set UserIsSelf = 0").run()) return false;
        if (!exists) {
            return TStatement(*this,
                              "insert into Tb_UserInfo (UserMac,UserIp,UserName,UserPcName,UserGroup,UserHead,"
                              "UserInHead,UserPhoto,UserSign,UserGender,UserBirthday,UserHomePhone,"
                              "UserOfficePhoto,UserSim,UserFax,UserMail,UserLike,UserIsSelf,UserRemark) "
                              "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                              {u.UserMac, u.UserIp, u.UserName, u.UserPcName, u.UserGroup, u.UserHead,
                               u.UserInHead, u.UserPhoto, u.UserSign, qint64(u.UserGender),
                               StoreDateTime(u.UserBirthday), u.UserHomePhone, u.UserOfficePhoto, u.UserSim,
                               u.UserFax, u.UserMail, qint64(u.UserLike), self, rowRemark})
                .run();
        }
        // For an existing key, every column is overwritten; UserIsSelf and UserRemark follow
        // isSelf as described above.
        return TStatement(*this,
                          "update Tb_UserInfo set UserIp = ?, UserName = ?, UserPcName = ?, UserGroup = ?, "
                          "UserHead = ?, UserInHead = ?, UserPhoto = ?, UserSign = ?, UserGender = ?, "
                          "UserBirthday = ?, UserHomePhone = ?, UserOfficePhoto = ?, UserSim = ?, UserFax = ?, "
                          "UserMail = ?, UserLike = ?, UserRemark = ?, UserIsSelf = ? where UserMac = ?",
                          {u.UserIp, u.UserName, u.UserPcName, u.UserGroup, u.UserHead, u.UserInHead,
                           u.UserPhoto, u.UserSign, qint64(u.UserGender), StoreDateTime(u.UserBirthday),
                           u.UserHomePhone, u.UserOfficePhoto, u.UserSim, u.UserFax, u.UserMail,
                           qint64(u.UserLike), rowRemark, self, u.UserMac})
            .run();
    });
}

bool TDMOperate::LoadUsers(std::vector<TUserRow>& rows)
{
    // This follows the same pattern as loadRows: on an error the rows are dropped so no partial
    // list comes back.
    rows.clear();
    TStatement st(*this, "select * from Tb_UserInfo");
    while (st.next()) rows.push_back(readUser(st));
    if (st.ok()) return true;
    rows.clear();
    return false;
}

// A new group is inserted with DelFlag 0, ShowMsgType 0 and the given GroupType. The update leaves
// ShowMsgType and GroupType alone, so an ID first saved as a plain group keeps type 0 even when it
// is later saved through SaveDiscussionGroup.
bool TDMOperate::saveGroupRow(const TGroupRow& g, int groupType)
{
    bool exists = false;
    {
        TStatement st(*this, "select GroupID from Tb_GroupInfo where GroupID = ?", {g.GroupID});
        exists = st.next();
        if (!st.ok()) return false;
    }
    if (!exists) {
        return TStatement(*this,
                          "insert into Tb_GroupInfo (GroupID,GroupName,CreateDate,CreateComputer,CreateName,"
                          "EditName,EditComputer,EditDate,GroupOwnPWD,GroupAdminPWD,GroupNote,GroupMemo,DelFlag,"
                          "ShowMsgType,GroupType) values(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                          {g.GroupID, g.GroupName, StoreDateTime(g.CreateDate), g.CreateComputer,
                           g.CreateName, g.EditName, g.EditComputer, StoreDateTime(g.EditDate), g.GroupOwnPWD,
                           g.GroupAdminPWD, g.GroupNote, g.GroupMemo, qint64(0), qint64(0), qint64(groupType)})
            .run();
    }
    // A group announced again becomes active again; its blocking and its kind stay.
    return TStatement(*this,
                      "update Tb_GroupInfo set GroupName = ?, CreateDate = ?, CreateComputer = ?, CreateName = ?, "
                      "EditName = ?, EditComputer = ?, EditDate = ?, GroupOwnPWD = ?, GroupAdminPWD = ?, "
                      "GroupNote = ?, GroupMemo = ?, DelFlag = ? where GroupID = ?",
                      {g.GroupName, StoreDateTime(g.CreateDate), g.CreateComputer, g.CreateName, g.EditName,
                       g.EditComputer, StoreDateTime(g.EditDate), g.GroupOwnPWD, g.GroupAdminPWD, g.GroupNote,
                       g.GroupMemo, qint64(0), g.GroupID})
        .run();
}

// GroupType 0 marks a plain group, and loadGroupRows filters on that same value.
bool TDMOperate::SaveGroup(const TGroupRow& group) { return saveGroupRow(group, 0); }

// GroupType 1 marks a discussion group.
bool TDMOperate::SaveDiscussionGroup(const TGroupRow& group) { return saveGroupRow(group, 1); }

// This is a soft delete: the row stays, a kind-1 list shows it, and saving the group again sets
// DelFlag back to 0.
bool TDMOperate::MarkGroupDeleted(const QByteArray& groupId)
{
    return TStatement(*this, "update Tb_GroupInfo set DelFlag = 1 where GroupID = ?", {groupId}).run();
}

// kind 0 lists groups that are not deleted, 1 lists deleted ones, 2 lists all, and any other value
// fails before a query runs. For example, kind 1 with groupType 0 gives "where GroupType = ? and
// DelFlag = ?" with 0 and 1 bound.
bool TDMOperate::loadGroupRows(int kind, int groupType, std::vector<TGroupRow>& rows)
{
    rows.clear();
    std::string sql = "select * from Tb_GroupInfo where GroupType = ?";
    TBindList values{qint64(groupType)};
    switch (kind) {
    case 0:
    case 1:
        sql += " and DelFlag = ?";
        values.push_back(qint64(kind));
        break;
    case 2: break;
    default: return fail(QStringLiteral("no such group list kind: %1").arg(kind));
    }
    TStatement st(*this, sql, values);
    while (st.next()) rows.push_back(readGroup(st));
    // On an error the rows read so far are dropped, the same as in loadRows.
    if (st.ok()) return true;
    rows.clear();
    return false;
}

bool TDMOperate::LoadGroups(int kind, std::vector<TGroupRow>& rows) { return loadGroupRows(kind, 0, rows); }

bool TDMOperate::LoadDiscussionGroups(int kind, std::vector<TGroupRow>& rows)
{
    return loadGroupRows(kind, 1, rows);
}

// This is the only place that changes ShowMsgType after insert, because saveGroupRow's update
// leaves it unchanged.
bool TDMOperate::SetGroupShowMsgType(const QByteArray& groupId, int showMsgType)
{
    return TStatement(*this, "update Tb_GroupInfo set ShowMsgType = ? where GroupID = ?",
                      {qint64(showMsgType), groupId})
        .run();
}

} // namespace qem
