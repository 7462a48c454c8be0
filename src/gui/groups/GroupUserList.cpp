// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/groups/GroupUserList.h"

#include "base/app/TQemCore.h"
#include "base/text/Gbk.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>

namespace qem {

// The hidden key column holds the user key that RowOf and CheckedKeys compare against; only the
// name and IP columns get fixed widths.
TGroupUserList::TGroupUserList(TQemCore& core, QWidget* parent) : QTreeWidget(parent), core_(core)
{
    setObjectName(QStringLiteral("lvFriendList"));
    setRootIsDecorated(false);
    setHeaderLabels({QStringLiteral("用户名"), QStringLiteral("组名"), QStringLiteral("IP地址"), QStringLiteral("主机名"),
                     QStringLiteral("UserMac")});
    setColumnHidden(ColKey, true);
    setColumnWidth(ColName, 110);
    setColumnWidth(ColIp, 110);
    header()->setSectionsClickable(true);
    header()->setSortIndicatorShown(true);
    // A click on the column already sorted ascending sorts it descending; any other click sorts
    // ascending. For example, clicking Name twice gives ascending, then descending, and a
    // following click on IP gives IP ascending.
    connect(header(), &QHeaderView::sectionClicked, this, [this](int column) {
        const bool again = header()->sortIndicatorSection() == column;
        const Qt::SortOrder order = again && header()->sortIndicatorOrder() == Qt::AscendingOrder
            ? Qt::DescendingOrder : Qt::AscendingOrder;
        sortItems(column, order);
        header()->setSortIndicator(column, order);
    });
    // itemChanged also fires for every setText and setCheckState that Fill makes, so filling_
    // mutes those. Only changes in the name column, which holds the check box, are passed on as
    // checkChanged.
    connect(this, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        if (!filling_ && column == ColName) emit checkChanged(row);
    });
}

void TGroupUserList::Fill()
{
    filling_ = true;
    clear();
    for (const auto& u : core_.Users()) {
        // Offline users are skipped, but the local user, matched by UserMac against LocalKey, is
        // listed even when not marked online.
        if (!u->Online && u->Info.UserMac != core_.LocalKey()) continue;
        auto* row = new QTreeWidgetItem(this);
        row->setText(ColName, GbkToUnicode(u->Info.UserName.trimmed()));
        row->setText(ColGroup, GbkToUnicode(u->Info.UserGroup));
        row->setText(ColIp, QString::fromLatin1(u->Info.UserIp));
        row->setText(ColHost, GbkToUnicode(u->Info.UserPcName));
        row->setText(ColKey, QString::fromLatin1(u->Info.UserMac));
        // The check box sits in the name column, which is the column SetAll, Invert and
        // CheckedKeys read.
        row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
        row->setCheckState(ColName, Qt::Unchecked);
    }
    filling_ = false;
}

void TGroupUserList::SetAll(Qt::CheckState state)
{
    // This runs with filling_ false, so each row whose state changes emits checkChanged.
    for (int i = 0; i < topLevelItemCount(); ++i) topLevelItem(i)->setCheckState(ColName, state);
}

void TGroupUserList::Invert()
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* row = topLevelItem(i);
        row->setCheckState(ColName, row->checkState(ColName) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    }
}

// This is a linear search over the rows, comparing the Latin-1 text of the key column; it returns
// nullptr when no row has the key.
QTreeWidgetItem* TGroupUserList::RowOf(const QByteArray& key) const
{
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->text(ColKey).toLatin1() == key) return topLevelItem(i);
    return nullptr;
}

QList<QByteArray> TGroupUserList::CheckedKeys() const
{
    QList<QByteArray> keys;
    for (int i = 0; i < topLevelItemCount(); ++i)
        if (topLevelItem(i)->checkState(ColName) == Qt::Checked) keys.append(topLevelItem(i)->text(ColKey).toLatin1());
    return keys;
}

// The returned widget has no parent, so the caller must place it. The list is the connection
// context, so the buttons stop acting once the list is deleted.
QWidget* TGroupUserList::Buttons()
{
    auto* w = new QWidget;
    auto* l = new QHBoxLayout(w);
    l->setContentsMargins(0, 0, 0, 0);
    auto add = [&](const char* name, const char* text, std::function<void()> action) {
        auto* b = new QPushButton(QString::fromUtf8(text), w);
        b->setObjectName(QString::fromLatin1(name));
        connect(b, &QPushButton::clicked, this, action);
        l->addWidget(b);
    };
    add("btnRefresh", "刷新", [this] { emit refreshRequested(); });
    add("btnSelAll", "全选", [this] { SetAll(Qt::Checked); });
    add("btnNotSel", "全不选", [this] { SetAll(Qt::Unchecked); });
    add("btnTurnSel", "反选", [this] { Invert(); });
    l->addStretch(1);
    return w;
}

} // namespace qem
