// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/protocol/TUserAdmission.h"
#include "base/protocol/TUserList.h"

using namespace qem;

TEST(UserAdmission, NewKeysPerAddressAreLimitedWithinTheWindow)
{
    TUserAdmission admission;
    // With one call per time unit, the loop from one address expects exactly kNewKeysPerAddress
    // admissions.
    const qint64 t0 = 1'000'000;
    int admitted = 0;
    for (int i = 0; i < 10000; ++i) admitted += admission.AdmitNewKey(QStringLiteral("10.0.0.66"), t0 + i);
    EXPECT_EQ(admitted, TUserAdmission::kNewKeysPerAddress);
    EXPECT_TRUE(admission.AdmitNewKey(QStringLiteral("10.0.0.5"), t0 + 10000));   // a colleague elsewhere is not affected
    // One unit past the window after t0, the same address is admitted again.
    const qint64 later = t0 + TUserAdmission::kWindow.count() + 1;
    EXPECT_TRUE(admission.AdmitNewKey(QStringLiteral("10.0.0.66"), later));        // the window moves on
}

// A LAN of thousands coming online at once, each colleague at an address of its own.
TEST(UserAdmission, ThousandsOfColleaguesAtOnceAreAllAdmitted)
{
    TUserAdmission admission;
    int admitted = 0;
    for (int i = 0; i < 20000; ++i)
        admitted += admission.AdmitNewKey(QStringLiteral("10.%1.%2.1").arg(i / 250).arg(i % 250), 1'000'000 + i);
    EXPECT_EQ(admitted, 20000);
    EXPECT_EQ(admission.Refused(), 0u);
}

TEST(UserList, ForgetsOnlyTheSilentOfflineUnkeptAndRenumbers)
{
    // One day in milliseconds, 86,400,000.
    constexpr qint64 kDay = 24LL * 3600 * 1000;
    const qint64 now = 100 * kDay;
    TUserList users;
    auto add = [&](const char* key, bool online, qint64 heard) {
        TUserInfo info;
        info.UserMac = key;
        users.Add(info, online)->LastHeardMs = heard;
    };
    add("LOADED", false, 0);                // from the store, not heard of since the start
    add("SILENT", false, now - 31 * kDay);
    add("RECENT", false, now - 29 * kDay);
    add("ONLINE", true, now - 31 * kDay);
    add("TALKED", false, now - 31 * kDay);
    // Only SILENT is offline, silent for more than 30 days and not kept by the predicate. LOADED,
    // with LastHeardMs 0, is not forgotten, RECENT is within 30 days, ONLINE is online and TALKED
    // is kept.
    const QList<QByteArray> gone =
        users.Forget(now, 30 * kDay, [](const TUserObject& u) { return u.Info.UserMac == "TALKED"; });
    EXPECT_EQ(gone, (QList<QByteArray>{"SILENT"}));
    EXPECT_EQ(users.Find("SILENT"), nullptr);
    ASSERT_EQ(users.Count(), 4);
    // After removal the indexes are renumbered without gaps, so TALKED moves from 4 to 3.
    for (int i = 0; i < users.Count(); ++i) EXPECT_EQ(users.At(i)->Index, i);
    EXPECT_EQ(users.Find("TALKED")->Index, 3);
}
