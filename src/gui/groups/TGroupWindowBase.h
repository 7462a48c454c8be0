// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TGroupWindowBase: what the group window (TfrmGroupTalk) and the discussion
// window (TfrmBBS) share: the conversation pane, the member list kept in step with
// the group service, the unread rows, sending, captures, and closing. A window
// never goes away under one of its dialogs: it is deleted later, after the
// dialog's event loop has returned, and the removal of the group closes the open
// dialogs first.
#include <QList>
#include <QWidget>

#include <initializer_list>

#include "base/history/THistoryService.h"
#include "gui/capture/TCaptureOwner.h"

class QBoxLayout;
class QDialog;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TComposeEdit;
class TConversationPane;
class THistoryPane;
class TMessageView;
class TQemCore;

class TGroupWindowBase : public QWidget, public TCaptureOwner {
    Q_OBJECT
public:
    ~TGroupWindowBase() override;

    const QByteArray& GroupId() const { return id_; }
    // Closed and waiting to be deleted: not to be shown again.
    bool Closing() const { return closing_; }
    // Shows the group's unread rows (once the view has loaded) and marks them read.
    void LoadUnread();
    void Send();
    void StartCapture(bool hide);
    QWidget* CaptureWindow() override { return this; }
    void InsertCapturedPicture(const QString& path) override;
    // Runs a modal dialog of this window (made on the heap, parented here); a
    // removal of the group rejects it. The dialog is deleted later, after the
    // caller has read it.
    int ExecDialog(QDialog* dialog);

    TConversationPane* Pane() const { return pane_; }
    THistoryPane* History() const { return history_; }
    TMessageView* View() const;
    TMessageView* HistoryView() const;
    TComposeEdit* Compose() const;
    QTreeWidget* MemberList() const { return members_; }
    QString LastHint() const;

signals:
    void chatRequested(const QByteArray& userKey);
    // The message manager for this group.
    void historyBrowserRequested(const QByteArray& groupId, const QByteArray& name, qem::TConversationKind kind);

protected:
    // The columns of the member list the base fills.
    struct TMemberColumns {
        int Name;
        int Ip;
        int Host;
        int Key;
    };
    TGroupWindowBase(TQemCore& core, const QByteArray& groupId, TConversationKind kind, QWidget* parent);
    // A flat button of the window's own strips (icon: a picture of the assets, or none).
    static QToolButton* NewButton(QWidget* parent, const QString& icon, const QString& text, bool withText = true);
    // The strip of the window's own buttons above its conversation (icon, text, object name).
    struct TStripButton {
        const char* Icon;
        const char* Text;
        const char* Name;
    };
    static QList<QToolButton*> AddStrip(QBoxLayout* into, QWidget* parent, std::initializer_list<TStripButton> buttons);
    // After the window is built: the members, the group's signals, the first unread rows.
    void Connect(QTreeWidget* members, TMemberColumns columns);
    // Caption and what else the group's record shows.
    virtual void Bind() = 0;
    // A member row was added (its name, address and key are set).
    virtual void MemberAdded(QTreeWidgetItem* row);
    QTreeWidgetItem* MemberRow(const QByteArray& key) const;
    void closeEvent(QCloseEvent* event) override;

    TQemCore& core_;
    const QByteArray id_;
    TConversationPane* pane_ = nullptr;
    THistoryPane* history_ = nullptr;

private:
    void addMemberRow(const QByteArray& key);
    void updateMemberRow(QTreeWidgetItem* row, const QByteArray& key);
    void removed();

    bool discussion_ = false;
    bool loaded_ = false;
    bool closing_ = false;
    QTreeWidget* members_ = nullptr;
    TMemberColumns columns_{0, 1, 2, 3};
};

} // namespace qem
