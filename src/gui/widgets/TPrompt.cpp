// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/widgets/TPrompt.h"

#include "gui/widgets/FileDialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

namespace qem {

namespace {

// The program's own message box and the desktop's file dialogs.
class TDialogPrompter final : public TPrompter {
public:
    // Tell and Ask show the program's message box modally and fill only Yes. File choices fill
    // Paths and the filter the dialog ended on, and record the chosen folder for the purpose.
    TPromptAnswer Answer(const TPromptRequest& r) override
    {
        TPromptAnswer a;
        // The purpose's bytes serve as the key for FileDialogs' start and remember functions.
        const char* purpose = r.Purpose.constData();
        // A copy handed to each file dialog, which writes back the filter the user picked.
        QString selected = r.SelectedFilter;
        switch (r.Type) {
        case TPromptType::Tell:
        case TPromptType::Ask: {
            a.Yes = TfrmDlg::Run(r.Parent, r.Caption, r.Text, r.Icon, r.Type == TPromptType::Ask);
            return a;
        }
        case TPromptType::OpenFile: {
            // A proposed path overrides the remembered folder.
            const QString start = r.Proposed.isEmpty() ? DialogStartFolder(purpose) : r.Proposed;
            const QString chosen = QFileDialog::getOpenFileName(r.Parent, r.Caption, start, r.Filter, &selected);
            RememberDialogFolder(purpose, chosen, false);
            if (!chosen.isEmpty()) a.Paths = {chosen};
            break;
        }
        case TPromptType::OpenFiles:
            a.Paths =
                QFileDialog::getOpenFileNames(r.Parent, r.Caption, DialogStartFolder(purpose), r.Filter, &selected);
            // Only the first chosen file's folder is remembered.
            if (!a.Paths.isEmpty()) RememberDialogFolder(purpose, a.Paths.first(), false);
            break;
        case TPromptType::SaveFile: {
            // Empty: the remembered folder. Absolute: as given. A bare name such as "a.txt" is
            // joined to the remembered folder, for example "/home/u/docs/a.txt".
            const QString start = r.Proposed.isEmpty() ? DialogStartFolder(purpose)
                : QFileInfo(r.Proposed).isAbsolute()   ? r.Proposed
                                                       : QDir(DialogStartFolder(purpose)).filePath(r.Proposed);
            const QString chosen = QFileDialog::getSaveFileName(r.Parent, r.Caption, start, r.Filter, &selected);
            // A cancel yields an empty string, which RememberDialogFolder ignores.
            RememberDialogFolder(purpose, chosen, false);
            if (!chosen.isEmpty()) a.Paths = {chosen};
            break;
        }
        case TPromptType::Folder: {
            const QString chosen = QFileDialog::getExistingDirectory(r.Parent, r.Caption, DialogStartFolder(purpose));
            // true: the chosen path is itself the folder to remember.
            RememberDialogFolder(purpose, chosen, true);
            if (!chosen.isEmpty()) a.Paths = {chosen};
            break;
        }
        }
        // Set even on cancel; the prompt functions copy it out only when a path came back.
        a.Filter = selected;
        return a;
    }

    void AnswerLater(const TPromptRequest& r, std::function<void(const TPromptAnswer&)> done) override
    {
        // File choices have no deferred form here: they run modally and call done before
        // returning.
        if (r.Type != TPromptType::Tell && r.Type != TPromptType::Ask) {
            done(Answer(r));
            return;
        }
        // Window-modal and deleted once answered; the caller's turn has ended by then.
        auto* dlg = new TfrmDlg(r.Parent, r.Caption, r.Text, r.Icon, r.Type == TPromptType::Ask);
        // The box frees itself once closed. done is moved into the lambda, so it stays alive until
        // the box finishes.
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        QObject::connect(dlg, &QDialog::finished, dlg, [done = std::move(done)](int result) {
            TPromptAnswer a;
            a.Yes = result == QDialog::Accepted;
            done(a);
        });
        // open() shows the box window-modal and returns at once, so AnswerLater returns before the
        // user answers.
        dlg->open();
    }
};

// A reference to the pointer, so TPrompterScope can swap it. It starts at a function-static dialog
// prompter.
TPrompter*& Current()
{
    static TDialogPrompter dialogs;
    static TPrompter* current = &dialogs;
    return current;
}

TPromptRequest Message(TPromptType type, QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon)
{
    TPromptRequest r;
    r.Type = type;
    r.Parent = parent;
    r.Caption = caption;
    r.Text = text;
    r.Icon = icon;
    return r;
}

// A null selectedFilter leaves the filter shown first empty.
TPromptRequest FileChoice(TPromptType type, QWidget* parent, const char* purpose, const QString& caption,
                          const QString& filter, const QString* selectedFilter)
{
    TPromptRequest r;
    r.Type = type;
    r.Parent = parent;
    r.Caption = caption;
    r.Purpose = QByteArray(purpose);
    r.Filter = filter;
    if (selectedFilter) r.SelectedFilter = *selectedFilter;
    return r;
}

} // namespace

TPrompter& Prompter() { return *Current(); }

// Each scope restores the prompter it replaced, so nested scopes must end in reverse order.
TPrompterScope::TPrompterScope(TPrompter& prompter) : previous_(Current()) { Current() = &prompter; }

TPrompterScope::~TPrompterScope() { Current() = previous_; }

namespace prompt {

void Notice(QWidget* parent, const QString& text) { Tell(parent, QStringLiteral("提示"), text, TDlgIcon::Information); }

void Tell(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon)
{
    Prompter().Answer(Message(TPromptType::Tell, parent, caption, text, icon));
}

void TellLater(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon)
{
    // The answer of a plain notice carries nothing, so it is dropped.
    Prompter().AnswerLater(Message(TPromptType::Tell, parent, caption, text, icon), [](const TPromptAnswer&) {});
}

bool Ask(QWidget* parent, const QString& text)
{
    return Confirm(parent, QStringLiteral("询问"), text, TDlgIcon::Question);
}

bool Confirm(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon)
{
    return Prompter().Answer(Message(TPromptType::Ask, parent, caption, text, icon)).Yes;
}

void AskLater(QWidget* parent, const QString& text, QObject* context, std::function<void(bool yes)> answer)
{
    // The QPointer turns null when context is destroyed, and answer is then skipped; a null
    // context never gets an answer.
    QPointer<QObject> alive(context);
    Prompter().AnswerLater(Message(TPromptType::Ask, parent, QStringLiteral("询问"), text, TDlgIcon::Question),
                           [alive, answer = std::move(answer)](const TPromptAnswer& a) {
                               if (alive) answer(a.Yes);
                           });
}

QString OpenFile(QWidget* parent, const char* purpose, const QString& caption, const QString& filter,
                 QString* selectedFilter)
{
    const TPromptAnswer a =
        Prompter().Answer(FileChoice(TPromptType::OpenFile, parent, purpose, caption, filter, selectedFilter));
    // Written back only when a file was chosen, so a cancel leaves the caller's filter as it was.
    if (selectedFilter && !a.Paths.isEmpty()) *selectedFilter = a.Filter;
    // value(0) returns an empty string when nothing was chosen.
    return a.Paths.value(0);
}

QString OpenFileNear(QWidget* parent, const char* purpose, const QString& caption, const QString& path)
{
    // No filter and no initial filter: only the start location differs from OpenFile.
    TPromptRequest r = FileChoice(TPromptType::OpenFile, parent, purpose, caption, {}, nullptr);
    r.Proposed = path;
    return Prompter().Answer(r).Paths.value(0);
}

QStringList OpenFiles(QWidget* parent, const char* purpose, const QString& caption, const QString& filter)
{
    return Prompter().Answer(FileChoice(TPromptType::OpenFiles, parent, purpose, caption, filter, nullptr)).Paths;
}

QString SaveFile(QWidget* parent, const char* purpose, const QString& caption, const QString& name,
                 const QString& filter, QString* selectedFilter)
{
    TPromptRequest r = FileChoice(TPromptType::SaveFile, parent, purpose, caption, filter, selectedFilter);
    // Set after FileChoice, which leaves Proposed empty; Answer then resolves a bare name against
    // the remembered folder.
    r.Proposed = name;
    const TPromptAnswer a = Prompter().Answer(r);
    if (selectedFilter && !a.Paths.isEmpty()) *selectedFilter = a.Filter;
    return a.Paths.value(0);
}

QString Folder(QWidget* parent, const char* purpose, const QString& caption)
{
    return Prompter().Answer(FileChoice(TPromptType::Folder, parent, purpose, caption, {}, nullptr)).Paths.value(0);
}

bool IsAnyOpen() { return TfrmDlg::IsAnyOpen(); }

} // namespace prompt

} // namespace qem
