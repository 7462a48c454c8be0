// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/share/TShares.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/net/WirePath.h"
#include "base/protocol/TDispatcher.h"
#include "base/text/Gbk.h"
#include "base/transfer/TTransfers.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

using namespace Qt::Literals::StringLiterals;

namespace qem {

TShares::TShares(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    // A single thread runs the folder sums one at a time, in the order they were queued.
    pool_.setMaxThreadCount(1);
    TDispatcher& d = core_.Dispatcher();
    d.Register(TMsgType::ShareListRequest, [this](const TIncoming& in) {
        // Own messages are ignored, and only senders that Presence's TouchSender accepts are
        // answered.
        if (!in.Own && core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp)) onRequest(in);
    });
    d.Register(TMsgType::ShareList, [this](const TIncoming& in) {
        if (!in.Own && core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp)) onCatalogue(in);
    });
}

TShares::~TShares()
{
    // The flag is set before waiting, so a running walk stops early and any queued sum returns
    // without posting. The tasks hold the flag through a shared_ptr, so it outlives this object.
    stopping_->store(true);
    pool_.waitForDone();
}

void TShares::WaitForSizes()
{
    pool_.waitForDone();
}

// ---- the local catalogue ------------------------------------------------------------

TShares::TAddResult TShares::CheckPath(const QString& path, QByteArray* wirePath, QString* nativePath, bool* folder)
{
    if (path.isEmpty()) return TAddResult::Missing;
    // The path is made plain, then absolute, then cleaned, so a relative or untidy spelling
    // compares equal to the stored native path.
    const QString native = QDir::cleanPath(QFileInfo(PlainFilePath(path)).absoluteFilePath());
    // A whole-disk path is refused before the existence check.
    if (TTransfers::IsWholeDiskPath(native)) return TAddResult::DriveRoot;
    const QFileInfo info(native);
    if (!info.exists()) return TAddResult::Missing;
    // Colleagues ask for an entry by its wire path and read it out of a quoted
    // list: a path that does not come back from the wire form unchanged, or that
    // holds a quote, would name something else there.
    QByteArray wire = ToWirePath(native);
    if (FromWirePath(wire) != native || wire.contains('"')) return TAddResult::BadName;
    const bool isFolder = info.isDir();
    // The trailing backslash is appended after the round-trip check, so that check compares the
    // bare path.
    if (isFolder) wire += '\\';
    if (wirePath) *wirePath = wire;
    if (nativePath) *nativePath = native;
    if (folder) *folder = isFolder;
    return TAddResult::Added;
}

QString TShares::RefusalText(TAddResult result, const QString& path)
{
    switch (result) {
    case TAddResult::Added:
    case TAddResult::Duplicate: break;
    case TAddResult::DriveRoot: return u"不能设置一个盘符，请重新选择！"_s;
    case TAddResult::Missing: return u"路径 "_s + path + u" 不存在或无效目录"_s;
    case TAddResult::BadName: return u"‘"_s + path + u"’ 文件名称含有不能共享的字符！"_s;
    case TAddResult::StoreFailed: return u"共享信息保存失败！"_s;
    }
    // Added and Duplicate give an empty text.
    return {};
}

bool TShares::LoadLocalShares()
{
    std::vector<TShareRow> rows;
    if (!core_.Store().LoadShares(rows)) {
        qCWarning(lcStore) << "the shared files cannot be read:" << core_.Store().LastError();
        return false;
    }
    // The old list is cleared only once the store has been read, so a failed read keeps the
    // previous entries.
    local_.clear();
    for (const TShareRow& r : rows) {
        TLocalShare s;
        s.ID = r.ID;
        s.Item = {r.AppType, r.FileSize, r.FileName};
        // Whether an entry is a folder comes from the trailing backslash of the stored path, not
        // from the disk.
        s.Folder = IsShareFolderPath(r.FileName);
        s.NativePath = QDir::cleanPath(FromWirePath(r.FileName));
        local_.append(s);
    }
    // Sums start only after the whole list is built; each one finds its entry by ID.
    for (const TLocalShare& s : local_)
        if (s.Folder && s.Sizing()) sumFolder(s.ID, s.NativePath);
    emit sharesLoaded();
    return true;
}

TShares::TAddResult TShares::AddLocalShare(const QString& path, const QByteArray& category, const QByteArray& size,
                                           qint64* id)
{
    TLocalShare s;
    const TAddResult checked = CheckPath(path, &s.Item.Path, &s.NativePath, &s.Folder);
    if (checked != TAddResult::Added) return checked;
    // The duplicate test runs on the normalized native path, so two spellings of one path yield a
    // single entry.
    if (FindPath(s.NativePath)) return TAddResult::Duplicate;
    s.Item.Category = NormalShareCategory(category);
    // A size text that is given is kept. A file is measured here. A folder stays empty, which
    // makes Sizing() true, and it is summed below.
    if (!size.isEmpty()) s.Item.Size = size;
    else if (!s.Folder) s.Item.Size = FormatShareSize(QFileInfo(s.NativePath).size());
    // The row is stored first, and the store supplies the ID; only after that is the entry listed
    // and announced.
    if (!core_.CheckStoreWrite(core_.Store().AddShare(s.Item.Category, s.Item.Size, s.Item.Path, s.ID), "AddShare"))
        return TAddResult::StoreFailed;
    local_.append(s);
    if (id) *id = s.ID;
    emit shareAdded(s.ID);
    // The sum is queued after shareAdded, so listeners see the entry before its size arrives in
    // shareSized.
    if (s.Sizing()) sumFolder(s.ID, s.NativePath);
    return TAddResult::Added;
}

void TShares::sumFolder(qint64 id, const QString& folder)
{
    // The task may outlive this object, so it captures a guarded pointer and the shared stop flag
    // rather than this.
    QPointer<TShares> self(this);
    std::shared_ptr<std::atomic<bool>> stopping = stopping_;
    pool_.start([self, stopping, id, folder] {
        // Every file below the folder, hidden ones included; linked folders are
        // not entered (the walk the file server makes to send it).
        qint64 total = 0;
        QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        // The flag is checked once per file, so tear-down ends even a long walk quickly.
        while (it.hasNext() && !stopping->load()) {
            it.next();
            total += it.fileInfo().size();
        }
        if (stopping->load()) return;
        // Handed to the owner's thread; dropped there when the service is gone.
        QMetaObject::invokeMethod(
            self.data(), [self, id, folder, total] { if (self) self->sized(id, folder, total); }, Qt::QueuedConnection);
    });
}

void TShares::sized(qint64 id, const QString& folder, qint64 bytes)
{
    TLocalShare* s = find(id);
    // Deleted (or deleted and another entry made) meanwhile: nothing to do.
    if (!s || s->NativePath != folder || !s->Sizing()) return;
    const QByteArray text = FormatShareSize(bytes);
    // The size shows either way; a failed write is summed again at the next start.
    core_.CheckStoreWrite(core_.Store().SetShareSize(id, text), "SetShareSize");
    s->Item.Size = text;
    emit shareSized(id);
}

bool TShares::SetShareType(qint64 id, const QByteArray& category)
{
    TLocalShare* s = find(id);
    if (!s) return false;
    const QByteArray text = NormalShareCategory(category);
    // On a failed store write, the entry in memory is left unchanged.
    if (!core_.CheckStoreWrite(core_.Store().SetShareType(id, text), "SetShareType")) return false;
    const QByteArray old = s->Item.Category;
    s->Item.Category = text;
    // Re-filing under the same category still writes and returns true, but emits nothing.
    if (old != text) emit shareMoved(id, old);
    return true;
}

bool TShares::DeleteShare(qint64 id)
{
    TLocalShare* s = find(id);
    if (!s) return false;
    if (!core_.CheckStoreWrite(core_.Store().DeleteShare(id), "DeleteShare")) return false;
    // The category is copied first because s points into local_, and removeIf invalidates it.
    const QByteArray category = s->Item.Category;
    local_.removeIf([id](const TLocalShare& e) { return e.ID == id; });
    emit shareRemoved(id, category);
    return true;
}

TLocalShare* TShares::find(qint64 id)
{
    for (TLocalShare& s : local_)
        if (s.ID == id) return &s;
    return nullptr;
}

const TLocalShare* TShares::Find(qint64 id) const
{
    // Uses the same linear scan as find: the first entry with that ID.
    return const_cast<TShares*>(this)->find(id);
}

const TLocalShare* TShares::FindPath(const QString& path) const
{
    QString native = path;
    // A backslash marks a wire path, which is turned back into a native path before the same
    // normalization as CheckPath.
    if (native.contains(QLatin1Char('\\'))) native = FromWirePath(UnicodeToGbk(native));
    native = QDir::cleanPath(QFileInfo(PlainFilePath(native)).absoluteFilePath());
    for (const TLocalShare& s : local_)
        if (s.NativePath == native) return &s;
    return nullptr;
}

QByteArray TShares::CatalogueText() const
{
    QList<TShareItem> items;
    // bytes starts at 1 for the opening quote. Each entry adds its three texts plus 9, the three
    // quote-bar-quote separators. Example: 8 + 5 + 20 + 9 = 42.
    qsizetype bytes = 1;
    int left = 0;
    for (const TLocalShare& s : local_) {
        if (s.Sizing()) continue;
        const qsizetype more = s.Item.Category.size() + s.Item.Size.size() + s.Item.Path.size() + 9;
        // An entry that does not fit is skipped, but later, smaller entries may still fit; the
        // list order is kept.
        if (bytes + more > kMaxCatalogueBytes) {
            ++left;
            continue;
        }
        bytes += more;
        items.append(s.Item);
    }
    if (left) qCWarning(lcCore) << left << "shared entries do not fit into the catalogue answer and are left out";
    // An empty result means nothing is listed, which onRequest treats as "do not answer".
    return items.isEmpty() ? QByteArray() : BuildCatalogueText(items);
}

bool TShares::MayServe(const QString& path, bool folder) const
{
    for (const TLocalShare& s : local_) {
        // A folder entry covers anything within it. A file entry matches only a non-folder request
        // for exactly its path. Entries still being sized are matched too.
        if (s.Folder ? PathIsWithin(path, s.NativePath) : (!folder && path == s.NativePath)) return true;
    }
    return false;
}

// ---- the network ---------------------------------------------------------------------

void TShares::RefreshShares()
{
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::ShareListRequest);
    core_.SendMessage(core_.BroadcastAddress(), {}, m);
}

void TShares::onRequest(const TIncoming& in)
{
    const QByteArray text = CatalogueText();
    // A copy without shares does not answer.
    if (text.isEmpty()) return;
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::ShareList);
    m.Text = text;
    // The answer goes only to the address that asked.
    core_.SendMessage(in.SourceIp, {}, m);
}

void TShares::onCatalogue(const TIncoming& in)
{
    const TUserObject* user = core_.Users().Find(in.Message.Head.SenderMac);
    // A catalogue is dropped when the user list cannot find its sender; the emitted key is the
    // listed user's UserMac.
    if (!user) return;
    emit catalogueReceived(user->Info.UserMac, user->Info.UserName, in.SourceIp, ParseCatalogueText(in.Message.Text));
}

} // namespace qem
