// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
#include <gtest/gtest.h>
// Looks into (and prepares) the database of a copy's program folder from the
// test: settings before a start, stored conversation rows and users afterwards.
// Header only, shared by the session test programs.
#include "base/app/TDataPaths.h"
#include "base/store/TDMOperate.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <QStringList>

#include <functional>
#include <vector>

namespace qem::test {

// Creates the database of home when needed and changes its settings.
inline bool EditSettings(const QString& home, const std::function<void(TQemSysInfo&)>& change)
{
    const TDataPaths paths(home);
    TDMOperate store;
    if (!paths.MakeDataFolder() || !store.PrepareDatabase(paths.DatabasePath())
        || !store.OpenDatabase(paths.DatabasePath()))
        return false;
    TQemSysInfo info;
    if (!store.ReadSettings(info)) return false;
    change(info);
    const bool ok = store.WriteSettings(info);
    store.CloseDatabase();
    return ok;
}

inline TQemSysInfo ReadStoredSettings(const QString& home)
{
    TDMOperate store;
    TQemSysInfo info;
    EXPECT_TRUE(store.OpenDatabase(TDataPaths(home).DatabasePath()) && store.ReadSettings(info));
    return info;
}

// The unread rows of the conversation with key, in ID order (nothing is marked read).
inline std::vector<TTalkRow> UnreadRows(const QString& home, const QByteArray& key)
{
    TDMOperate store;
    std::vector<TTalkRow> rows;
    EXPECT_TRUE(store.OpenDatabase(TDataPaths(home).DatabasePath()) && store.LoadUnreadUserMessages(key, rows));
    return rows;
}

// Every row of the conversation with key, read or not, in ID order.
inline std::vector<TTalkRow> AllRows(const QString& home, const QByteArray& key)
{
    TDMOperate store;
    std::vector<TTalkRow> rows, unread;
    if (!store.OpenDatabase(TDataPaths(home).DatabasePath())) return rows;
    THistoryFilter filter;
    filter.Owner = key;
    EXPECT_TRUE(store.FindUserMessages(filter, rows) && store.LoadUnreadUserMessages(key, unread));
    rows.insert(rows.end(), unread.begin(), unread.end());
    std::sort(rows.begin(), rows.end(), [](const TTalkRow& a, const TTalkRow& b) { return a.ID < b.ID; });
    return rows;
}

// The texts of rows as Unicode, for readable comparisons.
inline QStringList Texts(const std::vector<TTalkRow>& rows)
{
    QStringList out;
    for (const TTalkRow& r : rows) out << GbkToUnicode(DecodeStoredText(r.SendMsg));
    return out;
}

inline std::vector<TUserRow> StoredUsers(const QString& home)
{
    TDMOperate store;
    std::vector<TUserRow> rows;
    EXPECT_TRUE(store.OpenDatabase(TDataPaths(home).DatabasePath()) && store.LoadUsers(rows));
    return rows;
}

inline const TUserRow* FindUserRow(const std::vector<TUserRow>& rows, const QByteArray& key)
{
    for (const TUserRow& r : rows)
        if (r.UserMac == key) return &r;
    return nullptr;
}

} // namespace qem::test
