// SPDX-License-Identifier: GPL-3.0-or-later
// Update files, desktop shortcuts, the extension list, the phone book and the
// shared-file catalogue.
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"
#include "base/text/DateTimeText.h"

namespace qem {
namespace {

// Runs a select and turns every row into T with read(st); on failure rows stay empty.
template <typename T, typename Read>
bool loadRows(TStatement& st, std::vector<T>& rows, Read read)
{
    // The vector is cleared first, so a caller can reuse it and the rows found replace what it
    // held rather than being added after it.
    rows.clear();
    while (st.next()) rows.push_back(read(st));
    // next() returning false means either the last row was passed or an error happened, and ok()
    // tells the two apart. On an error the rows already read are dropped, so a caller never gets a
    // partial list together with a failure.
    if (st.ok()) return true;
    rows.clear();
    return false;
}

} // namespace

// ---- Update files -------------------------------------------------------------------

bool TDMOperate::SaveUpdate(const QByteArray& version, const QByteArray& fileName, int isUpdate, int isDelete,
                            const QDateTime& time)
{
    // The select runs in its own scope, so its statement is finished before the insert or update
    // below. If the lookup fails, the function returns false and writes nothing. This lookup is
    // what makes SaveUpdate an upsert keyed on Version.
    bool exists = false;
    {
        TStatement st(*this, "select Version from Tb_UpdateInfo where Version = ?", {version});
        exists = st.next();
        if (!st.ok()) return false;
    }
    // The time is converted to its stored form once, and both the insert and the update bind that
    // same value.
    const QByteArray when = StoreDateTime(time);
    if (!exists)
        return TStatement(*this,
                          "insert into Tb_UpdateInfo (Version,UpdateFileName,UpdateTime,IsUpdate,IsDelete) "
                          "values(?,?,?,?,?)",
                          {version, fileName, when, qint64(isUpdate), qint64(isDelete)})
            .run();
    // A version that already exists has every other column overwritten, including its IsDelete
    // flag. Saving again can therefore bring back an entry that was marked deleted.
    return TStatement(*this,
                      "update Tb_UpdateInfo set UpdateFileName = ?, UpdateTime = ?, IsUpdate = ?, IsDelete = ? "
                      "where Version = ?",
                      {fileName, when, qint64(isUpdate), qint64(isDelete), version})
        .run();
}

bool TDMOperate::SetUpdateDone(const QByteArray& version, int isUpdate)
{
    // A version with no row matches nothing, so nothing changes and the result depends only on
    // whether the statement ran.
    return TStatement(*this, "Update Tb_UpdateInfo set IsUpdate = ? where Version = ?", {qint64(isUpdate), version})
        .run();
}

QByteArray TDMOperate::GetUpdateFileName(const QByteArray& version)
{
    // Only a row marked as updated and not marked deleted counts. If several rows matched, only
    // the first one read would be used.
    TStatement st(*this,
                  "select UpdateFileName from Tb_UpdateInfo where Version = ? and IsUpdate = 1 and IsDelete = 0",
                  {version});
    QByteArray name;
    if (st.next()) name = st.text(0);
    // A failed query gives an empty name, the same as no matching row, so a caller cannot tell the
    // two apart from the result.
    return st.ok() ? name : QByteArray();
}

bool TDMOperate::DeleteUpdate(const QByteArray& version)
{
    return TStatement(*this, "delete from Tb_UpdateInfo where Version = ?", {version}).run();
}

bool TDMOperate::LoadUpdates(const QDateTime& before, std::vector<TUpdateRow>& rows)
{
    // With an invalid time, or one whose day count is 0 or below, every row is loaded. Otherwise
    // only rows whose UpdateTime sorts strictly before the bound text are loaded.
    std::string sql = "select * from Tb_UpdateInfo";
    TBindList values;
    if (before.isValid() && DateTimeToDays(before) > 0) {
        sql += " where UpdateTime < ?";
        values.emplace_back(FormatStoreDateTime(before));
    }
    TStatement st(*this, sql, values);
    return loadRows(st, rows, [](const TStatement& s) {
        return TUpdateRow{s.text("Version"), s.text("UpdateFileName"), s.dateTime("UpdateTime"),
                          qint32(s.integer("IsUpdate")), qint32(s.integer("IsDelete"))};
    });
}

// ---- Desktop shortcuts --------------------------------------------------------------

bool TDMOperate::InsertShortcut(const QByteArray& filePath, const QByteArray& caption, qint64& newId)
{
    // The new key comes from NextTableId, and any value below 1 counts as failure. newId is
    // written only after the insert succeeds, so on failure the caller's variable is left as it
    // was.
    const qint64 id = NextTableId(TIdColumn::DesktopID);
    if (id < 1) return false;
    if (!TStatement(*this, "insert into Tb_DesktopInfo(ID,FilePath,ShortcutName) values (?,?,?)",
                    {id, filePath, caption})
             .run())
        return false;
    newId = id;
    return true;
}

// Renaming an ID that does not exist matches no row, and the result is still just whether the
// statement ran.
bool TDMOperate::RenameShortcut(qint64 id, const QByteArray& caption)
{
    return TStatement(*this, "Update Tb_DesktopInfo set ShortcutName = ? where ID = ?", {caption, id}).run();
}

bool TDMOperate::DeleteShortcut(qint64 id)
{
    return TStatement(*this, "delete from Tb_DesktopInfo where ID = ?", {id}).run();
}

bool TDMOperate::LoadShortcuts(std::vector<TShortcutRow>& rows)
{
    // All columns are selected and read by name in the lambda, so the order of the table's columns
    // does not matter.
    TStatement st(*this, "select * from Tb_DesktopInfo");
    return loadRows(st, rows, [](const TStatement& s) {
        return TShortcutRow{s.integer("ID"), s.text("FilePath"), s.text("ShortcutName")};
    });
}

// ---- Extension list -----------------------------------------------------------------

bool TDMOperate::SaveAgent(const TAgentRow& a)
{
    // This is the same upsert pattern as SaveUpdate, keyed on the Agent text. An existing agent
    // has the other four columns replaced.
    bool exists = false;
    {
        TStatement st(*this, "select Agent from Tb_AgentInfo where Agent = ?", {a.Agent});
        exists = st.next();
        if (!st.ok()) return false;
    }
    if (!exists)
        return TStatement(*this,
                          "insert into Tb_AgentInfo (Agent,Employee,WorkState,Flag,Department) values(?,?,?,?,?)",
                          {a.Agent, a.Employee, a.WorkState, qint64(a.Flag), a.Department})
            .run();
    return TStatement(*this,
                      "update Tb_AgentInfo set Employee = ?, WorkState = ?, Flag = ?, Department = ? where Agent = ?",
                      {a.Employee, a.WorkState, qint64(a.Flag), a.Department, a.Agent})
        .run();
}

// Every extension row is removed; together with SaveAgent this lets a caller rebuild the list from
// scratch.
bool TDMOperate::ClearAgents() { return TStatement(*this, "delete from Tb_AgentInfo").run(); }

bool TDMOperate::LoadAgents(std::vector<TAgentRow>& rows)
{
    TStatement st(*this, "select * from Tb_AgentInfo");
    return loadRows(st, rows, [](const TStatement& s) {
        return TAgentRow{s.text("Agent"), s.text("Employee"), s.text("WorkState"), qint32(s.integer("Flag")),
                         s.text("Department")};
    });
}

// ---- Phone book -------------------------------------------------------------------------

bool TDMOperate::InsertLinkman(const TLinkmanRow& l, qint64& newEmpId)
{
    // EmpID comes from NextTableId and not from l.EmpID, which the insert ignores. The key that
    // was used is handed back through newEmpId only when the insert succeeds.
    const qint64 id = NextTableId(TIdColumn::LinkmanEmpID);
    if (id < 1) return false;
    if (!TStatement(*this,
                    "insert into Tb_LinkManInfo(EmpID,EmpName,EmpSex,EmpBirth,GroupName,SmallGroup,EMail,EmpPhone,"
                    "Remark,Flag) values (?,?,?,?,?,?,?,?,?,?)",
                    {id, l.EmpName, l.EmpSex, l.EmpBirth, l.GroupName, l.SmallGroup, l.EMail, l.EmpPhone, l.Remark,
                     qint64(l.Flag)})
             .run())
        return false;
    newEmpId = id;
    return true;
}

bool TDMOperate::UpdateLinkman(const TLinkmanRow& l)
{
    // The row is found by l.EmpID, and all other columns are overwritten from l, including the
    // empty ones.
    return TStatement(*this,
                      "update Tb_LinkManInfo set EmpName = ?, EmpSex = ?, EmpBirth = ?, GroupName = ?, "
                      "SmallGroup = ?, EMail = ?, EmpPhone = ?, Remark = ?, Flag = ? where EmpID = ?",
                      {l.EmpName, l.EmpSex, l.EmpBirth, l.GroupName, l.SmallGroup, l.EMail, l.EmpPhone, l.Remark,
                       qint64(l.Flag), l.EmpID})
        .run();
}

bool TDMOperate::DeleteLinkman(qint64 empId)
{
    return TStatement(*this, "delete from Tb_LinkManInfo where EmpID = ?", {empId}).run();
}

bool TDMOperate::DeleteLinkmanGroup(const QByteArray& groupName)
{
    // This removes every contact in the group, whatever its SmallGroup.
    return TStatement(*this, "delete from Tb_LinkManInfo where GroupName = ?", {groupName}).run();
}

bool TDMOperate::DeleteLinkmanSubGroup(const QByteArray& groupName, const QByteArray& smallGroup)
{
    // This removes only the contacts that match both the group and the subgroup; the rest of the
    // group stays.
    return TStatement(*this, "delete from Tb_LinkManInfo where GroupName = ? and SmallGroup = ?",
                      {groupName, smallGroup})
        .run();
}

bool TDMOperate::LoadLinkmen(std::vector<TLinkmanRow>& rows)
{
    TStatement st(*this, "select * from Tb_LinkManInfo");
    return loadRows(st, rows, [](const TStatement& s) {
        return TLinkmanRow{s.integer("EmpID"),    s.text("EmpName"),   s.text("EmpSex"), s.text("EmpBirth"),
                           s.text("GroupName"),   s.text("SmallGroup"), s.text("EMail"),  s.text("EmpPhone"),
                           s.text("Remark"),      qint32(s.integer("Flag"))};
    });
}

// ---- Shared files -----------------------------------------------------------------------

bool TDMOperate::AddShare(const QByteArray& appType, const QByteArray& fileSize, const QByteArray& fileName,
                          qint64& newId)
{
    // ID comes from the shared NextTableId sequence for shares, with the same rule: below 1 is
    // failure, and newId is set only after a successful insert.
    const qint64 id = NextTableId(TIdColumn::ShareID);
    if (id < 1) return false;
    if (!TStatement(*this, "insert into Tb_FileShareInfo(ID,AppType,FileSize,FileName) values (?,?,?,?)",
                    {id, appType, fileSize, fileName})
             .run())
        return false;
    newId = id;
    return true;
}

bool TDMOperate::SetShareType(qint64 id, const QByteArray& appType)
{
    // Only AppType changes; the size and name of the share keep their values.
    return TStatement(*this, "update Tb_FileShareInfo set AppType = ? where ID = ?", {appType, id}).run();
}

bool TDMOperate::SetShareSize(qint64 id, const QByteArray& fileSize)
{
    return TStatement(*this, "update Tb_FileShareInfo set FileSize = ? where ID = ?", {fileSize, id}).run();
}

bool TDMOperate::DeleteShare(qint64 id)
{
    return TStatement(*this, "delete from Tb_FileShareInfo where ID = ?", {id}).run();
}

bool TDMOperate::LoadShares(std::vector<TShareRow>& rows)
{
    TStatement st(*this, "select * from Tb_FileShareInfo");
    // FileSize is read back as text, the same form AddShare and SetShareSize store.
    return loadRows(st, rows, [](const TStatement& s) {
        return TShareRow{s.integer("ID"), s.text("AppType"), s.text("FileSize"), s.text("FileName")};
    });
}

} // namespace qem
