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
    connect(core_.Groups(), &TGroupService::groupListReply, this, [this](const QString&, const QByteArray& text) {
        if (!isVisible()) return;
        tally_.AddReply(text);
        fillRows();
    });
}

void TfrmShowGroupInfo::showEvent(QShowEvent* event)
{
    if (!event->spontaneous()) Refresh();
    QWidget::showEvent(event);
}

void TfrmShowGroupInfo::Refresh()
{
    std::vector<const TGroupEntry*> local;
    for (const auto& e : core_.Groups()->Entries()) local.push_back(e.get());
    tally_.Reset(local);
    fillRows();
    core_.Groups()->QueryGroupList();
}

void TfrmShowGroupInfo::fillRows()
{
    list_->clear();
    int n = 0;
    for (const TGroupListTally::Row& r : tally_.Rows()) {
        auto* row = new QTreeWidgetItem(list_);
        row->setText(0, QString::number(++n));
        row->setText(1, GbkToUnicode(r.GroupName));
        row->setText(2, GbkToUnicode(r.CreateName));
        row->setText(3, QString::number(r.Online));
        row->setText(4, QString::fromLatin1(r.GroupID));
    }
}

} // namespace qem
