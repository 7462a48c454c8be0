// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/transfer/TTransfers.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendServer.h"
#include "base/net/WirePath.h"
#include "base/protocol/TDispatcher.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace qem {

namespace {

// A relative path is resolved against the current directory and then cleaned, so that the offered
// list and later lookups compare the same form of the path.
QString cleanAbsolute(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}
} // namespace

// The offered list lives in the data folder as OfferedFiles.txt. Both handlers act only when
// TouchSender accepts the sender.
TTransfers::TTransfers(TQemCore& core, QObject* parent)
    : QObject(parent), core_(core), offered_(core.Paths().DataFolder() + QStringLiteral("/OfferedFiles.txt"))
{
    TDispatcher& d = core_.Dispatcher();
    d.Register(TMsgType::FileOffer, [this](const TIncoming& in) {
        if (core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp)) onOffer(in);
    });
    d.Register(TMsgType::FileRefused, [this](const TIncoming& in) {
        if (core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp)) onRefused(in);
    });
}

void TTransfers::Load()
{
    // When the read fails, the list stays empty, so paths offered in earlier runs are refused by
    // MayServe.
    if (!offered_.Load()) qCWarning(lcStore) << "offers of earlier runs are not servable";
}

void TTransfers::keepOffered(bool ok)
{
    // A failed write is reported with the list's LastError. The in-memory list keeps the change
    // either way.
    if (!ok) core_.ReportStoreFailure(QStringLiteral("offered files list: %1").arg(offered_.LastError()));
}

bool TTransfers::CheckOfferPath(const QString& path, TOfferItem& item, QString* refusal)
{
    auto refuse = [&](const QString& text) {
        if (refusal) *refusal = text;
        return false;
    };
    // The length limit is counted in characters of the path as given, before it is made absolute.
    if (path.size() > 250) return refuse(u"【 "_s + path + u" 】\r\r 文件名称过长！"_s);
    // Peers ask for an offered item by its path in GBK with backslashes. A path
    // that does not come back from that form unchanged (characters GBK lacks, a
    // backslash inside a name) would make the file server look up another path
    // than the one offered: such a path is never offered.
    const QString native = cleanAbsolute(path);
    if (FromWirePath(ToWirePath(native)) != native) return refuse(u"‘"_s + path + u"’ 文件名称含有不能发送的字符！"_s);
    QFileInfo info(path);
    // Opening the file for reading is only a check: a file that cannot be opened is refused, and
    // the handle is closed at once. A path that does not exist falls through to the folder case.
    if (info.exists() && !info.isDir()) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly)) return refuse(u"‘"_s + path + u"’ 文件已打开，不能发送！"_s);
        f.close();
        item.Name = UnicodeToGbk(info.fileName());
        item.Type = OfferTypeFile();
        item.Path = ToWirePath(native);
        return true;
    }
    // Anything else is taken as a folder.
    if (IsWholeDiskPath(native)) return refuse(u"不能发送整个硬盘！"_s);
    item.Name = UnicodeToGbk(QFileInfo(native).fileName());
    item.Type = OfferTypeFolder();
    // A folder's wire path ends with a backslash, and a file's does not.
    item.Path = ToWirePath(native) + '\\';
    return true;
}

bool TTransfers::IsWholeDiskPath(const QString& path)
{
    // The file-system root is the whole disk.
    const QString clean = cleanAbsolute(path);
    // Besides "/", any directory that QFileInfo reports as a root counts as a whole disk.
    return clean == QLatin1String("/") || QFileInfo(clean).isRoot();
}

bool TTransfers::SendOffer(const QByteArray& key, const QList<TOfferItem>& items, bool noticeRead)
{
    TUserObject* user = core_.Users().Find(key);
    if (!user || !user->Online || items.isEmpty()) return false;
    // Add is called before "&& kept", so every item is still added after an earlier one failed to
    // be written. kept only collects whether all writes succeeded.
    bool kept = true;
    for (const TOfferItem& item : items)
        kept = offered_.Add(user->Info.UserMac, cleanAbsolute(FromWirePath(item.Path)), item.Type != OfferTypeFile())
            && kept;
    keepOffered(kept);
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::FileOffer);
    m.Text = BuildOfferText(items);
    core_.SendMessage(QString::fromLatin1(user->Info.UserIp), user->Info.UserMac, m);
    core_.Conversations().StoreNotice(key,
                                      UnicodeToGbk(u"你给 "_s) + user->Info.UserName + UnicodeToGbk(u" 发送了"_s)
                                          + QByteArray::number(items.size()) + UnicodeToGbk(u"个文件(夹) "_s),
                                      0x545454, noticeRead);
    return true;
}

void TTransfers::WithdrawOffer(const QString& nativePath)
{
    // Every entry with that path goes, whatever the colleague or kind.
    keepOffered(offered_.Remove(cleanAbsolute(nativePath)));
}

bool TTransfers::MayServe(const QString& path, bool folder) const
{
    if (offered_.Allows(path, folder)) return true;
    // Own data folders that peers fetch from: sent pictures, head pictures and
    // photos, update files.
    const QString clean = QDir::cleanPath(path);
    // Only what lies inside these folders is served; the folder itself is excluded by the
    // inequality. The folder flag plays no part here.
    for (const char* sub : {"SendFace", "UserHead", "Update"}) {
        const QString dataFolder = core_.Paths().DataFolder() + QLatin1Char('/') + QLatin1String(sub);
        if (clean != QDir::cleanPath(dataFolder) && PathIsWithin(clean, dataFolder)) return true;
    }
    return false;
}

bool TTransfers::RefuseOffer(const QByteArray& key, const QList<QByteArray>& captions, bool all)
{
    TUserObject* user = core_.Users().Find(key);
    if (!user || captions.isEmpty()) return false;
    QByteArray text;
    // The captions are joined with the separator. For example, captions "a" and "b" give "a、b",
    // the form onRefused splits again.
    for (const QByteArray& c : captions) {
        if (!text.isEmpty()) text += UnicodeToGbk(u"、"_s);
        text += c;
    }
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::FileRefused);
    m.Text = text;
    core_.SendMessage(QString::fromLatin1(user->Info.UserIp), {}, m);
    // For a refusal of all items, the notice does not name the captions; otherwise it names only
    // the first caption.
    core_.Conversations().StoreNotice(key,
                                      all ? UnicodeToGbk(u"你拒绝接收所有文件（夹）"_s)
                                          : UnicodeToGbk(u"你拒绝‘"_s) + captions.front()
                                              + UnicodeToGbk(u"’文件（夹）的接收"_s));
    return true;
}

void TTransfers::onOffer(const TIncoming& in)
{
    const TMessage& m = in.Message;
    TUserObject* user = core_.Users().Find(m.Head.SenderMac);
    if (!user) return;
    QList<TOfferItem> items = ParseOfferText(m.Text);
    // An offer whose text yields no items is dropped before the user's pending list or the
    // conversation is touched.
    if (items.isEmpty()) {
        qCWarning(lcNet) << "an offer without readable items from" << in.SourceIp << "dropped";
        return;
    }
    // The pending list is kept as text on the user. It is parsed, extended with the new items in
    // their order and built again, so earlier pending files stay ahead of them.
    QList<TFileListRow> pending = ParseFileListText(user->PendingFiles);
    for (const TOfferItem& item : items) pending.append({item.Path, item.Type});
    user->PendingFiles = BuildFileListText(pending);
    // The notice shows in the conversation, which opens for the offer.
    core_.Conversations().StoreNotice(user->Info.UserMac,
                                      user->Info.UserName + UnicodeToGbk(u" 给你发了 "_s)
                                          + QByteArray::number(items.size()) + UnicodeToGbk(u" 个文件（夹）"_s));
    emit offerReceived(user->Info.UserMac, items);
}

void TTransfers::onRefused(const TIncoming& in)
{
    const TMessage& m = in.Message;
    TUserObject* user = core_.Users().Find(m.Head.SenderMac);
    if (!user) return;
    // What the colleague refused is no longer served to them.
    const QByteArray separator = UnicodeToGbk(u"、"_s);
    QList<QByteArray> names;
    // This splits the text at each separator. For example, "a、b" gives "a" and "b", and a text
    // without a separator gives itself as the only name. An empty text gives one empty name.
    for (qsizetype from = 0;;) {
        const qsizetype at = m.Text.indexOf(separator, from);
        names.append(m.Text.mid(from, at < 0 ? -1 : at - from));
        if (at < 0) break;
        from = at + separator.size();
    }
    const QByteArray key = user->Info.UserMac;
    keepOffered(offered_.RemoveIf([&](const TOfferedPaths::TEntry& e) {
        // Entries are matched by their file name in GBK, without the folder. Every entry of this
        // colleague with that name goes, even when it lies in another folder.
        return e.Key == key && names.contains(UnicodeToGbk(QFileInfo(e.Path).fileName()));
    }));
    const QByteArray text = user->Info.UserName + UnicodeToGbk(u" 取消接收文件 ‘"_s) + m.Text + UnicodeToGbk(u"’"_s);
    core_.Conversations().StoreNotice(user->Info.UserMac, text);
    emit offerRefused(user->Info.UserMac, m.Text);
    core_.Conversations().Notify(user->Info.UserMac, user->Info.UserName, text);
}

bool TTransfers::CancelServe(const QByteArray& key)
{
    TUserObject* user = core_.Users().Find(key);
    TFileSendServer* server = core_.FileServer();
    if (!user || !server) return false;
    // The result is true only when the server cancelled at least one conversation transfer to that
    // colleague's address.
    return server->Cancel(QString::fromLatin1(user->Info.UserIp), kPurposeConversation) > 0;
}

// ---- the file server's events ---------------------------------------------------------

void TTransfers::ServerBegin(const QString& path, const QString& peerIp, qint64 total, int purpose)
{
    // Only conversation transfers to a known colleague become notices and signals.
    if (purpose != kPurposeConversation) return;
    TUserObject* user = core_.Users().FindByIp(peerIp);
    if (!user) return;
    const QByteArray text = user->Info.UserName + UnicodeToGbk(u" 开始接收‘"_s)
        + UnicodeToGbk(QDir::toNativeSeparators(path)) + UnicodeToGbk(u"’"_s);
    core_.Conversations().StoreNotice(user->Info.UserMac, text);
    emit serveBegin(user->Info.UserMac, path, total);
    core_.Conversations().Notify(user->Info.UserMac, user->Info.UserName, text);
}

void TTransfers::ServerProgress(const QString& peerIp, qint64 bytes, int purpose)
{
    if (purpose != kPurposeConversation) return;
    if (TUserObject* user = core_.Users().FindByIp(peerIp)) emit serveProgress(user->Info.UserMac, bytes);
}

void TTransfers::ServerEnd(const QString& path, const QString& peerIp, qint64 status, int purpose)
{
    // serveEnded is emitted before the purpose and user checks, so it fires for every purpose and
    // for unknown addresses too.
    emit serveEnded(peerIp, path, purpose, int(status));
    if (purpose != kPurposeConversation) return;
    TUserObject* user = core_.Users().FindByIp(peerIp);
    if (!user) return;
    // A not-found status for a path that is still in the list (the file was deleted after the
    // offer) falls through and gets the not-found notice below.
    if (status == kSendNotFound && !offered_.Contains(path)) {
        // Never offered (or expired, or already received): answered -1 by the
        // server; nothing for the conversation.
        qCWarning(lcNet) << "request for a path that is not offered from" << peerIp << "refused:" << path;
        return;
    }
    // A finished transfer removes only this colleague's entry for that exact path, so asking for
    // it again is refused. Entries for other colleagues stay.
    if (status == kSendDone) {
        const QByteArray key = user->Info.UserMac;
        const QString clean = QDir::cleanPath(path);
        keepOffered(offered_.RemoveIf([&](const TOfferedPaths::TEntry& e) { return e.Key == key && e.Path == clean; }));
    }
    // The path as this system writes it (the wire form is for peers only).
    const QByteArray quoted =
        UnicodeToGbk(u"‘"_s) + UnicodeToGbk(QDir::toNativeSeparators(path)) + UnicodeToGbk(u"’"_s);
    QByteArray text;
    switch (status) {
    case kSendNotFinished: text = quoted + UnicodeToGbk(u"传输出错，文件发送失败"_s); break;
    case kSendDone: text = quoted + UnicodeToGbk(u"文件发送完成"_s); break;
    case kSendCancelled: text = UnicodeToGbk(u"你取消了文件发送"_s); break;
    case kSendOpenFailed: text = quoted + UnicodeToGbk(u"打开文件失败，文件发送失败"_s); break;
    case kSendNotFound: text = quoted + UnicodeToGbk(u"文件不存在，文件发送失败"_s); break;
    default: text = UnicodeToGbk(u"未知错误，文件发送失败"_s); break;
    }
    core_.Conversations().StoreNotice(user->Info.UserMac, text);
    core_.Conversations().Notify(user->Info.UserMac, user->Info.UserName, text);
}

} // namespace qem
