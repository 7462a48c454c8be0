// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/TPictureFetcher.h"

#include "platform/Logging.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatText.h"
#include "base/chat/Emoticons.h"
#include "base/chat/MessageHtml.h"
#include "base/chat/TReceivedPictures.h"
#include "base/net/TFileBlock.h"
#include "base/net/TFileSendClient.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

namespace qem {

// Queues picture references and fetches them one at a time into local files through its own file
// client, reporting each one with the fetched signal. Fetch claims each file name in the core's
// received-picture register and queues every reference that names a file, marking refused ones.
// next() takes the first item, looks up the sender's address and starts the client. The client's
// ended signal, a refusal or a failed start all go to onEnd, which reports the item and schedules
// next() on the event loop. Abort empties the queue and stops the client.
TPictureFetcher::TPictureFetcher(TQemCore& core, const QByteArray& partnerKey, QObject* parent)
    : QObject(parent), core_(core), key_(partnerKey), client_(std::make_unique<TFileSendClient>())
{
    client_->SetBindAddress(core_.BindAddress());
    client_->SetStreamTrust(core_.StreamTrust());
    connect(client_.get(), &TFileSendClient::ended, this,
            [this](const QString&, const QString&, int result, int purpose, int) {
                // Only ended events for message pictures finish the current item, so the filter on
                // purpose decides which transfers count.
                if (purpose == kPurposeMessagePicture) onEnd(result);
            });
}

TPictureFetcher::~TPictureFetcher()
{
    // Running Abort here empties the queue and stops the client while this object is still whole.
    Abort();
}

QList<QByteArray> TPictureFetcher::PictureReferences(const QByteArray& chatText)
{
    QList<QByteArray> out;
    // Emoticon references (EmoticonNumber non-zero) and references naming no file are left out.
    // For example, a reference whose file name comes out as ".." yields nothing.
    for (const TChatPart& part : SplitChatText(chatText))
        if (part.IsReference && !EmoticonNumber(part.Text) && !PictureFileName(part.Text).isEmpty())
            out.append(part.Text);
    return out;
}

QString TPictureFetcher::LocalPathOf(const QByteArray& reference) const
{
    const QString file = PictureFileName(reference);
    // Fetch skips any reference that gets no path here.
    if (file.isEmpty()) return {};
    return core_.Paths().DataFolder() + QStringLiteral("/ReceiveFace/") + file;
}

void TPictureFetcher::Fetch(const QList<QByteArray>& references)
{
    // With no partner key both Key and Ip are empty, so the address stays empty and Claim refuses
    // every name. Each item is then reported as failed.
    Fetch(references, TSender{key_, {}});
}

void TPictureFetcher::Fetch(const QList<QByteArray>& references, const TSender& from)
{
    // The address the pictures come from, which owns the names it fills.
    QString address = from.Ip;
    // A key overrides the given Ip. An unknown key leaves the address empty, which Claim refuses.
    if (!from.Key.isEmpty()) {
        const TUserObject* user = core_.Users().Find(from.Key);
        address = user ? QString::fromLatin1(user->Info.UserIp.trimmed()) : QString();
    }
    for (const QByteArray& reference : references) {
        const QString local = LocalPathOf(reference);
        if (local.isEmpty()) continue;
        // A name another sender's picture holds is not fetched (reported as failed, in order).
        const bool refused = core_.ReceivedPictures().Claim(PictureFileName(reference), address).isEmpty();
        // Refused items are queued as well, so fetched reports come in the same order as the
        // references.
        queue_.append({reference, local, from, refused});
    }
    // While a transfer runs, new items only wait; onEnd schedules next() when the transfer ends.
    if (!running_) next();
}

bool TPictureFetcher::Busy() const
{
    return running_;
}

void TPictureFetcher::Abort()
{
    queue_.clear();
    if (client_) client_->Stop();   // no event follows
    running_ = false;
}

void TPictureFetcher::next()
{
    // The running_ flag keeps the fetcher to one transfer at a time.
    if (running_ || queue_.isEmpty()) return;
    current_ = queue_.takeFirst();
    running_ = true;
    // A refused item is reported as failed without any network traffic.
    if (current_.Refused) {
        onEnd(TFileSendClient::kFailed);
        return;
    }
    // The address is looked up again when the transfer starts, so a colleague whose address
    // changed after Fetch is reached at the new one.
    QString ip = current_.From.Ip;
    if (!current_.From.Key.isEmpty()) {
        const TUserObject* user = core_.Users().Find(current_.From.Key);
        ip = user ? QString::fromLatin1(user->Info.UserIp.trimmed()) : QString();
    }
    // Creates the ReceiveFace folder before the client writes into it.
    QDir().mkpath(QFileInfo(current_.LocalPath).absolutePath());
    // An empty address stops the check before Start, so a sender whose key is unknown fails here.
    const bool started = !ip.isEmpty() && client_->Start(ip, core_.FilePort(), current_.Reference, current_.LocalPath,
                                                         kPurposeMessagePicture, 1);
    if (!started) {
        qCWarning(lcNet) << "cannot start fetching a message picture into" << current_.LocalPath;
        onEnd(TFileSendClient::kFailed);
    }
}

void TPictureFetcher::onEnd(int result)
{
    // running_ is cleared before the emit, so a handler that calls Fetch starts the next item at
    // once. The deferred next() then finds running_ set and returns.
    running_ = false;
    // A copy is taken because a handler that calls Fetch can make next() overwrite current_ during
    // the emit.
    const TItem done = current_;
    emit fetched(done.Reference, done.LocalPath, result == TFileSendClient::kCompleted);
    // Deferring next() to the event loop stops a run of refused or failed items from recursing
    // through next() and onEnd.
    QTimer::singleShot(0, this, &TPictureFetcher::next);
}

} // namespace qem
