// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one-to-one conversation windows of the program: at most one TfrmTalk per
// colleague, created on demand and gone when closed. The main window creates one
// TChatWindows on its running TQemCore and calls Open / Show; everything that
// arrives for a conversation (rows to show, shakes, changes of the colleague) is
// routed here from the core's signals.
//
// It also keeps the open-window list that places new conversation windows in a
// cascade (group and discussion windows can join it through AddOpenWindow /
// RemoveOpenWindow / PlaceWindow), and owns the program's emoticon picker.
#include <QHash>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>

#include <memory>

class QWidget;

namespace qem {

class TFrmFace;
class TQemCore;
class TfrmTalk;

class TChatWindows : public QObject {
    Q_OBJECT
public:
    // Wires itself to the core's signals and to its IsChatShowing hook.
    explicit TChatWindows(TQemCore& core, QObject* parent = nullptr);
    ~TChatWindows() override;

    // The conversation with a known user: the existing window (its unread rows
    // shown), or a new one (details attached, placed in the cascade). The
    // conversation's pending unread entry goes. Not shown. Null for an unknown key.
    TfrmTalk* Open(const QByteArray& key);
    // Open, then show in normal state, bring to the front and flash.
    TfrmTalk* Show(const QByteArray& key);
    TfrmTalk* Find(const QByteArray& key) const;
    // Whether the user's window exists and is showing.
    bool IsShowing(const QByteArray& key) const;
    QList<TfrmTalk*> Windows() const;
    // Users whose chat window is open and receives files or lists files to receive.
    QList<QByteArray> KeysWithFilesToReceive() const;

    // The open-window list: one entry per open conversation window (chat, group,
    // discussion) in the order they were shown, with the place they were shown at.
    struct TOpenEntry {
        QByteArray Key;   // UserMac, or GroupID for group windows
        QPoint Position;
    };
    const QList<TOpenEntry>& OpenWindows() const { return openWindows_; }
    void AddOpenWindow(const QByteArray& key, const QPoint& position);
    void RemoveOpenWindow(const QByteArray& key);
    // Moves a new window to its place in the cascade (CascadePosition).
    void PlaceWindow(QWidget* window) const;

    // A chat window closed: its list entry and its registration go.
    void OnChatWindowClosed(const QByteArray& key);

    TFrmFace& FacePicker();

signals:
    void windowOpened(const QByteArray& key);
    void windowClosed(const QByteArray& key);
    // Asked for from a chat window: the colleague's details, the history browser.
    void detailsRequested(const QByteArray& key);
    void historyBrowserRequested(const QByteArray& key, const QByteArray& name);
    // "创建讨论组" in a chat window: a new discussion group with the partner.
    void discussionRequested(const QByteArray& key);

private:
    void onConversationRows(const QByteArray& key);
    void onShake(const QByteArray& key);
    void onOfferReceived(const QByteArray& key);
    void onUserChanged(const QByteArray& key);
    void onUserOffline(const QByteArray& key);
    void onHeadDownloaded(const QByteArray& key, int purpose);

    TQemCore& core_;
    QHash<QByteArray, QPointer<TfrmTalk>> windows_;
    QList<TOpenEntry> openWindows_;
    std::unique_ptr<TFrmFace> picker_;
};

} // namespace qem
