// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/groupsend/TGroupSend.h"

#include "base/app/TQemCore.h"
#include "base/chat/ChatText.h"

#include <algorithm>

namespace qem {

TGroupSend::TGroupSend(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    // A single 2 s shot: ShakeLocked stays true until it fires and shakeUnlocked is emitted.
    shakeLock_.setSingleShot(true);
    shakeLock_.setInterval(kShakeLock);
    connect(&shakeLock_, &QTimer::timeout, this, &TGroupSend::shakeUnlocked);
}

QList<QByteArray> TGroupSend::onlineOf(const QList<QByteArray>& keys) const
{
    QList<QByteArray> online;
    for (const QByteArray& key : keys) {
        const TUserObject* user = core_.Users().Find(key);
        // Returns the UserMac values of known online users, without duplicates, in the order they
        // first appear. Unknown and offline keys are dropped.
        if (user && user->Online && !online.contains(user->Info.UserMac)) online.append(user->Info.UserMac);
    }
    return online;
}

TGroupSend::TResult TGroupSend::Send(const QList<QByteArray>& keys, const QList<TOfferItem>& items,
                                     const QByteArray& chatText, const TFontInfo& font)
{
    const QList<QByteArray> recipients = onlineOf(keys);
    // Recipients are checked before content, so an empty message to nobody gives NoRecipient.
    if (recipients.isEmpty()) return TResult::NoRecipient;
    const QByteArray text = TrimChatText(chatText);
    if (items.isEmpty() && text.isEmpty()) return TResult::Empty;

    if (!items.isEmpty()) {
        QList<TOfferItem> offer = items;
        // Each recipient receives the same reversed copy, so the offer lists the items from last
        // to first.
        std::reverse(offer.begin(), offer.end());
        for (const QByteArray& key : recipients) core_.Transfers().SendOffer(key, offer, true);
    }
    if (!text.isEmpty())
        for (const QByteArray& key : recipients) core_.Conversations().DeliverChat(key, text, font);
    return TResult::Sent;
}

TGroupSend::TResult TGroupSend::Shake(const QList<QByteArray>& keys)
{
    if (ShakeLocked()) return TResult::ShakeLocked;
    const QList<QByteArray> recipients = onlineOf(keys);
    if (recipients.isEmpty()) return TResult::NoRecipient;
    // The lock starts only when at least one recipient is online.
    shakeLock_.start();
    for (const QByteArray& key : recipients) core_.Shakes().SendShake(key, true);
    return TResult::Sent;
}

QString TGroupSend::RefusalText(TResult result)
{
    switch (result) {
    case TResult::Sent: return {};
    case TResult::NoRecipient: return QString::fromUtf8("请选择接收好友！");
    case TResult::Empty: return QString::fromUtf8("消息内容不能为空！");
    case TResult::ShakeLocked: return QString::fromUtf8("你不能频繁使用闪屏振动！");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

} // namespace qem
