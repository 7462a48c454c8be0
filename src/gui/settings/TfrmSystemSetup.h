// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmSystemSetup ("系统设置"): the local user's details, the head picture and
// photo, and the program's settings, on picture-button pages. Loads from the
// live user and settings on every show; OK runs the checks and steps of
// base/settings (ApplySetupForm). Top-level with its own taskbar button, not modal.
#include "base/settings/TSystemSetup.h"

#include <QImage>
#include <QWidget>

#include <functional>

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;

namespace qem {

class TQemCore;
class THotKeyEdit;

class TfrmSystemSetup : public QWidget {
    Q_OBJECT
public:
    enum TPage { kPageSystem = 0, kPagePersonal = 1, kPagePhoto = 2, kPageNetwork = 3 };

    explicit TfrmSystemSetup(TQemCore& core, QWidget* parent = nullptr);

    // Reloads from the live data and shows the personal page.
    void Open();
    void ShowPage(int page);
    int CurrentPage() const;

    // The picture pickers (tests replace them): a file name, empty when cancelled.
    std::function<QString()> PickPicture;
    std::function<QString()> PickSound;
    // A notice to the user (the program's message box; tests record it).
    std::function<void(const QString&)> Notice;
    // Where the autostart entry goes (tests point it elsewhere).
    TAutostart Autostart = TAutostart::ForThisProgram();

    // The steps of the buttons, callable by tests.
    void UploadHead(const QImage& picture);
    void UploadPhoto(const QImage& picture);
    void ClearPhoto();
    // OK: false (the dialog stays) when refused.
    bool Accept();

signals:
    // After OK; recaption: every user node of the tree needs its caption again.
    void applied(bool recaption);

private:
    void load();
    void fillHeads();
    void chooseHead(int index);
    TSetupForm collect() const;

    TQemCore& core_;
    TSetupForm form_;
    QImage customHead_;
    QImage photo_;

    QToolButton* btn1_ = nullptr;
    QToolButton* btn4_ = nullptr;
    QToolButton* btn5_ = nullptr;
    QToolButton* btnNet_ = nullptr;
    QStackedWidget* pages_ = nullptr;
    // system page
    QCheckBox* chkAutoRun_ = nullptr;
    QCheckBox* chkShake_ = nullptr;
    QCheckBox* chkMinRun_ = nullptr;
    QCheckBox* chkOnTop_ = nullptr;
    QCheckBox* chkCloseMin_ = nullptr;
    QCheckBox* chkPopMsg_ = nullptr;
    QCheckBox* chkLoginOut_ = nullptr;
    QLineEdit* edtShowTime_ = nullptr;
    QCheckBox* chkSound_ = nullptr;
    QLineEdit* edtSoundPath_ = nullptr;
    THotKeyEdit* edtMsgKey_ = nullptr;
    THotKeyEdit* edtShotKey_ = nullptr;
    QList<QCheckBox*> chkShow_;
    // personal page
    QLineEdit* edtName_ = nullptr;
    QComboBox* cbbDepartment_ = nullptr;
    QDateEdit* dedtBrith_ = nullptr;
    QComboBox* cbbSex_ = nullptr;
    QComboBox* cbbHead_ = nullptr;
    QPlainTextEdit* mmDepict_ = nullptr;
    QPlainTextEdit* mmMemo_ = nullptr;
    QLineEdit* edtHomePhone_ = nullptr;
    QLineEdit* edtOfficePhone_ = nullptr;
    QLineEdit* edtSim_ = nullptr;
    QLineEdit* edtMail_ = nullptr;
    QLineEdit* edtFax_ = nullptr;
    QList<QCheckBox*> chkLike_;
    // photo page
    QLabel* imgPhoto_ = nullptr;
    // network page
    QPlainTextEdit* mmAlso_ = nullptr;
    QCheckBox* chkEncrypt_ = nullptr; // private conversations with capable colleagues
    QCheckBox* chkRefusePlain_ = nullptr; // drop plain messages claiming such a colleague
    QLabel* lblFingerprint_ = nullptr;
};

} // namespace qem
