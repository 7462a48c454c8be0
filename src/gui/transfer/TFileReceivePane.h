// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The receiving side of files in a conversation, the panel pnlRecFile that the
// chat window shows in place of the colleague's details: the offered items
// waiting (lvRecFile) with the buttons and menu to receive or refuse them, the
// running download (btnStopRec, pbFileProgress, Label7), and the items received
// (lvReceivedFile) with the buttons to open them or close the panel.
//
// One download runs at a time, through the pane's own TFileReceiver (which
// stores the notices). The two lists are kept in the colleague's user entry
// (PendingFiles, ReceivedFiles) after every change, so they survive the window:
// a new pane shows them again.
//
// The chat window: shows or hides its details panel on panelVisibilityChanged,
// shows its unread rows on noticesStored, asks ConfirmClose in its close query
// and calls SaveLists when it closes.
#include "base/transfer/OfferText.h"
#include "gui/transfer/TTransferHooks.h"

#include <QByteArray>
#include <QList>
#include <QWidget>

class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TQemCore;
class TFileReceiver;

class TFileReceivePane : public QWidget {
    Q_OBJECT
public:
    // Starts hidden and shows itself when the colleague's entry keeps rows (give
    // it its place in the window at once: shown without a parent it would be a
    // window of its own). A pane made while an offer is being announced finds
    // the new items in the entry already.
    TFileReceivePane(TQemCore& core, const QByteArray& partnerKey, QWidget* parent = nullptr);
    ~TFileReceivePane() override;

    // btnReceive, menu "接收", double-click: the save dialog for the selected item,
    // then its download.
    void ReceiveOne();
    // btnReceiveAll, menu "全部接收": every item from the last to the first, one
    // save dialog and one download after the other; a cancelled dialog ends it.
    void ReceiveAll();
    // btnCancel, menu "拒绝": refuses the selected item.
    void RefuseOne();
    // btnCancelAll, menu "全部拒绝": refuses every waiting item at once.
    void RefuseAll();
    // btnStopRec: cancels the download and ends a ReceiveAll.
    void StopReceiving();
    // btn10: asks before refusing items still waiting, empties the received list
    // and hides the panel.
    void HideReceivePanel();
    // btn8 and btn9 for the selected received item; OpenReceivedItem is the
    // double-click (the item opened with the default application).
    void OpenReceivedFolder();
    void OpenReceivedFile();
    void OpenReceivedItem(QTreeWidgetItem* item);

    // The lists rebuilt from / written to the colleague's entry. The constructor
    // restores; every change writes.
    void RestoreLists();
    void SaveLists();

    // A download runs.
    bool Busy() const;
    // The close query: while a download runs, asks "您正在接收文件，关闭将终止接收，
    // 确定关闭？"; false keeps the window open, true (also when nothing runs) lets
    // it close, the download cancelled.
    bool ConfirmClose();
    // Ends ReceiveAll and cancels the download (reported as cancelled).
    void CancelForClose();

    // Whether the panel is wanted (shown), whatever the parent's visibility.
    bool PanelShown() const { return panelShown_; }
    // -1 while a download runs, else the last result (0 failed, 1 completed, 2 cancelled).
    int ReceiveResult() const { return receiveResult_; }

    TTransferHooks& Hooks() { return hooks_; }
    TFileReceiver& Receiver() { return *receiver_; }
    QTreeWidget* WaitingList() const { return lvRecFile_; }
    QTreeWidget* ReceivedList() const { return lvReceivedFile_; }
    QProgressBar* ProgressBar() const { return pbFileProgress_; }
    QLabel* ProgressLabel() const { return Label7_; }
    QPushButton* StopButton() const { return btnStopRec_; }
    QWidget* ReceiveButtons() const { return receiveButtons_; }

signals:
    // Notices of this conversation were stored: the chat window shows its unread rows.
    void noticesStored();
    // The panel shows or hides (the chat window's details panel takes the other turn).
    void panelVisibilityChanged(bool visible);

private:
    // Where to save an offered item, suggested under its caption; the dialog asks
    // before overwriting. Empty when cancelled.
    QString saveTarget(const QString& caption);
    void addWaitingRow(const QByteArray& path, const QByteArray& type, const QByteArray& caption);
    void addReceivedRow(const QByteArray& path, const QByteArray& type);
    QTreeWidgetItem* findWaiting(quint64 serial) const;
    bool startReceive(QTreeWidgetItem* item, const QString& target);
    void continueReceiveAll();
    void onOffer(const QByteArray& key, const QList<TOfferItem>& items);
    void onBegin(qint64 total);
    void onProgress(qint64 bytes, qint64 total);
    void onEnded(int result, const QString& target, const QByteArray& caption);
    void setButtonsVisible(bool visible);
    void updateButtons();
    void setPanelShown(bool shown);

    TQemCore& core_;
    QByteArray key_;
    TTransferHooks hooks_;
    TFileReceiver* receiver_ = nullptr;

    int receiveResult_ = 0;          // ReceiveResult
    QByteArray currentCaption_;      // CurrentItem
    QByteArray currentPath_;         // and its path on the colleague's disk
    bool stopAll_ = false;           // StopAll
    qint64 receiveTotal_ = 0;        // ReceiveTotal
    bool receivingAll_ = false;
    QList<quint64> receiveAllQueue_; // serials of the items ReceiveAll has still to ask for
    quint64 nextSerial_ = 1;
    bool panelShown_ = false;

    QTreeWidget* lvRecFile_ = nullptr;
    QWidget* receiveButtons_ = nullptr;
    QPushButton* btnReceiveAll_ = nullptr;
    QPushButton* btnCancelAll_ = nullptr;
    QPushButton* btnReceive_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QMenu* pmReceiveFile_ = nullptr;
    QPushButton* btnStopRec_ = nullptr;
    QProgressBar* pbFileProgress_ = nullptr;
    QLabel* Label7_ = nullptr;
    QTreeWidget* lvReceivedFile_ = nullptr;
    QToolButton* btn8_ = nullptr;
    QToolButton* btn9_ = nullptr;
    QToolButton* btn10_ = nullptr;
};

} // namespace qem
