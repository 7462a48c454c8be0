#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a program inside a headless Wayland desktop started for it alone:
#   session.sh PROGRAM [ARGS...]
# sway on the headless backend (one virtual output of 800x600, drawn with pixman:
# no GPU needed), a private D-Bus session bus, PipeWire and WirePlumber, the
# desktop portals (xdg-desktop-portal with the wlr backend picking the output
# without a chooser, and the gtk backend for the access dialogs the screenshot
# portal wants beside it) and a notification daemon (mako). sway refuses to run
# as root, so under root everything runs as a system user made here
# ("qem-wayland"). The program gets WAYLAND_DISPLAY, QT_QPA_PLATFORM=wayland,
# QEM_WAYLAND_SCRATCH (a folder of its own that the session user may write) and
# SWAYSOCK for swaymsg. Exit 77 (skipped) with the reason when a package is
# missing or cannot start here.
set -u

skip() { echo "SKIP: $*"; exit 77; }

for tool in sway dbus-daemon dbus-run-session pipewire wireplumber mako setpriv; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/install-deps.sh)"
done
for exe in /usr/libexec/xdg-desktop-portal /usr/libexec/xdg-desktop-portal-wlr /usr/libexec/xdg-desktop-portal-gtk; do
  [ -x "$exe" ] || skip "$exe is not installed (scripts/install-deps.sh)"
done

scratch=$(mktemp -d /tmp/qem-wayland.XXXXXX) || exit 1
chmod 755 "$scratch"
cleanup() { rm -rf "$scratch"; }
trap cleanup EXIT

if [ "$(id -u)" -eq 0 ]; then
  user=qem-wayland
  if ! id "$user" >/dev/null 2>&1; then
    # Two tests may make the user at once: the loser finds it made.
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user" 2>/dev/null \
      || id "$user" >/dev/null 2>&1 || skip "cannot make the unprivileged user $user"
  fi
  uid=$(id -u "$user")
  gid=$(id -g "$user")
  run_as=(setpriv --reuid="$uid" --regid="$gid" --clear-groups)
else
  uid=$(id -u)
  gid=$(id -g)
  run_as=()
fi
mkdir -p "$scratch/runtime" "$scratch/home" "$scratch/work"
chown -R "$uid:$gid" "$scratch/runtime" "$scratch/home" "$scratch/work"
chmod 700 "$scratch/runtime"

program=$(readlink -f "$1")
shift
export QEM_WAYLAND_INNER_PROGRAM="$program"
exec "${run_as[@]}" env -i \
  PATH=/usr/local/bin:/usr/bin:/bin \
  HOME="$scratch/home" \
  XDG_RUNTIME_DIR="$scratch/runtime" \
  XDG_CONFIG_HOME="$scratch/home/.config" \
  XDG_DATA_HOME="$scratch/home/.local/share" \
  XDG_CURRENT_DESKTOP=sway \
  XDG_SESSION_TYPE=wayland \
  QEM_WAYLAND_SCRATCH="$scratch/work" \
  LANG=C.UTF-8 \
  ${GTEST_FILTER:+GTEST_FILTER="$GTEST_FILTER"} \
  ${GTEST_OUTPUT:+GTEST_OUTPUT="$GTEST_OUTPUT"} \
  dbus-run-session -- bash "$(dirname "$(readlink -f "$0")")/session-inner.sh" "$program" "$@"
