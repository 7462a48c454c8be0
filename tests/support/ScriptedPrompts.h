// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Answers the windows' prompts from a script while it lives: no dialog opens.
// Replies are taken in order, one per question or file choice; notices take
// none. Once they are used up, Respond answers (when set); else a question
// answers no and a file choice is cancelled. Everything asked is kept in Asked,
// so a test sees the exact texts.
//
//     TScriptedPrompts prompts;
//     prompts.Reply(true);                 // the next question: OK
//     prompts.Reply({dir.filePath("a")});  // the next file choice
//     window.doSomething();
//     EXPECT_EQ(prompts.LastText(), u"确定删除？"_s);
#include "gui/widgets/TPrompt.h"

#include <QList>
#include <QStringList>
#include <QTimer>

#include <deque>
#include <functional>

namespace qem {

class TScriptedPrompts final : public TPrompter {
public:
    TScriptedPrompts() : scope_(*this) {}

    void Reply(bool yes)
    {
        TPromptAnswer a;
        a.Yes = yes;
        replies_.push_back(a);
    }
    // A file choice; empty: cancelled.
    void Reply(const QStringList& paths, const QString& filter = {})
    {
        TPromptAnswer a;
        a.Paths = paths;
        a.Filter = filter;
        replies_.push_back(a);
    }
    void Reply(const char* path) { Reply(QStringList{QString::fromUtf8(path)}); }
    // Answers what the replies do not (a test may look at the window while the
    // question is up).
    std::function<TPromptAnswer(const TPromptRequest&)> Respond;

    QList<TPromptRequest> Asked;
    qsizetype Pending() const { return qsizetype(replies_.size()); }
    QString LastText() const { return Asked.isEmpty() ? QString() : Asked.last().Text; }
    QStringList Texts(TPromptType type) const
    {
        QStringList texts;
        for (const TPromptRequest& r : Asked)
            if (r.Type == type)
                texts.append(r.Type == TPromptType::Tell || r.Type == TPromptType::Ask ? r.Text : r.Caption);
        return texts;
    }

    TPromptAnswer Answer(const TPromptRequest& request) override
    {
        Asked.append(request);
        if (request.Type == TPromptType::Tell || replies_.empty()) return Respond ? Respond(request) : TPromptAnswer{};
        TPromptAnswer a = replies_.front();
        replies_.pop_front();
        if (a.Filter.isEmpty()) a.Filter = request.SelectedFilter;
        return a;
    }

    // The answer arrives on a later turn of the event loop, as a user's would.
    void AnswerLater(const TPromptRequest& request, std::function<void(const TPromptAnswer&)> done) override
    {
        const TPromptAnswer a = Answer(request);
        QTimer::singleShot(0, [done = std::move(done), a] { done(a); });
    }

private:
    std::deque<TPromptAnswer> replies_;
    TPrompterScope scope_;
};

} // namespace qem
