// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Global hot keys. A stored hot key is a 16-bit value: the low byte is a
// Windows virtual-key code, 0x2000 adds Shift, 0x4000 Ctrl and 0x8000 Alt
// (0 means no hot key). On X11 each one becomes a passive key grab on the root
// window, also with Caps Lock and Num Lock on, so the lock keys never hide it.
#include <QAbstractNativeEventFilter>
#include <QMap>
#include <QObject>

namespace qem::platform {

constexpr quint16 kHotKeyShift = 0x2000;
constexpr quint16 kHotKeyCtrl = 0x4000;
constexpr quint16 kHotKeyAlt = 0x8000;

struct THotKeyParts {
    quint8 virtualKey = 0;
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};
THotKeyParts SplitHotKey(quint16 stored);

// The X keysym for a Windows virtual-key code: letters, digits, F1..F24, the
// numeric keypad, editing and cursor keys, punctuation of a US keyboard.
// 0 for codes with no keysym (mouse buttons, modifier keys, lock keys).
quint32 VirtualKeyToKeysym(quint8 virtualKey);

class TGlobalHotKeys : public QObject, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    explicit TGlobalHotKeys(QObject* parent = nullptr);
    ~TGlobalHotKeys() override;

    // Grabs the key system-wide under the caller's identifier (a previous key of
    // that identifier is released first). Value 0 only releases and answers true.
    // False, with registrationFailed emitted once, when the key has no keysym,
    // the keyboard has no such key, another program holds the key, or the
    // display is not X11. A failure is never fatal: the program runs without it.
    bool Register(int id, quint16 hotKey);
    void Unregister(int id);
    void UnregisterAll();
    bool IsRegistered(int id) const { return grabs_.contains(id); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

signals:
    void activated(int id);
    void registrationFailed(int id, quint16 hotKey);

private:
    struct Grab {
        quint8 keycode = 0;
        quint16 modifiers = 0; // X modifier bits without the lock keys
        quint16 numLock = 0;   // the bit Num Lock sets on this server
    };
    void Ungrab(const Grab& grab);

    QMap<int, Grab> grabs_;
    bool filterInstalled_ = false;
};

} // namespace qem::platform
