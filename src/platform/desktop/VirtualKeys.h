// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Windows virtual-key codes (what peers put on the wire for keys) and X11 keysyms,
// in one table for both directions: hot keys and remote input use it.
#include <QtGlobal>

namespace qem::platform {

// The keysym a virtual-key code stands for on a US keyboard: letters and digits
// (the unshifted keysym), F1..F24, the numeric keypad, editing and cursor keys,
// punctuation, and the modifier and lock keys (Shift, Ctrl and Alt as the left
// ones, Windows keys as Super). 0 for codes with no key (mouse buttons, unused).
quint32 KeysymOfVirtualKey(quint8 virtualKey);
// The virtual-key code of a keysym as a keyboard event reports it: shifted symbols
// ('A', '!', ':') give their key's code, the keypad with Num Lock off its keys.
// 0 for keysyms that have none.
quint8 VirtualKeyOfKeysym(quint32 keysym);
// Shift, Ctrl, Alt (either side), the Windows keys, Caps Lock and Num Lock: keys
// that change others rather than keys of their own.
bool IsModifierOrLockKey(quint8 virtualKey);

} // namespace qem::platform
