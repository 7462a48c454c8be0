// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// THistoryPane: the history beside a conversation: one day's rows of the
// conversation in pages of 30 (the last page first), read through the history
// service, with the page buttons and the 消息管理器 button. The day can be chosen
// when the window asks for it; else it is today.
#include <QDate>
#include <QWidget>

#include <vector>

#include "base/history/THistoryService.h"
#include "base/store/StoreRows.h"

class QDateEdit;
class QLabel;
class QToolButton;

namespace qem {

class TConversationPane;
class TMessageView;
class TQemCore;

class THistoryPane : public QWidget {
    Q_OBJECT
public:
    // pane: the conversation whose view menu the history view shares.
    THistoryPane(TQemCore& core, TConversationPane& pane, TConversationKind kind, const QByteArray& key, bool chooseDay,
                 QWidget* parent);

    void LoadDay(const QDate& day);
    void ShowPage(int page);
    int Page() const { return page_; }
    int PageCount() const;
    QDate Day() const { return day_; }
    QLabel* PageLabel() const { return lblPage_; }

    TMessageView* View() const { return view_; }
    QToolButton* PageButton(int which) const;   // 0 |<, 1 <, 2 >, 3 >|

signals:
    // The message manager for this conversation.
    void browserRequested();

private:
    TQemCore& core_;
    TConversationKind kind_;
    QByteArray key_;
    QDate day_;
    std::vector<TTalkRow> rows_;
    int page_ = 0;
    QDateEdit* dtpDay_ = nullptr;
    TMessageView* view_ = nullptr;
    QLabel* lblPage_ = nullptr;
    QToolButton* btnPage_[4] = {};
};

} // namespace qem
