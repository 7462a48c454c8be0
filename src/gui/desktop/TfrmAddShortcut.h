// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TfrmAddShortcut ("添加快捷方式"): a path or web address for a new shortcut. The
// category list serves the sharing window and is hidden in the path form.
#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qem {

class TfrmAddShortcut : public QDialog {
    Q_OBJECT
public:
    explicit TfrmAddShortcut(QWidget* parent = nullptr);
    QString Path() const;
    // The category form the sharing window files entries through: caption
    // "共享类型", label "类型选择", only the category list (preset to current).
    void SetCategoryForm(const QString& current);
    QString Category() const;
    QLineEdit* PathEdit() const { return edtFilePath_; }
    QComboBox* Categories() const { return cbbFileType_; }

private:
    QLabel* Label1_ = nullptr;
    QLineEdit* edtFilePath_ = nullptr;
    QPushButton* btnBrowse_ = nullptr;
    QComboBox* cbbFileType_ = nullptr;
};

} // namespace qem
