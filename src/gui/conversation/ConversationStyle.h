// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The look of the conversation windows (chat, group, discussion): one style sheet
// for the window, its conversation pane, history pane and side panes.
#include <QString>

class QWidget;

namespace qem {

QString ConversationStyleSheet();

class TMessageView;

// A white message view inside the one-pixel frame the style sheet draws
// ("ViewFrame"); the frame is what goes into the caller's layout.
TMessageView* MakeFramedView(QWidget* parent, const QString& viewName, QWidget*& frame);

} // namespace qem
