// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/history/THistoryService.h"

#include "platform/Logging.h"
#include "base/chat/ChatText.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// Rows written since the last search that a search indexes before it runs.
constexpr qint64 kCatchUpRows = 5000;
// IDs compared with the store per turn of the event loop (a few tens of
// milliseconds), and the size up to which a search compares all before it runs.
constexpr qint64 kVerifyIds = 10000;
// Largest ID ceiling up to which catchUp compares the index with the store synchronously before a
// search.
constexpr qint64 kVerifyBeforeSearch = 20000;
constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

} // namespace

THistoryMode ModeOfKind(TConversationKind kind)
{
    switch (kind) {
    case TConversationKind::User: return THistoryMode::User;
    case TConversationKind::Group: return THistoryMode::Group;
    case TConversationKind::Discussion: return THistoryMode::Discussion;
    }
    // Reached only by a value outside the enumerators.
    return THistoryMode::Empty;
}

bool THistoryService::ReadDay(TConversationKind kind, const QByteArray& key, const QDate& day,
                              std::vector<TTalkRow>& rows)
{
    rows.clear();
    THistoryFilter filter;
    filter.Owner = key;
    // The filter runs from midnight of the day to midnight of the next day.
    filter.From = QDateTime(day, QTime(0, 0));
    filter.To = QDateTime(day.addDays(1), QTime(0, 0));
    bool ok = false;
    switch (kind) {
    case TConversationKind::User: ok = store_.FindUserMessages(filter, rows); break;
    case TConversationKind::Group: ok = store_.FindGroupMessages(filter, rows); break;
    case TConversationKind::Discussion: ok = store_.FindDiscussionMessages(filter, rows); break;
    }
    if (!ok) {
        qCWarning(lcStore) << "cannot read a day of history";
        rows.clear();
    }
    return ok;
}

bool THistoryService::ReadColleagues(std::vector<TUserRow>& rows)
{
    if (store_.LoadUsers(rows)) return true;
    qCWarning(lcStore) << "message manager: cannot read the colleagues:" << store_.LastError();
    rows.clear();
    return false;
}

bool THistoryService::ReadGroups(TConversationKind kind, std::vector<TGroupRow>& rows)
{
    // 2: joined and left groups alike.
    const bool ok =
        kind == TConversationKind::Discussion ? store_.LoadDiscussionGroups(2, rows) : store_.LoadGroups(2, rows);
    if (ok) return true;
    qCWarning(lcStore) << "message manager: cannot read the groups:" << store_.LastError();
    rows.clear();
    return false;
}

bool THistoryService::ReadRecent(TConversationKind kind, const QByteArray& key, int count, std::vector<TTalkRow>& rows)
{
    rows.clear();
    const THistoryScope scope = kind == TConversationKind::User ? THistoryScope::User
        : kind == TConversationKind::Group                      ? THistoryScope::Group
                                                                : THistoryScope::Discussion;
    THistoryFilter filter;
    filter.Owner = key;
    qint64 total = 0;
    qint64 before = 0;
    // With 120 rows and count 50, the boundary is taken after 70 rows and the last 50 are loaded.
    // With 50 rows or fewer, the boundary stays 0 and the load starts at the beginning.
    const bool ok = store_.CountHistory(scope, filter, total)
        && (total <= count || store_.HistoryBoundaryId(scope, filter, total - count, before))
        && store_.LoadHistoryPage(scope, filter, before, count, rows);
    if (!ok) {
        qCWarning(lcStore) << "cannot read the recent history of a conversation";
        rows.clear();
    }
    return ok;
}

QByteArray HistoryRowName(const TTalkRow& row, THistoryMode mode)
{
    // Only Search mode adds context. IsGroup 1 and 2 prefix the group or discussion name; any
    // other value joins the sender and GroupName as a one-to-one line.
    if (mode != THistoryMode::Search) return row.SendName;
    switch (row.IsGroup) {
    case 1: return UnicodeToGbk(u"群["_s) + row.GroupName + UnicodeToGbk(u"]  "_s) + row.SendName;
    case 2: return UnicodeToGbk(u"讨论组["_s) + row.GroupName + UnicodeToGbk(u"]  "_s) + row.SendName;
    default: return row.SendName + UnicodeToGbk(u" 对 "_s) + row.GroupName + UnicodeToGbk(u" 说 "_s);
    }
}

QByteArray ComposeHistoryExport(const std::vector<TTalkRow>& rows, THistoryMode mode, TExportFormat format)
{
    QByteArray out;
    const QByteArray crlf("\r\n");
    for (const TTalkRow& row : rows) {
        const QByteArray date = row.SendDate.toString(QString::fromLatin1(kTimeFormat)).toLatin1();
        // Rows with IsSend 2 get a header made of the date alone.
        if (row.IsSend == 2) out += date;
        else if (mode == THistoryMode::Search) out += HistoryRowName(row, mode) + ' ' + date;
        else out += row.SendName + UnicodeToGbk(u"　"_s) + date;
        out += crlf;
        out += SummarizeChatText(DecodeStoredText(row.SendMsg)) + crlf;
        // Each row takes a header line, a text line and a blank line, all ending in CRLF.
        out += crlf;
    }
    // GBK never has CR or LF inside a character, so line ends change bytewise.
    if (format.Lf) out.replace(crlf, QByteArray("\n"));
    // The text is converted to UTF-8 last, because everything above is composed in GBK.
    if (format.Utf8) out = GbkToUnicode(out).toUtf8();
    return out;
}

QString HistoryExportPath(const QString& chosen)
{
    // "log.TXT" is kept as it is, and "log" becomes "log.txt".
    if (chosen.endsWith(QStringLiteral(".txt"), Qt::CaseInsensitive)) return chosen;
    return chosen + QStringLiteral(".txt");
}

QString HistoryPageLabel(qint64 page, qint64 pages)
{
    return QStringLiteral("第%1页/共%2页").arg(page).arg(pages);
}

THistoryService::THistoryService(TDMOperate& store, QString indexPath, QObject* parent)
    : QObject(parent), store_(store), indexPath_(std::move(indexPath))
{
    fillTimer_.setSingleShot(true);
    // A zero-interval single shot makes fillStep run once per turn of the event loop.
    fillTimer_.setInterval(0);
    connect(&fillTimer_, &QTimer::timeout, this, &THistoryService::fillStep);
}

THistoryService::~THistoryService() = default;

// ---- Search index -------------------------------------------------------------------

bool THistoryService::StartIndex()
{
    // Indexing needs both an index path and an open store.
    if (indexPath_.isEmpty() || !store_.IsOpen()) return false;
    if (!store_.SearchIndexAttached() && !store_.AttachSearchIndex(indexPath_)) {
        // A damaged side file is only a cache: start it afresh once.
        qCWarning(lcStore) << "search index:" << store_.LastError() << "- building it again";
        QFile::remove(indexPath_);
        if (!store_.AttachSearchIndex(indexPath_)) {
            qCWarning(lcStore) << "search index unavailable:" << store_.LastError();
            return false;
        }
    }
    qint64 backlog = 0;
    if (!store_.SearchIndexBacklog(backlog)) {
        qCWarning(lcStore) << "search index:" << store_.LastError();
        return false;
    }
    // A verified index with no backlog is used at once, if indexing is enabled.
    if (backlog == 0 && store_.SearchIndexVerified()) {
        store_.SetSearchIndexInUse(indexEnabled_);
        return true;
    }
    // An index attached afresh is first compared with the store (which may have
    // been replaced, or had rows imported, since it was filled), on the next
    // turn of the event loop; searches take the plain query until then.
    store_.SetSearchIndexInUse(false);
    // Progress is reported only when there are rows to fill. A comparison with no backlog runs
    // without progress.
    if (!filling_ && backlog > 0) {
        filling_ = true;
        fillTotal_ = backlog;
        fillDone_ = 0;
        emit indexProgress(0, fillTotal_);
    }
    fillTimer_.start();
    return true;
}

bool THistoryService::verify()
{
    qint64 fixed = 0;
    // Compares the whole index in one call. A failure takes the index out of use.
    if (store_.VerifySearchIndex(kCatchUpRows, fixed)) return true;
    qCWarning(lcStore) << "search index not compared with the store:" << store_.LastError();
    store_.SetSearchIndexInUse(false);
    return false;
}

void THistoryService::fillStep()
{
    // A detached index ends the background work without indexReady.
    if (!store_.SearchIndexAttached()) {
        filling_ = false;
        return;
    }
    if (!store_.SearchIndexVerified()) {
        qint64 fixed = 0;
        bool done = false;
        if (!store_.VerifySearchIndexStep(kVerifyIds, kCatchUpRows, fixed, done)) {
            qCWarning(lcStore) << "search index not compared with the store:" << store_.LastError();
            store_.SetSearchIndexInUse(false);
            filling_ = false;
            return;
        }
        // Compares kVerifyIds more IDs on each later turn until the store reports done.
        if (!done) {
            fillTimer_.start();
            return;
        }
        qint64 waiting = 0;
        if (!store_.SearchIndexBacklog(waiting)) {
            qCWarning(lcStore) << "search index:" << store_.LastError();
            filling_ = false;
            return;
        }
        // When the comparison found rows to index, progress starts at 0. When a fill is already
        // under way, its total becomes the rows done plus the rows waiting.
        if (!filling_ && waiting > 0) {
            filling_ = true;
            fillTotal_ = waiting;
            fillDone_ = 0;
            emit indexProgress(0, fillTotal_);
        } else if (filling_) {
            fillTotal_ = fillDone_ + waiting;
        }
        // There is nothing to fill, so the verified index is ready.
        if (!filling_) {
            store_.SetSearchIndexInUse(indexEnabled_);
            emit indexReady();
            return;
        }
    }
    qint64 backlog = 0;
    if (!store_.FillSearchIndex(kIndexChunk, backlog)) {
        qCWarning(lcStore) << "search index not filled:" << store_.LastError();
        filling_ = false;
        return;
    }
    // Progress never goes back. With a total of 1000 and a backlog of 600, done becomes 400. A
    // backlog grown to 1100 raises the total to 400+1100=1500.
    fillDone_ = std::max<qint64>(fillDone_, fillTotal_ - backlog);
    if (backlog > fillTotal_) fillTotal_ = fillDone_ + backlog;
    emit indexProgress(fillDone_, fillTotal_);
    if (backlog > 0) {
        fillTimer_.start();
        return;
    }
    filling_ = false;
    store_.SetSearchIndexInUse(indexEnabled_);
    emit indexReady();
}

bool THistoryService::FillIndexNow()
{
    // Attaches, compares and fills synchronously in chunks of ten times kIndexChunk until the
    // backlog is empty. It then stops any background fill.
    if (!store_.SearchIndexAttached() && !StartIndex()) return false;
    if (!store_.SearchIndexVerified() && !verify()) return false;
    qint64 backlog = 0;
    do {
        if (!store_.FillSearchIndex(kIndexChunk * 10, backlog)) return false;
    } while (backlog > 0);
    fillTimer_.stop();
    const bool wasFilling = filling_;
    filling_ = false;
    store_.SetSearchIndexInUse(indexEnabled_);
    // indexReady is emitted only when a background fill was interrupted.
    if (wasFilling) emit indexReady();
    return true;
}

void THistoryService::SetIndexEnabled(bool enabled)
{
    indexEnabled_ = enabled;
    if (!enabled) store_.SetSearchIndexInUse(false);
    else if (store_.SearchIndexAttached() && !filling_) catchUp();
}

void THistoryService::catchUp()
{
    if (!indexEnabled_) return;
    if (!store_.SearchIndexAttached()) {
        StartIndex();   // made again when its file went away; fills in the background
        return;
    }
    if (filling_) return;
    // Another program wrote the store since it was last compared: compared again
    // before the index serves a search (now for a small history, else in the
    // background while searches take the plain query).
    if (!store_.SearchIndexVerified()) {
        qint64 ceiling = 0;
        // When the ceiling is unknown or above 20000, the comparison is left to the background,
        // and searches use the plain query meanwhile.
        if (!store_.SearchIndexIdCeiling(ceiling) || ceiling > kVerifyBeforeSearch) {
            StartIndex();
            return;
        }
        if (!verify()) return;
    }
    qint64 backlog = 0;
    if (!store_.SearchIndexBacklog(backlog)) {
        store_.SetSearchIndexInUse(false);
        return;
    }
    if (backlog == 0) {
        store_.SetSearchIndexInUse(true);
        return;
    }
    // FillSearchIndex writes the remaining backlog into the same variable. The index is used only
    // when a single call of up to 5000 rows empties it.
    if (backlog <= kCatchUpRows && store_.FillSearchIndex(backlog, backlog) && backlog == 0) {
        store_.SetSearchIndexInUse(true);
        return;
    }
    StartIndex();
}

// ---- Query state --------------------------------------------------------------------

THistoryScope THistoryService::scope() const
{
    switch (mode_) {
    case THistoryMode::User: return THistoryScope::User;
    case THistoryMode::Group: return THistoryScope::Group;
    case THistoryMode::Discussion: return THistoryScope::Discussion;
    // Search and Empty modes cover every conversation.
    default: return THistoryScope::All;
    }
}

QString THistoryService::Caption() const
{
    const QString name = GbkToUnicode(name_);
    switch (mode_) {
    case THistoryMode::Empty: return {};
    case THistoryMode::User: return QStringLiteral("  与 [%1] 的聊天记录").arg(name);
    case THistoryMode::Group: return QStringLiteral("  在 [%1] 群的聊天记录").arg(name);
    case THistoryMode::Discussion: return QStringLiteral("  在 [%1] 讨论组的聊天记录").arg(name);
    case THistoryMode::Search:
        // count_ is the total number of matches, not the size of the page.
        return count_ > 0 ? QStringLiteral("  搜索到%1条记录").arg(count_) : QStringLiteral("  没有搜索到结果");
    }
    return {};
}

void THistoryService::Clear()
{
    mode_ = THistoryMode::Empty;
    name_.clear();
    filter_ = {};
    count_ = pages_ = current_ = 0;
    rows_.clear();
    emit changed();
}

bool THistoryService::Open(TConversationKind kind, const QByteArray& key, const QByteArray& name)
{
    // On a failed count the filter stays cleared and count_ stays 0.
    Clear();
    mode_ = ModeOfKind(kind);
    name_ = name;
    THistoryFilter f;
    f.Owner = key;
    qint64 count = 0;
    if (!store_.CountHistory(scope(), f, count)) {
        qCWarning(lcStore) << "history count:" << store_.LastError();
        emit changed();
        return false;
    }
    filter_ = f;
    if (count <= 0) {
        emit changed();
        return true;
    }
    count_ = count;
    // Ceiling division: 2*kPageSize+1 rows make 3 pages. The view opens on the last page.
    pages_ = (count + kPageSize - 1) / kPageSize;
    current_ = pages_;
    return load(current_);
}

THistoryService::TSearch THistoryService::Search(const QByteArray& sendName, const QByteArray& text,
                                                 const QDateTime& from, const QDateTime& to)
{
    // A reversed range is refused before Clear, so the results already shown stay in place.
    if (from > to) return TSearch::BadRange;
    Clear();
    mode_ = THistoryMode::Search;
    THistoryFilter f;
    f.SendName = sendName.trimmed();
    // The text is trimmed and encoded the way stored messages are, so the store can compare it.
    f.Text = EncodeStoredText(text.trimmed());
    f.From = from;
    f.To = to;
    // The index is brought up to date only for searches that include text.
    if (!f.Text.isEmpty()) catchUp();
    qint64 count = 0;
    bool counted = store_.CountHistory(THistoryScope::All, f, count);
    if (!counted && store_.SearchIndexInUse()) {
        // A damaged index never stands between the user and the history: the
        // plain query answers until the index has been made again.
        qCWarning(lcStore) << "search index failed, searching without it:" << store_.LastError();
        store_.SetSearchIndexInUse(false);
        counted = store_.CountHistory(THistoryScope::All, f, count);
    }
    if (!counted) {
        qCWarning(lcStore) << "history search:" << store_.LastError();
        emit changed();
        return TSearch::Failed;
    }
    filter_ = f;
    // A negative count is treated as no matches.
    count_ = std::max<qint64>(count, 0);
    if (count_ == 0) {
        emit changed();
        return TSearch::NothingFound;
    }
    pages_ = (count_ + kPageSize - 1) / kPageSize;
    current_ = pages_;
    return load(current_) ? TSearch::Found : TSearch::Failed;
}

bool THistoryService::load(qint64 page)
{
    rows_.clear();
    qint64 after = 0;
    std::vector<TTalkRow> rows;
    // Page 1 starts at boundary 0. Page p asks for the boundary after (p-1)*kPageSize rows.
    const bool ok = (page == 1 || store_.HistoryBoundaryId(scope(), filter_, (page - 1) * kPageSize, after))
        && store_.LoadHistoryPage(scope(), filter_, after, kPageSize, rows);
    // On failure the page stays empty, but changed is still emitted.
    if (!ok) qCWarning(lcStore) << "history page:" << store_.LastError();
    else rows_ = std::move(rows);
    emit changed();
    return ok;
}

bool THistoryService::ShowPage(qint64 page)
{
    if (page < 1 || page > pages_) return false;
    current_ = page;
    return load(page);
}

bool THistoryService::GoTo(qint64 page)
{
    // Unlike ShowPage, GoTo refuses the page already shown.
    if (pages_ == 0 || page == current_ || page < 1 || page > pages_) return false;
    return ShowPage(page);
}

bool THistoryService::DeletePage()
{
    if (!PageShown()) return false;
    std::vector<qint64> userIds, groupIds;
    for (const TTalkRow& row : rows_) {
        // In Search mode each row is sorted by its own IsGroup; the group modes send every row to
        // the group IDs.
        const bool group = mode_ == THistoryMode::Group || mode_ == THistoryMode::Discussion
            || (mode_ == THistoryMode::Search && (row.IsGroup == 1 || row.IsGroup == 2));
        (group ? groupIds : userIds).push_back(row.ID);
    }
    if (!store_.DeleteMessagesById(userIds, groupIds)) {
        qCWarning(lcStore) << "deleting a history page:" << store_.LastError();
        return false;
    }
    rows_.clear();
    count_ = std::max<qint64>(0, count_ - qint64(userIds.size() + groupIds.size()));
    // The count drops by the rows deleted, and the page count by exactly one. With 3 pages shown
    // at page 3, it goes to page 2 of 2.
    pages_ -= 1;
    if (pages_ < 1) {
        pages_ = 0;
        current_ = 0;
        emit changed();
        return true;
    }
    current_ = std::max<qint64>(1, std::min(current_, pages_));
    load(current_);
    return true;
}

bool THistoryService::DeleteAll()
{
    if (!PageShown()) return false;
    // Deletes everything that matches the filter in the current scope, not only the rows on the
    // page.
    if (!store_.DeleteHistory(scope(), filter_)) {
        qCWarning(lcStore) << "deleting history:" << store_.LastError();
        return false;
    }
    rows_.clear();
    count_ = pages_ = current_ = 0;
    emit changed();
    return true;
}

bool THistoryService::exportRows(const std::vector<TTalkRow>& rows, const QString& chosen, QString* written,
                                 QString* error, TExportFormat format)
{
    const QString path = HistoryExportPath(chosen);
    // QSaveFile writes to a temporary file, so a failed write leaves any existing file unchanged.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(ComposeHistoryExport(rows, mode_, format)) < 0
        || !file.commit()) {
        if (error) *error = file.errorString();
        qCWarning(lcCore) << "history export to" << path << "failed:" << file.errorString();
        return false;
    }
    if (written) *written = path;
    return true;
}

bool THistoryService::ExportPage(const QString& chosen, QString* written, QString* error, TExportFormat format)
{
    if (!PageShown()) {
        if (error) *error = QStringLiteral("no page is shown");
        return false;
    }
    return exportRows(rows_, chosen, written, error, format);
}

bool THistoryService::ExportAll(const QString& chosen, QString* written, QString* error, TExportFormat format)
{
    if (!PageShown()) {
        if (error) *error = QStringLiteral("no page is shown");
        return false;
    }
    std::vector<TTalkRow> rows;
    // The rows come from the store with boundary 0 and size 0, not from the page shown.
    if (!store_.LoadHistoryPage(scope(), filter_, 0, 0, rows)) {
        if (error) *error = store_.LastError();
        return false;
    }
    return exportRows(rows, chosen, written, error, format);
}

} // namespace qem
