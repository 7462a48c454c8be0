// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TGroupSend: one message, a set of files and folders, or a shake sent to many
// colleagues at once. Nothing new goes on the wire: each chosen recipient gets
// the ordinary one-to-one messages (an offer, then the chat text; or a shake)
// and a line in its own conversation history, stored as read because no window
// shows it. Used by the group send window and by qemctl's send-many.
#include "base/protocol/Records.h"
#include "base/transfer/OfferText.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace qem {

class TQemCore;

class TGroupSend : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kShakeLock{2000};

    enum class TResult {
        Sent,          // the offers and/or the text went out
        NoRecipient,   // nobody chosen (or nobody of them online): "请选择接收好友！"
        Empty,         // no files and no text: "消息内容不能为空！"
        ShakeLocked,   // a shake went out less than 2 s ago: "你不能频繁使用闪屏振动！"
    };

    explicit TGroupSend(TQemCore& core, QObject* parent = nullptr);

    // Sends to every recipient (in the order given) that is online: first the offer
    // of items to each (items in list order; the offer names them last to first)
    // with its notice, then chatText (trimmed; not sent when empty) to each. There
    // is no length limit on the text.
    TResult Send(const QList<QByteArray>& keys, const QList<TOfferItem>& items, const QByteArray& chatText,
                 const TFontInfo& font);
    // A shake to every recipient with its notice; then shakes are refused for 2 s.
    TResult Shake(const QList<QByteArray>& keys);
    bool ShakeLocked() const { return shakeLock_.isActive(); }

    // The user-visible text of a refusal (empty for Sent).
    static QString RefusalText(TResult result);

signals:
    void shakeUnlocked();

private:
    QList<QByteArray> onlineOf(const QList<QByteArray>& keys) const;

    TQemCore& core_;
    QTimer shakeLock_;
};

} // namespace qem
