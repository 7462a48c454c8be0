// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "base/net/TUdpCSList.h"

using namespace qem;

TEST(SeenTable, BoundedAndForgetsSilentSenders)
{
    TUdpSeenTable seen(100);
    const auto t0 = TUdpClock::now();
    EXPECT_FALSE(seen.CheckAndRecord(QStringLiteral("10.0.0.1"), "HONEST", 5, 1, t0));
    // 10,000 invented sender keys: the table never holds more than its bound.
    for (int i = 0; i < 10000; ++i) {
        seen.CheckAndRecord(QStringLiteral("10.0.0.66"), QByteArray::number(i), 1, 1, t0);
        if (i % 50 == 0) seen.CheckAndRecord(QStringLiteral("10.0.0.1"), "HONEST", 6, 1, t0);   // stays recently heard of
    }
    EXPECT_EQ(seen.Size(), 100);
    EXPECT_TRUE(seen.CheckAndRecord(QStringLiteral("10.0.0.1"), "HONEST", 6, 1, t0));   // its repeats are still caught
    // Senders silent for longer than the bound's time are forgotten.
    const auto later = t0 + TUdpSeenTable::kForgetAfter + std::chrono::seconds(1);
    EXPECT_FALSE(seen.CheckAndRecord(QStringLiteral("10.0.0.1"), "HONEST", 7, 1, later));
    EXPECT_EQ(seen.Expire(later), 99);
    EXPECT_EQ(seen.Size(), 1);
}

TEST(IncomingQueue, BoundedInEntriesBytesAndPerSender)
{
    TUdpIncomingQueue::Limits limits;
    limits.Entries = 100;
    limits.Bytes = 10000;
    limits.SenderEntries = 25;
    TUdpIncomingQueue queue(limits);
    auto push = [&](const QString& ip, int size) { return queue.Push({ip, 21111, QByteArray(size, 'd')}); };
    int accepted = 0;
    for (int i = 0; i < 1000; ++i) accepted += push(QStringLiteral("10.0.0.66"), 10);
    EXPECT_EQ(accepted, 25);                       // one sender's share
    EXPECT_TRUE(push(QStringLiteral("10.0.0.1"), 10));             // others still get in
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(push(QStringLiteral("10.0.1.%1").arg(i), 3000));
    EXPECT_FALSE(push(QStringLiteral("10.0.0.2"), 1000));          // bytes used up
    EXPECT_EQ(queue.Bytes(), 25 * 10 + 10 + 9000);
    auto first = queue.Take();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Ip, QStringLiteral("10.0.0.66"));
    EXPECT_TRUE(push(QStringLiteral("10.0.0.66"), 10));            // its share frees as its entries are taken
}
