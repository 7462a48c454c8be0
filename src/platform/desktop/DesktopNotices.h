// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Notices through the desktop's notification service (org.freedesktop.Notifications
// on the session bus), for sessions where the program cannot place a window of its
// own in a screen corner (Wayland). Each notice has a tag: a new notice with the
// tag of one still shown replaces it instead of stacking, and clicking it (the
// default action) reports the tag.
#include <QHash>
#include <QObject>
#include <QString>

#include <optional>

namespace qem::platform {

class TDesktopNotices : public QObject {
    Q_OBJECT
public:
    explicit TDesktopNotices(QObject* parent = nullptr);
    ~TDesktopNotices() override;

    // True when the session bus has a notification service.
    static bool Available();

    // Shows (or replaces) the notice of this tag. withAction: clicking it opens
    // something (actionInvoked). keepSeconds: 0 leaves the time to the desktop.
    void Show(const QString& tag, const QString& summary, const QString& body, bool withAction, int keepSeconds = 0);
    // The desktop's id of the tag's notice while it is shown (0: none), for tests.
    quint32 IdOf(const QString& tag) const { return ids_.value(tag); }
    // No notice is on its way to the desktop.
    bool Settled() const { return pending_.isEmpty(); }

signals:
    void actionInvoked(const QString& tag);

private slots:
    void onActionInvoked(uint id, const QString& action);
    void onClosed(uint id, uint reason);

private:
    struct TNotice {
        QString Summary, Body;
        bool WithAction = false;
        int KeepSeconds = 0;
    };
    void send(const QString& tag, const TNotice& notice);

    QHash<QString, quint32> ids_;
    // A tag whose notice is on its way to the desktop: the newest text waiting
    // for its id, so that quick messages replace one another rather than stack.
    QHash<QString, std::optional<TNotice>> pending_;
};

} // namespace qem::platform
