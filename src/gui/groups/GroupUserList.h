// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The checked user list of the new-group and member dialogs: one row per user of
// the friend tree (online users, the local user among them) with its name,
// department group, IP address and host name; the user key in a hidden column.
// The picture buttons check all rows, none, or invert every check; a column
// click sorts without regard to case, a second click on it reverses.
#include <QTreeWidget>

namespace qem {

class TQemCore;

class TGroupUserList : public QTreeWidget {
    Q_OBJECT
public:
    enum Column { ColName, ColGroup, ColIp, ColHost, ColKey };
    TGroupUserList(TQemCore& core, QWidget* parent = nullptr);
    void Fill();                          // all unchecked
    void SetAll(Qt::CheckState state);
    void Invert();
    QTreeWidgetItem* RowOf(const QByteArray& key) const;
    QList<QByteArray> CheckedKeys() const;
    QWidget* Buttons();                   // 刷新 / 全选 / 全不选 / 反选

signals:
    void checkChanged(QTreeWidgetItem* row);
    void refreshRequested();

private:
    TQemCore& core_;
    bool filling_ = false;
};

} // namespace qem
