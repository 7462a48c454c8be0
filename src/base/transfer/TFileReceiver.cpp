// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/transfer/TFileReceiver.h"

#include "base/app/TQemCore.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace qem {

TFileReceiver::TFileReceiver(TQemCore& core, const QByteArray& partnerKey, QObject* parent)
    : QObject(parent), core_(core), key_(partnerKey), client_(std::make_unique<TFileSendClient>())
{
    // The bind address and stream trust are copied from the core once, at construction.
    client_->SetBindAddress(core_.BindAddress());
    client_->SetStreamTrust(core_.StreamTrust());
    connect(client_.get(), &TFileSendClient::begun, this,
            [this](const QString&, const QString&, qint64 total, int purpose, int) {
                // Events of the client with any other purpose are ignored. total_ is remembered
                // for later progress signals.
                if (purpose != kPurposeConversation) return;
                total_ = total;
                emit begin(total);
            });
    connect(client_.get(), &TFileSendClient::progressed, this,
            [this](const QString&, const QString&, qint64 bytes, int purpose, int) {
                if (purpose == kPurposeConversation) emit progress(bytes, total_);
            });
    connect(client_.get(), &TFileSendClient::ended, this,
            [this](const QString& target, const QString&, int result, int purpose, int) {
                // Every conversation-purpose end goes through onEnd, which stores the notice and
                // updates the lists.
                if (purpose == kPurposeConversation) onEnd(result, target);
            });
}

TFileReceiver::~TFileReceiver()
{
    // Stops a running download without notices. This happens in the destructor body, while client_
    // still exists.
    Abort();
}

bool TFileReceiver::Busy() const
{
    return client_->Busy();
}

QList<TFileListRow> TFileReceiver::Pending() const
{
    // The partner is looked up on every call. An unknown partner gives an empty list.
    TUserObject* user = core_.Users().Find(key_);
    return user ? ParseFileListText(user->PendingFiles) : QList<TFileListRow>();
}

QList<TFileListRow> TFileReceiver::Received() const
{
    TUserObject* user = core_.Users().Find(key_);
    return user ? ParseFileListText(user->ReceivedFiles) : QList<TFileListRow>();
}

void TFileReceiver::RemovePending(const QByteArray& wirePath)
{
    TUserObject* user = core_.Users().Find(key_);
    if (!user) return;
    QList<TFileListRow> rows = ParseFileListText(user->PendingFiles);
    // Only the first row with the given path is removed.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (rows[i].Path == wirePath) {
            rows.removeAt(i);
            break;
        }
    }
    user->PendingFiles = BuildFileListText(rows);
}

bool TFileReceiver::Receive(const TOfferItem& item, const QString& target)
{
    TUserObject* user = core_.Users().Find(key_);
    if (!user || client_->Busy() || target.isEmpty()) return false;
    // Any type other than exactly the file text is treated as a folder.
    const bool folder = item.Type != OfferTypeFile();
    QByteArray remote = item.Path;
    // A folder's remote path is given a trailing backslash before it is requested.
    if (folder && !remote.endsWith('\\')) remote += '\\';
    // The item and target are set before Start, because onEnd reads them, including on an
    // immediate failure.
    current_ = item;
    target_ = target;
    total_ = 0;
    result_ = -1;
    core_.Conversations().StoreNotice(key_, UnicodeToGbk(u"开始接收文件‘"_s) + item.Name + UnicodeToGbk(u"’"_s));
    // A folder that cannot be made, or a download that cannot start, ends at
    // once as failed.
    if ((folder && !QDir().mkpath(target))
        || !client_->Start(QString::fromLatin1(user->Info.UserIp), core_.FilePort(), remote, target,
                           kPurposeConversation, 0))
        onEnd(TFileSendClient::kFailed, target);
    // Returns true even after an immediate failure, since ended has already reported it.
    return true;
}

void TFileReceiver::StopReceiving()
{
    // Nothing runs, so no notice is stored.
    if (!client_->Busy()) return;
    TUserObject* user = core_.Users().Find(key_);
    // Cancelling reports through ended and onEnd separately; the notice stored here names the
    // partner.
    client_->Cancel();
    if (user)
        core_.Conversations().StoreNotice(
            key_, UnicodeToGbk(u"你中断接收 "_s) + user->Info.UserName + UnicodeToGbk(u" 发的文件（夹）"_s));
}

void TFileReceiver::Cancel()
{
    client_->Cancel();
}

void TFileReceiver::Abort()
{
    // Checks client_ as well as Busy before calling Stop.
    if (client_ && client_->Busy()) client_->Stop();
}

void TFileReceiver::onEnd(int result, const QString& target)
{
    result_ = result;
    const QByteArray quoted = UnicodeToGbk(u"‘"_s) + current_.Name + UnicodeToGbk(u"’"_s);
    QByteArray notice;
    switch (result) {
    case TFileSendClient::kCompleted: {
        notice = quoted + UnicodeToGbk(u"接收完成，保存于‘"_s) + UnicodeToGbk(QDir::toNativeSeparators(target_))
            + UnicodeToGbk(u"’"_s);
        // The completed item leaves the pending list by its wire path. The target is then appended
        // to the received list, typed by what is on disk: a regular file gets the file type, and
        // anything else the folder type.
        RemovePending(current_.Path);
        if (TUserObject* user = core_.Users().Find(key_)) {
            QList<TFileListRow> received = ParseFileListText(user->ReceivedFiles);
            const bool isFile = QFileInfo(target_).isFile();
            received.append({UnicodeToGbk(target_), isFile ? OfferTypeFile() : OfferTypeFolder()});
            user->ReceivedFiles = BuildFileListText(received);
        }
        break;
    }
    case TFileSendClient::kFailed: notice = quoted + UnicodeToGbk(u"接收失败"_s); break;
    case TFileSendClient::kCancelled: notice = quoted + UnicodeToGbk(u"取消接收"_s); break;
    default: notice = quoted + UnicodeToGbk(u"未知异常"_s); break;
    }
    core_.Conversations().StoreNotice(key_, notice);
    // The target reported by the client is preferred; an empty one falls back to target_.
    emit ended(result, target.isEmpty() ? target_ : target, current_.Name);
}

} // namespace qem
