// Files in conversations, the main window's side: offers sent and received,
// refusals, and the file server's events for the colleagues' downloads.
#include "base/app/TQemCore.h"
#include "base/net/TFileBlock.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qem {

namespace {
// Converts a UTF-8 literal to the GBK bytes that notices and peer-facing texts are built from.
QByteArray G(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }

// Makes a relative path absolute against the current directory and removes ".", ".." and doubled
// separators, so offered paths and later lookups compare as equal strings; for example
// "a/../b.txt" run from /home/u becomes "/home/u/b.txt".
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

// Fills item only on success; the refusal text is written only when a refusal pointer is given. A
// file must be readable at this moment, and a path that does not exist falls through to the folder
// branch rather than being refused.
bool TQemCore::CheckOfferPath(const QString& path, TOfferItem& item, QString* refusal)
{
    auto refuse = [&](const QString& text) {
        if (refusal) *refusal = text;
        return false;
    };
    // The 250-character limit applies to the path as given, before it is cleaned or made absolute.
    if (path.size() > 250)
        return refuse(QString::fromUtf8("【 ") + path + QString::fromUtf8(" 】\r\r 文件名称过长！"));
    // Peers ask for an offered item by its path in GBK with backslashes. A path
    // that does not come back from that form unchanged (characters GBK lacks, a
    // backslash inside a name) would make the file server look up another path
    // than the one offered: such a path is never offered.
    const QString native = cleanAbsolute(path);
    if (FromWirePath(ToWirePath(native)) != native)
        return refuse(QString::fromUtf8("‘") + path + QString::fromUtf8("’ 文件名称含有不能发送的字符！"));
    QFileInfo info(path);
    if (info.exists() && !info.isDir()) {
        QFile f(path);
        // Opening for reading only probes whether the file can be read now; the handle is closed
        // at once and nothing is read.
        if (!f.open(QIODevice::ReadOnly))
            return refuse(QString::fromUtf8("‘") + path + QString::fromUtf8("’ 文件已打开，不能发送！"));
        f.close();
        item.Name = UnicodeToGbk(info.fileName());
        item.Type = OfferTypeFile();
        item.Path = ToWirePath(cleanAbsolute(path));
        return true;
    }
    // Anything else is taken as a folder.
    const QString clean = cleanAbsolute(path);
    if (IsWholeDiskPath(clean)) return refuse(QString::fromUtf8("不能发送整个硬盘！"));
    QString name = QFileInfo(clean).fileName();
    item.Name = UnicodeToGbk(name);
    item.Type = OfferTypeFolder();
    // A folder item's wire path ends in a backslash, while a file item's wire path does not.
    item.Path = ToWirePath(clean) + '\\';
    return true;
}

// Cleaning first makes paths such as "/home/.." count as the root, and isRoot also covers drive
// roots on platforms that have them.
bool TQemCore::IsWholeDiskPath(const QString& path)
{
    // The file-system root is the whole disk.
    const QString clean = cleanAbsolute(path);
    return clean == "/" || QFileInfo(clean).isRoot();
}

// Each item is recorded in offeredFiles_ or offeredFolders_ before the message goes out, so
// MayServe already permits the download when the peer asks. An unknown or offline user, or an
// empty list, returns false and records nothing.
bool TQemCore::SendOffer(const QByteArray& key, const QList<TOfferItem>& items)
{
    TUserObject* user = users_.Find(key);
    if (!user || !user->Online || items.isEmpty()) return false;
    for (const TOfferItem& item : items) {
        QString native = FromWirePath(item.Path);
        // The wire path is converted back and cleaned so that the stored key is the same string
        // that WithdrawOffer and MayServe compute.
        if (item.Type == OfferTypeFile()) offeredFiles_.insert(cleanAbsolute(native));
        else offeredFolders_.insert(cleanAbsolute(native));
    }
    TMessage m;
    m.Head = BuildHead(TMsgType::FileOffer);
    m.Text = BuildOfferText(items);
    SendMessage(QString::fromLatin1(user->Info.UserIp), user->Info.UserMac, m);
    StoreNotice(key, G("你给 ") + user->Info.UserName + G(" 发送了") + QByteArray::number(items.size()) + G("个文件(夹) "));
    return true;
}

// The path is removed from both sets, so the caller need not know whether it was offered as a file
// or a folder. Later requests for it are still served if it lies within another offered folder or
// a data folder.
void TQemCore::WithdrawOffer(const QString& nativePath)
{
    const QString clean = cleanAbsolute(nativePath);
    offeredFiles_.remove(clean);
    offeredFolders_.remove(clean);
}

// The path is only cleaned here, not made absolute, so the caller must pass an absolute path for
// it to match stored keys. A file offer matches only non-folder requests, whereas an offered
// folder grants any path within it for either kind.
bool TQemCore::MayServe(const QString& path, bool folder) const
{
    const QString clean = QDir::cleanPath(path);
    if (!folder && offeredFiles_.contains(clean)) return true;
    for (const QString& f : offeredFolders_)
        if (PathIsWithin(clean, f)) return true;
    // Own data folders that peers fetch from: sent pictures, head pictures and
    // photos, update files.
    for (const char* sub : {"SendFace", "UserHead", "Update"}) {
        const QString dataFolder = paths_.DataFolder() + "/" + sub;
        // The data folder itself is excluded and only entries below it qualify; for example
        // DataFolder() + "/SendFace/a.png" may be served, but DataFolder() + "/SendFace" may not.
        if (clean != QDir::cleanPath(dataFolder) && PathIsWithin(clean, dataFolder)) return true;
    }
    return false;
}

// All captions are joined with "、" into one message text, but the local notice names only the
// first caption unless all is set.
bool TQemCore::RefuseOffer(const QByteArray& key, const QList<QByteArray>& captions, bool all)
{
    TUserObject* user = users_.Find(key);
    if (!user || captions.isEmpty()) return false;
    QByteArray text;
    for (const QByteArray& c : captions) {
        if (!text.isEmpty()) text += G("、");
        text += c;
    }
    TMessage m;
    m.Head = BuildHead(TMsgType::FileRefused);
    m.Text = text;
    SendMessage(QString::fromLatin1(user->Info.UserIp), {}, m);
    StoreNotice(key, all ? G("你拒绝接收所有文件（夹）") : G("你拒绝‘") + captions.front() + G("’文件（夹）的接收"));
    return true;
}

// The sender is found by MAC. Offered items are appended to the PendingFiles list already stored
// for the user, so earlier offers are kept. Messages from unknown senders, or messages that
// contain no parsable item, are dropped before any notice is stored.
void TQemCore::onOffer(const TMessage& m)
{
    TUserObject* user = users_.Find(m.Head.SenderMac);
    if (!user) return;
    QList<TOfferItem> items = ParseOfferText(m.Text);
    if (items.isEmpty()) return;
    QList<TFileListRow> pending = ParseFileListText(user->PendingFiles);
    for (const TOfferItem& item : items) pending.append({item.Path, item.Type});
    user->PendingFiles = BuildFileListText(pending);
    // The notice shows in the conversation, which opens for the offer.
    StoreNotice(user->Info.UserMac,
                user->Info.UserName + G(" 给你发了 ") + QByteArray::number(items.size()) + G(" 个文件（夹）"));
    emit offerReceived(user->Info.UserMac, items);
}

void TQemCore::onRefused(const TMessage& m)
{
    TUserObject* user = users_.Find(m.Head.SenderMac);
    if (!user) return;
    const QByteArray text = user->Info.UserName + G(" 取消接收文件 ‘") + m.Text + G("’");
    StoreNotice(user->Info.UserMac, text);
    emit offerRefused(user->Info.UserMac, m.Text);
    notifyConversation(user->Info.UserMac, user->Info.UserName, text);
}

// ---- the file server's events ---------------------------------------------------------

void TQemCore::onServerBegin(const QString& path, const QString& peerIp, qint64 total, int purpose)
{
    // Only transfers whose purpose is the conversation produce notices; the peer is identified by
    // IP, and an IP matching no user is ignored.
    if (purpose != kPurposeConversation) return;
    TUserObject* user = users_.FindByIp(peerIp);
    if (!user) return;
    const QByteArray text = user->Info.UserName + G(" 开始接收‘") + ToWirePath(path) + G("’");
    StoreNotice(user->Info.UserMac, text);
    emit serveBegin(user->Info.UserMac, path, total);
    notifyConversation(user->Info.UserMac, user->Info.UserName, text);
}

void TQemCore::onServerProgress(const QString& peerIp, qint64 bytes, int purpose)
{
    if (purpose != kPurposeConversation) return;
    if (TUserObject* user = users_.FindByIp(peerIp)) emit serveProgress(user->Info.UserMac, bytes);
}

void TQemCore::onServerEnd(const QString& path, const QString& peerIp, qint64 status, int purpose)
{
    // serveEnded is emitted for every purpose and every peer, before the conversation filter
    // below.
    emit serveEnded(peerIp, path, purpose, int(status));
    if (purpose != kPurposeConversation) return;
    TUserObject* user = users_.FindByIp(peerIp);
    if (!user) return;
    const QByteArray quoted = G("‘") + ToWirePath(path) + G("’");
    QByteArray text;
    // Status values not listed here fall to the unknown-error text; only some of the texts quote
    // the path.
    switch (status) {
    case kSendNotFinished: text = quoted + G("传输出错，文件发送失败"); break;
    case kSendDone: text = quoted + G("文件发送完成"); break;
    case 2: text = G("你取消了文件发送"); break;
    case kSendOpenFailed: text = quoted + G("打开文件失败，文件发送失败"); break;
    case kSendNotFound: text = quoted + G("文件不存在，文件发送失败"); break;
    default: text = G("未知错误，文件发送失败"); break;
    }
    StoreNotice(user->Info.UserMac, text);
    notifyConversation(user->Info.UserMac, user->Info.UserName, text);
}

} // namespace qem
