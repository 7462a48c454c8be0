// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/desktop/TfrmAddShortcut.h"
#include "gui/widgets/FileDialogs.h"
#include "gui/widgets/TPrompt.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qem {

// One dialog serves two forms. By default it asks for a path with a browse button and keeps the
// category box hidden; SetCategoryForm switches it to choosing a category.
TfrmAddShortcut::TfrmAddShortcut(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmAddShortcut"));
    setWindowTitle(QStringLiteral("添加快捷方式"));
    setFixedWidth(448);
    auto* layout = new QVBoxLayout(this);
    Label1_ = new QLabel(QStringLiteral("请输入网址或文件路径"), this);
    layout->addWidget(Label1_);
    auto* row = new QHBoxLayout;
    edtFilePath_ = new QLineEdit(this);
    edtFilePath_->setObjectName(QStringLiteral("edtFilePath"));
    row->addWidget(edtFilePath_, 1);
    btnBrowse_ = new QPushButton(QStringLiteral("..."), this);
    btnBrowse_->setFixedWidth(32);
    row->addWidget(btnBrowse_);
    layout->addLayout(row);
    cbbFileType_ = new QComboBox(this);
    cbbFileType_->addItems({QStringLiteral("办公共享"), QStringLiteral("软件共享"), QStringLiteral("音乐共享"),
                            QStringLiteral("游戏共享"), QStringLiteral("其他共享")});
    cbbFileType_->hide();
    layout->addWidget(cbbFileType_);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Enter in the path box accepts like 确定. The text is not checked here, so the caller must
    // handle empty or spaced input.
    connect(edtFilePath_, &QLineEdit::returnPressed, this, &QDialog::accept);
    connect(btnBrowse_, &QPushButton::clicked, this, [this] {
        // The file dialog starts near the typed text. Cancelling returns an empty name and leaves
        // the typed text as it was.
        const QString file = prompt::OpenFileNear(this, dialog_purpose::kShortcut, windowTitle(), edtFilePath_->text());
        if (!file.isEmpty()) edtFilePath_->setText(file);
    });
}

// Returned untrimmed, exactly as typed or browsed.
QString TfrmAddShortcut::Path() const { return edtFilePath_->text(); }

void TfrmAddShortcut::SetCategoryForm(const QString& current)
{
    setWindowTitle(QStringLiteral("共享类型"));
    Label1_->setText(QStringLiteral("类型选择"));
    edtFilePath_->hide();
    btnBrowse_->hide();
    cbbFileType_->show();
    // current is selected only on an exact text match; otherwise the box keeps its first item.
    const int at = cbbFileType_->findText(current);
    if (at >= 0) cbbFileType_->setCurrentIndex(at);
    // The form is narrower, since it no longer holds the path box and browse button.
    setFixedWidth(238);
}

// Without SetCategoryForm, this reads the hidden box and gives its first item.
QString TfrmAddShortcut::Category() const { return cbbFileType_->currentText(); }

} // namespace qem
