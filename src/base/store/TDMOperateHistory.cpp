// SPDX-License-Identifier: GPL-3.0-or-later
// Message history: the writers, unread rows, the filtered and paged queries of
// the history browser, deletes and the recent contacts.
#include "base/store/TDMOperate.h"

#include "base/store/StoreStatement.h"
#include "base/text/DateTimeText.h"

#include <algorithm>

namespace qem {
namespace {

// One part of a history query: a table, its fixed condition and its filters.
// Which index a part walks is decided here and not left to the engine's guess:
// the filter that drives the query keeps its plain form, the other columns are
// written with a unary "+" (same values, same result, but no index), so that
// SQLite takes the intended index and returns rows in ID order where it can.
struct TScopePart {
    const char* table;
    int isPicture;           // -1: no IsPicture condition
    bool userSender;         // sender filter matches UserName or SendName (user scope)
    const char* owner;       // owner column, nullptr when the part has no owner filter
    bool userText;           // text filter also requires IsPicture = 0 (user scope)
};

const TScopePart kUserScope{"Tb_Talk_User", -1, true, "MAC", true};
const TScopePart kGroupScope{"Tb_Talk_Group", 0, false, "GroupID", false};
const TScopePart kDiscussionScope{"Tb_Talk_Group", 1, false, "GroupID", false};
// The parts of the all scope: no owner filter, the plain sender and text filters everywhere.
const TScopePart kAllUserPart{"Tb_Talk_User", -1, false, nullptr, false};
const TScopePart kAllGroupPart{"Tb_Talk_Group", 0, false, nullptr, false};
const TScopePart kAllDiscussionPart{"Tb_Talk_Group", 1, false, nullptr, false};
// Counts, boundaries and deletes of the all scope take every group row, both kinds.
const TScopePart kAllGroupRows{"Tb_Talk_Group", -1, false, nullptr, false};

const TScopePart* scopePart(THistoryScope scope)
{
    switch (scope) {
    case THistoryScope::User: return &kUserScope;
    case THistoryScope::Group: return &kGroupScope;
    case THistoryScope::Discussion: return &kDiscussionScope;
    case THistoryScope::All: break;
    }
    return nullptr;
}

bool datesGiven(const THistoryFilter& f)
{
    return f.From.isValid() && f.To.isValid() && DateTimeToDays(f.From) > 0 && DateTimeToDays(f.To) > 0;
}

// What a query does with its rows.
enum class TUse { Count, Ordered, Delete };

// The index that drives a part: the owner's, the sender's, the date range's, the
// small read-flag index (plain counts), or the table itself walked by ID.
enum class TDriver { Owner, Sender, Date, ReadFlag, IdOrder, TextIndex };

// idOrderCheap: the caller found that walking the table by ID reaches the
// wanted rows soon (see the paging operations); only consulted for a date range
// without owner or sender.
TDriver chooseDriver(const TScopePart& part, const THistoryFilter& f, qint64 afterId, TUse use, bool idOrderCheap)
{
    if (part.owner && !f.Owner.isEmpty()) return TDriver::Owner;
    if (!f.SendName.isEmpty()) return TDriver::Sender;
    if (datesGiven(f)) return idOrderCheap && use == TUse::Ordered ? TDriver::IdOrder : TDriver::Date;
    if (afterId > 0) return TDriver::IdOrder;
    // Nothing selective: counting reads the small read-flag index; a text search
    // reads every row anyway, best in ID order.
    if (use == TUse::Count && f.Text.isEmpty()) return TDriver::ReadFlag;
    return TDriver::IdOrder;
}

// "select <what> from <table> where <condition>" and the given filters in their
// fixed order: after-ID, sender, owner, dates, text.
// onlyIds: the rows are among these IDs (read before through the search index
// with the same filters); they are looked up by ID instead of through the index.
std::string partQuery(const char* what, const TScopePart& part, const THistoryFilter& f, qint64 afterId, TUse use,
                      bool indexed, TBindList& values, bool idOrderCheap = false,
                      const std::vector<qint64>* onlyIds = nullptr)
{
    if (onlyIds) indexed = false;
    const TDriver driver = indexed && !(part.owner && !f.Owner.isEmpty())
        ? TDriver::TextIndex
        : chooseDriver(part, f, afterId, use, idOrderCheap);
    // The user scope's sender filter is an "or" of two columns: SQLite walks both
    // name indexes only when the read flag is not offered as an index term too.
    const bool flagIndexed = driver == TDriver::Owner || driver == TDriver::Date || driver == TDriver::ReadFlag
        || (driver == TDriver::Sender && !part.userSender);
    const char* plus = flagIndexed ? "" : "+";

    // Without an owner the index's matches drive the query: the rows are read in
    // the order the index gives their IDs, with no list of IDs built first.
    const bool joined = indexed && driver == TDriver::TextIndex && use != TUse::Delete && !f.Text.isEmpty();
    std::string sql = use == TUse::Delete ? std::string("delete") : std::string("select ") + what;
    if (joined) {
        if (sql.back() == '*' || sql.ends_with("*,1 as IsGroup") || sql.ends_with("*,0 as IsGroup")
            || sql.ends_with("*,2 as IsGroup"))
            sql.insert(sql.find('*'), "m.");
        sql += std::string(" from ") + SearchIndexTable(part.table) + " f cross join " + part.table
            + " m on m.ID = f.rowid where f." + SearchIndexTable(part.table, false) + " match ? and +IsRead = 1";
        values.emplace_back(SearchIndexPhrase(f.Text));
    } else {
        sql += std::string(" from ") + part.table + " where " + plus + "IsRead = 1";
    }
    if (part.isPicture >= 0) sql += std::string(" and ") + plus + "IsPicture = " + (part.isPicture ? "1" : "0");

    if (afterId > 0) {
        sql += " and ID > ?";
        values.emplace_back(afterId);
    }
    if (onlyIds) {
        sql += " and ID in (";
        for (size_t i = 0; i < onlyIds->size(); ++i) {
            sql += i ? ",?" : "?";
            values.emplace_back((*onlyIds)[i]);
        }
        sql += ")";
    }
    if (!f.SendName.isEmpty()) {
        const char* p = onlyIds ? "+" : driver == TDriver::Sender ? "" : "+";
        if (part.userSender) {
            sql += std::string(" and (") + p + "UserName = ? or " + p + "SendName = ?)";
            values.emplace_back(f.SendName);
        } else {
            sql += std::string(" and ") + p + "SendName = ?";
        }
        values.emplace_back(f.SendName);
    }
    if (part.owner && !f.Owner.isEmpty()) {
        sql += std::string(" and ") + part.owner + " = ?";
        values.emplace_back(f.Owner);
    }
    if (datesGiven(f)) {
        // Also checked from the sender indexes, which carry SendDate.
        sql += driver == TDriver::Date ? " and SendDate between ? and ?" : " and +SendDate between ? and ?";
        values.emplace_back(FormatStoreDateTime(f.From));
        values.emplace_back(FormatStoreDateTime(f.To));
    }
    if (!f.Text.isEmpty()) {
        // With the search index the candidates come from it by ID; the Like on the
        // stored text stays, so the rows are exactly those of the plain query.
        if (indexed && !joined) {
            sql += std::string(" and ID in (select rowid from ") + SearchIndexTable(part.table) + " where "
                + SearchIndexTable(part.table, false) + " match ?)";
            values.emplace_back(SearchIndexPhrase(f.Text));
        }
        // The same test as the Like, without SQLite's general pattern matcher.
        const bool contains = indexed && ContainsServesLike(f.Text);
        const char* test = contains ? "qem_contains(SendMsg, ?)" : "SendMsg Like ?";
        sql += std::string(" and ") + (part.userText ? "(" : "") + test + (part.userText ? " and IsPicture = 0)" : "");
        values.emplace_back(contains ? f.Text : LikePattern(f.Text));
    }
    return sql;
}

// For a date range without owner or sender, the date index reads the whole
// range while a walk by ID stops as soon as it has its rows. These cheap probes
// tell when the walk by ID is the short one; either way the rows are the same.
constexpr qint64 kShortIdWalk = 10000;

// Pages of an index search up to this size are read by their IDs (each a bound value).
constexpr qint64 kPageIdsAtMost = 1000;

// The page after afterId: walking by ID costs at most the rows after afterId.
bool shortWalkAfter(TDMOperate& dm, const char* table, qint64 afterId)
{
    TStatement st(dm, std::string("select Max(ID) from ") + table);
    return st.next() && st.integer(0) - afterId <= kShortIdWalk;
}

// Walking from the newest (or oldest) row: short when that row lies in the range.
bool rangeHoldsEnd(TDMOperate& dm, const char* table, const THistoryFilter& f, bool newest)
{
    TStatement st(dm,
                  std::string("select 1 from (select SendDate from ") + table + " order by ID "
                      + (newest ? "desc" : "asc") + " limit 1) aa where SendDate between ? and ?",
                  {FormatStoreDateTime(f.From), FormatStoreDateTime(f.To)});
    return st.next();
}

void appendLimit(std::string& sql, TBindList& values, qint64 limit)
{
    if (limit <= 0) return;
    sql += " limit ?";
    values.emplace_back(limit);
}

TTalkRow readTalkRow(const TStatement& st, const int* cols)
{
    TTalkRow r;
    r.ID = st.integer(cols[0]);
    r.MAC = st.text(cols[1]);
    r.UserName = st.text(cols[2]);
    r.GroupID = st.text(cols[3]);
    r.GroupName = st.text(cols[4]);
    r.FontColor = qint32(st.integer(cols[5]));
    r.FontSize = qint32(st.integer(cols[6]));
    r.FontName = st.text(cols[7]);
    r.FontStyle = qint32(st.integer(cols[8]));
    r.SendDate = st.dateTime(cols[9]);
    r.SendName = st.text(cols[10]);
    r.SendIP = st.text(cols[11]);
    r.SendMsg = st.text(cols[12]);
    r.IsRead = qint32(st.integer(cols[13]));
    r.IsPicture = qint32(st.integer(cols[14]));
    r.IsSend = qint32(st.integer(cols[15]));
    r.IsGroup = cols[16] >= 0 ? qint32(st.integer(cols[16])) : -1;
    return r;
}

} // namespace

bool TDMOperate::loadTalkRows(TStatement& st, std::vector<TTalkRow>& rows)
{
    rows.clear();
    static const char* const names[] = {"ID",       "MAC",      "UserName", "GroupID",  "GroupName", "FontColor",
                                        "FontSize", "FontName", "FontStyle", "SendDate", "SendName", "SendIP",
                                        "SendMsg",  "IsRead",   "IsPicture", "IsSend",   "IsGroup"};
    int cols[17];
    for (int i = 0; i < 17; ++i) cols[i] = st.column(names[i]);
    while (st.next()) rows.push_back(readTalkRow(st, cols));
    if (st.ok()) return true;
    rows.clear();
    return false;
}

// ---- Writers ------------------------------------------------------------------

bool TDMOperate::addMessage(const char* table, const TMessageEntry& e, int isPicture, qint64* newId)
{
    const qint64 id = NextMessageId();
    if (id == 0) return false;
    const bool userTable = std::string_view(table) == "Tb_Talk_User";
    const std::string sql = std::string("insert into ") + table
        + (userTable ? "(ID,Mac,UserName," : "(ID,GroupID,GroupName,")
        + "FontColor,FontSize,FontName,FontStyle,SendDate,SendName,SendIP,SendMsg,IsRead,IsPicture,IsSend)"
          "values(?,?,?,?,?,?,?,?,?,?,?,?,?,?)";
    const bool ok = TStatement(*this, sql,
                               {id, e.Key, e.Name, qint64(e.Font.FontColor), qint64(e.Font.FontSize),
                                e.Font.FontName, qint64(e.Font.StyleBits()), StoreDateTime(e.SendDate),
                                e.SendName, e.SendIP, e.StoredText, qint64(e.IsRead), qint64(isPicture),
                                qint64(e.IsSend)})
                        .run();
    if (ok) indexWrittenRow(userTable, id, e.StoredText);
    if (ok && newId) *newId = id;
    return ok;
}

bool TDMOperate::AddUserMessage(const TMessageEntry& entry, qint64* newId)
{
    if (entry.Key.isEmpty()) return fail(QStringLiteral("AddUserMessage: empty partner key"));
    return addMessage("Tb_Talk_User", entry, entry.IsPicture, newId);
}

bool TDMOperate::AddGroupMessage(const TMessageEntry& entry, qint64* newId)
{
    return addMessage("Tb_Talk_Group", entry, 0, newId);
}

bool TDMOperate::AddDiscussionMessage(const TMessageEntry& entry, qint64* newId)
{
    return addMessage("Tb_Talk_Group", entry, 1, newId);
}

// ---- Unread rows ----------------------------------------------------------------

bool TDMOperate::MarkUserMessagesRead(const QByteArray& partnerKey)
{
    return TStatement(*this, "Update Tb_Talk_User set IsRead = 1 where IsRead = 0 and Mac = ?", {partnerKey}).run();
}

bool TDMOperate::MarkGroupMessagesRead(const QByteArray& groupId)
{
    return TStatement(*this, "Update Tb_Talk_Group set IsRead = 1 where IsRead = 0 and GroupID = ?", {groupId})
        .run();
}

bool TDMOperate::LoadUnreadUserMessages(const QByteArray& partnerKey, std::vector<TTalkRow>& rows)
{
    if (partnerKey.isEmpty()) {
        TStatement st(*this, "select * from Tb_Talk_User where IsRead = 0 order by ID");
        return loadTalkRows(st, rows);
    }
    TStatement st(*this, "select * from Tb_Talk_User where IsRead = 0 and Mac = ? order by ID", {partnerKey});
    return loadTalkRows(st, rows);
}

bool TDMOperate::LoadUnreadGroupMessages(const QByteArray& groupId, std::vector<TTalkRow>& rows)
{
    if (groupId.isEmpty()) {
        TStatement st(*this, "select * from Tb_Talk_Group where IsRead = 0 order by ID");
        return loadTalkRows(st, rows);
    }
    TStatement st(*this, "select * from Tb_Talk_Group where IsRead = 0 and GroupID = ? order by ID", {groupId});
    return loadTalkRows(st, rows);
}

// ---- Filtered queries -------------------------------------------------------------

bool TDMOperate::FindUserMessages(const THistoryFilter& filter, std::vector<TTalkRow>& rows)
{
    return LoadHistoryPage(THistoryScope::User, filter, 0, 0, rows);
}

bool TDMOperate::FindGroupMessages(const THistoryFilter& filter, std::vector<TTalkRow>& rows)
{
    return LoadHistoryPage(THistoryScope::Group, filter, 0, 0, rows);
}

bool TDMOperate::FindDiscussionMessages(const THistoryFilter& filter, std::vector<TTalkRow>& rows)
{
    return LoadHistoryPage(THistoryScope::Discussion, filter, 0, 0, rows);
}

// A text search through the index reads its matching IDs once: the count, every
// page boundary and the IDs of each page come from that list while the store has
// not changed, and a page's rows are then looked up by ID.
bool TDMOperate::readTextSearchIds(THistoryScope scope, const THistoryFilter& filter)
{
    qint64 changes = 0, dataVersion = 0;
    if (!storeVersion(changes, dataVersion)) return false;
    if (idMemo_.valid && idMemo_.scope == scope && idMemo_.filter == filter && idMemo_.changes == changes
        && idMemo_.dataVersion == dataVersion)
        return true;
    idMemo_ = {};
    TBindList values;
    std::string sql;
    if (const TScopePart* part = scopePart(scope)) {
        sql = partQuery("ID", *part, filter, 0, TUse::Ordered, true, values);
    } else {
        sql = partQuery("ID", kAllGroupRows, filter, 0, TUse::Ordered, true, values) + " union all "
            + partQuery("ID", kAllUserPart, filter, 0, TUse::Ordered, true, values);
    }
    std::vector<qint64> ids;
    bool served = false;
    if (scope == THistoryScope::All && !readIndexOnlyIds(filter, ids, served)) return false;
    if (!served) {
        TStatement st(*this, sql, values);
        while (st.next()) ids.push_back(st.integer(0));
        if (!st.ok()) return false;
    }
    std::sort(ids.begin(), ids.end());
    idMemo_ = {true, scope, filter, changes, dataVersion, std::move(ids)};
    return true;
}

// A search over all history without a sender, while the index is known to
// describe the store: a row whose text is plain "$HH" groups matches the Like
// exactly when the index matches it, so those rows need not be read. The rows
// the other filters (read, dates) leave out come from the (IsRead, SendDate)
// indexes; when there are many of them the rows are read after all.
bool TDMOperate::readIndexOnlyIds(const THistoryFilter& filter, std::vector<qint64>& ids, bool& served)
{
    served = false;
    if (!filter.SendName.isEmpty() || !SearchIndexVerified()) return true;
    constexpr qint64 kLeftOutAtMost = 20000;
    std::vector<qint64> leftOut;
    const bool dates = datesGiven(filter);
    for (const char* table : {"Tb_Talk_Group", "Tb_Talk_User"}) {
        const std::string from = std::string("select ID from ") + table + " where ";
        std::string sql = from + "IsRead < 1 union all " + from + "IsRead > 1 union all " + from + "IsRead is null";
        TBindList values;
        if (dates) {
            sql += " union all " + from + "IsRead = 1 and SendDate < ? union all " + from
                + "IsRead = 1 and SendDate > ? union all " + from + "IsRead = 1 and SendDate is null";
            values.emplace_back(FormatStoreDateTime(filter.From));
            values.emplace_back(FormatStoreDateTime(filter.To));
        }
        sql += " limit ?";
        values.emplace_back(kLeftOutAtMost + 1 - qint64(leftOut.size()));
        TStatement st(*this, sql, values);
        while (st.next()) leftOut.push_back(st.integer(0));
        if (!st.ok()) return false;
        if (qint64(leftOut.size()) > kLeftOutAtMost) return true;
    }
    std::sort(leftOut.begin(), leftOut.end());
    const QByteArray phrase = SearchIndexPhrase(filter.Text);
    for (const char* table : {"Tb_Talk_Group", "Tb_Talk_User"}) {
        const std::string index = SearchIndexTable(table), name = SearchIndexTable(table, false);
        {
            TStatement st(*this, "select rowid from " + index + " where " + name + " match ?",
                          {phrase + " NOT " + kIndexMarkPhrase});
            while (st.next())
                if (const qint64 id = st.integer(0); !std::binary_search(leftOut.begin(), leftOut.end(), id))
                    ids.push_back(id);
            if (!st.ok()) return false;
        }
        // Every marked row takes the Like itself, whatever the index holds for it.
        TBindList values{QByteArray(kIndexMarkPhrase)};
        std::string sql = "select m.ID from " + index + " f cross join " + table + " m on m.ID = f.rowid where f."
            + name + " match ? and +IsRead = 1";
        if (dates) {
            sql += " and +SendDate between ? and ?";
            values.emplace_back(FormatStoreDateTime(filter.From));
            values.emplace_back(FormatStoreDateTime(filter.To));
        }
        sql += " and SendMsg Like ?";
        values.emplace_back(LikePattern(filter.Text));
        TStatement st(*this, sql, values);
        while (st.next()) ids.push_back(st.integer(0));
        if (!st.ok()) return false;
    }
    served = true;
    return true;
}

bool TDMOperate::CountHistory(THistoryScope scope, const THistoryFilter& filter, qint64& count)
{
    const bool ix = useTextIndex(filter);
    if (ix) {
        if (!readTextSearchIds(scope, filter)) return false;
        count = qint64(idMemo_.ids.size());
        return true;
    }
    TBindList values;
    std::string sql;
    if (const TScopePart* part = scopePart(scope)) {
        sql = partQuery("Count(1)", *part, filter, 0, TUse::Count, ix, values);
    } else {
        // The two counts added up: the number of rows of their union.
        sql = "select (" + partQuery("Count(1)", kAllGroupRows, filter, 0, TUse::Count, ix, values) + ") + ("
            + partQuery("Count(1)", kAllUserPart, filter, 0, TUse::Count, ix, values) + ")";
    }
    qint64 changes = 0, dataVersion = 0;
    const bool versioned = storeVersion(changes, dataVersion);
    TStatement st(*this, sql, values);
    qint64 result = 0;
    if (st.next()) result = st.integer(0);
    if (!st.ok()) return false;
    count = result;
    countMemo_ = {versioned, scope, filter, result, changes, dataVersion};
    return true;
}

bool TDMOperate::HistoryBoundaryId(THistoryScope scope, const THistoryFilter& filter, qint64 n, qint64& id)
{
    // The n-th smallest matching ID (the largest of all when n is not above 0 or
    // not below the count). Near the end of the rows (the pages people open
    // first) it is found from the top down, skipping count - n rows instead of
    // walking n.
    if (useTextIndex(filter)) {
        if (!readTextSearchIds(scope, filter)) return false;
        const std::vector<qint64>& ids = idMemo_.ids;
        const qint64 total = qint64(ids.size());
        id = total == 0 ? 0 : ids[size_t(n <= 0 || n >= total ? total - 1 : n - 1)];
        return true;
    }
    qint64 count = 0;
    qint64 changes = 0, dataVersion = 0;
    const bool counted = countMemo_.valid && countMemo_.scope == scope && countMemo_.filter == filter
        && storeVersion(changes, dataVersion) && changes == countMemo_.changes
        && dataVersion == countMemo_.dataVersion;
    if (counted) count = countMemo_.count;
    else if (!CountHistory(scope, filter, count)) return false;
    if (count == 0) {
        id = 0;
        return true;
    }
    const bool fromTop = n <= 0 || n >= count || n > count / 2;
    const qint64 skipOrTake = !fromTop ? n : (n <= 0 || n >= count ? 0 : count - n);

    const bool hint = datesGiven(filter) && filter.SendName.isEmpty();
    const bool ix = useTextIndex(filter);
    TBindList values;
    std::string ids;
    if (const TScopePart* part = scopePart(scope)) {
        const bool cheap = hint && rangeHoldsEnd(*this, part->table, filter, fromTop);
        ids = partQuery("ID", *part, filter, 0, TUse::Ordered, ix, values, cheap);
    } else {
        const bool groupCheap = hint && rangeHoldsEnd(*this, kAllGroupRows.table, filter, fromTop);
        const bool userCheap = hint && rangeHoldsEnd(*this, kAllUserPart.table, filter, fromTop);
        ids = "select ID from (" + partQuery("ID", kAllGroupRows, filter, 0, TUse::Ordered, ix, values, groupCheap)
            + " union all " + partQuery("ID", kAllUserPart, filter, 0, TUse::Ordered, ix, values, userCheap) + ") aa";
    }
    values.emplace_back(skipOrTake);
    const std::string sql = fromTop ? ids + " order by ID desc limit 1 offset ?"
                                    : "select Max(ID) from (" + ids + " order by ID limit ?) bb";
    TStatement st(*this, sql, values);
    qint64 result = 0;
    if (st.next()) result = st.integer(0);
    if (!st.ok()) return false;
    id = result;
    return true;
}

bool TDMOperate::LoadHistoryPage(THistoryScope scope, const THistoryFilter& filter, qint64 afterId, qint64 limit,
                                 std::vector<TTalkRow>& rows)
{
    const bool hint = afterId > 0 && datesGiven(filter) && filter.SendName.isEmpty();
    const bool ix = useTextIndex(filter);
    // A page of an index search: its IDs from the list read for the count.
    std::vector<qint64> pageIds;
    const bool byIds = ix && limit > 0 && limit <= kPageIdsAtMost && readTextSearchIds(scope, filter);
    if (byIds) {
        const auto& ids = idMemo_.ids;
        auto from = std::upper_bound(ids.begin(), ids.end(), afterId);
        pageIds.assign(from, from + std::min<qint64>(limit, ids.end() - from));
        if (pageIds.empty()) {
            rows.clear();
            return true;
        }
    }
    const std::vector<qint64>* only = byIds ? &pageIds : nullptr;
    TBindList values;
    std::string sql;
    if (const TScopePart* part = scopePart(scope)) {
        const bool cheap = hint && shortWalkAfter(*this, part->table, afterId);
        sql = partQuery("*", *part, filter, afterId, TUse::Ordered, ix, values, cheap, only) + " order by ID";
    } else {
        const bool groupCheap = hint && shortWalkAfter(*this, "Tb_Talk_Group", afterId);
        const bool userCheap = hint && shortWalkAfter(*this, "Tb_Talk_User", afterId);
        // The group part first: its column names (GroupID, GroupName) name the result.
        sql = "select * from ("
            + partQuery("*,1 as IsGroup", kAllGroupPart, filter, afterId, TUse::Ordered, ix, values, groupCheap, only)
            + " union all "
            + partQuery("*,0 as IsGroup", kAllUserPart, filter, afterId, TUse::Ordered, ix, values, userCheap, only)
            + " union all "
            + partQuery("*,2 as IsGroup", kAllDiscussionPart, filter, afterId, TUse::Ordered, ix, values, groupCheap, only)
            + ") aa order by ID";
    }
    appendLimit(sql, values, limit);
    TStatement st(*this, sql, values);
    return loadTalkRows(st, rows);
}

// ---- Deletes ---------------------------------------------------------------------

bool TDMOperate::DeleteHistory(THistoryScope scope, const THistoryFilter& filter)
{
    const bool ix = useTextIndex(filter);
    std::vector<const TScopePart*> parts;
    if (const TScopePart* part = scopePart(scope)) parts = {part};
    else parts = {&kAllUserPart, &kAllGroupRows};
    return RunInTransaction([&] {
        for (const TScopePart* part : parts) {
            // With the search index the matching IDs are read first (through it, when
            // it serves this search) and both the rows and their entries go by ID.
            if (searchIndexAttached_) {
                TBindList values;
                TStatement st(*this, partQuery("ID", *part, filter, 0, TUse::Ordered, ix, values), values);
                std::vector<qint64> ids;
                while (st.next()) ids.push_back(st.integer(0));
                if (!st.ok()) return false;
                const std::string table = part->table;
                const std::string rowSql = "delete from " + table + " where ID = ?";
                const std::string entrySql = std::string("delete from ") + SearchIndexTable(part->table) + " where rowid = ?";
                for (qint64 id : ids)
                    if (!TStatement(*this, rowSql, {id}).run() || !TStatement(*this, entrySql, {id}).run()) return false;
                continue;
            }
            TBindList values;
            const std::string sql = partQuery("", *part, filter, 0, TUse::Delete, ix, values);
            if (!TStatement(*this, sql, values).run()) return false;
        }
        return true;
    });
}

bool TDMOperate::DeleteMessagesById(const std::vector<qint64>& userRowIds, const std::vector<qint64>& groupRowIds)
{
    return RunInTransaction([&] {
        for (qint64 id : userRowIds)
            if (!TStatement(*this, "delete from Tb_Talk_User where ID = ?", {id}).run()) return false;
        for (qint64 id : groupRowIds)
            if (!TStatement(*this, "delete from Tb_Talk_Group where ID = ?", {id}).run()) return false;
        if (searchIndexAttached_) {
            for (qint64 id : userRowIds)
                if (!TStatement(*this, "delete from si.UserText where rowid = ?", {id}).run()) return false;
            for (qint64 id : groupRowIds)
                if (!TStatement(*this, "delete from si.GroupText where rowid = ?", {id}).run()) return false;
        }
        return true;
    });
}

// ---- Recent contacts ----------------------------------------------------------------

bool TDMOperate::LoadRecentContacts(int n, std::vector<TRecentContact>& rows)
{
    rows.clear();
    // Per known user, group and discussion group that has read rows: the time of
    // its latest read row, each found with one index seek. This is the result of
    // grouping the history joined with the user and group tables by key (one
    // key, one row there), without reading every history row.
    TStatement st(*this,
                  "select Mac,UserName,IsGroup from ("
                  "select b.UserMac as Mac,b.UserName as UserName,"
                  "(select Max(a.SendDate) from Tb_Talk_User a where a.MAC = b.UserMac and a.IsRead = 1) as SendDate,"
                  "0 as IsGroup from Tb_UserInfo b "
                  "where exists (select 1 from Tb_Talk_User a where a.MAC = b.UserMac and a.IsRead = 1)"
                  " union all "
                  "select d.GroupID,d.GroupName,"
                  "(select Max(c.SendDate) from Tb_Talk_Group c "
                  "where c.GroupID = d.GroupID and c.IsRead = 1 and c.IsPicture = 0),"
                  "1 from Tb_GroupInfo d "
                  "where exists (select 1 from Tb_Talk_Group c "
                  "where c.GroupID = d.GroupID and c.IsRead = 1 and c.IsPicture = 0)"
                  " union all "
                  "select f.GroupID,f.GroupName,"
                  "(select Max(e.SendDate) from Tb_Talk_Group e "
                  "where e.GroupID = f.GroupID and e.IsRead = 1 and e.IsPicture = 1),"
                  "2 from Tb_GroupInfo f "
                  "where exists (select 1 from Tb_Talk_Group e "
                  "where e.GroupID = f.GroupID and e.IsRead = 1 and e.IsPicture = 1)"
                  ") aa order by SendDate desc limit ?",
                  {qint64(n)});
    const int mac = st.column("Mac"), name = st.column("UserName"), isGroup = st.column("IsGroup");
    while (st.next()) rows.push_back({st.text(mac), st.text(name), qint32(st.integer(isGroup))});
    if (st.ok()) return true;
    rows.clear();
    return false;
}

} // namespace qem
