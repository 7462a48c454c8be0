#include "base/transfer/TFileReceiver.h"

#include "base/app/TQemCore.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFileInfo>

namespace qem {

namespace {
QByteArray G(const char* utf8) { return UnicodeToGbk(QString::fromUtf8(utf8)); }
} // namespace

TFileReceiver::TFileReceiver(TQemCore& core, const QByteArray& partnerKey, QObject* parent)
    : QObject(parent), core_(core), key_(partnerKey), client_(std::make_unique<TFileSendClient>())
{
    client_->SetBindAddress(core_.BindAddress());
    client_->OnBegin = [this](TFileSendClient*, const QString&, const QString&, qint64 total, int purpose, int) {
        if (purpose != kPurposeConversation) return;
        total_ = total;
        emit begin(total);
    };
    client_->OnProgress = [this](TFileSendClient*, const QString&, const QString&, qint64 bytes, int purpose, int) {
        if (purpose == kPurposeConversation) emit progress(bytes, total_);
    };
    client_->OnEnd = [this](TFileSendClient*, const QString& target, const QString&, int result, int purpose, int) {
        if (purpose == kPurposeConversation) onEnd(result, target);
    };
}

TFileReceiver::~TFileReceiver()
{
    Abort();
}

bool TFileReceiver::Busy() const
{
    return client_->Busy();
}

QList<TFileListRow> TFileReceiver::Pending() const
{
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
    const bool folder = item.Type != OfferTypeFile();
    QByteArray remote = item.Path;
    if (folder && !remote.endsWith('\\')) remote += '\\';
    current_ = item;
    target_ = target;
    total_ = 0;
    result_ = -1;
    core_.Conversations().StoreNotice(key_, G("开始接收文件‘") + item.Name + G("’"));
    // A folder that cannot be made, or a download that cannot start, ends at
    // once as failed.
    if ((folder && !QDir().mkpath(target))
        || !client_->Start(QString::fromLatin1(user->Info.UserIp), core_.FilePort(), remote, target,
                           kPurposeConversation, 0))
        onEnd(TFileSendClient::kFailed, target);
    return true;
}

void TFileReceiver::StopReceiving()
{
    if (!client_->Busy()) return;
    TUserObject* user = core_.Users().Find(key_);
    client_->Cancel();
    if (user) core_.Conversations().StoreNotice(key_, G("你中断接收 ") + user->Info.UserName + G(" 发的文件（夹）"));
}

void TFileReceiver::Cancel()
{
    client_->Cancel();
}

void TFileReceiver::Abort()
{
    if (client_ && client_->Busy()) client_->Stop();
}

void TFileReceiver::onEnd(int result, const QString& target)
{
    result_ = result;
    const QByteArray quoted = G("‘") + current_.Name + G("’");
    QByteArray notice;
    switch (result) {
    case TFileSendClient::kCompleted: {
        notice = quoted + G("接收完成，保存于‘") + UnicodeToGbk(QDir::toNativeSeparators(target_)) + G("’");
        RemovePending(current_.Path);
        if (TUserObject* user = core_.Users().Find(key_)) {
            QList<TFileListRow> received = ParseFileListText(user->ReceivedFiles);
            const bool isFile = QFileInfo(target_).isFile();
            received.append({UnicodeToGbk(target_), isFile ? OfferTypeFile() : OfferTypeFolder()});
            user->ReceivedFiles = BuildFileListText(received);
        }
        break;
    }
    case TFileSendClient::kFailed: notice = quoted + G("接收失败"); break;
    case TFileSendClient::kCancelled: notice = quoted + G("取消接收"); break;
    default: notice = quoted + G("未知异常"); break;
    }
    core_.Conversations().StoreNotice(key_, notice);
    emit ended(result, target.isEmpty() ? target_ : target, current_.Name);
}

} // namespace qem
