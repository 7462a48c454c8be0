// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way the main window reaches conversation windows. The main window
// never creates a chat window itself: it asks the hook to open one and asks it
// whether one is showing (the running copy queues a message as unread only
// when its window is not showing). The chat windows register a hook of their
// own with TfrmAO::SetChatWindows; until then this default opens nothing.
#include <QByteArray>
#include <QList>

namespace qem {

class TChatWindowsHook {
public:
    virtual ~TChatWindowsHook() = default;

    // Opens the chat window of the user, creating it when needed, shown normal,
    // raised and flashed. The main window has already dropped the user's unread
    // entry and stopped the flashing of its head.
    virtual void OpenChat(const QByteArray& key) {}
    // The same for a group or discussion group window.
    virtual void OpenGroup(const QByteArray& groupId) {}
    // The new-discussion-group dialog, with the chat partner checked when given.
    virtual void NewDiscussion(const QByteArray& partnerKey) {}
    // Whether the chat window of the user exists and is showing.
    virtual bool IsChatShowing(const QByteArray& key) const { return false; }
    // Users whose chat window still receives files or lists files to receive
    // (the exit question names them).
    virtual QList<QByteArray> KeysWithFilesToReceive() const { return {}; }
    // The program ends: close and free every conversation window.
    virtual void CloseAll() {}
};

} // namespace qem
