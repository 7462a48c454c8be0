// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/TChatWindows.h"

#include "base/app/TQemCore.h"
#include "base/chat/ChatWindowLogic.h"
#include "gui/chat/TFrmFace.h"
#include "gui/chat/TfrmTalk.h"
#include "platform/desktop/WindowHelpers.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace qem {

// Keeps the registry of one-to-one chat windows, keyed by the user's UserMac, and routes the
// core's conversation, shake, offer and presence signals to the matching window. Open creates and
// wires a window and stores it; because it deletes itself on close, its closed signal reaches
// OnChatWindowClosed, which drops it from both the registry and the open-window list. The
// open-window list records where each window first showed, and PlaceWindow cascades new windows
// from its last entry. The destructor unhooks the core and deletes any windows still open.
TChatWindows::TChatWindows(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    core_.Conversations().IsChatShowing = [this](const QByteArray& key) { return IsShowing(key); };
    connect(&core_.Conversations(), &TConversations::conversationRows, this, &TChatWindows::onConversationRows);
    connect(&core_.Shakes(), &TShakes::shakeReceived, this, &TChatWindows::onShake);
    connect(&core_.Transfers(), &TTransfers::offerReceived, this, [this](const QByteArray& key) { onOfferReceived(key); });
    connect(&core_.Presence(), &TPresence::userChanged, this, &TChatWindows::onUserChanged);
    connect(&core_.Presence(), &TPresence::userAdded, this, &TChatWindows::onUserChanged);
    connect(&core_.Presence(), &TPresence::userOffline, this, &TChatWindows::onUserOffline);
    connect(&core_.Presence(), &TPresence::headDownloaded, this, &TChatWindows::onHeadDownloaded);
}

TChatWindows::~TChatWindows()
{
    // Cleared first so the core no longer calls back into this object once it is gone.
    core_.Conversations().IsChatShowing = nullptr;
    disconnect(&core_, nullptr, this, nullptr);
    // Each window is disconnected before deletion so nothing it emits while being destroyed
    // reaches OnChatWindowClosed, which would modify windows_ during this loop.
    for (const QPointer<TfrmTalk>& w : std::as_const(windows_)) {
        if (!w) continue;
        w->disconnect(this);
        delete w.data();
    }
}

TFrmFace& TChatWindows::FacePicker()
{
    // Created on first request and shared by every chat window through SetFacePicker.
    if (!picker_) picker_ = std::make_unique<TFrmFace>(core_.Paths().DataFolder());
    return *picker_;
}

TfrmTalk* TChatWindows::Find(const QByteArray& key) const
{
    // Lookups are upper-cased; a missing key or a window already deleted both yield null through
    // the QPointer.
    const QPointer<TfrmTalk> w = windows_.value(key.toUpper());
    return w.data();
}

bool TChatWindows::IsShowing(const QByteArray& key) const
{
    TfrmTalk* w = Find(key);
    return w && w->isVisible();
}

QList<TfrmTalk*> TChatWindows::Windows() const
{
    QList<TfrmTalk*> out;
    for (const QPointer<TfrmTalk>& w : windows_)
        if (w) out.append(w.data());
    return out;
}

QList<QByteArray> TChatWindows::KeysWithFilesToReceive() const
{
    QList<QByteArray> keys;
    for (auto it = windows_.cbegin(); it != windows_.cend(); ++it)
        if (it.value() && it.value()->HasFilesToReceive()) keys.append(it.key());
    return keys;
}

TfrmTalk* TChatWindows::Open(const QByteArray& key)
{
    // The user is looked up as given, then upper-cased; the window is then keyed by the user's own
    // UserMac, so different spellings reach the same window.
    TUserObject* user = core_.Users().Find(key);
    if (!user) user = core_.Users().Find(key.toUpper());
    if (!user) return nullptr;
    const QByteArray userKey = user->Info.UserMac;
    TfrmTalk* w = Find(userKey);
    if (!w) {
        w = new TfrmTalk(core_, userKey);
        // The window deletes itself when closed; its closed signal clears the registry, and the
        // QPointer covers any gap.
        w->setAttribute(Qt::WA_DeleteOnClose);
        w->SetFacePicker(&FacePicker());
        // The position is recorded when the window is first shown, not here, so it reflects where
        // it actually appeared.
        connect(w, &TfrmTalk::firstShown, this, [this, w](const QByteArray& k) { AddOpenWindow(k, w->pos()); });
        connect(w, &TfrmTalk::closed, this, &TChatWindows::OnChatWindowClosed);
        connect(w, &TfrmTalk::detailsRequested, this, &TChatWindows::detailsRequested);
        connect(w, &TfrmTalk::historyBrowserRequested, this, &TChatWindows::historyBrowserRequested);
        connect(w, &TfrmTalk::discussionRequested, this, &TChatWindows::discussionRequested);
        // Placed before it is registered, relative to the last entry of the open-window list.
        PlaceWindow(w);
        w->AttachUser();
        windows_.insert(userKey, w);
        emit windowOpened(userKey);
    } else {
        w->LoadUnread();
    }
    // In both cases the conversation's pending unread entry is cleared.
    core_.Conversations().ConversationOpened(userKey);
    return w;
}

TfrmTalk* TChatWindows::Show(const QByteArray& key)
{
    TfrmTalk* w = Open(key);
    if (!w) return nullptr;
    w->showNormal();
    platform::BringToFront(w);
    platform::FlashWindow(w);
    return w;
}

void TChatWindows::AddOpenWindow(const QByteArray& key, const QPoint& position)
{
    // Removing first keeps each key at most once and moves a re-shown window to the end, making it
    // the next cascade reference.
    RemoveOpenWindow(key);
    openWindows_.append({key, position});
}

void TChatWindows::RemoveOpenWindow(const QByteArray& key)
{
    for (qsizetype i = 0; i < openWindows_.size(); ++i) {
        if (openWindows_[i].Key == key) {
            openWindows_.removeAt(i);
            return;
        }
    }
}

void TChatWindows::PlaceWindow(QWidget* window) const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect area = screen->geometry();
    std::optional<QPoint> last;
    // The last position is made relative to the screen, since CascadePosition works within the
    // screen area; an empty list passes no position.
    if (!openWindows_.isEmpty()) last = openWindows_.last().Position - area.topLeft();
    window->move(area.topLeft() + CascadePosition(last, window->frameGeometry().size(), area.size()));
}

void TChatWindows::OnChatWindowClosed(const QByteArray& key)
{
    RemoveOpenWindow(key);
    windows_.remove(key);
    emit windowClosed(key);
}

void TChatWindows::onConversationRows(const QByteArray& key)
{
    TfrmTalk* w = Find(key);
    if (!w) return;
    // Only a window that already exists is refreshed and flashed; incoming rows never open one
    // here.
    w->LoadUnread();
    platform::FlashWindow(w);
}

void TChatWindows::onShake(const QByteArray& key)
{
    // The core stored the notice; the window shows it with its unread rows.
    TfrmTalk* w = Open(key);
    // Unlike incoming rows, a shake opens a window when none exists; null only for an unknown
    // user.
    if (!w) return;
    w->showNormal();
    w->ShakeWindow();
    platform::FlashWindow(w);
}

void TChatWindows::onOfferReceived(const QByteArray& key)
{
    // The core stored the notice and added the items to the user entry: a new
    // window's receive panel starts with them, an open one adds them itself.
    TfrmTalk* w = Open(key);
    if (!w) return;
    w->showNormal();
    platform::BringToFront(w);
    w->setMinimumSize(600, 500);
    platform::FlashWindow(w);
}

void TChatWindows::onUserChanged(const QByteArray& key)
{
    if (TfrmTalk* w = Find(key)) w->AttachUser();
}

void TChatWindows::onUserOffline(const QByteArray& key)
{
    if (TfrmTalk* w = Find(key)) w->ShowPartnerOffline();
}

// The download purpose is ignored: any downloaded head reattaches the user's details.
void TChatWindows::onHeadDownloaded(const QByteArray& key, int)
{
    if (TfrmTalk* w = Find(key)) w->AttachUser();
}

} // namespace qem
