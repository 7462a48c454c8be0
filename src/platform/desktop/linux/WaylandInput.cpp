// SPDX-License-Identifier: GPL-3.0-or-later
// Remote input on wlroots compositors (sway and others): a virtual pointer and a
// virtual keyboard on a Wayland connection of this object's own, so the engine's
// receive thread can use them while Qt's own connection stays on the UI thread.
#include "platform/desktop/InputInjector.h"

#include "platform/Logging.h"
#include "platform/desktop/VirtualKeys.h"

#include "virtual-keyboard-unstable-v1-client-protocol.h"
#include "wlr-virtual-pointer-unstable-v1-client-protocol.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QObject>
#include <QRect>
#include <QScreen>

#include <wayland-client.h>

#include <linux/input-event-codes.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <mutex>
#include <set>
#include <utility>

namespace qem::platform {
namespace {

constexpr quint32 kKeymapFormatXkbV1 = 1; // wl_keyboard.keymap_format.xkb_v1

// XKB's real modifiers, bit i for kModifierNames[i], as the keymap below ties
// the modifier keys to them.
constexpr quint32 kShift = 1u << 0, kLock = 1u << 1, kControl = 1u << 2, kMod1 = 1u << 3, kMod2 = 1u << 4,
                  kMod4 = 1u << 6;
constexpr const char* kModifierNames[8] = {"Shift", "Lock", "Control", "Mod1", "Mod2", "Mod3", "Mod4", "Mod5"};

struct TModifierKey {
    quint32 Keysym;
    quint32 Modifier;
};
constexpr TModifierKey kModifierKeys[] = {
    {0xffe1, kShift},   {0xffe2, kShift}, // Shift_L, Shift_R
    {0xffe3, kControl}, {0xffe4, kControl}, // Control_L, Control_R
    {0xffe9, kMod1},    {0xffea, kMod1}, // Alt_L, Alt_R
    {0xffeb, kMod4},    {0xffec, kMod4}, // Super_L, Super_R
    {0xffe5, kLock},    {0xff7f, kMod2}, // Caps_Lock, Num_Lock
};

struct TKeyboardKeys {
    std::array<quint32, 256> EvdevOfVk{}; // each virtual-key code's key, 0 for none
    std::array<quint32, 256> ModifierOf{}; // each key's modifier (by evdev code), 0 for none
};

// The keyboard the compositor is given: one key for every virtual-key code with a
// keysym, its unshifted and shifted symbols as a US keyboard has them, and the
// modifier keys tied to their modifiers.
QByteArray BuildKeymap(TKeyboardKeys& keys)
{
    keys = {};
    QByteArray codes, symbols;
    std::array<QByteArray, 8> modifierKeys; // the key names of each modifier
    quint32 next = 1; // evdev key codes; XKB's are 8 higher
    for (int vk = 1; vk < 256; ++vk) {
        const quint32 keysym = KeysymOfVirtualKey(quint8(vk));
        if (!keysym || next + 8 > 255) continue;
        // The printable symbol that the same key gives with Shift, if any.
        quint32 shifted = 0;
        for (quint32 k = 0x21; k < 0x7F && !shifted; ++k)
            if (k != keysym && VirtualKeyOfKeysym(k) == vk) shifted = k;
        const QByteArray name = QByteArray("<Q") + QByteArray::number(next) + '>';
        codes += "  " + name + " = " + QByteArray::number(next + 8) + ";\n";
        symbols += "  key " + name + " { [ 0x" + QByteArray::number(keysym, 16);
        if (shifted) symbols += ", 0x" + QByteArray::number(shifted, 16);
        symbols += " ] };\n";
        for (const TModifierKey& m : kModifierKeys) {
            if (m.Keysym != keysym) continue;
            keys.ModifierOf[next] = m.Modifier;
            QByteArray& list = modifierKeys[size_t(std::countr_zero(m.Modifier))];
            list += (list.isEmpty() ? "" : ", ") + name;
        }
        keys.EvdevOfVk[vk] = next++;
    }
    QByteArray modmaps;
    for (size_t i = 0; i < modifierKeys.size(); ++i)
        if (!modifierKeys[i].isEmpty())
            modmaps += QByteArray("  modifier_map ") + kModifierNames[i] + " { " + modifierKeys[i] + " };\n";
    return "xkb_keymap {\n"
           "xkb_keycodes \"qem\" {\n  minimum = 8;\n  maximum = 255;\n"
        + codes
        + "};\n"
          "xkb_types \"qem\" { include \"complete\" };\n"
          "xkb_compat \"qem\" { include \"complete\" };\n"
          "xkb_symbols \"qem\" {\n"
        + symbols + modmaps + "};\n};\n";
}

quint32 Milliseconds()
{
    using namespace std::chrono;
    return quint32(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

struct TGlobals {
    wl_seat* Seat = nullptr;
    zwlr_virtual_pointer_manager_v1* Pointers = nullptr;
    zwp_virtual_keyboard_manager_v1* Keyboards = nullptr;
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t)
{
    auto* g = static_cast<TGlobals*>(data);
    if (!g->Seat && std::strcmp(interface, wl_seat_interface.name) == 0)
        g->Seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    else if (!g->Pointers && std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        g->Pointers = static_cast<zwlr_virtual_pointer_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1));
    else if (!g->Keyboards && std::strcmp(interface, zwp_virtual_keyboard_manager_v1_interface.name) == 0)
        g->Keyboards = static_cast<zwp_virtual_keyboard_manager_v1*>(
            wl_registry_bind(registry, name, &zwp_virtual_keyboard_manager_v1_interface, 1));
}
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

// The whole output layout in the compositor's coordinates, as Qt's screens give
// it, kept current on the UI thread for the thread that moves the pointer.
class TLayout : public QObject {
public:
    TLayout()
    {
        update();
        const auto watch = [this](QScreen* screen) {
            connect(screen, &QScreen::geometryChanged, this, [this] { update(); });
        };
        for (QScreen* screen : QGuiApplication::screens()) watch(screen);
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this, watch](QScreen* screen) {
            watch(screen);
            update();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { update(); });
    }
    QRect Get() const
    {
        std::lock_guard lock(mutex_);
        return rect_;
    }

private:
    void update()
    {
        QRect all;
        for (QScreen* screen : QGuiApplication::screens()) all = all.united(screen->geometry());
        std::lock_guard lock(mutex_);
        rect_ = all;
    }
    mutable std::mutex mutex_;
    QRect rect_;
};

class TWlrootsInjector final : public TInputInjector {
public:
    TWlrootsInjector(wl_display* display, wl_registry* registry, TGlobals globals)
        : display_(display), registry_(registry), globals_(globals)
    {}
    ~TWlrootsInjector() override
    {
        destroyDevices();
        if (globals_.Keyboards) zwp_virtual_keyboard_manager_v1_destroy(globals_.Keyboards);
        if (globals_.Pointers) zwlr_virtual_pointer_manager_v1_destroy(globals_.Pointers);
        if (globals_.Seat) wl_seat_destroy(globals_.Seat);
        wl_registry_destroy(registry_);
        wl_display_flush(display_);
        wl_display_disconnect(display_);
    }

    const char* Kind() const override { return "wlroots"; }

    // The devices exist only while control is on: a virtual keyboard in the seat
    // lends its keymap to the desktop's programs while it types.
    void Prepare(const TPrepared& done) override
    {
        QString reason;
        {
            std::lock_guard lock(mutex_);
            if (!pointer_ && !createDevices()) reason = QStringLiteral("the compositor refused the virtual devices");
        }
        done(reason.isEmpty(), reason);
    }

    void Release() override
    {
        std::lock_guard lock(mutex_);
        if (!pointer_) return;
        // Nothing stays pressed once control ends.
        for (quint32 key : keysDown_) zwp_virtual_keyboard_v1_key(keyboard_, Milliseconds(), key, 0);
        for (quint32 button : buttonsDown_) {
            zwlr_virtual_pointer_v1_button(pointer_, Milliseconds(), button, WL_POINTER_BUTTON_STATE_RELEASED);
            zwlr_virtual_pointer_v1_frame(pointer_);
        }
        keysDown_.clear();
        buttonsDown_.clear();
        zwp_virtual_keyboard_v1_modifiers(keyboard_, 0, 0, 0, 0);
        locked_ = 0;
        destroyDevices();
        send();
    }

    void MoveTo(int x, int y) override
    {
        const QRect desktop = layout_.Get();
        if (desktop.isEmpty()) return;
        const quint32 px = quint32(qBound(desktop.left(), x, desktop.right()) - desktop.left());
        const quint32 py = quint32(qBound(desktop.top(), y, desktop.bottom()) - desktop.top());
        std::lock_guard lock(mutex_);
        if (!pointer_ || broken_) return;
        zwlr_virtual_pointer_v1_motion_absolute(pointer_, Milliseconds(), px, py, quint32(desktop.width()),
                                                quint32(desktop.height()));
        zwlr_virtual_pointer_v1_frame(pointer_);
        send();
    }
    void Button(TButton button, bool down) override
    {
        const quint32 code = button == TButton::Left ? BTN_LEFT : button == TButton::Middle ? BTN_MIDDLE : BTN_RIGHT;
        std::lock_guard lock(mutex_);
        if (!pointer_ || broken_) return;
        zwlr_virtual_pointer_v1_button(pointer_, Milliseconds(), code,
                                       down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
        zwlr_virtual_pointer_v1_frame(pointer_);
        if (down) buttonsDown_.insert(code);
        else buttonsDown_.erase(code);
        send();
    }
    bool Key(quint8 virtualKey, bool down) override
    {
        const quint32 code = keys_.EvdevOfVk[virtualKey];
        if (!code) return false;
        std::lock_guard lock(mutex_);
        if (!keyboard_ || broken_) return false;
        const bool repeat = down && keysDown_.count(code);
        zwp_virtual_keyboard_v1_key(keyboard_, Milliseconds(), code,
                                    down ? WL_KEYBOARD_KEY_STATE_PRESSED : WL_KEYBOARD_KEY_STATE_RELEASED);
        if (down) keysDown_.insert(code);
        else keysDown_.erase(code);
        // The compositor keeps no modifier state for a virtual keyboard: it is
        // told, as a keyboard driver would after each key.
        if (const quint32 modifier = keys_.ModifierOf[code]) {
            if (modifier == kLock || modifier == kMod2) {
                if (down && !repeat) locked_ ^= modifier;
            }
            quint32 depressed = 0;
            for (quint32 k : keysDown_) {
                const quint32 m = keys_.ModifierOf[k];
                if (m != kLock && m != kMod2) depressed |= m;
            }
            zwp_virtual_keyboard_v1_modifiers(keyboard_, depressed, 0, locked_, 0);
        }
        send();
        return true;
    }

private:
    // Makes the two devices and hands the compositor the keyboard's keymap; false
    // (logged) when it refuses them. Under mutex_.
    bool createDevices()
    {
        if (broken_) return false;
        pointer_ = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(globals_.Pointers, globals_.Seat);
        keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(globals_.Keyboards, globals_.Seat);
        const QByteArray keymap = BuildKeymap(keys_);
        const int fd = memfd_create("qem-keymap", MFD_CLOEXEC);
        if (fd < 0) {
            qCWarning(lcGui) << "remote input: cannot make the keymap file:" << qt_error_string(errno);
            destroyDevices();
            return false;
        }
        const qsizetype size = keymap.size() + 1; // with its terminating zero, as XKB reads it
        const bool written = write(fd, keymap.constData(), size_t(size)) == size;
        if (written) zwp_virtual_keyboard_v1_keymap(keyboard_, kKeymapFormatXkbV1, fd, quint32(size));
        close(fd);
        if (!written) {
            qCWarning(lcGui) << "remote input: cannot write the keymap file";
            destroyDevices();
            return false;
        }
        if (wl_display_roundtrip(display_) < 0) {
            qCWarning(lcGui) << "remote input: the compositor refused the virtual pointer or keyboard, error"
                             << wl_display_get_error(display_);
            broken_ = true;
            return false;
        }
        return true;
    }
    void destroyDevices()
    {
        if (keyboard_) zwp_virtual_keyboard_v1_destroy(std::exchange(keyboard_, nullptr));
        if (pointer_) zwlr_virtual_pointer_v1_destroy(std::exchange(pointer_, nullptr));
    }

    // Hands the requests over and reads whatever the compositor said meanwhile
    // (seat changes, errors), without waiting. Under mutex_.
    void send()
    {
        if (broken_) return;
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) broken_ = true;
        while (!broken_ && wl_display_prepare_read(display_) != 0)
            if (wl_display_dispatch_pending(display_) < 0) broken_ = true;
        if (!broken_) {
            pollfd p{wl_display_get_fd(display_), POLLIN, 0};
            if (poll(&p, 1, 0) > 0) {
                if (wl_display_read_events(display_) < 0) broken_ = true;
            } else {
                wl_display_cancel_read(display_);
            }
        }
        if (!broken_ && wl_display_dispatch_pending(display_) < 0) broken_ = true;
        if (broken_)
            qCWarning(lcGui) << "remote input: the Wayland connection failed, error" << wl_display_get_error(display_)
                             << "; input is no longer replayed";
    }

    std::mutex mutex_;
    wl_display* display_;
    wl_registry* registry_;
    TGlobals globals_;
    zwlr_virtual_pointer_v1* pointer_ = nullptr;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    TKeyboardKeys keys_;
    quint32 locked_ = 0; // Caps Lock and Num Lock as this keyboard left them
    std::set<quint32> keysDown_, buttonsDown_;
    TLayout layout_;
    bool broken_ = false;
};

} // namespace

namespace detail {

std::unique_ptr<TInputInjector> OpenWlrootsInjector()
{
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return nullptr; // needs the screens
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        qCInfo(lcGui) << "remote input: no Wayland display to connect to";
        return nullptr;
    }
    TGlobals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.Seat || !globals.Pointers || !globals.Keyboards) {
        qCInfo(lcGui) << "remote input: the compositor offers no virtual pointer and keyboard";
        if (globals.Keyboards) zwp_virtual_keyboard_manager_v1_destroy(globals.Keyboards);
        if (globals.Pointers) zwlr_virtual_pointer_manager_v1_destroy(globals.Pointers);
        if (globals.Seat) wl_seat_destroy(globals.Seat);
        wl_registry_destroy(registry);
        wl_display_disconnect(display);
        return nullptr;
    }
    return std::make_unique<TWlrootsInjector>(display, registry, globals);
}

} // namespace detail
} // namespace qem::platform
