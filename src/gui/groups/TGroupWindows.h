// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The open group windows, one per group, placed in a cascade; tells the group
// service which of them is showing.
#include "base/protocol/TConversationKind.h"

#include <QHash>
#include <QObject>
#include <QPointer>

namespace qem {

class TQemCore;
class TfrmGroupTalk;
class TfrmBBS;
class TfrmCreateBBS;

class TGroupWindows : public QObject {
    Q_OBJECT
public:
    explicit TGroupWindows(TQemCore& core, QObject* parent = nullptr);
    ~TGroupWindows() override;
    // Opens (or brings up) the window of a group and shows its unread rows. A
    // discussion group gets its discussion window (and null is returned).
    TfrmGroupTalk* Show(const QByteArray& groupId);
    TfrmGroupTalk* Window(const QByteArray& groupId) const;
    TfrmBBS* ShowDiscussion(const QByteArray& groupId);
    TfrmBBS* Discussion(const QByteArray& groupId) const;
    // The one discussion-group dialog: new (with a chat partner checked, whose
    // window then opens) or the members of a discussion group.
    TfrmCreateBBS* NewDiscussion(const QByteArray& partnerKey = {});
    TfrmCreateBBS* ChangeDiscussionMembers(const QByteArray& groupId);
    bool IsShowing(const QByteArray& groupId) const;
    void CloseAll();

signals:
    void historyBrowserRequested(const QByteArray& groupId, const QByteArray& name, qem::TConversationKind kind);
    void chatRequested(const QByteArray& userKey);

private:
    TQemCore& core_;
    void place(QWidget* w);
    QHash<QByteArray, QPointer<TfrmGroupTalk>> windows_;
    QHash<QByteArray, QPointer<TfrmBBS>> discussions_;
    QPointer<TfrmCreateBBS> createBBS_;
    QList<QByteArray> order_;   // placement: the last opened window leads the cascade
};

} // namespace qem
