// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TShares: the shared-file catalogue. Keeps the local catalogue (Tb_FileShareInfo)
// in memory, adds, re-files and deletes entries through the store first, tells
// the file server what it may serve for colleagues, asks the LAN for the
// colleagues' catalogues (ShareListRequest, broadcast) and answers such requests
// (ShareList). A folder's size is summed once, on a worker thread, after the entry
// is stored; until then the entry has no size text and is not offered to
// colleagues. Made by the core in Start; used by the sharing window and qemctl.
#include "base/share/ShareText.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>

#include <atomic>
#include <memory>

namespace qem {

class TQemCore;
struct TIncoming;

// One entry of the local catalogue.
struct TLocalShare {
    qint64 ID = 0;
    TShareItem Item;     // category, size text (empty while summing), wire path
    QString NativePath;  // clean and absolute; a folder's without the final '/'
    bool Folder = false;
    bool Sizing() const { return Item.Size.isEmpty(); }
};

class TShares : public QObject {
    Q_OBJECT
public:
    // The largest catalogue text sent in one answer (the message body holds 65,535
    // bytes with its head); entries beyond it are left out and logged.
    static constexpr qsizetype kMaxCatalogueBytes = 60000;

    enum class TAddResult {
        Added,
        DriveRoot,     // "不能设置一个盘符，请重新选择！"
        Duplicate,     // already listed: nothing happens
        Missing,       // neither an existing file nor an existing folder
        BadName,       // the path does not survive the wire form (GBK, backslashes, quotes)
        StoreFailed,   // the store refused the row: nothing listed
    };

    explicit TShares(TQemCore& core, QObject* parent = nullptr);
    ~TShares() override;

    // Reads every row of Tb_FileShareInfo (the previous list is replaced). Rows
    // without a size text (a run that ended while summing) are summed again.
    bool LoadLocalShares();
    // Validates, stores and lists a new local entry. size: the size text to store,
    // or empty to measure the path (a folder in the background). category: one of
    // the five texts (any other is filed as "其他共享").
    TAddResult AddLocalShare(const QString& path, const QByteArray& category, const QByteArray& size = {},
                             qint64* id = nullptr);
    // Files an entry under another category (stored first). False for an unknown
    // entry or a failed store.
    bool SetShareType(qint64 id, const QByteArray& category);
    // Deletes an entry (stored first); the file server stops serving it at once.
    bool DeleteShare(qint64 id);
    // Broadcasts the request for the colleagues' catalogues; answers arrive as
    // catalogueReceived.
    void RefreshShares();

    const QList<TLocalShare>& Local() const { return local_; }
    const TLocalShare* Find(qint64 id) const;
    // The entry whose path (native, any form) or wire path is this one.
    const TLocalShare* FindPath(const QString& path) const;
    // The catalogue text of the entries whose size is known.
    QByteArray CatalogueText() const;
    // Whether the file server may serve an absolute, cleaned path: a shared file,
    // or a shared folder or anything inside one.
    bool MayServe(const QString& path, bool folder) const;

    // Checks a path as a new entry (without storing); on success gives its wire path.
    static TAddResult CheckPath(const QString& path, QByteArray* wirePath, QString* nativePath, bool* folder);
    // The text a refusal shows (empty for Added and Duplicate).
    static QString RefusalText(TAddResult result, const QString& path);
    // Waits for the sizes being summed (tests and tear-down).
    void WaitForSizes();

signals:
    void shareAdded(qint64 id);
    // The category changed from oldCategory.
    void shareMoved(qint64 id, const QByteArray& oldCategory);
    void shareSized(qint64 id);
    void shareRemoved(qint64 id, const QByteArray& category);
    // The local catalogue was read again.
    void sharesLoaded();
    // A colleague's catalogue (the answer to RefreshShares).
    void catalogueReceived(const QByteArray& key, const QByteArray& name, const QString& ip,
                           const QList<TShareItem>& items);

private:
    void onRequest(const TIncoming& in);
    void onCatalogue(const TIncoming& in);
    void sumFolder(qint64 id, const QString& folder);
    void sized(qint64 id, const QString& folder, qint64 bytes);
    TLocalShare* find(qint64 id);

    TQemCore& core_;
    QList<TLocalShare> local_;
    QThreadPool pool_;
    std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace qem
