// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/TConversations.h"

#include "platform/Logging.h"
#include "base/app/RecordRows.h"
#include "base/app/TQemCore.h"
#include "base/chat/ChatText.h"
#include "base/chat/Emoticons.h"
#include "base/protocol/TDispatcher.h"
#include "base/text/Gbk.h"
#include "base/text/StoredText.h"

#include <QDateTime>

using namespace Qt::Literals::StringLiterals;

namespace qem {

// Offline and UnknownUser share one text. Ok, and any value outside the switch, give an empty
// string.
QString RefusalText(TSendCheck check)
{
    switch (check) {
    case TSendCheck::Ok: break;
    case TSendCheck::TooLong: return QStringLiteral("消息内容过长，请分多次发送！");
    case TSendCheck::Empty: return QStringLiteral("消息内容不能为空！");
    case TSendCheck::Offline:
    case TSendCheck::UnknownUser: return QStringLiteral("对方已下线，不能发送消息！");
    }
    return {};
}

TConversations::TConversations(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    core_.Dispatcher().Register(TMsgType::Chat, [this](const TIncoming& in) {
        // A chat message is handled only when the presence table accepts its sender and source
        // address.
        if (core_.Presence().TouchSender(in.Message.Head.SenderMac, in.SourceIp)) onChat(in);
    });
}

void TConversations::Load()
{
    TDMOperate& store = core_.Store();
    std::vector<TRecentContact> recent;
    if (store.LoadRecentContacts(TRecentContacts::kTreeSize, recent)) {
        for (const TRecentContact& r : recent) recent_.Add(r.Mac, r.UserName, r.IsGroup != 0, true);
        // recentChanged is emitted once, after every loaded contact has been added.
        emit recentChanged();
    } else {
        qCWarning(lcStore) << "cannot load the recent contacts:" << store.LastError();
    }

    std::vector<TTalkRow> rows;
    if (store.LoadUnreadUserMessages({}, rows)) {
        for (const TTalkRow& r : rows) {
            // A received row (IsSend 0) is named by its sender and any other row by its partner.
            // The current name of a known user overrides both.
            QByteArray name = r.IsSend == 0 ? r.SendName : r.UserName;
            if (TUserObject* u = core_.Users().Find(r.MAC)) name = u->Info.UserName;
            // Rows queued at load pass false, so they never raise the corner pop-up.
            QueueUnread(r.MAC, false, TConversationKind::User, name, DecodeStoredText(r.SendMsg));
        }
    } else {
        qCWarning(lcStore) << "cannot load the unread messages:" << store.LastError();
    }
    std::vector<TTalkRow> groupRows;
    if (store.LoadUnreadGroupMessages({}, groupRows)) {
        std::vector<TGroupRow> groups;
        std::vector<TGroupRow> discussions;
        // If either load fails, the warning is logged and the pass still runs over whatever groups
        // were read.
        if (!store.LoadGroups(2, groups) || !store.LoadDiscussionGroups(2, discussions))
            qCWarning(lcStore) << "cannot load the groups:" << store.LastError();
        // Groups and discussions are searched as one list. The loop below keeps the last row whose
        // GroupID matches.
        groups.insert(groups.end(), discussions.begin(), discussions.end());
        for (const TTalkRow& r : groupRows) {
            const TGroupRow* group = nullptr;
            for (const TGroupRow& g : groups)
                if (g.GroupID == r.GroupID) group = &g;
            if (!group || group->DelFlag == 1) break;   // the pass ends at the first unknown or deleted group
            // GroupType 1 is queued as a discussion and every other type as a group.
            QueueUnread(r.GroupID, false,
                        group->GroupType == 1 ? TConversationKind::Discussion : TConversationKind::Group,
                        group->GroupName, DecodeStoredText(r.SendMsg));
        }
    } else {
        qCWarning(lcStore) << "cannot load the unread group messages:" << store.LastError();
    }
}

QByteArray TConversations::NoticeText(const QByteArray& text)
{
    // For example, "hi" followed by a reference whose EmoticonNumber is 3 becomes "消息：hi[表情3]". A
    // reference with number 0 is spelled as [图片<text>], and an empty reference is dropped.
    QByteArray out = UnicodeToGbk(u"消息："_s);
    for (const TChatPart& part : SplitChatText(text)) {
        if (!part.IsReference) out += part.Text;
        else if (int n = EmoticonNumber(part.Text)) out += UnicodeToGbk(u"[表情"_s) + QByteArray::number(n) + ']';
        else if (!part.Text.isEmpty()) out += UnicodeToGbk(u"[图片"_s) + part.Text + ']';
    }
    return out;
}

bool TConversations::StoreNotice(const QByteArray& key, const QByteArray& text, qint32 colour, bool read)
{
    TUserObject* user = core_.Users().Find(key);
    TMessageEntry e;
    e.SendName = core_.DisplayName();
    e.SendIP = core_.LocalIp().toLatin1();
    // IsSend 2 marks a notice row, apart from the sent (1) and received (0) rows written below.
    // Its font is the default with only the colour set.
    e.IsSend = 2;
    e.IsRead = read ? 1 : 0;
    e.IsPicture = 0;
    e.SendDate = QDateTime::currentDateTime();
    e.Font = TStoreFont();
    e.Font.FontColor = colour;
    e.StoredText = EncodeStoredText(NoticeText(text));
    e.Key = key;
    // An unknown key still stores the row, with an empty partner name.
    e.Name = user ? user->Info.UserName : QByteArray();
    return core_.CheckStoreWrite(core_.Store().AddUserMessage(e), "AddUserMessage");
}

void TConversations::Notify(const QByteArray& key, const QByteArray& name, const QByteArray& text)
{
    // While IsChatShowing is unset, every call queues the text as unread with the pop-up allowed.
    if (IsChatShowing && IsChatShowing(key)) emit conversationRows(key);
    else QueueUnread(key, true, TConversationKind::User, name, text);
}

void TConversations::ConversationOpened(const QByteArray& key)
{
    // unreadChanged is emitted only when an entry was actually removed.
    if (unread_.Remove(key)) emit unreadChanged();
}

std::vector<TTalkRow> TConversations::TakeUnreadRows(const QByteArray& key)
{
    std::vector<TTalkRow> rows;
    // An empty key returns nothing without touching the store.
    if (key.isEmpty()) return {};
    if (!core_.Store().LoadUnreadUserMessages(key, rows)) {
        qCWarning(lcStore) << "cannot load the unread rows of a conversation:" << core_.Store().LastError();
        return {};
    }
    // Rows are marked read only after they loaded. A failed mark is reported, but the rows are
    // still returned.
    core_.CheckStoreWrite(core_.Store().MarkUserMessagesRead(key), "MarkUserMessagesRead");
    return rows;
}

void TConversations::AddRecent(const QByteArray& key, const QByteArray& name, bool isGroup)
{
    recent_.Add(key, name, isGroup);
    emit recentChanged();
}

void TConversations::QueueUnread(const QByteArray& key, bool popupAllowed, TConversationKind kind,
                                 const QByteArray& name, const QByteArray& text)
{
    unread_.Add(key, kind, name);
    // The pop-up flag needs both the caller's permission and the PopMsg setting.
    emit unreadQueued(key, kind, name, text, popupAllowed && core_.Settings().PopMsg);
    emit unreadChanged();
}

TSendCheck TConversations::CheckSend(const QByteArray& key, const QByteArray& chatText, bool offerSent) const
{
    TUserObject* user = core_.Users().Find(key);
    // The checks run in order: unknown user, then offline, then length. A long text to an offline
    // partner therefore reports Offline.
    if (!user) return TSendCheck::UnknownUser;
    if (!user->Online) return TSendCheck::Offline;
    // Blanks and control characters at both ends do not count (NULs of picture
    // references in the middle stay).
    const qsizetype trimmed = TrimChatText(chatText).size();
    // The limit counts bytes of the trimmed GBK text, not characters.
    if (trimmed > 1000) return TSendCheck::TooLong;
    if (trimmed == 0 && !offerSent) return TSendCheck::Empty;
    return TSendCheck::Ok;
}

TSendCheck TConversations::SendChat(const QByteArray& key, const QByteArray& chatText, const TFontInfo& font,
                                    bool offerSent)
{
    const TSendCheck check = CheckSend(key, chatText, offerSent);
    // When files were offered with empty text, the check is Ok but nothing is sent and the recent
    // list is left unchanged.
    if (check != TSendCheck::Ok || TrimChatText(chatText).isEmpty()) return check;
    DeliverChat(key, chatText, font);
    TUserObject* user = core_.Users().Find(key);
    // The user exists here because CheckSend returned Ok only after finding it.
    AddRecent(user->Info.UserMac, user->Info.UserName, false);
    return TSendCheck::Ok;
}

bool TConversations::DeliverChat(const QByteArray& key, const QByteArray& chatText, const TFontInfo& font)
{
    TUserObject* user = core_.Users().Find(key);
    if (!user) return false;

    TMessageEntry entry;
    entry.SendName = core_.DisplayName();
    entry.SendIP = core_.LocalIp().toLatin1();
    entry.IsSend = 1;
    entry.IsRead = 1;
    entry.IsPicture = 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(font);
    entry.StoredText = EncodeStoredText(chatText);
    // The row is keyed by the user's stored MAC rather than by the key that was passed in.
    entry.Key = user->Info.UserMac;
    entry.Name = user->Info.UserName;
    // A message whose row cannot be stored is still sent (the failure is reported).
    core_.CheckStoreWrite(core_.Store().AddUserMessage(entry), "AddUserMessage");

    TMessage m;
    m.Head = core_.BuildHead(TMsgType::Chat);
    m.Font = font;
    m.Text = chatText;
    core_.SendMessage(QString::fromLatin1(user->Info.UserIp), user->Info.UserMac, m);
    return true;
}

void TConversations::onChat(const TIncoming& in)
{
    const TMessage& m = in.Message;
    // A received row is stored unread, and its Name field holds the local display name.
    TMessageEntry entry;
    entry.SendName = m.Head.SenderName;
    entry.SendIP = in.SourceIp.toLatin1();
    entry.IsSend = 0;
    entry.IsRead = 0;
    entry.IsPicture = 0;
    entry.SendDate = QDateTime::currentDateTime();
    entry.Font = ToStoreFont(m.Font);
    entry.StoredText = EncodeStoredText(m.Text);
    entry.Key = m.Head.SenderMac;
    entry.Name = core_.DisplayName();
    // The row is stored before the user is looked up, so it is kept even when the sender is not in
    // the user list.
    core_.CheckStoreWrite(core_.Store().AddUserMessage(entry), "AddUserMessage");
    TUserObject* user = core_.Users().Find(m.Head.SenderMac);
    // An unknown sender gets no signals, no unread entry and no recent-contact update.
    if (!user) return;
    emit chatMessage(user->Info.UserMac, m.Head.SenderName, in.SourceIp, m.Text);
    Notify(user->Info.UserMac, user->Info.UserName, m.Text);
    AddRecent(user->Info.UserMac, user->Info.UserName, false);
}

void TConversations::DeliveryFailed(const QByteArray& waitKey, const QByteArray& text, const TMsgHead& head)
{
    TUserObject* user = core_.Users().Find(waitKey);
    if (!user) return;
    const QByteArray& name = user->Info.UserName;
    // A failed FileOffer gets a file notice. Any other type quotes a summary of the chat text.
    QByteArray notice = IsType(head.MsgType, TMsgType::FileOffer)
        ? UnicodeToGbk(u"你刚刚给 "_s) + name + UnicodeToGbk(u" 发送文件失败！"_s)
        : UnicodeToGbk(u"你刚刚给 "_s) + name + UnicodeToGbk(u" 发送消息："_s) + SummarizeChatText(text)
            + UnicodeToGbk(u" 失败！"_s);
    // The notice is stored unread.
    StoreNotice(waitKey, notice, 0);   // in the default font
    emit sendFailed(waitKey, head.MsgType, text);
    // The notice is stored first, so a showing window can fetch it through TakeUnreadRows.
    Notify(waitKey, name, notice);
}

// ---- shakes ---------------------------------------------------------------------------------

TShakes::TShakes(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    core_.Dispatcher().Register(TMsgType::Shake, [this](const TIncoming& in) {
        const TMsgHead& head = in.Message.Head;
        if (!core_.Presence().TouchSender(head.SenderMac, in.SourceIp)) return;
        // With shakes turned off in the settings, a shake is dropped and no notice is stored.
        if (!core_.Settings().IsShake) return;
        core_.Conversations().StoreNotice(head.SenderMac, head.SenderName + UnicodeToGbk(u" 给你发了闪屏振动"_s));
        emit shakeReceived(head.SenderMac);
    });
}

QString TShakes::RefusalText(TResult result)
{
    switch (result) {
    case TResult::Sent: break;
    case TResult::Locked: return QStringLiteral("你不能频繁使用闪屏振动！");
    case TResult::UnknownUser: return QStringLiteral("对方已下线，不能发送消息！");
    }
    return {};
}

bool TShakes::Locked(const QByteArray& key) const
{
    const auto it = locks_.constFind(key);
    // A key with no entry, or with an expired deadline, is not locked.
    return it != locks_.cend() && !it->hasExpired();
}

TShakes::TResult TShakes::Shake(const QByteArray& key)
{
    if (Locked(key)) return TResult::Locked;
    // A send that fails leaves no lock, so a retry is possible at once.
    if (!SendShake(key)) return TResult::UnknownUser;
    // Expired locks go with the next shake: the table holds the colleagues shaken lately.
    locks_.removeIf([](const auto& lock) { return lock.value().hasExpired(); });
    // The lock lasts kLockMs (2000 ms) from now and replaces any earlier entry for the key.
    locks_.insert(key, QDeadlineTimer(kLockMs));
    return TResult::Sent;
}

bool TShakes::SendShake(const QByteArray& key, bool noticeRead)
{
    TUserObject* user = core_.Users().Find(key);
    if (!user) return false;
    TMessage m;
    m.Head = core_.BuildHead(TMsgType::Shake);
    // Unlike chat, the shake is sent with an empty MAC.
    core_.SendMessage(QString::fromLatin1(user->Info.UserIp), {}, m);
    core_.Conversations().StoreNotice(
        key, UnicodeToGbk(u"你给 "_s) + user->Info.UserName + UnicodeToGbk(u" 发送了一个闪屏振动"_s), 0x545454,
        noticeRead);
    return true;
}

} // namespace qem
