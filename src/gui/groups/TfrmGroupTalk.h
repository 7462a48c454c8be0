#pragma once
// TfrmGroupTalk "群聊天": the conversation window of one group: the message view,
// the compose box, the group's bulletin and online members, and the history of
// one day in pages of 30. Sends to the whole subnet through the group service.
#include <QDate>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <vector>

#include "base/store/StoreRows.h"

class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TQemCore;
class TComposeEdit;
class TMessageView;
class TFileSendClient;
class TFrmFace;
class TUserHintWindow;

class TfrmGroupTalk : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRowsPerPage = 30;
    TfrmGroupTalk(TQemCore& core, const QByteArray& groupId, QWidget* parent = nullptr);
    ~TfrmGroupTalk() override;

    const QByteArray& GroupId() const { return id_; }
    // Shows the group's unread rows (once the view has loaded) and marks them read.
    void LoadUnread();
    void Send();
    // The history pane: shown or hidden; a day loaded on its last page.
    void ShowHistory(bool show);
    void LoadDay(const QDate& day);
    void ShowPage(int page);
    int Page() const { return page_; }
    int PageCount() const { return pageCount_; }

    // Controls, for the tests.
    TMessageView* View() const { return view_; }
    TMessageView* HistoryView() const { return historyView_; }
    TComposeEdit* Compose() const { return compose_; }
    QTreeWidget* MemberList() const { return lvGroupList_; }
    QPlainTextEdit* Bulletin() const { return mmGroupNote_; }
    QLabel* PageLabel() const { return lblPage_; }
    QPushButton* SendButton() const { return btnSend_; }
    QString LastHint() const { return lastHint_; }

signals:
    void chatRequested(const QByteArray& userKey);
    // The message manager for this group.
    void historyBrowserRequested(const QByteArray& groupId, const QByteArray& name);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildUi();
    void bind();
    void addMemberRow(const QByteArray& key);
    QTreeWidgetItem* memberRow(const QByteArray& key) const;
    void updateMemberRow(QTreeWidgetItem* row, const QByteArray& key);
    void appendRow(const TTalkRow& row, bool history);
    void fetchNextPicture();
    void hint(const QString& text);
    QString dataFolder() const;

    TQemCore& core_;
    QByteArray id_;
    bool loaded_ = false;
    TMessageView* view_ = nullptr;
    TMessageView* historyView_ = nullptr;
    TComposeEdit* compose_ = nullptr;
    QTreeWidget* lvGroupList_ = nullptr;
    QPlainTextEdit* mmGroupNote_ = nullptr;
    QWidget* memberPane_ = nullptr;
    QWidget* historyPane_ = nullptr;
    QDateEdit* dtpDate_ = nullptr;
    QLabel* lblPage_ = nullptr;
    QPushButton* btnSend_ = nullptr;
    QToolButton* btnHistory_ = nullptr;
    TUserHintWindow* hint_ = nullptr;
    QString lastHint_;
    std::unique_ptr<TFileSendClient> pictureClient_;
    struct TPicture {
        QString LocalPath;
        QByteArray Reference;
        QString Ip;
    };
    QList<TPicture> pictureQueue_;
    std::unique_ptr<TFrmFace> facePicker_;
    std::vector<TTalkRow> dayRows_;
    int page_ = 0;
    int pageCount_ = 0;
};

} // namespace qem
