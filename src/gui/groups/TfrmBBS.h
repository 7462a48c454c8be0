// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmBBS "讨论组": the window of one discussion group. It chats like the group
// window (TfrmGroupTalk) without bulletin, details or roles, shows today's history
// in place of the member list, and adds the whiteboard: presenting a board (drawing,
// or drawing over a loaded document), viewing the board of another member, saving
// the received picture. Board state and member marks live in the whiteboard service
// (base/groups/TWhiteboard); the window lays itself out by the state:
//   0  600 x 537, board hidden;
//   1  chat pane 345 wide, maximised, drawing area filling the board;
//   2  maximised, the received picture filling the board;
//   3  maximised, received picture in the lower half, drawing area above.
#include <QDate>
#include <QImage>
#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

#include "gui/groups/TGroupWindowBase.h"

#include <QTimer>

class QComboBox;
class QLabel;
class QPdfDocument;
class QPdfView;
class QPlainTextEdit;
class QProcess;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTemporaryDir;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace qem {

class TQemCore;
class TBoardCanvas;
class TComposeEdit;
class TMessageView;
class TFileSendClient;
class TFrmFace;
class TUserHintWindow;

class TfrmBBS : public TGroupWindowBase {
    Q_OBJECT
public:
    static constexpr int kChatWidth = 345;
    enum Column { ColName, ColBoard, ColIp, ColHost, ColKey, ColMark, ColViewer };
    enum class TDocument { None, Text, Word, Picture };

    TfrmBBS(TQemCore& core, const QByteArray& groupId, QWidget* parent = nullptr);
    ~TfrmBBS() override;

    // "白板涂鸦", "关闭白板", "接收白板" on a member, "停止接收".
    void StartBoard();
    void EndBoard();
    void ViewBoard(const QByteArray& presenterKey);
    void StopViewing();
    // The board as a bitmap file image of 8 bits per pixel; empty while the window is
    // not the active window or minimised (the last picture is then sent again).
    QByteArray CaptureBoard() const;
    // Documents on the board, by the kind the file dialog's filter chose.
    void LoadDocument(const QString& path, TDocument kind);
    void CloseDocument();
    void SetHandwriting(bool on);
    // Saves the received picture (JPEG or bitmap, the extension added when missing).
    bool SaveReceivedPicture(const QString& chosen, bool jpeg);
    void ShowHistory(bool show);

    // For the tests.
    TBoardCanvas* Canvas() const { return canvas_; }
    QLabel* ReceivedPicture() const { return imgReceive_; }
    QWidget* BoardPane() const { return boardPane_; }
    QWidget* PenBar() const { return penBar_; }
    QWidget* ReceivePane() const { return recvPane_; }
    QWidget* DrawArea() const { return drawArea_; }
    QWidget* RightPane() const { return rightPane_; }
    QPushButton* StopButton() const { return btnStopRec_; }
    QPushButton* SaveButton() const { return btnSavePic_; }
    QPushButton* CloseFileButton() const { return btnCloseFile_; }
    QToolButton* HandwritingButton() const { return btnHandwriting_; }
    QProgressBar* ConvertProgress() const { return pbConvert_; }
    TDocument Document() const { return document_; }
    int BoardState() const;

signals:
    void membersRequested(const QByteArray& groupId);
    // A Word document was converted (or failed); for tests and progress.
    void documentReady(bool ok);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void buildUi();
    QWidget* buildChatPane();
    QWidget* buildRightPane();
    QWidget* buildBoardPane();
    QWidget* buildPenBar();
    void Bind() override;
    void MemberAdded(QTreeWidgetItem* row) override;
    void refreshMarks();
    void applyLayout();
    void setSplit(bool collapsed);
    void notice(const QString& text);
    void showPicture(const QByteArray& picture);
    void chooseTool(int tool);
    void showDocument();
    void convertWord(const QString& path);
    void memberClicked(QTreeWidgetItem* row, int column);
    void memberMenu(const QPoint& at);

    bool queried_ = false;
    bool applying_ = false;
    int laidOut_ = -1;
    QWidget* chatPane_ = nullptr;
    QWidget* rightPane_ = nullptr;
    QWidget* memberPane_ = nullptr;
    QWidget* boardPane_ = nullptr;
    QWidget* penBar_ = nullptr;
    QWidget* widthButtons_ = nullptr;
    QComboBox* cbFontSize_ = nullptr;
    QComboBox* cbColor_ = nullptr;
    QList<QToolButton*> toolButtons_;
    QWidget* drawArea_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    TBoardCanvas* canvas_ = nullptr;
    QPlainTextEdit* textView_ = nullptr;
    QScrollArea* pictureView_ = nullptr;
    QLabel* pictureLabel_ = nullptr;
    QPdfView* pdfView_ = nullptr;
    QPdfDocument* pdf_ = nullptr;
    QPushButton* splitBar_ = nullptr;
    bool splitCollapsed_ = false;
    QScrollArea* recvPane_ = nullptr;
    QLabel* imgReceive_ = nullptr;
    QImage received_;
    QPushButton* btnLoadFile_ = nullptr;
    QPushButton* btnCloseFile_ = nullptr;
    QToolButton* btnHandwriting_ = nullptr;
    QPushButton* btnEndBoard_ = nullptr;
    QPushButton* btnStopRec_ = nullptr;
    QPushButton* btnSavePic_ = nullptr;
    QProgressBar* pbConvert_ = nullptr;
    QLabel* lblConvert_ = nullptr;
    QProcess* converter_ = nullptr;
    std::unique_ptr<QTemporaryDir> convertDir_;
    TDocument document_ = TDocument::None;
    QString documentPath_;

    QTreeWidget* lvMenList_ = nullptr;
};

// The board as it travels: the picture reduced to 8 bits per pixel, as a bitmap file image.
QByteArray BoardBitmap(const QImage& picture);

} // namespace qem
