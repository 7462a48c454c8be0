// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The message manager's service: browsing one conversation or a search over the
// whole history by pages of 30 read rows (keyset paging by ID), deleting a page or
// everything found, and exporting to GBK text. It also keeps the search index
// (a side file beside the store) filled in the background. The window and qemctl
// drive the same state.
#include "base/protocol/TConversationKind.h"
#include "base/store/TDMOperate.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <vector>

namespace qem {

// What the view shows; the numbers are the window's view modes.
enum class THistoryMode { Empty = 0, User = 1, Group = 2, Search = 3, Discussion = 4 };

// The view mode that shows a conversation of a kind.
THistoryMode ModeOfKind(TConversationKind kind);

// The name a row is shown (and exported) under: SendName in a conversation; in a
// search "群[group]  sender", "讨论组[group]  sender" or "sender 对 receiver 说 " (GBK).
QByteArray HistoryRowName(const TTalkRow& row, THistoryMode mode);
// How an export file is written: GBK with CR LF (the stored form, what qemctl
// writes), or UTF-8 and LF as Linux editors and terminals expect.
struct TExportFormat {
    bool Utf8 = false;
    bool Lf = false;
    static TExportFormat Desktop() { return {true, true}; }
};
// The export file's text: per row a heading, the text with its pictures summarised
// and an empty line, each ending CR LF, in GBK (or as format says).
QByteArray ComposeHistoryExport(const std::vector<TTalkRow>& rows, THistoryMode mode, TExportFormat format = {});
// The chosen export name with ".txt" appended unless it ends so (any letter case).
QString HistoryExportPath(const QString& chosen);
// "第p页/共n页".
QString HistoryPageLabel(qint64 page, qint64 pages);

class THistoryService : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kPageSize = 30;
    // Rows indexed per turn of the event loop while the index fills.
    static constexpr qint64 kIndexChunk = 2000;

    THistoryService(TDMOperate& store, QString indexPath, QObject* parent = nullptr);
    ~THistoryService() override;

    // ---- Search index ----------------------------------------------------------
    // Attaches the index file (made when missing) and starts filling it in the
    // background. False when it cannot be had: searches then use the plain query.
    bool StartIndex();
    // Fills the rest now (tests, benchmarks, one-shot commands).
    bool FillIndexNow();
    bool IndexCurrent() const { return store_.SearchIndexInUse(); }
    // Off: every search takes the plain query (the index is still kept).
    void SetIndexEnabled(bool enabled);

    // ---- Query state -------------------------------------------------------------
    THistoryMode Mode() const { return mode_; }
    const QByteArray& Key() const { return filter_.Owner; }
    const QByteArray& Name() const { return name_; }
    qint64 Count() const { return count_; }
    qint64 Pages() const { return pages_; }
    qint64 Current() const { return current_; }
    const std::vector<TTalkRow>& Rows() const { return rows_; }
    const THistoryFilter& Filter() const { return filter_; }
    // The label above the view for the mode ("  与 [name] 的聊天记录", ...); empty in mode 0.
    QString Caption() const;
    QString PageLabel() const { return HistoryPageLabel(current_, pages_); }
    bool PageShown() const { return !rows_.empty() && current_ >= 1 && current_ <= pages_; }

    // Mode 0: nothing shown, state emptied.
    void Clear();
    // One conversation: counts its read rows and shows its last page. False when the
    // store fails (then nothing is shown); a conversation without rows is no failure.
    bool Open(TConversationKind kind, const QByteArray& key, const QByteArray& name);
    enum class TSearch { Found, NothingFound, BadRange, Failed };
    // Over all history: sender name (SendName only), text (GBK, empty: any) and
    // SendDate from..to inclusive. Shows the last page of what is found.
    TSearch Search(const QByteArray& sendName, const QByteArray& text, const QDateTime& from, const QDateTime& to);
    // Shows page p (1..Pages()); false when outside or the store fails.
    bool ShowPage(qint64 page);
    // The paging buttons: false (nothing done) when there are no pages or the page
    // would not change.
    bool GoTo(qint64 page);

    // Deletes the rows of the page shown; then shows the page now at the current
    // number (or nothing when none is left). False when nothing is shown or the
    // store fails (then nothing changes).
    bool DeletePage();
    // Deletes everything the current conversation or search finds.
    bool DeleteAll();
    // Writes the page shown, or every row of the current query, to the chosen name
    // (".txt" appended as needed). written: the file's path. False with error.
    bool ExportPage(const QString& chosen, QString* written, QString* error, TExportFormat format = {});
    bool ExportAll(const QString& chosen, QString* written, QString* error, TExportFormat format = {});

    // ---- Conversation panes ----------------------------------------------------
    // A conversation's rows of one day, read or not, oldest first (the history pane
    // of a conversation window; the browsing state above is left alone). False when
    // the store fails, with no rows.
    bool ReadDay(TConversationKind kind, const QByteArray& key, const QDate& day, std::vector<TTalkRow>& rows);
    // A conversation's last count read rows, oldest first (what a window opened
    // again shows above the new messages). False when the store fails, with no rows.
    bool ReadRecent(TConversationKind kind, const QByteArray& key, int count, std::vector<TTalkRow>& rows);

    // ---- The message manager's tree --------------------------------------------
    // Every colleague stored, and every group (kind Group) or discussion group (kind
    // Discussion), left ones too (DelFlag 1). False when the store fails, with none.
    bool ReadColleagues(std::vector<TUserRow>& rows);
    bool ReadGroups(TConversationKind kind, std::vector<TGroupRow>& rows);

signals:
    // The rows shown, the counts or the labels changed.
    void changed();
    // The index catches up: done of total rows; indexReady once it is current.
    void indexProgress(qint64 done, qint64 total);
    void indexReady();

private:
    THistoryScope scope() const;
    bool load(qint64 page);
    void fillStep();
    // Compares the index with the store, repairing it (see TDMOperate::VerifySearchIndex).
    bool verify();
    // Before a text search: the few rows written since (by another program too)
    // go into the index now; a long backlog leaves the search to the plain query.
    void catchUp();
    bool exportRows(const std::vector<TTalkRow>& rows, const QString& chosen, QString* written, QString* error,
                    TExportFormat format);

    TDMOperate& store_;
    QString indexPath_;
    bool indexEnabled_ = true;
    bool filling_ = false;
    qint64 fillTotal_ = 0;
    qint64 fillDone_ = 0;
    QTimer fillTimer_;

    THistoryMode mode_ = THistoryMode::Empty;
    QByteArray name_;
    THistoryFilter filter_;
    qint64 count_ = 0;
    qint64 pages_ = 0;
    qint64 current_ = 0;
    std::vector<TTalkRow> rows_;
};

} // namespace qem
