// SPDX-License-Identifier: GPL-3.0-or-later
// Global hot keys: the key table, and real grabs on a private X server with the
// keys pressed through the XTEST extension.
#include "support/TestSupport.h"
#include <QApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QThread>

#include <gtest/gtest.h>

#include "support/XTestClient.h"

#include <xcb/xcb.h>

#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/desktop/PortalShortcuts.h"
#include "platform/desktop/THotKeys.h"

using qem::test::WaitUntil;

using qem::platform::TGlobalHotKeys;
using qem::test::OtherClient;

namespace {

constexpr quint32 kControlL = 0xffe3, kAltL = 0xffe9, kShiftL = 0xffe1, kNumLock = 0xff7f;


bool OnX11() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

} // namespace

TEST(HotKeyCodes, WindowsVirtualKeysBecomeKeysyms)
{
    struct Case { quint8 vk; quint32 keysym; };
    const Case cases[] = {
        {'A', 0x61}, {'Q', 0x71}, {'Z', 0x7a},           // letters: the unshifted keysym
        {'0', 0x30}, {'9', 0x39},
        {0x70, 0xffbe}, {0x7B, 0xffc9}, {0x87, 0xffd5}, // F1, F12, F24
        {0x60, 0xffb0}, {0x69, 0xffb9}, {0x6A, 0xffaa}, {0x6F, 0xffaf}, // keypad
        {0x08, 0xff08}, {0x09, 0xff09}, {0x0D, 0xff0d}, {0x1B, 0xff1b}, {0x20, 0x20},
        {0x21, 0xff55}, {0x22, 0xff56}, {0x23, 0xff57}, {0x24, 0xff50},
        {0x25, 0xff51}, {0x26, 0xff52}, {0x27, 0xff53}, {0x28, 0xff54},
        {0x2C, 0xff61}, {0x2D, 0xff63}, {0x2E, 0xffff}, {0x13, 0xff13}, {0x91, 0xff14}, {0x5D, 0xff67},
        {0xBA, ';'}, {0xBB, '='}, {0xBC, ','}, {0xBD, '-'}, {0xBE, '.'}, {0xBF, '/'}, {0xC0, '`'},
        {0xDB, '['}, {0xDC, '\\'}, {0xDD, ']'}, {0xDE, '\''},
        // No key of their own to grab: mouse buttons, modifiers, lock and Windows keys, unused codes.
        {0x00, 0}, {0x01, 0}, {0x10, 0}, {0x11, 0}, {0x12, 0}, {0x14, 0}, {0x90, 0}, {0x5B, 0},
        {0x3A, 0}, {0x88, 0}, {0xFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(qem::platform::VirtualKeyToKeysym(c.vk), c.keysym) << "vk 0x" << std::hex << int(c.vk);

    const auto parts = qem::platform::SplitHotKey(0xC05A); // Ctrl+Alt+Z
    EXPECT_EQ(parts.virtualKey, 'Z');
    EXPECT_TRUE(parts.ctrl && parts.alt && !parts.shift);
    EXPECT_TRUE(qem::platform::SplitHotKey(0x2070).shift);
}

TEST(HotKeys, PressedKeyReachesItsHandlerWhateverTheLockKeys)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    OtherClient keyboard;
    if (!keyboard.CanType()) GTEST_SKIP() << "XTEST is not available";

    TGlobalHotKeys hotKeys;
    std::vector<int> fired;
    int failures = 0;
    QObject::connect(&hotKeys, &TGlobalHotKeys::activated, [&](int id) { fired.push_back(id); });
    QObject::connect(&hotKeys, &TGlobalHotKeys::registrationFailed, [&] { ++failures; });
    ASSERT_TRUE(hotKeys.Register(1, 0xC05A)); // Ctrl+Alt+Z: open the waiting message
    ASSERT_TRUE(hotKeys.Register(2, 0x4078)); // Ctrl+F9: a marker that arrives after what came before

    keyboard.Type({kControlL, kAltL, 'z'});
    ASSERT_TRUE(WaitUntil([&] { return fired.size() == 1; }));
    EXPECT_EQ(fired[0], 1);

    // With Num Lock on the same keys still work.
    keyboard.Type({kNumLock});
    keyboard.Type({kControlL, kAltL, 'z'});
    ASSERT_TRUE(WaitUntil([&] { return fired.size() == 2; }));
    EXPECT_EQ(fired[1], 1);
    keyboard.Type({kNumLock});

    // Other modifiers are another key; a released key no longer fires.
    keyboard.Type({kControlL, kShiftL, kAltL, 'z'});
    hotKeys.Unregister(1);
    EXPECT_FALSE(hotKeys.IsRegistered(1));
    keyboard.Type({kControlL, kAltL, 'z'});
    keyboard.Type({kControlL, 0xffc6}); // F9
    ASSERT_TRUE(WaitUntil([&] { return fired.size() == 3; }));
    EXPECT_EQ(fired[2], 2);
    EXPECT_EQ(failures, 0);
}

TEST(HotKeys, KeyHeldByAnotherProgramIsReportedOnce)
{
    if (!OnX11()) GTEST_SKIP() << "no X server (Xvfb) could be started";
    OtherClient other;
    constexpr quint16 kCtrlShift = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    ASSERT_TRUE(other.Grab('q', kCtrlShift));

    auto hotKeys = std::make_unique<TGlobalHotKeys>();
    std::vector<std::pair<int, quint16>> failures;
    QObject::connect(hotKeys.get(), &TGlobalHotKeys::registrationFailed,
                     [&](int id, quint16 key) { failures.emplace_back(id, key); });
    EXPECT_FALSE(hotKeys->Register(7, 0x6051)); // Ctrl+Shift+Q
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], std::make_pair(7, quint16(0x6051)));
    EXPECT_FALSE(hotKeys->IsRegistered(7));

    // A key with no keysym fails the same way; 0 is no hot key at all.
    EXPECT_FALSE(hotKeys->Register(8, 0x4010));
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_TRUE(hotKeys->Register(8, 0));
    EXPECT_EQ(failures.size(), 2u);

    // Once the other program lets go, the key is ours, until we are destroyed.
    other.Ungrab('q', kCtrlShift);
    EXPECT_TRUE(hotKeys->Register(7, 0x6051));
    EXPECT_FALSE(other.Grab('q', kCtrlShift));
    hotKeys.reset();
    EXPECT_TRUE(other.Grab('q', kCtrlShift));
}

// The stored hot key as the desktop portal's preferred trigger.
TEST(HotKeyTrigger, ModifiersThenTheKeysName)
{
    struct Case {
        quint16 stored;
        const char* trigger;
    };
    const Case cases[] = {
        {0, ""},
        {qem::platform::kHotKeyCtrl | qem::platform::kHotKeyAlt | 'Q', "CTRL+ALT+q"},
        {qem::platform::kHotKeyShift | 0x71, "SHIFT+F2"},
        {qem::platform::kHotKeyCtrl | '0', "CTRL+0"},
        {qem::platform::kHotKeyAlt | qem::platform::kHotKeyShift | 0x70, "ALT+SHIFT+F1"},
        {qem::platform::kHotKeyCtrl | 0x01, ""},  // a mouse button has no key
    };
    for (const Case& c : cases)
        EXPECT_EQ(qem::platform::HotKeyTrigger(c.stored), QString::fromLatin1(c.trigger)) << c.stored;
}
