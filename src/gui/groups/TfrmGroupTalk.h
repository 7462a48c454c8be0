// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmGroupTalk "群聊天": the conversation window of one group: the conversation
// pane, and beside it the group's bulletin and online members, or the history of
// one day in pages of 30. Sends to the whole subnet through the group service.
#include "gui/groups/TGroupWindowBase.h"

#include <QDate>

#include "base/protocol/Records.h"

class QLabel;
class QPlainTextEdit;

namespace qem {

class TfrmGroupTalk : public TGroupWindowBase {
    Q_OBJECT
public:
    TfrmGroupTalk(TQemCore& core, const QByteArray& groupId, QWidget* parent = nullptr);
    ~TfrmGroupTalk() override;

    // The history pane: shown or hidden; a day loaded on its last page.
    void ShowHistory(bool show);
    void LoadDay(const QDate& day);
    void ShowPage(int page);
    int Page() const;
    int PageCount() const;

    // Controls, for the tests.
    QPlainTextEdit* Bulletin() const { return mmGroupNote_; }
    QLabel* PageLabel() const;

private:
    void Bind() override;
    // "群资料" (details) and "群成员" (members): the role is asked first.
    void administer(bool members);
    int askRole(const TGroupInfo& info);

    QPlainTextEdit* mmGroupNote_ = nullptr;
    QWidget* memberPane_ = nullptr;
};

} // namespace qem
