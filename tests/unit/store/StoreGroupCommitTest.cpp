// SPDX-License-Identifier: GPL-3.0-or-later
// Group commit: writes made while commits are held share one transaction that
// the holder commits; what waits for the commit learns whether it happened; a
// failed row undoes itself only, a batch the engine rolls back undoes all of it;
// closing leaves a plain rollback-journal file.
#include "StoreTestSupport.h"

#include "base/store/StoreRows.h"

#include <QDateTime>
#include <QFileInfo>

namespace qem::test {
namespace {

class GroupCommitTest : public StoreTest {
protected:
    void SetUp() override
    {
        StoreTest::SetUp();
        ASSERT_TRUE(dm.EnableGroupCommit()) << dm.LastError().toStdString();
    }
    bool add(const QByteArray& text)
    {
        TMessageEntry e;
        e.Key = "0A0000000001";
        e.Name = "peer";
        e.SendName = "peer";
        e.SendIP = "127.0.0.2";
        e.SendDate = QDateTime::currentDateTime();
        e.StoredText = text;   // the store keeps it as given
        return dm.AddUserMessage(e);
    }
    // Rows another connection sees: only what is committed.
    QByteArray committed() { return TRawDb(dbPath()).value("select group_concat(SendMsg, ',') from Tb_Talk_User"); }
};

TEST_F(GroupCommitTest, HeldWritesWaitForTheCommitAndOthersCommitAtOnce)
{
    EXPECT_EQ(TRawDb(dbPath()).value("pragma journal_mode"), QByteArray("wal"));
    std::vector<int> results;   // 1 committed, 0 rolled back
    dm.HoldCommits(true);
    ASSERT_TRUE(add("a"));
    dm.AfterCommit([&](bool ok) { results.push_back(ok); });
    ASSERT_TRUE(add("b"));
    dm.HoldCommits(false);
    EXPECT_TRUE(dm.BatchOpen());
    EXPECT_TRUE(committed().isEmpty());
    EXPECT_TRUE(results.empty());
    ASSERT_TRUE(dm.CommitBatch()) << dm.LastError().toStdString();
    EXPECT_EQ(committed(), QByteArray("a,b"));
    EXPECT_EQ(results, std::vector<int>{1});

    // Not held: committed by the write itself; nothing left to wait for.
    ASSERT_TRUE(add("c"));
    EXPECT_FALSE(dm.BatchOpen());
    EXPECT_EQ(committed(), QByteArray("a,b,c"));
    dm.AfterCommit([&](bool ok) { results.push_back(ok); });
    EXPECT_EQ(results, (std::vector<int>{1, 1}));
}

TEST_F(GroupCommitTest, AFailedRowUndoesItselfAndARolledBackBatchUndoesAll)
{
    // "abort" fails its own statement; "rollback" makes the engine end the transaction.
    ASSERT_TRUE(TRawDb(dbPath()).exec(
        "create trigger refuse before insert on Tb_Talk_User when new.SendMsg = 'x' begin select raise(abort, 'x'); end;"
        "create trigger wreck before insert on Tb_Talk_User when new.SendMsg = 'y' begin select raise(rollback, 'y'); end;"));
    std::vector<int> results;
    dm.HoldCommits(true);
    ASSERT_TRUE(add("a"));
    EXPECT_FALSE(add("x"));
    ASSERT_TRUE(add("b"));
    dm.AfterCommit([&](bool ok) { results.push_back(ok); });
    dm.HoldCommits(false);
    ASSERT_TRUE(dm.CommitBatch());
    EXPECT_EQ(committed(), QByteArray("a,b"));

    dm.HoldCommits(true);
    ASSERT_TRUE(add("c"));
    dm.AfterCommit([&](bool ok) { results.push_back(ok); });
    EXPECT_FALSE(add("y"));
    EXPECT_FALSE(dm.BatchOpen());
    EXPECT_EQ(results, (std::vector<int>{1, 0}));
    dm.HoldCommits(false);
    EXPECT_FALSE(dm.CommitBatch());   // told once
    EXPECT_TRUE(dm.CommitBatch());
    EXPECT_EQ(committed(), QByteArray("a,b"));

    // The sequence of IDs goes on from what is stored.
    ASSERT_TRUE(add("d"));
    EXPECT_EQ(committed(), QByteArray("a,b,d"));
    EXPECT_EQ(TRawDb(dbPath()).value("select count(distinct ID) from Tb_Talk_User"), QByteArray("3"));
}

TEST_F(GroupCommitTest, ClosingCommitsAndLeavesAPlainFile)
{
    dm.HoldCommits(true);
    ASSERT_TRUE(add("a"));
    dm.HoldCommits(false);
    dm.CloseDatabase();
    EXPECT_FALSE(QFileInfo::exists(dbPath() + QStringLiteral("-wal")));
    TRawDb raw(dbPath());
    EXPECT_EQ(raw.value("pragma journal_mode"), QByteArray("delete"));
    EXPECT_EQ(raw.value("select SendMsg from Tb_Talk_User"), QByteArray("a"));
}

} // namespace
} // namespace qem::test
