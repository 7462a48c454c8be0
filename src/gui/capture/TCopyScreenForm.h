// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The screen capture window: the frozen screen shown dimmed, a selection at full
// brightness with its tool bar, drawing on the selection, and sending it into the
// owner's compose box or saving it. At most one exists at a time.
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "gui/capture/CaptureLogic.h"
#include "platform/desktop/ScreenGrab.h"

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace qem {

class TCaptureOwner;

// Where captures go: Temp under the data folder for sending, the program folder
// as the save dialog's starting place; the local user key starts file names.
struct TCapturePlaces {
    QString DataFolder;
    QString ProgramFolder;
    QByteArray LocalKey;
};

class TCopyScreenForm : public QWidget {
    Q_OBJECT
public:
    enum TTool { NoTool = 0, RectangleTool = 1, EllipseTool = 2, ArrowTool = 3, LineTool = 4, TextTool = 5 };
    static constexpr int kBarWidth = 235;
    static constexpr int kBarHeight = 62;

    // screen is the frozen picture (the whole primary screen). The owner may be null
    // (a hot key pressed with no conversation active): the picture then goes to the
    // clipboard and the Temp folder only.
    TCopyScreenForm(const QImage& screen, TCaptureOwner* owner, TCapturePlaces places);
    ~TCopyScreenForm() override;

    // The open capture window, or null.
    static TCopyScreenForm* Current();
    // The timer's end: unless a capture window exists, grabs the screen and opens one
    // (a screen that cannot be read is reported once per run). Returns the window.
    // On Wayland the picture comes from the desktop portal: the window opens when it
    // arrives (unless the owner's window closed meanwhile) and Open returns null.
    static TCopyScreenForm* Open(TCaptureOwner* owner, const TCapturePlaces& places);

    // ---- operations (the tool bar and keys call these; tests too) ----------------------
    void StepBack();
    void ChooseTool(TTool tool);
    void SetPenWidth(int width);
    void SetColor(const QColor& color);
    void SendCapture();
    void SaveCapture();
    void CommitText();

    // ---- state, for tests --------------------------------------------------------------
    const TCaptureSelection& Selection() const { return sel_; }
    TCaptureState State() const { return sel_.State(); }
    TTool Tool() const { return tool_; }
    int PenWidth() const { return penWidth_; }
    bool Drawn() const { return drawn_; }
    const QImage& Working() const { return working_; }
    QString ActionInfo() const;
    QString CancelInfo() const;
    QString RgbInfo() const;
    QWidget* ToolBar() const { return pnlScribble_; }
    QWidget* InfoPanel() const { return pnlInfo_; }
    QPlainTextEdit* TextBox() const { return memText_; }
    QString LastSaved() const { return lastSaved_; }

signals:
    // A picture was sent (the Temp file) or saved.
    void captureSent(const QString& path);
    void captureSaved(const QString& path);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void openFromPortal(TCaptureOwner* owner, const TCapturePlaces& places);
    static TCopyScreenForm* openOver(const platform::TScreenGrab& grab, TCaptureOwner* owner,
                                     const TCapturePlaces& places);
    void buildToolBar();
    void buildInfoPanel();
    void setInfo(int row);
    void placeToolBar();
    void selectionFixed();
    void clearOverlay();
    void drawShape(QPainter& p, QPoint start, QPoint end) const;
    void mergeOverlay();
    void openTextBox(QPoint at);
    void textChanged();
    void showFontControls(bool text);
    void updateCursor(QPoint at);
    QPoint toSelection(QPoint p) const;
    QImage finished();
    void showOwner();

    QImage screen_;
    QImage dimmed_;
    QImage working_;
    QImage overlay_;
    QPixmap barSnapshot_;
    TCaptureSelection sel_;
    QPointer<QWidget> ownerWindow_;
    TCaptureOwner* owner_ = nullptr;
    TCapturePlaces places_;

    TTool tool_ = NoTool;
    int penWidth_ = 1;
    QColor color_ = Qt::red;
    QPoint start_, last_;
    bool moving_ = false;
    bool shaping_ = false;
    bool drawn_ = false;
    QString acceptedText_;
    int acceptedCursor_ = 0;
    bool restoring_ = false;
    QString lastSaved_;

    QWidget* pnlInfo_ = nullptr;
    QLabel* lblRgb_ = nullptr;
    QLabel* lblActionInfo_ = nullptr;
    QLabel* lblCancelInfo_ = nullptr;
    QWidget* pnlScribble_ = nullptr;
    QList<QToolButton*> toolButtons_;
    QList<QToolButton*> widthButtons_;
    QLabel* imgFont_ = nullptr;
    QComboBox* cbFont_ = nullptr;
    QLabel* pnlColor_ = nullptr;
    QPlainTextEdit* memText_ = nullptr;
};

} // namespace qem
