// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TGroupWindows.h"

#include "gui/widgets/Placement.h"
#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"
#include "gui/groups/TfrmBBS.h"
#include "gui/groups/TfrmCreateBBS.h"
#include "gui/groups/TfrmGroupTalk.h"

#include <QGuiApplication>
#include <QScreen>

namespace qem {

// Hands the group service and its whiteboard three callbacks that call back into this object: two
// ask whether a group's window is showing, and one takes a capture of a discussion window's board.
// When Groups() is null, no callback is installed.
TGroupWindows::TGroupWindows(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    if (TGroupService* g = core_.Groups()) {
        g->IsWindowShowing = [this](const QByteArray& id) { return IsShowing(id); };
        g->Whiteboard().IsWindowShowing = [this](const QByteArray& id) { return IsShowing(id); };
        // When no open, non-closing discussion window exists for the group, the whiteboard gets an
        // empty array. CaptureBoard also returns an empty array when the board is not on screen.
        g->Whiteboard().Capture = [this](const QByteArray& id) {
            const TfrmBBS* w = Discussion(id);
            return w ? w->CaptureBoard() : QByteArray();
        };
    }
}

// The callbacks are cleared before any window is deleted, so the service can no longer reach this
// object while it is being torn down.
TGroupWindows::~TGroupWindows()
{
    if (TGroupService* g = core_.Groups()) {
        g->IsWindowShowing = nullptr;
        g->Whiteboard().IsWindowShowing = nullptr;
        g->Whiteboard().Capture = nullptr;
    }
    CloseAll();
    // createBBS_ is a QPointer, so data() is null when the dialog is already gone, and deleting
    // null does nothing.
    delete createBBS_.data();
}

TfrmGroupTalk* TGroupWindows::Window(const QByteArray& groupId) const
{
    // A group with no entry yields a null QPointer from value(), so an unknown id gives nullptr.
    TfrmGroupTalk* w = windows_.value(groupId).data();
    // A closed window waits for its deletion: a new one is made in its place.
    return w && !w->Closing() ? w : nullptr;
}

TfrmBBS* TGroupWindows::Discussion(const QByteArray& groupId) const
{
    TfrmBBS* w = discussions_.value(groupId).data();
    return w && !w->Closing() ? w : nullptr;
}

// True when either kind of window for the group exists, is not closing and is visible.
bool TGroupWindows::IsShowing(const QByteArray& groupId) const
{
    const TfrmGroupTalk* w = Window(groupId);
    const TfrmBBS* d = Discussion(groupId);
    return (w && w->isVisible()) || (d && d->isVisible());
}

// Example: the last window is at (100,200), the new one is 600x537 and the screen is 1920x1040.
// Then 715 < 1920 and 767 < 1040, so it moves to (115,230). Once it would pass an edge, the
// cascade restarts at (15,30). Without a primary screen, a 1024x768 area is assumed.
void TGroupWindows::place(QWidget* w)
{
    // Cascade from the last open window, else centred.
    const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                          : QRect(0, 0, 1024, 768);
    QWidget* last = nullptr;
    if (!order_.isEmpty()) {
        // The last id may belong to either map. If its window is closing, both lookups return null
        // and the new window is centred.
        last = Window(order_.last());
        if (!last) last = Discussion(order_.last());
    }
    if (last) {
        const QPoint p = last->pos();
        if (p.x() + w->width() + 15 < screen.width() && p.y() + w->height() + 30 < screen.height())
            w->move(p + QPoint(15, 30));
        else
            w->move(15, 30);
    } else {
        w->move(screen.center() - w->rect().center());
    }
}

TfrmBBS* TGroupWindows::ShowDiscussion(const QByteArray& groupId)
{
    // Returns null for an unknown, inactive or non-discussion group. Groups() is dereferenced here
    // without a check.
    const TGroupEntry* e = core_.Groups()->Find(groupId);
    if (!e || !e->Active() || !e->IsDiscussion()) return nullptr;
    TfrmBBS* w = Discussion(groupId);
    if (!w) {
        core_.Groups()->WindowClosed(groupId); // a role proven in an earlier window does not carry over
        w = new TfrmBBS(core_, groupId);
        discussions_.insert(groupId, w);
        connect(w, &TfrmBBS::chatRequested, this, &TGroupWindows::chatRequested);
        connect(w, &TfrmBBS::historyBrowserRequested, this, &TGroupWindows::historyBrowserRequested);
        connect(w, &TfrmBBS::membersRequested, this, &TGroupWindows::ChangeDiscussionMembers);
        // groupId is captured by value, so the handler still knows its group after the window that
        // emitted it is gone.
        connect(w, &QObject::destroyed, this, [this, groupId] {
            // A window made again in its place while this one waited stays.
            if (discussions_.value(groupId)) return;
            discussions_.remove(groupId);
            order_.removeAll(groupId);
            if (core_.Groups()) core_.Groups()->WindowClosed(groupId);
        });
        // The window is placed before its id is appended, so it cascades from the previous window
        // rather than from itself.
        place(w);
        order_.append(groupId);
    } else {
        // An existing window keeps its position and only shows its new unread rows.
        w->LoadUnread();
    }
    // A window with a board in use opens maximised, which is the state applyLayout and changeEvent
    // keep it in.
    if (w->BoardState() == kBoardIdle) w->showNormal();
    else w->showMaximized();
    w->raise();
    w->activateWindow();
    // WindowOpened is sent on every call, for a new window or one brought up again.
    core_.Groups()->WindowOpened(groupId);
    return w;
}

// Only one creation dialog ever exists. Its openRequested signal opens the new group's window
// through ShowDiscussion.
TfrmCreateBBS* TGroupWindows::NewDiscussion(const QByteArray& partnerKey)
{
    if (!createBBS_) {
        createBBS_ = new TfrmCreateBBS(core_);
        connect(createBBS_, &TfrmCreateBBS::openRequested, this, &TGroupWindows::ShowDiscussion);
    }
    createBBS_->NewDiscussion(partnerKey);
    CentreOver(createBBS_);
    createBBS_->show();
    createBBS_->raise();
    createBBS_->activateWindow();
    return createBBS_;
}

// Discussion windows send membersRequested here, and the same dialog is reused for changing
// members.
TfrmCreateBBS* TGroupWindows::ChangeDiscussionMembers(const QByteArray& groupId)
{
    if (!createBBS_) {
        createBBS_ = new TfrmCreateBBS(core_);
        connect(createBBS_, &TfrmCreateBBS::openRequested, this, &TGroupWindows::ShowDiscussion);
    }
    createBBS_->ChangeMembers(groupId);
    CentreOver(createBBS_);
    createBBS_->show();
    createBBS_->raise();
    createBBS_->activateWindow();
    return createBBS_;
}

TfrmGroupTalk* TGroupWindows::Show(const QByteArray& groupId)
{
    const TGroupEntry* e = core_.Groups()->Find(groupId);
    if (!e || !e->Active()) return nullptr;
    // A discussion group is sent to ShowDiscussion. Its window opens, yet the caller still gets
    // null.
    if (e->IsDiscussion()) {
        ShowDiscussion(groupId);
        return nullptr;
    }
    TfrmGroupTalk* w = Window(groupId);
    if (!w) {
        core_.Groups()->WindowClosed(groupId); // a role proven in an earlier window does not carry over
        w = new TfrmGroupTalk(core_, groupId);
        windows_.insert(groupId, w);
        connect(w, &TfrmGroupTalk::chatRequested, this, &TGroupWindows::chatRequested);
        connect(w, &TfrmGroupTalk::historyBrowserRequested, this, &TGroupWindows::historyBrowserRequested);
        connect(w, &QObject::destroyed, this, [this, groupId] {
            // A window made again in its place while this one waited stays.
            if (windows_.value(groupId)) return;
            windows_.remove(groupId);
            order_.removeAll(groupId);
            if (core_.Groups()) core_.Groups()->WindowClosed(groupId);
        });
        place(w);
        order_.append(groupId);
    } else {
        w->LoadUnread();
    }
    w->showNormal();
    w->raise();
    w->activateWindow();
    core_.Groups()->WindowOpened(groupId);
    return w;
}

void TGroupWindows::CloseAll()
{
    // The maps are copied and cleared before anything is deleted. The destroyed handlers then
    // change nothing being iterated, and windows still waiting for a later deletion are deleted
    // here too.
    const QList<QPointer<TfrmGroupTalk>> open = windows_.values();
    const QList<QPointer<TfrmBBS>> discussions = discussions_.values();
    windows_.clear();
    discussions_.clear();
    order_.clear();
    for (const QPointer<TfrmGroupTalk>& w : open)
        if (w) delete w.data();
    for (const QPointer<TfrmBBS>& w : discussions) {
        if (!w) continue;
        core_.Groups()->Whiteboard().Close(w->GroupId());   // ends presenting and viewing with their messages
        delete w.data();
    }
}

} // namespace qem
