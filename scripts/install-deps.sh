#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs every Debian package that building, running, testing and benchmarking need.
# Safe to run again: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config ccache
  # a faster linker for the many test programs (used when present)
  lld
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite
  # documents on the discussion whiteboard: PDF pages (Word files reach it through LibreOffice when installed)
  qt6-pdf-dev
  # Qt's own dialogs and buttons in Chinese (qtbase_zh_CN); the desktops' own file
  # dialogs through the portal (GNOME, Wayland) and GTK platform themes
  qt6-translations-l10n qt6-xdgdesktopportal-platformtheme qt6-gtk-platformtheme
  libsqlite3-dev zlib1g-dev
  # spreadsheets of the phone book: read .xls, unzip .xlsx, write .xlsx, OLE2 for .xls
  libfreexl-dev liborcus-dev libxlsxwriter-dev libgsf-1-dev
  # the legacy import: old Access files read by libmdb
  mdbtools-dev
  # desktop services: X11 key grabs and window requests (xcb, keysym names)
  libxcb1-dev x11proto-dev
  # remote assistance: the colleague's input replayed through the X test extension
  libx11-dev libxtst-dev
  # tests, fuzzing and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # make lint and the house style
  clang-tidy-14 clang-format-14
  sqlite3 netcat-openbsd iproute2 ethtool time jq
  # private conversations (libsodium) and the capture that shows them sealed
  libsodium-dev tcpdump
  # desktop under test: virtual X server, screenshots, fonts for the Chinese interface
  xvfb xauth x11-utils xdotool imagemagick fonts-noto-cjk
  libxcb-xtest0
  # a window manager, so screenshots of windows carry their title bars
  openbox
  # Wayland desktops: Qt's display plugin (the portals come with the desktop) and
  # PipeWire, which carries the screen cast of remote assistance
  qt6-wayland libpipewire-0.3-dev
  # remote input on wlroots desktops: their virtual pointer and keyboard over
  # libwayland-client, client code made by wayland-scanner
  libwayland-dev libwayland-bin
  # a Wayland desktop under test: headless sway, a private session bus, PipeWire,
  # the desktop portals (wlr for the screen, gtk for the access dialogs), notices
  sway dbus pipewire wireplumber xdg-desktop-portal xdg-desktop-portal-wlr xdg-desktop-portal-gtk mako-notifier grim
  # data sources for generated tables
  unicode-data
  # the Debian package (make package) and its checks
  dpkg-dev fakeroot file desktop-file-utils appstream lintian man-db
)

# LibreOffice Calc (about 260 MB) only on request: the test that opens exported
# spreadsheets in it skips when soffice is absent.
if [ "${QEM_WITH_LIBREOFFICE:-0}" = "1" ]; then
  PACKAGES+=(libreoffice-calc-nogui)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
