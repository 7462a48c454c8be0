// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The chat windows hook filled with the real conversation windows (TfrmTalk,
// kept by TChatWindows). The registry exists from the start, so events for a
// conversation reach the user before any window was opened; the windows
// themselves (and their views) are made only when wanted.
#include "base/protocol/TConversationKind.h"
#include "gui/main/TChatWindowsHook.h"

#include <functional>
#include <memory>

namespace qem {

class TChatWindows;
class TGroupWindows;
class TQemCore;

class TTalkWindowsHook : public TChatWindowsHook {
public:
    // showDetails: the colleague's details window, asked for from a chat window.
    TTalkWindowsHook(TQemCore& core, std::function<void(const QByteArray&)> showDetails);
    ~TTalkWindowsHook() override;

    void OpenChat(const QByteArray& key) override;
    void OpenGroup(const QByteArray& groupId) override;
    void NewDiscussion(const QByteArray& partnerKey) override;
    bool IsChatShowing(const QByteArray& key) const override;
    QList<QByteArray> KeysWithFilesToReceive() const override;
    void CloseAll() override;

    // The message manager, asked for from a chat window (kind 0) or a group window
    // (kind 1): key, name and kind.
    void SetHistoryBrowser(std::function<void(const QByteArray&, const QByteArray&, TConversationKind)> open);

    // The registry (made with the hook).
    TChatWindows& Windows();
    TChatWindows* Existing() const { return windows_.get(); }

private:
    TGroupWindows& GroupWindows();
    TQemCore& core_;
    std::function<void(const QByteArray&)> showDetails_;
    std::unique_ptr<TChatWindows> windows_;
    std::unique_ptr<TGroupWindows> groupWindows_;
    std::function<void(const QByteArray&, const QByteArray&, TConversationKind)> historyBrowser_;
};

} // namespace qem
