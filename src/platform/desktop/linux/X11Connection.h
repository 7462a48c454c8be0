// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The X connection of the running Qt application, for the few requests Qt has no
// API for. Null when the platform is not xcb (offscreen, Wayland).
#include <cstdint>

struct xcb_connection_t;

namespace qem::platform::x11 {

xcb_connection_t* Connection();
std::uint32_t RootWindow();
std::uint32_t InternAtom(const char* name); // 0 on failure; asked of the server once per name (UI thread)

} // namespace qem::platform::x11
