// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What a conversation is with: one colleague, a group or a discussion. The
// unread queue, the tray and its pop-ups, the history panes and the message
// manager all speak of conversations through this one enumeration.
//
// The numbers are this program's own (nothing stores them or sends them):
// a notice's tag is the number followed by the conversation's key.
#include <QByteArray>
#include <QString>

#include <optional>

namespace qem {

enum class TConversationKind { User = 1, Group = 2, Discussion = 3 };

// A group or a discussion: a conversation keyed by a group ID.
inline bool IsGroupKind(TConversationKind kind) { return kind != TConversationKind::User; }

// The tag of a desktop notice or pop-up: "<kind><key>"; a notice about no
// conversation (a colleague came online, a hint) is tagged "0<key>".
inline QString ConversationTag(std::optional<TConversationKind> kind, const QByteArray& key)
{
    return QString::number(kind ? int(*kind) : 0) + QString::fromLatin1(key);
}

// The conversation a tag names; nullopt for a notice about no conversation.
inline std::optional<TConversationKind> ConversationOfTag(const QString& tag, QByteArray* key)
{
    const int number = tag.left(1).toInt();
    if (number < int(TConversationKind::User) || number > int(TConversationKind::Discussion)) return std::nullopt;
    if (key) *key = tag.mid(1).toLatin1();
    return TConversationKind(number);
}

} // namespace qem
