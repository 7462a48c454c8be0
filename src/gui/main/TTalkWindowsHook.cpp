// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/TTalkWindowsHook.h"

#include "gui/chat/TChatWindows.h"
#include "gui/groups/TGroupWindows.h"

namespace qem {

TTalkWindowsHook::TTalkWindowsHook(TQemCore& core, std::function<void(const QByteArray&)> showDetails)
    : core_(core), showDetails_(std::move(showDetails))
{
    // The registry listens from the start: a shake, an offer or a message that
    // arrives before any conversation was opened reaches the user too.
    Windows();
}

TTalkWindowsHook::~TTalkWindowsHook() = default;

TChatWindows& TTalkWindowsHook::Windows()
{
    if (!windows_) {
        // The registry is made on the first call, which the constructor makes. The three
        // connections use the registry as their context, so they end when it is destroyed.
        windows_ = std::make_unique<TChatWindows>(core_);
        QObject::connect(windows_.get(), &TChatWindows::detailsRequested, windows_.get(),
                         [this](const QByteArray& key) {
                             // An empty showDetails function makes the request do nothing.
                             if (showDetails_) showDetails_(key);
                         });
        QObject::connect(windows_.get(), &TChatWindows::historyBrowserRequested, windows_.get(),
                         [this](const QByteArray& key, const QByteArray& name) {
                             // Until SetHistoryBrowser has been called, history requests from chat
                             // windows are dropped.
                             if (historyBrowser_) historyBrowser_(key, name, TConversationKind::User);
                         });
        QObject::connect(windows_.get(), &TChatWindows::discussionRequested, windows_.get(),
                         [this](const QByteArray& key) { NewDiscussion(key); });
    }
    return *windows_;
}

void TTalkWindowsHook::OpenChat(const QByteArray& key)
{
    Windows().Show(key);
}

TGroupWindows& TTalkWindowsHook::GroupWindows()
{
    if (!groupWindows_) {
        // The group windows are created on the first group or discussion request, not together
        // with the hook.
        groupWindows_ = std::make_unique<TGroupWindows>(core_);
        QObject::connect(groupWindows_.get(), &TGroupWindows::chatRequested, groupWindows_.get(),
                         [this](const QByteArray& key) { Windows().Show(key); });
        QObject::connect(groupWindows_.get(), &TGroupWindows::historyBrowserRequested, groupWindows_.get(),
                         [this](const QByteArray& id, const QByteArray& name, TConversationKind kind) {
                             if (historyBrowser_) historyBrowser_(id, name, kind);
                         });
    }
    return *groupWindows_;
}

void TTalkWindowsHook::OpenGroup(const QByteArray& groupId)
{
    GroupWindows().Show(groupId);
}

void TTalkWindowsHook::NewDiscussion(const QByteArray& partnerKey)
{
    GroupWindows().NewDiscussion(partnerKey);
}

void TTalkWindowsHook::SetHistoryBrowser(
    std::function<void(const QByteArray&, const QByteArray&, TConversationKind)> open)
{
    historyBrowser_ = std::move(open);
}

bool TTalkWindowsHook::IsChatShowing(const QByteArray& key) const
{
    // The const methods never create the registry. After CloseAll this answers false, and
    // KeysWithFilesToReceive returns an empty list.
    return windows_ && windows_->IsShowing(key);
}

QList<QByteArray> TTalkWindowsHook::KeysWithFilesToReceive() const
{
    return windows_ ? windows_->KeysWithFilesToReceive() : QList<QByteArray>();
}

void TTalkWindowsHook::CloseAll()
{
    // The group windows are freed before the registry. A later Windows() or GroupWindows() call
    // would create fresh ones.
    groupWindows_.reset();
    windows_.reset();
}

} // namespace qem
