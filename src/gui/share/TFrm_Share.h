// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TFrm_Share "文件共享": the local catalogue and the colleagues' catalogues in six
// lists (all, and one per category), with a download link on every row and the
// re-filing and deleting links on local rows; downloads one entry at a time into
// a place the user picks. One instance (Open), made on first use.
#include "base/share/ShareText.h"

#include <QPointer>
#include <QSet>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TQemCore;
class TShareDownload;

class TFrm_Share : public QWidget {
    Q_OBJECT
public:
    // Columns of a row: the link cell, the visible details, then the hidden ones.
    enum TColumn { kColOp, kColName, kColCategory, kColType, kColSize, kColOwner, kColKey, kColPath, kColIp, kColId,
                   kColumnCount };
    enum class TLink { None, Download, Category, Delete };

    explicit TFrm_Share(TQemCore& core, QWidget* parent = nullptr);
    ~TFrm_Share() override;

    // The one window of the program: made on first use, shown (and refreshed)
    // on every call; gone with the core.
    static TFrm_Share* Open(TQemCore& core);

    // The category form of the shortcut dialog (tests replace it); nothing when cancelled.
    std::function<std::optional<QString>(QWidget*, const QString& current)> AskCategory = CategoryForm;
    static std::optional<QString> CategoryForm(QWidget* parent, const QString& current);
    // Shows the window: "all" pressed, lists refreshed, download panel hidden.
    void OpenWindow();
    // Clears the lists, asks the LAN for catalogues and lists the local one.
    void RefreshShares();
    void LoadLocalShares();
    void MergeRemoteShares(const QByteArray& key, const QByteArray& name, const QString& ip,
                           const QList<TShareItem>& items);
    // Adds a path under the current category; refusals are shown.
    void AddLocalShare(const QString& path);
    // Shows the list of a category tag (0 all, 1..5) and makes its category the
    // one of entries added next.
    void ChooseCategory(int tag);
    int CurrentTag() const { return tag_; }

    // The link under a point of a list's viewport (and the row it is on).
    TLink LinkAt(QTreeWidget* list, const QPoint& pos, QTreeWidgetItem** row = nullptr) const;
    // The link areas of a row's link cell, as drawn.
    static QList<QRect> LinkRects(const QRect& cell, const QFontMetrics& metrics);
    void ClickLink(QTreeWidgetItem* row, TLink link);

    QTreeWidget* List(int tag) const { return lists_[tag]; }
    QWidget* DownloadPanel() const { return pnlDownLoad_; }
    QLabel* StateLabel() const { return lblShow_; }
    QLabel* FileNameLabel() const { return lblFileName_; }
    QProgressBar* Progress() const { return pbShow_; }
    QPushButton* CancelButton() const { return btnCancel_; }
    TShareDownload& Download() const { return *download_; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    QTreeWidget* makeList(int tag);
    void addRow(QTreeWidget* list, const QStringList& cells);
    void addLocalRows(qint64 id);
    QList<QTreeWidgetItem*> localRows(QTreeWidget* list, qint64 id) const;
    void onMoved(qint64 id, const QByteArray& oldCategory);
    void onRemoved(qint64 id, const QByteArray& category);
    void onSized(qint64 id);
    void startDownload(QTreeWidgetItem* row);
    void onDownloadEnded(int result);
    void refile(QTreeWidgetItem* row);
    void remove(QTreeWidgetItem* row);
    void setCancelCaption(const QString& caption, const QColor& colour);

    // Colleagues' rows: at most this many in the all list until the next refresh
    // (answers nobody asked for could otherwise grow the lists without end).
    static constexpr int kMaxRemoteRows = 20000;

    TQemCore& core_;
    QSet<QString> remoteRows_[kShareCategoryCount + 1];   // owner key + '\n' + path, per list
    bool remoteCapLogged_ = false;
    std::unique_ptr<TShareDownload> download_;
    int tag_ = 0;
    QByteArray category_;
    QToolButton* buttons_[kShareCategoryCount + 1] = {};
    QTreeWidget* lists_[kShareCategoryCount + 1] = {};
    QStackedWidget* stack_ = nullptr;
    QWidget* pnlDownLoad_ = nullptr;
    QLabel* lblShow_ = nullptr;
    QLabel* lblFileName_ = nullptr;
    QProgressBar* pbShow_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
};

// Draws the link cell: "下载" blue and underlined, then "共享类型" and "删除", grey
// on colleagues' rows.
class TShareLinkDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

} // namespace qem
