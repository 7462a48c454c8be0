#include "gui/groups/TGroupWindows.h"

#include "base/app/TQemCore.h"
#include "base/groups/TGroupService.h"
#include "gui/groups/TfrmGroupTalk.h"

#include <QGuiApplication>
#include <QScreen>

namespace qem {

TGroupWindows::TGroupWindows(TQemCore& core, QObject* parent) : QObject(parent), core_(core)
{
    if (TGroupService* g = core_.Groups()) g->IsWindowShowing = [this](const QByteArray& id) { return IsShowing(id); };
}

TGroupWindows::~TGroupWindows()
{
    if (TGroupService* g = core_.Groups()) g->IsWindowShowing = nullptr;
    CloseAll();
}

TfrmGroupTalk* TGroupWindows::Window(const QByteArray& groupId) const
{
    return windows_.value(groupId).data();
}

bool TGroupWindows::IsShowing(const QByteArray& groupId) const
{
    const TfrmGroupTalk* w = Window(groupId);
    return w && w->isVisible();
}

TfrmGroupTalk* TGroupWindows::Show(const QByteArray& groupId)
{
    const TGroupEntry* e = core_.Groups()->Find(groupId);
    if (!e || !e->Active()) return nullptr;
    TfrmGroupTalk* w = Window(groupId);
    if (!w) {
        w = new TfrmGroupTalk(core_, groupId);
        windows_.insert(groupId, w);
        connect(w, &TfrmGroupTalk::chatRequested, this, &TGroupWindows::chatRequested);
        connect(w, &TfrmGroupTalk::historyBrowserRequested, this, &TGroupWindows::historyBrowserRequested);
        connect(w, &QObject::destroyed, this, [this, groupId] {
            windows_.remove(groupId);
            order_.removeAll(groupId);
        });
        // Cascade from the last open window, else centred.
        const QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->availableGeometry()
                                                              : QRect(0, 0, 1024, 768);
        const TfrmGroupTalk* last = order_.isEmpty() ? nullptr : Window(order_.last());
        if (last) {
            const QPoint p = last->pos();
            if (p.x() + w->width() + 15 < screen.width() && p.y() + w->height() + 30 < screen.height())
                w->move(p + QPoint(15, 30));
            else
                w->move(15, 30);
        } else {
            w->move(screen.center() - w->rect().center());
        }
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
    const QList<QPointer<TfrmGroupTalk>> open = windows_.values();
    windows_.clear();
    order_.clear();
    for (const QPointer<TfrmGroupTalk>& w : open)
        if (w) delete w.data();
}

} // namespace qem
