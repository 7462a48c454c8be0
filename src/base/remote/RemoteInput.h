// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Input events of remote assistance as they travel (the text of a RemoteInput
// message): "MouseDown,L,x,y", "MouseUp,R,x,y", "MouseMove,x,y", "KeyDown,vk",
// "KeyUp,vk". Buttons L, R, M; vk is the low byte of a Windows virtual-key code;
// x and y are screen coordinates of the sharing side. Plain functions.
#include <QByteArray>
#include <QtGlobal>

#include <optional>

namespace qem {

struct TRemoteInputEvent {
    enum class Kind { MouseDown, MouseUp, MouseMove, KeyDown, KeyUp };
    enum class Button { Left, Right, Middle };
    Kind What = Kind::MouseMove;
    Button Btn = Button::Left;   // mouse down and up
    int X = 0, Y = 0;            // mouse events
    quint8 VirtualKey = 0;       // key events

    bool operator==(const TRemoteInputEvent&) const = default;
};

QByteArray FormatRemoteInput(const TRemoteInputEvent& event);
// Nothing for an empty text, another word, a missing field or one that is not a
// decimal number (surrounding blanks allowed), or a button other than L, R, M.
std::optional<TRemoteInputEvent> ParseRemoteInput(const QByteArray& text);

} // namespace qem
