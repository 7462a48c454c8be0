// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmShowGroupInfo "群信息查看": the groups of the whole subnet with the number
// of online copies holding each (the local copy counts first).
#include "base/groups/TGroupService.h"

#include <QWidget>

class QTreeWidget;

namespace qem {

class TQemCore;

class TfrmShowGroupInfo : public QWidget {
    Q_OBJECT
public:
    explicit TfrmShowGroupInfo(TQemCore& core, QWidget* parent = nullptr);
    void Refresh();   // the local groups, then asks the subnet
    QTreeWidget* List() const { return list_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateRows(const QList<int>& positions);
    TQemCore& core_;
    QTreeWidget* list_ = nullptr;
};

} // namespace qem
