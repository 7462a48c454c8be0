// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/TfrmShowGroupInfo.h"

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace qem {

// Lists the subnet's groups from the group service's tally, one row per group with a sequence
// number, name, creator, online count and a hidden ID column. Refresh asks the service to start a
// query, clears the list and draws every row the tally holds. After that, each groupListRows
// signal updates only the positions it names, and only while the window is visible. Escape closes
// the window.
TfrmShowGroupInfo::TfrmShowGroupInfo(TQemCore& core, QWidget* parent) : QWidget(parent, Qt::Window), core_(core)
{
    setObjectName(QStringLiteral("frmShowGroupInfo"));
    setWindowTitle(QStringLiteral("群信息查看"));
    resize(420, 320);
    auto* layout = new QVBoxLayout(this);
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("lvGroupInfo"));
    list_->setRootIsDecorated(false);
    list_->setHeaderLabels({QStringLiteral("序号"), QStringLiteral("群名称"), QStringLiteral("创建者"),
                            QStringLiteral("在线人数"), QStringLiteral("GroupID")});
    list_->setColumnHidden(4, true);
    list_->setColumnWidth(0, 50);
    list_->setColumnWidth(1, 140);
    layout->addWidget(list_, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* refresh = new QPushButton(QStringLiteral("刷新"), this);
    refresh->setObjectName(QStringLiteral("btnRefresh"));
    connect(refresh, &QPushButton::clicked, this, &TfrmShowGroupInfo::Refresh);
    buttons->addWidget(refresh);
    layout->addLayout(buttons);
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);
    // Answers that arrive while the window is hidden are dropped; the next show refreshes anyway.
    connect(core_.Groups(), &TGroupService::groupListRows, this, [this](const QList<int>& rows) {
        if (isVisible()) updateRows(rows);
    });
}

void TfrmShowGroupInfo::showEvent(QShowEvent* event)
{
    // Only shows from the program refresh; a restore by the window system keeps the list.
    if (!event->spontaneous()) Refresh();
    QWidget::showEvent(event);
}

void TfrmShowGroupInfo::Refresh()
{
    core_.Groups()->QueryGroupList(); // starts the list with the local groups
    list_->clear();
    QList<int> all;
    for (int i = 0; i < core_.Groups()->GroupList().Rows().size(); ++i) all.append(i);
    updateRows(all);
}

void TfrmShowGroupInfo::updateRows(const QList<int>& positions)
{
    // Only the rows an answer touched: a count raised, or rows appended at the end.
    const QList<TGroupListTally::Row>& rows = core_.Groups()->GroupList().Rows();
    for (int i : positions) {
        // Positions outside the tally are ignored.
        if (i < 0 || i >= rows.size()) continue;
        // Missing rows are appended in tally order up to position i; for example, with 2 rows
        // shown and i = 4, rows numbered 3, 4 and 5 are created from tally entries 2 to 4.
        while (list_->topLevelItemCount() <= i) {
            const int n = list_->topLevelItemCount();
            const TGroupListTally::Row& r = rows[n];
            auto* row = new QTreeWidgetItem(list_);
            row->setText(0, QString::number(n + 1));
            row->setText(1, GbkToUnicode(r.GroupName));
            row->setText(2, GbkToUnicode(r.CreateName));
            row->setText(4, QString::fromLatin1(r.GroupID));
        }
        // The online count is rewritten at every named position, while the name and creator are
        // written only when the row is created.
        list_->topLevelItem(i)->setText(3, QString::number(rows[i].Online));
    }
}

} // namespace qem
