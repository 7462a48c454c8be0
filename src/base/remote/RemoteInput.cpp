// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/remote/RemoteInput.h"

#include <QList>

namespace qem {
namespace {

// Maps a button to its wire letter; the return after the switch is reached only for a value
// outside the three named ones.
char ButtonLetter(TRemoteInputEvent::Button b)
{
    switch (b) {
    case TRemoteInputEvent::Button::Left: return 'L';
    case TRemoteInputEvent::Button::Right: return 'R';
    case TRemoteInputEvent::Button::Middle: return 'M';
    }
    return 'L';
}

// Blanks are trimmed and base 10 is used: " 12 " gives 12, while "12px", "0x1" or an empty field
// give nothing.
std::optional<int> Number(const QByteArray& field)
{
    bool ok = false;
    const int v = field.trimmed().toInt(&ok, 10);
    if (!ok) return std::nullopt;
    return v;
}

} // namespace

QByteArray FormatRemoteInput(const TRemoteInputEvent& e)
{
    using K = TRemoteInputEvent::Kind;
    // Formatted once for the mouse cases; the key cases ignore it.
    const QByteArray xy = QByteArray::number(e.X) + ',' + QByteArray::number(e.Y);
    switch (e.What) {
    // A right button pressed at 100,200 gives "MouseDown,R,100,200".
    case K::MouseDown: return QByteArray("MouseDown,") + ButtonLetter(e.Btn) + ',' + xy;
    case K::MouseUp: return QByteArray("MouseUp,") + ButtonLetter(e.Btn) + ',' + xy;
    case K::MouseMove: return "MouseMove," + xy;
    // VirtualKey is a byte, so the number is always 0 to 255.
    case K::KeyDown: return "KeyDown," + QByteArray::number(e.VirtualKey);
    case K::KeyUp: return "KeyUp," + QByteArray::number(e.VirtualKey);
    }
    return {};
}

std::optional<TRemoteInputEvent> ParseRemoteInput(const QByteArray& text)
{
    // Split keeps empty fields, so "MouseMove,,5" has three fields and then fails on the empty x.
    const QList<QByteArray> f = text.split(',');
    if (text.isEmpty() || f.isEmpty()) return std::nullopt;
    using K = TRemoteInputEvent::Kind;
    TRemoteInputEvent e;
    const QByteArray& word = f[0];
    if (word == "MouseDown" || word == "MouseUp") {
        // Fields beyond the fourth are ignored, as they are for the other words beyond the fields
        // they read.
        if (f.size() < 4) return std::nullopt;
        e.What = word == "MouseDown" ? K::MouseDown : K::MouseUp;
        const QByteArray b = f[1].trimmed();
        if (b == "L") e.Btn = TRemoteInputEvent::Button::Left;
        else if (b == "R") e.Btn = TRemoteInputEvent::Button::Right;
        else if (b == "M") e.Btn = TRemoteInputEvent::Button::Middle;
        else return std::nullopt;
        const auto x = Number(f[2]), y = Number(f[3]);
        if (!x || !y) return std::nullopt;
        e.X = *x;
        e.Y = *y;
        return e;
    }
    if (word == "MouseMove") {
        if (f.size() < 3) return std::nullopt;
        const auto x = Number(f[1]), y = Number(f[2]);
        if (!x || !y) return std::nullopt;
        e.What = K::MouseMove;
        e.X = *x;
        e.Y = *y;
        return e;
    }
    if (word == "KeyDown" || word == "KeyUp") {
        if (f.size() < 2) return std::nullopt;
        const auto vk = Number(f[1]);
        if (!vk) return std::nullopt;
        e.What = word == "KeyDown" ? K::KeyDown : K::KeyUp;
        // Only the low byte is kept: 0x141 becomes 0x41 and -1 becomes 255.
        e.VirtualKey = quint8(*vk & 0xFF);
        return e;
    }
    // Any other first word, case included, is not an input event.
    return std::nullopt;
}

} // namespace qem
