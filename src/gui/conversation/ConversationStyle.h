// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The look of the conversation windows (chat, group, discussion): one style sheet
// for the window, its conversation pane, history pane and side panes.
#include <QString>

namespace qem {

QString ConversationStyleSheet();

} // namespace qem
