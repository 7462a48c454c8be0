// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Global hot keys on Wayland through the desktop portal's GlobalShortcuts
// interface: one session, the program's keys bound in it with the stored key as
// the preferred trigger (the desktop may let the user change it), activations
// reported by id. Desktops without the interface (wlroots today) leave the keys
// to the desktop's own keyboard settings and the program's command-line actions.
#include <QList>
#include <QObject>
#include <QString>
#include <QVariantMap>

class QDBusObjectPath;

namespace qem::platform {

// A stored hot key (see THotKeys.h) as the desktop portal's shortcuts take a
// trigger: "CTRL+ALT+q", "SHIFT+F2". Empty for 0 or a key without a name.
QString HotKeyTrigger(quint16 hotKey);

class TPortalShortcuts : public QObject {
    Q_OBJECT
public:
    struct TKey {
        int Id = 0;
        QString Description;
        quint16 HotKey = 0;
    };

    explicit TPortalShortcuts(QObject* parent = nullptr);
    ~TPortalShortcuts() override;

    // True when the session bus has a portal with the GlobalShortcuts interface.
    static bool Available();

    // Opens the session (once) and binds the keys. The answer comes as bound or
    // failed; keys of value 0 are left out.
    void Bind(const QList<TKey>& keys);
    bool Bound() const { return bound_; }

signals:
    void activated(int id);
    void bound();
    void failed(const QString& reason);

private slots:
    void onResponse(uint code, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                     const QVariantMap& options);

private:
    void call(const QString& method, const QList<QVariant>& args, const QString& token);
    void bindNow();

    enum class TStep { Idle, Creating, Binding };
    TStep step_ = TStep::Idle;
    QString session_;
    QString requestPath_;
    QList<TKey> keys_;
    bool bound_ = false;
};

} // namespace qem::platform
