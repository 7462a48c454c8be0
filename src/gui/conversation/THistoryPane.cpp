// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/conversation/THistoryPane.h"

#include "base/app/TQemCore.h"
#include "base/chat/ChatWindowLogic.h"
#include "base/chat/ViewMessage.h"
#include "gui/chat/TMessageView.h"
#include "gui/conversation/ConversationStyle.h"
#include "gui/conversation/TConversationPane.h"

#include <QDateEdit>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace qem {

// Lays out, top to bottom, the title, an optional date row, the framed history view, the page row
// and the 消息管理器 row. Nothing is read here. rows_ stays empty and page_ stays 0 until LoadDay is
// called. day_ starts as today, so a date edit made with chooseDay opens on today.
THistoryPane::THistoryPane(TQemCore& core, TConversationPane& pane, TConversationKind kind, const QByteArray& key,
                           bool chooseDay, QWidget* parent)
    : QWidget(parent), core_(core), kind_(kind), key_(key), day_(QDate::currentDate())
{
    setObjectName(QStringLiteral("HistoryPane"));
    setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(3);

    auto* title = new QLabel(QStringLiteral("聊天记录"), this);
    title->setObjectName(QStringLiteral("PaneTitle"));
    layout->addWidget(title);
    // Only with chooseDay does dtpDay_ exist. Otherwise it stays null, and LoadDay's null check
    // skips syncing it.
    if (chooseDay) {
        auto* dayRow = new QHBoxLayout;
        dayRow->setContentsMargins(6, 0, 6, 0);
        dayRow->addWidget(new QLabel(QStringLiteral("日期："), this));
        dtpDay_ = new QDateEdit(day_, this);
        dtpDay_->setCalendarPopup(true);
        dtpDay_->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        dayRow->addWidget(dtpDay_);
        dayRow->addStretch(1);
        layout->addLayout(dayRow);
        connect(dtpDay_, &QDateEdit::dateChanged, this, &THistoryPane::LoadDay);
    }

    QWidget* viewFrame = nullptr;
    // MakeFramedView returns the view and fills viewFrame with the widget that holds it. The
    // frame, not the view, goes into the layout and takes the stretch.
    view_ = MakeFramedView(this, QStringLiteral("wbHistory"), viewFrame);
    layout->addWidget(viewFrame, 1);
    // Right-clicking the history view opens the conversation pane's own view menu on it, so copy
    // and picture actions behave the same in both views.
    pane.AttachViewMenu(view_);

    auto* pages = new QHBoxLayout;
    pages->setContentsMargins(6, 2, 6, 4);
    pages->setSpacing(2);
    lblPage_ = new QLabel(THistoryPages::Label(0, 0), this);
    lblPage_->setObjectName(QStringLiteral("PageLabel"));
    pages->addWidget(lblPage_);
    pages->addStretch(1);
    // Button index i is passed as the THistoryPages::Move value, so this caption order must match
    // that enum and PageButton's 0..3 mapping.
    const char* captions[4] = {"|<", "<", ">", ">|"};
    const char* tips[4] = {"第一页", "上一页", "下一页", "最后一页"};
    for (int i = 0; i < 4; ++i) {
        btnPage_[i] = new QToolButton(this);
        btnPage_[i]->setText(QString::fromLatin1(captions[i]));
        btnPage_[i]->setToolTip(QString::fromUtf8(tips[i]));
        btnPage_[i]->setFixedSize(26, 22);
        btnPage_[i]->setFocusPolicy(Qt::NoFocus);
        pages->addWidget(btnPage_[i]);
        // The target is worked out from page_ and PageCount at click time. A target of 0 or less
        // means no move, and ShowPage itself rejects anything beyond the last page.
        connect(btnPage_[i], &QToolButton::clicked, this, [this, i] {
            const int target = THistoryPages::MoveTo(THistoryPages::Move(i), page_, PageCount());
            if (target > 0) ShowPage(target);
        });
    }
    layout->addLayout(pages);
    auto* browser = new QPushButton(QStringLiteral("消息管理器"), this);
    browser->setObjectName(QStringLiteral("PageBrowser"));
    browser->setFocusPolicy(Qt::NoFocus);
    connect(browser, &QPushButton::clicked, this, &THistoryPane::browserRequested);
    auto* browserRow = new QHBoxLayout;
    browserRow->setContentsMargins(6, 0, 6, 4);
    browserRow->addStretch(1);
    browserRow->addWidget(browser);
    layout->addLayout(browserRow);
}

int THistoryPane::PageCount() const
{
    // Derived only from the row count, so it follows each LoadDay refill of rows_.
    return THistoryPages::PageCount(qsizetype(rows_.size()));
}

// An index outside 0..3 gives null instead of reading past btnPage_.
QToolButton* THistoryPane::PageButton(int which) const { return which >= 0 && which < 4 ? btnPage_[which] : nullptr; }

void THistoryPane::LoadDay(const QDate& day)
{
    day_ = day;
    // When LoadDay is called from code, the date edit is moved to the day. The blocker stops
    // dateChanged from calling LoadDay again, which would read the same day twice.
    if (dtpDay_ && dtpDay_->date() != day) {
        const QSignalBlocker quiet(dtpDay_);
        dtpDay_->setDate(day);
    }
    // Resetting before the read means a failed or empty read leaves the no-page label, an empty
    // view and page_ 0.
    lblPage_->setText(THistoryPages::Label(0, 0));
    view_->Clear();
    page_ = 0;
    // A failed read is logged by the service and shows an empty day.
    (void)core_.History().ReadDay(kind_, key_, day, rows_);
    // The day opens on its last page, since pages run from 1 to PageCount.
    if (PageCount() > 0) ShowPage(PageCount());
}

void THistoryPane::ShowPage(int page)
{
    const int count = PageCount();
    // Pages are 1-based. 0 or a page past the count is ignored and leaves the current page and
    // view as they were.
    if (page < 1 || page > count) return;
    page_ = page;
    lblPage_->setText(THistoryPages::Label(page, count));
    view_->Clear();
    // RowRange gives a half-open index range, so end itself is not shown.
    const auto [first, end] = THistoryPages::RowRange(page, qsizetype(rows_.size()));
    for (qsizetype i = first; i < end; ++i) view_->AppendMessage(RowToViewMessage(rows_[size_t(i)], TRowPlace::History));
}

} // namespace qem
