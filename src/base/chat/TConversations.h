// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TConversations: one-to-one chat. Sends and takes in chat text (Chat), stores
// each message and the conversation's notices, reports messages the partner
// never acknowledged (chat text and offers), and keeps the unread queue and the
// recent contacts. Whether a conversation is showing is asked through
// IsChatShowing, set by whoever shows conversations (the chat windows).
#include "base/protocol/Records.h"
#include "base/protocol/TRecentContacts.h"
#include "base/protocol/TUnreadQueue.h"
#include "base/store/StoreRows.h"

#include <QObject>

#include <functional>
#include <QDeadlineTimer>
#include <QHash>

#include <vector>

namespace qem {

class TQemCore;
struct TIncoming;

// Why chat text cannot be sent; the caller shows the matching message.
enum class TSendCheck { Ok, Offline, Empty, TooLong, UnknownUser };
// The user-visible text of a refusal (empty for Ok).
QString RefusalText(TSendCheck check);

class TConversations : public QObject {
    Q_OBJECT
public:
    explicit TConversations(TQemCore& core, QObject* parent = nullptr);

    // Loads the recent contacts and queues the unread rows of the store.
    void Load();

    // Set by the desktop program: whether the chat window of a user exists and
    // is showing. Without windows (qemctl) every arrival is queued as unread.
    std::function<bool(const QByteArray& key)> IsChatShowing;

    using SendResult = TSendCheck;
    // The checks of a send: the partner known and online, the text (blanks and
    // control characters at both ends not counted) not over 1000 bytes and, unless
    // files were offered with it, not empty.
    TSendCheck CheckSend(const QByteArray& key, const QByteArray& chatText, bool offerSent = false) const;
    // Sends chat text (picture references already rewritten) after CheckSend;
    // stores it as sent and read; the acknowledgement is awaited.
    TSendCheck SendChat(const QByteArray& key, const QByteArray& chatText, const TFontInfo& font,
                        bool offerSent = false);
    // Sends checked chat text to a known user and stores it as sent and read (no
    // length check; the acknowledgement is awaited). False for an unknown user.
    bool DeliverChat(const QByteArray& key, const QByteArray& chatText, const TFontInfo& font);
    // Stores a notice row ("消息：" + text, picture references as [表情n]/[图片x])
    // for the conversation with key: unread, or read when no window is to show it.
    bool StoreNotice(const QByteArray& key, const QByteArray& text, qint32 colour = 0x545454, bool read = false);
    // The text of a notice as stored and shown: "消息：" + text with references spelled out.
    static QByteArray NoticeText(const QByteArray& text);
    // New rows for a conversation: shown by its window when showing, else queued unread.
    void Notify(const QByteArray& key, const QByteArray& name, const QByteArray& text);
    // A conversation is opened: its unread entry goes.
    void ConversationOpened(const QByteArray& key);
    // The unread rows of a conversation, in ID order, marked read afterwards.
    std::vector<TTalkRow> TakeUnreadRows(const QByteArray& key);
    void AddRecent(const QByteArray& key, const QByteArray& name, bool isGroup);
    // Queues a message that no window shows (sound, tray, flashing, pop-up).
    void QueueUnread(const QByteArray& key, bool popupAllowed, TConversationKind kind, const QByteArray& name,
                     const QByteArray& text);
    TUnreadQueue& Unread() { return unread_; }
    TRecentContacts& Recent() { return recent_; }
    // A message of the local user was not acknowledged (the engine gave up).
    void DeliveryFailed(const QByteArray& waitKey, const QByteArray& text, const TMsgHead& head);

signals:
    // A chat message was stored for the conversation with key.
    void chatMessage(const QByteArray& key, const QByteArray& name, const QString& ip, const QByteArray& text);
    // New unread rows for a conversation whose window is showing: it should show
    // them (TakeUnreadRows) and flash.
    void conversationRows(const QByteArray& key);
    // A chat message (Chat) or offer (FileOffer) was not acknowledged.
    void sendFailed(const QByteArray& key, int type, const QByteArray& text);
    void unreadChanged();
    // popup: whether the corner pop-up should show (allowed for this message and
    // S_PopMsg on).
    void unreadQueued(const QByteArray& key, qem::TConversationKind kind, const QByteArray& name,
                      const QByteArray& text, bool popup);
    void recentChanged();

private:
    void onChat(const TIncoming& in);

    TQemCore& core_;
    TUnreadQueue unread_;
    TRecentContacts recent_;
};

// TShakes: the shake of a partner's window (Shake), sent and received.
class TShakes : public QObject {
    Q_OBJECT
public:
    static constexpr int kLockMs = 2000;
    enum class TResult { Sent, Locked, UnknownUser };
    // The user-visible text of a refusal (empty for Sent).
    static QString RefusalText(TResult result);

    explicit TShakes(TQemCore& core, QObject* parent = nullptr);
    // A shake of one colleague's window as the chat window and qemctl send it: a
    // shake to the same colleague within 2 s of the last one is refused.
    TResult Shake(const QByteArray& key);
    bool Locked(const QByteArray& key) const;
    // Sends a shake and stores its notice (read: already read, as after a group
    // send). No online test and no lock.
    bool SendShake(const QByteArray& key, bool noticeRead = false);

signals:
    // A shake arrived (its notice is stored): the sender's window opens and shakes.
    void shakeReceived(const QByteArray& key);

private:
    TQemCore& core_;
    QHash<QByteArray, QDeadlineTimer> locks_;
};

} // namespace qem
