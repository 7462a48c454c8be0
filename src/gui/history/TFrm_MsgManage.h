// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TFrm_MsgManage ("消息管理器"): the history browser. A tree of every colleague,
// group and discussion group on the left, a search bar on top, one page of 30
// rows in a conversation view with paging below, and the view's menu for
// deleting and exporting. One window for the whole program, hidden when closed;
// the history service of the core holds the query and the rows.
#include "base/history/THistoryService.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <functional>

class QDateEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimeEdit;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TMessageView;
class TQemCore;

class TFrm_MsgManage : public QWidget {
    Q_OBJECT
public:
    // Roles of the tree items: kind (0 colleague, 1 group, 2 discussion group) and
    // the node's level role.
    enum TNode { NodeFolder = 0, NodeConversation, NodeSeparator };
    static constexpr int kNodeRole = Qt::UserRole + 1;
    static constexpr int kKindRole = Qt::UserRole + 2;

    explicit TFrm_MsgManage(TQemCore& core, QWidget* parent = nullptr);
    ~TFrm_MsgManage() override;

    // From the main window: the tree rebuilt, the search fields reset, the view cleared.
    void ShowWindow();
    // From a conversation window: shows the window on that conversation.
    void Preset(const QByteArray& key, const QByteArray& name, TConversationKind kind);

    // The window's commands (buttons, menu, keys).
    void Search();
    void DeletePage();
    void DeleteAll();
    void ExportPage();
    void ExportAll();
    void Page(int which);   // 0 |<, 1 <, 2 >, 3 >|

    // The export file's save dialog offers its encoding and line ends (UTF-8 and
    // LF, GBK and CR LF) as filters; these are the choices, the first the default. of encoding and line ends, the first the default.
    static QStringList ExportFilters();
    static TExportFormat ExportFormatOf(const QString& filter);

    THistoryService& Service() { return history_; }
    QTreeWidget* Tree() const { return tvMsg_; }
    TMessageView* View() const { return view_; }
    QLabel* CaptionLabel() const { return lblCaption_; }
    QLabel* PageLabel() const { return lblPage_; }
    QLineEdit* SenderEdit() const { return edtSender_; }
    QLineEdit* TextEdit() const { return edtText_; }
    QDateEdit* BeginDate() const { return dtpBeginDate_; }
    QTimeEdit* BeginTime() const { return dtpBeginTime_; }
    QDateEdit* EndDate() const { return dtpEndDate_; }
    QTimeEdit* EndTime() const { return dtpEndTime_; }
    QPushButton* ExportButton() const { return btnExport_; }
    // The end of the search range follows the clock until the user sets it.
    bool EndFollowsClock() const { return !endSet_; }
    // The conversation node of a key and kind, or none.
    QTreeWidgetItem* NodeOf(const QByteArray& key, TConversationKind kind) const;
    void OpenNode(QTreeWidgetItem* item);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // The export file (empty: cancelled) and the encoding and line ends chosen with it.
    QString chooseExportFile(TExportFormat& format);
    void buildUi();
    void rebuildTree();
    void resetSearchFields();
    void showRows();
    void viewMenu(const QPoint& globalPos, const QString& picture);
    void savePicture(const QString& picture);

    TQemCore& core_;
    THistoryService& history_;
    QTreeWidget* tvMsg_ = nullptr;
    TMessageView* view_ = nullptr;
    QLabel* lblCaption_ = nullptr;
    QLabel* lblPage_ = nullptr;
    QLabel* lblIndex_ = nullptr;
    QLineEdit* edtSender_ = nullptr;
    QLineEdit* edtText_ = nullptr;
    QDateEdit* dtpBeginDate_ = nullptr;
    QTimeEdit* dtpBeginTime_ = nullptr;
    QDateEdit* dtpEndDate_ = nullptr;
    QTimeEdit* dtpEndTime_ = nullptr;
    QPushButton* btnSearch_ = nullptr;
    QPushButton* btnExport_ = nullptr;
    bool endSet_ = false;
    bool resetting_ = false;
    QToolButton* btnPage_[4] = {};
    QByteArray presetKey_;
    QByteArray presetName_;
    TConversationKind presetKind_ = TConversationKind::User;
};

} // namespace qem
