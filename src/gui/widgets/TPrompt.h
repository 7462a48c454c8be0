// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way a window asks or tells the user something: notices, warnings and
// errors, yes/no questions, and the choice of files and folders. Windows call the
// functions below; they go to the prompter in use, which is the program's own
// message box (TfrmDlg) and file dialogs (FileDialogs.h), or a script that a test
// installed with TPrompterScope.
//
// Questions come in two forms. Ask answers at once (a modal box) and suits a
// window's own action (the user pressed a button and waits for the answer).
// AskLater returns at once and hands the answer to a callback: a question raised
// by a service's signal uses it, so the service's turn ends before the user answers.
#include "gui/widgets/TfrmDlg.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;
class QWidget;

namespace qem {

enum class TPromptType { Tell, Ask, OpenFile, OpenFiles, SaveFile, Folder };

// What is asked.
struct TPromptRequest {
    TPromptType Type = TPromptType::Tell;
    QWidget* Parent = nullptr;
    QString Caption;
    QString Text; // Tell and Ask: the notice or the question
    TDlgIcon Icon = TDlgIcon::Information; // Tell and Ask
    QByteArray Purpose; // file choices: whose remembered folder to start in
    QString Filter; // file choices: "Name (*.x);;Other (*.y)"
    QString SelectedFilter; // file choices: the filter shown first
    QString Proposed; // SaveFile: the proposed name or path; OpenFile: where to start
};

// The user's answer.
struct TPromptAnswer {
    bool Yes = false; // Ask: OK pressed (Cancel, Escape and closing answer no)
    QStringList Paths; // file choices: the chosen paths; empty when cancelled
    QString Filter; // file choices: the filter the user chose
};

class TPrompter {
public:
    virtual ~TPrompter() = default;
    // Asks and waits for the answer.
    virtual TPromptAnswer Answer(const TPromptRequest& request) = 0;
    // Asks and returns at once; done runs with the answer later, on the main thread.
    virtual void AnswerLater(const TPromptRequest& request, std::function<void(const TPromptAnswer&)> done) = 0;
};

// The prompter in use.
TPrompter& Prompter();

// Puts a prompter in place for its lifetime (tests answer prompts through it).
class TPrompterScope {
public:
    explicit TPrompterScope(TPrompter& prompter);
    ~TPrompterScope();
    TPrompterScope(const TPrompterScope&) = delete;
    TPrompterScope& operator=(const TPrompterScope&) = delete;

private:
    TPrompter* previous_;
};

namespace prompt {

// Caption "提示", information icon, OK.
void Notice(QWidget* parent, const QString& text);
// Any caption and icon, OK only.
void Tell(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon);
// As Tell, without waiting for OK (the box stays up while the program goes on).
void TellLater(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon);
// Caption "询问", question icon, OK and Cancel; true for OK.
bool Ask(QWidget* parent, const QString& text);
// Any caption and icon, OK and Cancel; true for OK.
bool Confirm(QWidget* parent, const QString& caption, const QString& text, TDlgIcon icon);
// As Ask, answered later: answer(yes) runs unless context was destroyed meanwhile.
void AskLater(QWidget* parent, const QString& text, QObject* context, std::function<void(bool yes)> answer);

// File choices, starting in the folder last used for the purpose (see FileDialogs.h);
// empty when cancelled.
QString OpenFile(QWidget* parent, const char* purpose, const QString& caption, const QString& filter = {},
                 QString* selectedFilter = nullptr);
// As OpenFile, starting at path (a file or a folder) when it is not empty.
QString OpenFileNear(QWidget* parent, const char* purpose, const QString& caption, const QString& path);
QStringList OpenFiles(QWidget* parent, const char* purpose, const QString& caption, const QString& filter = {});
// name: a proposed file name (a bare name starts in the purpose's folder; a path as it is).
QString SaveFile(QWidget* parent, const char* purpose, const QString& caption, const QString& name = {},
                 const QString& filter = {}, QString* selectedFilter = nullptr);
QString Folder(QWidget* parent, const char* purpose, const QString& caption);

// A message box of the program is open (the tray ignores clicks meanwhile).
bool IsAnyOpen();

} // namespace prompt

} // namespace qem
