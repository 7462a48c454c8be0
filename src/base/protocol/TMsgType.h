// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The message types copies send each other, with their numbers on the wire.
// Code names a type by this enumeration; bare numbers appear only in the codec
// tables and the golden-byte tests.
#include <QtGlobal>

namespace qem {

enum class TMsgType : quint16 {
    Identity = 0, // a head built only to carry the sender's identity
    Chat = 1, // one-to-one chat text
    FileOffer = 2, // files and folders offered in a conversation
    Online = 3, // online announcement (broadcast)
    Offline = 4, // offline announcement (broadcast)
    RefreshRequest = 5, // contact list refresh (broadcast)
    UserInfo = 6, // user information (answer to 3 and 5, periodic)
    Shake = 7, // shake the partner's window
    GroupCreated = 8, // group created / invitation, to each member
    GroupMemberHello = 9, // a member announces itself (answer to 8)
    GroupMemberPresence = 10, // member presence (answer to 9, periodic)
    GroupChanged = 11, // group data changed
    GroupLeave = 12, // leave / remove from a group
    GroupMemberLeft = 13, // a member left (answer to 12)
    GroupChat = 14, // group chat text
    Unused15 = 15,
    Unused16 = 16,
    ShareListRequest = 17, // asks for the shared-file catalogue
    ShareList = 18, // the shared-file catalogue (answer to 17)
    FileRefused = 19, // offered file refused
    Ack = 20, // the engine's acknowledgement
    GroupListRequest = 21, // asks for the groups of a copy
    GroupList = 22, // the groups of a copy (answer to 21)
    Version = 23, // program version announcement
    UpdateOffer = 24, // update file offered (answer to 23)
    DiscussionCreated = 25, // discussion group created / invitation
    DiscussionMemberHello = 26, // answer to 25
    DiscussionMemberPresence = 27,
    DiscussionLeave = 28,
    DiscussionMemberLeft = 29,
    DiscussionChat = 30, // discussion group chat text
    WhiteboardStarted = 31,
    WhiteboardJoined = 32,
    WhiteboardLeft = 33,
    WhiteboardEnded = 34,
    Unused35 = 35,
    WhiteboardQuery = 36,
    WhiteboardOpen = 37,
    RemoteInput = 38, // remote input event (replayed by the engine's receive thread)
    RemoteCommand = 39, // remote assistance command word

    // Private conversations between copies that know them. Older copies drop
    // message types they do not know without a trace, so these never disturb
    // them; the numbers lie far outside the range above.
    Capability = 20001, // our public keys, signed (answered once)
    Envelope = 20002, // one whole message of the types above, sealed for one colleague
};

constexpr quint16 WireType(TMsgType t) { return static_cast<quint16>(t); }
constexpr bool IsType(quint16 wire, TMsgType t) { return wire == WireType(t); }

} // namespace qem
