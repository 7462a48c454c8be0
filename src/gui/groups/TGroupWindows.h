#pragma once
// The open group windows, one per group, placed in a cascade; tells the group
// service which of them is showing.
#include <QHash>
#include <QObject>
#include <QPointer>

namespace qem {

class TQemCore;
class TfrmGroupTalk;

class TGroupWindows : public QObject {
    Q_OBJECT
public:
    explicit TGroupWindows(TQemCore& core, QObject* parent = nullptr);
    ~TGroupWindows() override;
    // Opens (or brings up) the window of a group and shows its unread rows.
    TfrmGroupTalk* Show(const QByteArray& groupId);
    TfrmGroupTalk* Window(const QByteArray& groupId) const;
    bool IsShowing(const QByteArray& groupId) const;
    void CloseAll();

signals:
    void historyBrowserRequested(const QByteArray& groupId, const QByteArray& name);
    void chatRequested(const QByteArray& userKey);

private:
    TQemCore& core_;
    QHash<QByteArray, QPointer<TfrmGroupTalk>> windows_;
    QList<QByteArray> order_;   // placement: the last opened window leads the cascade
};

} // namespace qem
