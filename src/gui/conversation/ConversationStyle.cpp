// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/conversation/ConversationStyle.h"

#include "gui/chat/TMessageView.h"

#include <QVBoxLayout>

namespace qem {

namespace {
// Every rule is keyed to an object name, so widgets pick up this look only when they set the same
// name. Examples are "ViewFrame" from MakeFramedView and "ComposeToolbar", "ComposeBox",
// "SendButton", "SendMode" and "CloseButton" from the pane. SendButton loses its right-hand corner
// rounding and SendMode loses its left border, so the two draw as one split button.
const char* const kStyle = R"(
#TalkWindow, #frmGroupTalk, #frmBBS { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #E8F1FB, stop:0.12 #D9E7F7, stop:1 #CCDDF2); }
#TalkHeader QLabel#PartnerName { color: #12365E; font-size: 11pt; font-weight: bold; }
#TalkHeader QLabel#PartnerName:hover { color: #1F5FA8; text-decoration: underline; }
#TalkHeader QLabel#PartnerSign { color: #546E8C; }
#HeadFrame { background: white; border: 1px solid #8EABCF; border-radius: 3px; }
QToolButton { border: 1px solid transparent; border-radius: 3px; padding: 2px; }
QToolButton:hover { border-color: #E0B84C; background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFF8DC, stop:1 #FFE9A8); }
QToolButton:pressed, QToolButton:checked { border-color: #C99A2E; background: #FFDF8A; }
#ViewFrame, #ComposeFrame { background: white; border: 1px solid #94B1D6; }
#ComposeToolbar { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #F7FAFE, stop:1 #E3EDF9); border: 1px solid #94B1D6; border-bottom: none; }
QTextEdit#ComposeBox { border: none; background: white; }
QPushButton#SendButton, QPushButton#CloseButton, QPushButton#PageBrowser {
  border: 1px solid #6F93C0; border-radius: 3px; padding: 3px 14px; color: #12365E;
  background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #D6E4F5); }
QPushButton#SendButton { border-top-right-radius: 0; border-bottom-right-radius: 0; font-weight: bold; }
QPushButton#SendButton:hover, QPushButton#CloseButton:hover, QPushButton#PageBrowser:hover {
  background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFBEA, stop:1 #FFE7A3); border-color: #D3A640; }
QToolButton#SendMode { border: 1px solid #6F93C0; border-left: none; border-radius: 0; border-top-right-radius: 3px;
  border-bottom-right-radius: 3px; background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #D6E4F5); }
QToolButton#SendMode::menu-indicator { image: none; }
#SidePane, #HistoryPane { background: #F4F8FD; border: 1px solid #94B1D6; }
QLabel#PaneTitle { color: #12365E; font-weight: bold; padding: 4px 6px;
  background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #FFFFFF, stop:1 #DCE8F6); border-bottom: 1px solid #B7CCE6; }
QLabel#Detail { color: #2A3F57; padding: 1px 8px; }
#PhotoFrame { background: white; border: 1px solid #C3D4EA; }
QLabel#PageLabel { color: #2A3F57; }
QSplitter::handle { background: transparent; }
)";
} // namespace

// fromLatin1 matches the sheet exactly only while it stays plain ASCII; any UTF-8 text added to
// kStyle would be read byte by byte as Latin-1.
QString ConversationStyleSheet() { return QString::fromLatin1(kStyle); }

// Both the frame and the view are parented under parent. The frame comes back through the
// reference, and the caller adds the frame, not the view, to its layout.
TMessageView* MakeFramedView(QWidget* parent, const QString& viewName, QWidget*& frame)
{
    frame = new QWidget(parent);
    frame->setObjectName(QStringLiteral("ViewFrame"));
    // A plain QWidget paints the style sheet's background and border only with this attribute set.
    frame->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(frame);
    // The one-pixel margins keep the view inside the 1px border that #ViewFrame draws.
    layout->setContentsMargins(1, 1, 1, 1);
    auto* view = new TMessageView(frame);
    view->setObjectName(viewName);
    view->setViewBackground(Qt::white);
    layout->addWidget(view);
    return view;
}

} // namespace qem
