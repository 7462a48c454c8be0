// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/presence/TUserSearch.h"
#include "base/text/Gbk.h"

using namespace qem;

// The search box: typed text (blanks dropped, any case) in a colleague's name,
// department or computer name, or in their pinyin initials.
TEST(UserSearch, MatchesNamesDepartmentsComputersAndPinyinInitials)
{
    TUserInfo u;
    u.UserName = UnicodeToGbk(QStringLiteral("张三"));
    u.UserGroup = UnicodeToGbk(QStringLiteral("研发部"));
    u.UserPcName = "DEV-PC07";
    struct Case {
        QString typed;
        bool found;
    } cases[] = {
        {QStringLiteral("张"), true},          {QStringLiteral("zs"), true},      {QStringLiteral("Z S"), true},
        {QStringLiteral("yfb"), true},         {QStringLiteral("研发"), true},    {QStringLiteral("pc07"), true},
        {QStringLiteral("李"), false},         {QStringLiteral("zz"), false},     {QStringLiteral("   "), false},
        {QString(), false},
    };
    for (const Case& c : cases) EXPECT_EQ(TUserSearch(c.typed).Matches(u), c.found) << c.typed.toStdString();
}
