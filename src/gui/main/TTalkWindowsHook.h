#pragma once
// The chat windows hook filled with the real conversation windows (TfrmTalk,
// kept by TChatWindows). The registry is made on the first conversation opened,
// so no chat window machinery exists before a chat window is wanted.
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
    bool IsChatShowing(const QByteArray& key) const override;
    QList<QByteArray> KeysWithFilesToReceive() const override;
    void CloseAll() override;

    // The registry, made when first needed; Existing() does not make it.
    TChatWindows& Windows();
    TChatWindows* Existing() const { return windows_.get(); }

private:
    TQemCore& core_;
    std::function<void(const QByteArray&)> showDetails_;
    std::unique_ptr<TChatWindows> windows_;
    std::unique_ptr<TGroupWindows> groupWindows_;
};

} // namespace qem
