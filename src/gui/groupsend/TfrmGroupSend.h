// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmGroupSend ("群发文件信息"): one message, files and folders, or a shake to
// many online colleagues at once. The window lists the online colleagues, lets
// the user choose some, collects the files and the text, and hands them to the
// group send service, which sends and stores. One instance lives for the whole
// program; every show empties it and rebuilds the list.
#include "base/groupsend/TGroupSend.h"
#include "gui/capture/TCaptureOwner.h"

#include <QByteArray>
#include <QList>
#include <QWidget>

class QLabel;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TComposeEdit;
class TConversationPane;
class TFileSendPane;
class TQemCore;
class TUserHintWindow;
class TUserTree;

// The colleagues chosen in the friend tree when the group send window is opened
// from it: a user node gives that user, a department node all its users; nothing
// while the tree is not showing.
QList<QByteArray> PreselectionFromTree(const TUserTree* tree);

class TfrmGroupSend : public QWidget, public TCaptureOwner {
    Q_OBJECT
public:
    enum TColumn { ColName = 0, ColGroup, ColHost, ColIp, ColKey };

    explicit TfrmGroupSend(TQemCore& core, QWidget* parent = nullptr);
    ~TfrmGroupSend() override;

    // Shows the window; a hidden one is emptied and its list rebuilt first.
    void ShowWindow();
    // Selects the rows of these users (the tree's selection when opened from it).
    void Preselect(const QList<QByteArray>& keys);
    // A path handed over by the file manager: shows the window if hidden, lists the
    // path and flashes the window.
    void HandOverPath(const QString& path);
    // btnSend: the checks, the offers and the text; closes after a send.
    TGroupSend::TResult Send();
    // "屏幕振动".
    TGroupSend::TResult Shake();

    QList<QByteArray> SelectedKeys() const;
    QTreeWidget* RecipientList() const { return lvGroupList_; }
    TFileSendPane* Files() const { return files_; }
    TComposeEdit* Compose() const { return compose_; }
    QLabel* AllCount() const { return lbAllCount_; }
    QLabel* SelCount() const { return lbSelCount_; }
    QLabel* FileCount() const { return lbFileCount_; }
    TUserHintWindow* Hint() const { return hint_; }
    TGroupSend& Service() { return service_; }
    TConversationPane* Pane() const { return pane_; }
    QWidget* CaptureWindow() override { return this; }
    void InsertCapturedPicture(const QString& path) override;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void rebuild();
    void addRow(const QByteArray& key);
    void updateRow(const QByteArray& key);
    void removeRow(const QByteArray& key);
    QTreeWidgetItem* findRow(const QByteArray& key) const;
    void updateCounters();
    void showHint(QWidget* at, const QPoint& point, const QString& text);

    TQemCore& core_;
    TGroupSend service_;
    QTreeWidget* lvGroupList_ = nullptr;
    QLabel* lbAllCount_ = nullptr;
    QLabel* lbSelCount_ = nullptr;
    QLabel* lbFileCount_ = nullptr;
    TFileSendPane* files_ = nullptr;
    TConversationPane* pane_ = nullptr;
    TComposeEdit* compose_ = nullptr;
    QToolButton* btnShake_ = nullptr;
    TUserHintWindow* hint_ = nullptr;
};

} // namespace qem
