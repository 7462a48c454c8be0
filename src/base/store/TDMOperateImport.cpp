// SPDX-License-Identifier: GPL-3.0-or-later
// Single settings keys (the import mark, the update address), and emptying and
// filling the twelve tables for the legacy import.
#include "base/store/StoreStatement.h"

#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace qem {

namespace {

// Allow-list of the twelve store tables. ClearTable and InsertRow splice the table name straight
// into SQL text, so only a name from this list ever reaches a statement. The comparison is exact
// and case-sensitive, so "tb_userinfo" is refused.
bool IsStoreTable(const QByteArray& table)
{
    static const char* const kTables[] = {"Tb_SysInfo",     "Tb_UserInfo",    "Tb_Talk_User",   "Tb_Talk_Group",
                                          "Tb_GroupInfo",   "Tb_DesktopInfo", "Tb_AgentInfo",   "Tb_LinkManInfo",
                                          "Tb_PhoneTalkInfo", "Tb_SimMsgInfo", "Tb_UpdateInfo", "Tb_FileShareInfo"};
    return std::any_of(std::begin(kTables), std::end(kTables), [&](const char* t) { return table == t; });
}

// Column names are also spliced into the insert text. Only a letter followed by letters, digits or
// underscores passes, so "Send Msg" or "ID;" is refused. The pattern is static, so it is compiled
// once.
bool IsColumnName(const QByteArray& name)
{
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z][A-Za-z0-9_]*$"));
    return kName.match(QString::fromLatin1(name)).hasMatch();
}

} // namespace

QByteArray TDMOperate::ReadDbType()
{
    // An absent DB_Type row gives an empty QByteArray.
    return ReadSettingText("S_DB", "DB_Type", {});
}

bool TDMOperate::WriteDbType(const QByteArray& type)
{
    return writeSingleKey("S_DB", "DB_Type", type, false);
}

// Takes SetValue from the first row that next() returns for the group and key. When no row comes
// back, the caller's fallback is returned.
QByteArray TDMOperate::ReadSettingText(const QByteArray& group, const QByteArray& key, const QByteArray& fallback)
{
    TStatement st(*this, "select SetValue from Tb_SysInfo where SetType = ? and SetName = ?", {group, key});
    if (st.next()) return st.text(0);
    return fallback;
}

bool TDMOperate::WriteSettingText(const QByteArray& group, const QByteArray& key, const QByteArray& value)
{
    return writeSingleKey(group.constData(), key.constData(), value, false);
}

// Rows changed past the writers that keep the search index in step: the index
// is no longer known to describe the store until it has been compared again.
void TDMOperate::forgetIndexCheckFor(const QByteArray& table)
{
    // Only the two history tables, Tb_Talk_User and Tb_Talk_Group, start with "Tb_Talk_". A mark
    // of -1 makes SearchIndexVerified answer false until a later verification pass sets it again.
    if (table.startsWith("Tb_Talk_")) searchIndexVerifiedAt_ = -1;
}

bool TDMOperate::ClearTable(const QByteArray& table)
{
    if (!IsStoreTable(table)) return fail(QStringLiteral("no table %1 in the store").arg(QString::fromLatin1(table)));
    // The check is dropped before the delete runs, so it is gone even if the delete fails.
    forgetIndexCheckFor(table);
    return TStatement(*this, "delete from " + table.toStdString()).run();
}

// Tb_SysInfo is left out of the test, so a store that holds only settings counts as empty.
bool TDMOperate::HoldsRows(bool& holds)
{
    TStatement st(*this,
                  "select exists(select 1 from Tb_UserInfo) or exists(select 1 from Tb_Talk_User)"
                  " or exists(select 1 from Tb_Talk_Group) or exists(select 1 from Tb_GroupInfo)"
                  " or exists(select 1 from Tb_DesktopInfo) or exists(select 1 from Tb_AgentInfo)"
                  " or exists(select 1 from Tb_LinkManInfo) or exists(select 1 from Tb_PhoneTalkInfo)"
                  " or exists(select 1 from Tb_SimMsgInfo) or exists(select 1 from Tb_UpdateInfo)"
                  " or exists(select 1 from Tb_FileShareInfo)");
    // next() is false both for a failed query and for no row, so ok() is checked separately. On
    // failure, holds keeps its old value.
    const bool any = st.next() && st.integer(0) != 0;
    if (!st.ok()) return false;
    holds = any;
    return true;
}

bool TDMOperate::BackupInto(const QString& path)
{
    // Refuses an existing path. "vacuum main into" then writes a new file holding a copy of the
    // main database.
    if (QFile::exists(path)) return fail(QStringLiteral("%1 exists already").arg(path));
    return TStatement(*this, "vacuum main into ?", {QFile::encodeName(path)}).run();
}

// Precondition: columns is non-empty and has the same length as values. For table Tb_Talk_User
// with columns {ID, SendMsg}, the text built is "insert into Tb_Talk_User (ID,SendMsg)
// values(?,?)", and the values are bound in that order.
bool TDMOperate::InsertRow(const QByteArray& table, const std::vector<QByteArray>& columns,
                           const std::vector<TStoreValue>& values)
{
    if (!IsStoreTable(table)) return fail(QStringLiteral("no table %1 in the store").arg(QString::fromLatin1(table)));
    if (columns.empty() || columns.size() != values.size()) return fail(QStringLiteral("columns and values differ"));
    // This runs before the column names are checked, so a later bad name still leaves the index
    // check dropped.
    forgetIndexCheckFor(table);
    std::string sql = "insert into " + table.toStdString() + " (";
    std::string marks;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (!IsColumnName(columns[i])) return fail(QStringLiteral("bad column name"));
        sql += (i ? "," : "") + columns[i].toStdString();
        marks += i ? ",?" : "?";
    }
    sql += ") values(" + marks + ")";
    return TStatement(*this, sql, TBindList(values.begin(), values.end())).run();
}

} // namespace qem
