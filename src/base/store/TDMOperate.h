// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The data module: owner of the one connection to the local SQLite store
// (QemData/QemInfo.dz) and the only code that reads or writes it.
//
// Rules every operation keeps:
// - UI thread only; one connection; no locking.
// - Every operation reports success by its result (bool, or 0 / empty for the
//   ID and text readers) and never throws; the results are [[nodiscard]], so
//   each caller decides visibly what a failure means. On failure outputs are left untouched
//   (row vectors: left empty) and LastError() tells why.
// - Texts go in and out as raw GBK bytes; every value is bound as a statement
//   parameter, SQL text is never built from values.
// - Multi-statement writes run in one transaction and roll back as a whole.
#include "base/store/StoreRows.h"
#include "base/store/TQemSysInfo.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>

#include <functional>
#include <memory>
#include <variant>
#include <vector>

struct sqlite3;

namespace qem {

class TStatement;

// A value written to a column: NULL, an integer or GBK text (raw bytes).
using TStoreValue = std::variant<std::nullptr_t, qint64, QByteArray>;

class TDMOperate {
public:
    TDMOperate();
    ~TDMOperate();
    TDMOperate(const TDMOperate&) = delete;
    TDMOperate& operator=(const TDMOperate&) = delete;

    // ---- Connection, preparation, transactions -----------------------------
    // Start-up preparation: creates the file with the twelve tables when missing,
    // opens it, brings DB_Version up to 209 step by step, makes sure the history
    // indexes exist, and closes the connection again whatever the outcome.
    [[nodiscard]] bool PrepareDatabase(const QString& dbPath);
    // Opens an existing store (a missing file is an error, not a new empty file).
    [[nodiscard]] bool OpenDatabase(const QString& dbPath);
    void CloseDatabase();
    [[nodiscard]] bool IsOpen() const { return db_ != nullptr; }
    QString LastError() const { return lastError_; }
    // Runs work inside one transaction (nests): commits when it returns true,
    // rolls everything back when it returns false or a commit fails.
    [[nodiscard]] bool RunInTransaction(const std::function<bool()>& work);

    // ---- Group commit -----------------------------------------------------------
    // Turns the open store to write-ahead logging (synchronous "normal": a commit
    // writes the log without waiting for the disk; what is committed survives the
    // process being killed) and from then on lets writes join one open
    // transaction. A write made while commits are held (HoldCommits, the core
    // while it hands received messages to the services) stays in it until the
    // holder commits with CommitBatch; any other write commits it at once, with
    // whatever was waiting. A batch older than kMaxBatchMs is committed before the
    // next write joins. A thread of its own copies the log into the file now and
    // then. CloseDatabase commits and turns the file back to the rollback
    // journal, so that between runs it is a plain SQLite 3 file.
    [[nodiscard]] bool EnableGroupCommit();
    bool GroupCommit() const { return groupCommit_; }
    // Called when a batch begins (the holder makes sure it is committed soon).
    void SetBatchOpened(std::function<void()> hook) { batchOpened_ = std::move(hook); }
    void HoldCommits(bool hold) { holdDepth_ += hold ? 1 : -1; }
    // Commits the open batch (true when none is open). False when the commit
    // failed or the engine rolled a batch back since the last call; its rows are gone.
    [[nodiscard]] bool CommitBatch();
    bool BatchOpen() const { return batchOpen_; }
    // Rows changed through this connection since it opened (held rows included).
    qint64 TotalChanges() const;
    // work(true) once what was written so far is committed (at once when no batch
    // is open), work(false) when it was rolled back instead.
    void AfterCommit(std::function<void(bool committed)> work);
    static constexpr qint64 kMaxBatchMs = 8;

    // ---- Version and settings (Tb_SysInfo) ---------------------------------
    [[nodiscard]] bool ReadDbVersion(int& version);            // missing or NULL: 0 and true
    [[nodiscard]] bool WriteDbVersion(int version);
    [[nodiscard]] bool ReadSettings(TQemSysInfo& info);
    // Rewrites the S_System, S_SimServer, S_PhoneServer, S_PhoneServerDB and
    // S_VOIPServer groups; keys of those groups that the record does not hold
    // (S_WinArray) survive.
    [[nodiscard]] bool WriteSettings(const TQemSysInfo& info);
    [[nodiscard]] bool WriteFontSettings(const TStoreFont& font);   // rewrites the S_Font group
    [[nodiscard]] bool WriteSendType(int sendType);
    QByteArray ReadWinArray();                        // empty when absent or on failure
    [[nodiscard]] bool WriteWinArray(const QByteArray& text);
    // Extra broadcast addresses (S_Network, N_AlsoSend), separated by ",".
    QByteArray ReadAlsoAddresses();                   // empty when absent or on failure
    [[nodiscard]] bool WriteAlsoAddresses(const QByteArray& text);
    // Next ID of the sequence shared by Tb_Talk_User and Tb_Talk_Group; 0 on failure.
    [[nodiscard]] qint64 NextMessageId();
    // Maximum plus one of a table's ID column; 0 on failure.
    [[nodiscard]] qint64 NextTableId(TIdColumn column);

    // ---- Users --------------------------------------------------------------
    // Inserts or updates the user by UserMac (blank key: false). isSelf moves the
    // self mark to this row and stores remark; other users get UserIsSelf 0 and an
    // empty remark.
    [[nodiscard]] bool SaveUser(const TUserRow& user, const QByteArray& remark, bool isSelf);
    [[nodiscard]] bool LoadUsers(std::vector<TUserRow>& rows);

    // ---- One-to-one history (Tb_Talk_User) ----------------------------------
    // False and no row when entry.Key is empty or no message ID can be had.
    [[nodiscard]] bool AddUserMessage(const TMessageEntry& entry, qint64* newId = nullptr);
    [[nodiscard]] bool MarkUserMessagesRead(const QByteArray& partnerKey);
    // Unread rows of one partner, or of every partner when the key is empty; ID order.
    [[nodiscard]] bool LoadUnreadUserMessages(const QByteArray& partnerKey, std::vector<TTalkRow>& rows);
    [[nodiscard]] bool FindUserMessages(const THistoryFilter& filter, std::vector<TTalkRow>& rows);

    // ---- Group and discussion-group history (Tb_Talk_Group) -----------------
    // entry.Key is the group ID, entry.Name the group name; IsPicture is written
    // 0 (group) or 1 (discussion group) whatever the entry holds.
    [[nodiscard]] bool AddGroupMessage(const TMessageEntry& entry, qint64* newId = nullptr);
    [[nodiscard]] bool AddDiscussionMessage(const TMessageEntry& entry, qint64* newId = nullptr);
    [[nodiscard]] bool MarkGroupMessagesRead(const QByteArray& groupId);
    [[nodiscard]] bool LoadUnreadGroupMessages(const QByteArray& groupId, std::vector<TTalkRow>& rows);
    [[nodiscard]] bool FindGroupMessages(const THistoryFilter& filter, std::vector<TTalkRow>& rows);
    [[nodiscard]] bool FindDiscussionMessages(const THistoryFilter& filter, std::vector<TTalkRow>& rows);

    // ---- History browser: read rows only, keyset paging by ID ----------------
    // Pages are read without offsets: count -> number of pages;
    // HistoryBoundaryId(n = (page - 1) * pageSize) -> the last ID before the page;
    // LoadHistoryPage(afterId = that ID, limit = pageSize) -> the page.
    [[nodiscard]] bool CountHistory(THistoryScope scope, const THistoryFilter& filter, qint64& count);
    // Largest ID among the first n matching rows in ID order (all of them when
    // n <= 0); 0 when none match.
    [[nodiscard]] bool HistoryBoundaryId(THistoryScope scope, const THistoryFilter& filter, qint64 n, qint64& id);
    // Matching rows with ID > afterId (when afterId > 0) in ID order, at most
    // limit rows (all when limit <= 0). The all scope fills GroupID/GroupName and
    // IsGroup (0 user, 1 group, 2 discussion).
    [[nodiscard]] bool LoadHistoryPage(THistoryScope scope, const THistoryFilter& filter, qint64 afterId, qint64 limit,
                         std::vector<TTalkRow>& rows);
    // Every scope in one transaction; the all scope deletes from both tables, both
    // kinds of group rows; the discussion scope its group table rows, as the count
    // and page queries select them.
    [[nodiscard]] bool DeleteHistory(THistoryScope scope, const THistoryFilter& filter);
    [[nodiscard]] bool DeleteMessagesById(const std::vector<qint64>& userRowIds, const std::vector<qint64>& groupRowIds);

    // ---- Search index of the history ------------------------------------------
    // A separate SQLite file (never part of the store) attached to the connection:
    // one full-text table per history table over the decoded message text, keyed
    // by the row's ID, and the highest ID indexed so far per table. The store's own
    // writers and deletes keep it current while it is attached; rows that another
    // program wrote are picked up by FillSearchIndex from the highest indexed ID.
    [[nodiscard]] bool AttachSearchIndex(const QString& path);
    void DetachSearchIndex();
    bool SearchIndexAttached() const { return searchIndexAttached_; }
    // Indexes at most limit rows (both tables) after the highest indexed IDs;
    // backlog: the rows still waiting afterwards.
    [[nodiscard]] bool FillSearchIndex(qint64 limit, qint64& backlog);
    [[nodiscard]] bool SearchIndexBacklog(qint64& backlog);
    // Compares the index with the history rows up to its highest indexed IDs
    // (the store may have been replaced, or rows imported or edited there by
    // another program): entries of rows that are gone or differ are taken out,
    // rows without a right entry are indexed again, or, past repairLimit such
    // rows in a table, that table is emptied and filled again from the start.
    // fixed: the rows repaired (the limit plus one for an emptied table).
    [[nodiscard]] bool VerifySearchIndex(qint64 repairLimit, qint64& fixed);
    // The same in steps over the IDs (about a second for a million rows in
    // one go): each call compares the next `ids` IDs; done once the whole pass
    // is through (a pass during which another connection wrote starts again).
    [[nodiscard]] bool VerifySearchIndexStep(qint64 ids, qint64 repairLimit, qint64& fixed, bool& done);
    // The highest ID of the history tables and of the index entries.
    [[nodiscard]] bool SearchIndexIdCeiling(qint64& ceiling);
    // True while no other connection has written the store since the last
    // successful VerifySearchIndex.
    bool SearchIndexVerified();
    // While in use (and attached), text searches of 3 bytes or more take their
    // candidates from the index; the result is the plain query's either way.
    void SetSearchIndexInUse(bool inUse) { searchIndexInUse_ = inUse; }
    bool SearchIndexInUse() const { return searchIndexInUse_ && searchIndexAttached_; }

    // ---- Recent contacts ------------------------------------------------------
    // The n users, groups and discussion groups with the latest read message,
    // latest first; unknown users and groups never appear.
    [[nodiscard]] bool LoadRecentContacts(int n, std::vector<TRecentContact>& rows);

    // ---- Groups and discussion groups (Tb_GroupInfo) -------------------------
    // Insert (DelFlag 0, ShowMsgType 0, GroupType 0 resp. 1) or update every
    // TGroupInfo column and DelFlag back to 0; ShowMsgType and GroupType stay.
    [[nodiscard]] bool SaveGroup(const TGroupRow& group);
    [[nodiscard]] bool SaveDiscussionGroup(const TGroupRow& group);
    [[nodiscard]] bool MarkGroupDeleted(const QByteArray& groupId);
    // kind 0: active, 1: left or deleted, 2: all; any other kind: false.
    [[nodiscard]] bool LoadGroups(int kind, std::vector<TGroupRow>& rows);
    [[nodiscard]] bool LoadDiscussionGroups(int kind, std::vector<TGroupRow>& rows);
    [[nodiscard]] bool SetGroupShowMsgType(const QByteArray& groupId, int showMsgType);

    // ---- Update files (Tb_UpdateInfo) ----------------------------------------
    [[nodiscard]] bool SaveUpdate(const QByteArray& version, const QByteArray& fileName, int isUpdate, int isDelete,
                    const QDateTime& time);
    [[nodiscard]] bool SetUpdateDone(const QByteArray& version, int isUpdate);
    // File name of an applied, not deleted update; empty when none or on failure.
    QByteArray GetUpdateFileName(const QByteArray& version);
    [[nodiscard]] bool DeleteUpdate(const QByteArray& version);
    // All rows, or those with UpdateTime before `before` when it is valid and after 1899-12-30.
    [[nodiscard]] bool LoadUpdates(const QDateTime& before, std::vector<TUpdateRow>& rows);

    // ---- Single keys and the legacy import --------------------------------------
    // S_DB/DB_Type: "asqlite3" once the legacy import has run; empty when absent
    // or on failure.
    QByteArray ReadDbType();
    bool WriteDbType(const QByteArray& type);
    // One settings key as text; fallback when the row is absent (or cannot be read).
    QByteArray ReadSettingText(const QByteArray& group, const QByteArray& key, const QByteArray& fallback);
    // Inserts or updates one settings key (text).
    bool WriteSettingText(const QByteArray& group, const QByteArray& key, const QByteArray& value);
    // Empties one of the twelve tables, or adds one row naming the columns given.
    // Only the store's own table names are taken (anything else: false); the
    // values are bound.
    bool ClearTable(const QByteArray& table);
    // Whether any of the tables besides the settings holds a row.
    [[nodiscard]] bool HoldsRows(bool& holds);
    // Writes a consistent copy of the whole store into a new file at path
    // (SQLite's VACUUM INTO; an existing file there is an error).
    [[nodiscard]] bool BackupInto(const QString& path);
    bool InsertRow(const QByteArray& table, const std::vector<QByteArray>& columns,
                   const std::vector<TStoreValue>& values);

    // ---- Desktop shortcuts (Tb_DesktopInfo) -----------------------------------
    [[nodiscard]] bool InsertShortcut(const QByteArray& filePath, const QByteArray& caption, qint64& newId);
    [[nodiscard]] bool RenameShortcut(qint64 id, const QByteArray& caption);
    [[nodiscard]] bool DeleteShortcut(qint64 id);
    [[nodiscard]] bool LoadShortcuts(std::vector<TShortcutRow>& rows);

    // ---- Extension list (Tb_AgentInfo) ----------------------------------------
    [[nodiscard]] bool SaveAgent(const TAgentRow& agent);   // insert or update by Agent
    [[nodiscard]] bool ClearAgents();
    [[nodiscard]] bool LoadAgents(std::vector<TAgentRow>& rows);

    // ---- Phone book (Tb_LinkManInfo) --------------------------------------------
    [[nodiscard]] bool InsertLinkman(const TLinkmanRow& linkman, qint64& newEmpId);   // linkman.EmpID is ignored
    [[nodiscard]] bool UpdateLinkman(const TLinkmanRow& linkman);                     // by linkman.EmpID
    [[nodiscard]] bool DeleteLinkman(qint64 empId);
    [[nodiscard]] bool DeleteLinkmanGroup(const QByteArray& groupName);
    [[nodiscard]] bool DeleteLinkmanSubGroup(const QByteArray& groupName, const QByteArray& smallGroup);
    [[nodiscard]] bool LoadLinkmen(std::vector<TLinkmanRow>& rows);

    // ---- Shared files (Tb_FileShareInfo) ----------------------------------------
    [[nodiscard]] bool AddShare(const QByteArray& appType, const QByteArray& fileSize, const QByteArray& fileName,
                  qint64& newId);
    [[nodiscard]] bool SetShareType(qint64 id, const QByteArray& appType);
    [[nodiscard]] bool SetShareSize(qint64 id, const QByteArray& fileSize);
    [[nodiscard]] bool DeleteShare(qint64 id);
    [[nodiscard]] bool LoadShares(std::vector<TShareRow>& rows);

private:
    friend class TStatement;
    struct TCache;
    class TCheckpointer;

    bool fail(const QString& what);          // records the reason, returns false
    bool failDb(const char* what);           // the same with the engine's message
    bool exec(const char* sql);              // fixed SQL without values
    void joinBatch();                        // before a write outside a transaction of its own
    void checkBatch();                       // after a failure: did the engine end the batch?
    void endBatch(bool committed);
    void commitBeforeSchemaChange();
    bool commitOpenBatch();
    bool settle();                           // after a write outside a transaction: commit unless held
    bool createSchema();
    bool createIndexes();
    bool runUpgradeSteps();
    bool writeSingleKey(const char* group, const char* key, const QByteArray& text, bool asInteger);
    bool addMessage(const char* table, const TMessageEntry& entry, int isPicture, qint64* newId);
    bool loadTalkRows(TStatement& st, std::vector<TTalkRow>& rows);
    bool saveGroupRow(const TGroupRow& group, int groupType);
    bool loadGroupRows(int kind, int groupType, std::vector<TGroupRow>& rows);

    // The last history count, reused by HistoryBoundaryId while the store has
    // not changed (the history browser counts, then asks for page boundaries).
    struct TCountMemo {
        bool valid = false;
        THistoryScope scope = THistoryScope::User;
        THistoryFilter filter;
        qint64 count = 0;
        qint64 changes = 0;
        qint64 dataVersion = 0;
    };
    // The matching IDs of the last text search through the index, in ID order.
    struct TIdMemo {
        bool valid = false;
        THistoryScope scope = THistoryScope::User;
        THistoryFilter filter;
        qint64 changes = 0;
        qint64 dataVersion = 0;
        std::vector<qint64> ids;
    };
    bool readTextSearchIds(THistoryScope scope, const THistoryFilter& filter);
    void forgetIndexCheckFor(const QByteArray& table);
    bool readIndexOnlyIds(const THistoryFilter& filter, std::vector<qint64>& ids, bool& served);
    bool storeVersion(qint64& changes, qint64& dataVersion);
    bool useTextIndex(const THistoryFilter& filter) const;
    void indexWrittenRow(bool userTable, qint64 id, const QByteArray& storedText);
    bool fillSearchTable(bool userTable, qint64 limit, qint64& taken);
    bool verifySearchTable(bool userTable, qint64 fromId, qint64 toId, qint64 repairLimit, qint64& fixed);
    bool createSearchTable(bool userTable);

    sqlite3* db_ = nullptr;
    std::unique_ptr<TCache> cache_;
    TCountMemo countMemo_;
    TIdMemo idMemo_;
    qint64 messageCounter_ = 0;
    QString lastError_;
    bool searchIndexAttached_ = false;
    bool searchIndexInUse_ = false;
    qint64 searchIndexVerifiedAt_ = -1; // the store's data_version then; -1 not verified
    qint64 verifyPassAt_ = 0; // the last ID compared in the pass under way
    qint64 verifyPassVersion_ = -1; // the store's data_version when that pass began
    bool groupCommit_ = false;
    bool batchOpen_ = false;
    bool batchLost_ = false;
    int txDepth_ = 0;
    int holdDepth_ = 0;
    QElapsedTimer batchAge_;
    std::function<void()> batchOpened_;
    std::vector<std::function<void(bool)>> afterCommit_;
    std::unique_ptr<TCheckpointer> checkpointer_;
};

} // namespace qem
