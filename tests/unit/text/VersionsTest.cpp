// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/net/BroadcastAddress.h"
#include "base/text/Versions.h"

using namespace qem;

TEST(Versions, IsNewerVersionComparesFourNumbers)
{
    const struct {
        const char* a;
        const char* b;
        bool newer;
    } cases[] = {
        {"1.2.3.4", "1.2.10.0", true},   // numbers, not text
        {"1.2.10.0", "1.2.3.4", false},
        {"1.0.0.6", "1.0.0.6", false},   // equal
        {"1.0.0.6", "1.0.0.7", true},
        {"1.9.9.9", "2.0.0.0", true},
        {"2.0.0.0", "1.9.9.9", false},
        {"1.2.3", "1.2.3.5", false},     // three parts
        {"1.2.3.4", "1.2.3.4.5", false},
        {"1.2.3.4", "1.2.3.x", false},   // not an integer
        {"1.2.3.4", "1.2.3.", false},
        {"", "1.0.0.0", false},
        {"1.0.0.0", "01.0.0.1", true},
        {"1.0.0.9", "1.0.0.$A", true},   // integers as the classic reader reads them
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " vs " << c.b);
        EXPECT_EQ(IsNewerVersion(c.a, c.b), c.newer);
        // The same cases run again with a QString and a QByteArray.
        EXPECT_EQ(IsNewerVersion(QString::fromLatin1(c.a), QByteArray(c.b)), c.newer);
    }
}

TEST(Versions, MakeBroadcastAddressReplacesTheLastNumber)
{
    // The text after the last dot becomes 255; without a dot the whole text is replaced, so
    // "localhost" gives "255".
    const struct {
        const char* ip;
        const char* broadcast;
    } cases[] = {
        {"192.168.1.20", "192.168.1.255"},
        {"10.1.2.3", "10.1.2.255"},
        {"127.0.0.2", "127.0.0.255"},
        {"", "255"},
        {"localhost", "255"},
        {"1.2.", "1.2.255"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MakeBroadcastAddress(QString::fromLatin1(c.ip)), QString::fromLatin1(c.broadcast)) << c.ip;
}
