// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The sending side of files in a conversation: the list of files and folders
// to offer (lvSendFile), the buttons that add to it (btnFile, btnFolder), and
// the progress of the colleague's download of an offered item (pbSend,
// lbSendCount, shown only while one runs).
//
// The chat window places the pane, moves the two buttons into its tool bar
// (MoveButtonsTo), lets files be dropped anywhere on it (AcceptDropsOn) and,
// in its send operation, calls SendOffer before it handles the typed text. The
// notices (offer sent, the colleague's download) are stored by the core; the
// chat window shows them as unread rows.
#include "base/transfer/OfferText.h"
#include "gui/transfer/TTransferHooks.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QWidget>

class QAction;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class QMimeData;
class QProgressBar;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TQemCore;

class TFileSendPane : public QWidget {
    Q_OBJECT
public:
    TFileSendPane(TQemCore& core, const QByteArray& partnerKey, QWidget* parent = nullptr);
    ~TFileSendPane() override;

    // Checks one path and lists it (a file, else a folder). A refusal (too long,
    // unreadable, a whole disk) is shown in a message box; a path listed already
    // is left as it is. True when the path is listed afterwards.
    bool AddOfferItem(const QString& path);
    // btnFile: the open-file dialog (several files). btnFolder: the folder dialog,
    // asked again after a whole disk was chosen.
    void ChooseFiles();
    void ChooseFolder();
    // The Delete key and the menu item "删除": the selected items leave the list.
    void RemoveSelected();

    int Count() const;
    // The listed items from the last to the first (the order peers get them in);
    // the list is emptied.
    QList<TOfferItem> TakeOffer();
    // The send operation's file offer: offers the listed items to the colleague
    // (the core stores the notice and serves them) and empties the list. False,
    // keeping the list, when it is empty or the colleague is offline.
    bool SendOffer();

    // Files dropped on widget (the chat window) are offered like dropped on the list.
    void AcceptDropsOn(QWidget* widget);
    // Moves btnFile and btnFolder out of the pane into a tool bar layout (index as
    // QBoxLayout::insertWidget takes it).
    void MoveButtonsTo(QBoxLayout* layout, int index = -1);

    TTransferHooks& Hooks() { return hooks_; }
    QTreeWidget* List() const { return lvSendFile_; }
    QToolButton* FileButton() const { return btnFile_; }
    QToolButton* FolderButton() const { return btnFolder_; }
    QProgressBar* ProgressBar() const { return pbSend_; }
    QLabel* CountLabel() const { return lbSendCount_; }
    // The item the colleague is downloading, its speed and time left, and "取消".
    QLabel* NameLabel() const { return lbSendName_; }
    QLabel* RateLabel() const { return lbSendRate_; }
    QToolButton* CancelButton() const { return btnSendCancel_; }
    QAction* DeleteAction() const { return NDelFile_; }

signals:
    // Notices of this conversation were stored (the offer went out): the chat
    // window shows its unread rows.
    void noticesStored();
    void countChanged(int count);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool acceptsDrop(const QMimeData* mime) const;
    void dropPaths(const QMimeData* mime);
    bool isListed(const QByteArray& wirePath) const;
    void onServeBegin(const QByteArray& key, const QString& path, qint64 total);
    void onServeProgress(const QByteArray& key, qint64 bytes);
    void onServeEnded(const QString& peerIp, const QString& path, int purpose, int status);

    TQemCore& core_;
    QByteArray key_;
    TTransferHooks hooks_;
    qint64 sendTotal_ = 0;   // SendTotal: the colleague's current download of my item
    QElapsedTimer sendClock_;

    QHBoxLayout* buttonRow_ = nullptr;
    QToolButton* btnFile_ = nullptr;
    QToolButton* btnFolder_ = nullptr;
    QTreeWidget* lvSendFile_ = nullptr;
    QAction* NDelFile_ = nullptr;
    QProgressBar* pbSend_ = nullptr;
    QLabel* lbSendCount_ = nullptr;
    QLabel* lbSendName_ = nullptr;
    QLabel* lbSendRate_ = nullptr;
    QToolButton* btnSendCancel_ = nullptr;
};

} // namespace qem
