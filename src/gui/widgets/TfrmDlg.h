// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The program's own message box: a small always-on-top dialog centred on the
// screen with a caption, a text, one of four icons and either one OK button or
// OK and Cancel. It answers true for OK. While any is open, IsAnyOpen() says so
// (the tray icon ignores clicks meanwhile). Windows do not open it themselves:
// they ask through the prompt interface (TPrompt.h), which shows this box.
#include <QDialog>

class QLabel;
class QPushButton;

namespace qem {

enum class TDlgIcon { Information, Warning, Error, Question };

class TfrmDlg : public QDialog {
    Q_OBJECT
public:
    TfrmDlg(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon, bool withCancel);
    ~TfrmDlg() override;

    // Runs the box modally; true when OK was pressed (Cancel, Escape and the
    // close button answer false).
    static bool Run(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon, bool withCancel);

    static bool IsAnyOpen();

    QPushButton* OkButton() const { return btnOK_; }
    QPushButton* CancelButton() const { return btnCancel_; } // null for an OK-only box
    QString Text() const;
    TDlgIcon Icon() const { return icon_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void SetCounted(bool counted);

    TDlgIcon icon_;
    QLabel* lblText_ = nullptr;
    QPushButton* btnOK_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    bool counted_ = false;
};

} // namespace qem
