#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The inside of session.sh: already the session user, on the private bus.
set -u
program=$1
shift
log=$XDG_RUNTIME_DIR/session.log
pids=()
stop_all() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; done
  wait 2>/dev/null
}
trap stop_all EXIT
fail_start() { echo "SKIP: $*"; echo "--- session log"; cat "$log"; exit 77; }
# Waits (up to 20 s) for a condition given as a command.
await() { local n=0; until "$@" >/dev/null 2>&1; do n=$((n + 1)); [ $n -gt 200 ] && return 1; sleep 0.1; done; }

mkdir -p "$XDG_CONFIG_HOME/sway" "$XDG_CONFIG_HOME/xdg-desktop-portal-wlr"
cat >"$XDG_CONFIG_HOME/sway/config" <<'CONF'
output HEADLESS-1 mode 800x600 position 0 0 bg #204060 solid_color
default_border none
focus_follows_mouse no
CONF
cat >"$XDG_CONFIG_HOME/xdg-desktop-portal-wlr/config" <<'CONF'
[screencast]
chooser_type=none
output_name=HEADLESS-1
CONF

WLR_BACKENDS=headless WLR_RENDERER=pixman WLR_LIBINPUT_NO_DEVICES=1 sway -c "$XDG_CONFIG_HOME/sway/config" >>"$log" 2>&1 &
pids+=($!)
await compgen -G "$XDG_RUNTIME_DIR/wayland-*" || fail_start "sway did not start"
WAYLAND_DISPLAY=$(basename "$(compgen -G "$XDG_RUNTIME_DIR/wayland-*" | grep -v '\.lock$' | head -n 1)")
SWAYSOCK=$(compgen -G "$XDG_RUNTIME_DIR/sway-ipc.*.sock" | head -n 1)
export WAYLAND_DISPLAY SWAYSOCK
dbus-update-activation-environment WAYLAND_DISPLAY SWAYSOCK XDG_CURRENT_DESKTOP XDG_SESSION_TYPE >>"$log" 2>&1

pipewire >>"$log" 2>&1 &
pids+=($!)
await compgen -G "$XDG_RUNTIME_DIR/pipewire-0" || fail_start "pipewire did not start"
wireplumber >>"$log" 2>&1 &
pids+=($!)
# mako keeps every notice until it is dismissed or replaced (no time-out by
# default), and the tests read and click them over its own bus interface.
mako >>"$log" 2>&1 &
pids+=($!)
# The portals are started here rather than on the bus's demand: activated, the
# front end waits out a D-Bus time-out (25 s) for its backends.
/usr/libexec/xdg-desktop-portal-wlr >>"$log" 2>&1 &
pids+=($!)
/usr/libexec/xdg-desktop-portal-gtk >>"$log" 2>&1 &
pids+=($!)
/usr/libexec/xdg-desktop-portal -r >>"$log" 2>&1 &
pids+=($!)
portal_has() {
  dbus-send --session --print-reply --dest=org.freedesktop.portal.Desktop /org/freedesktop/portal/desktop \
    org.freedesktop.DBus.Properties.Get "string:org.freedesktop.portal.$1" string:version
}
await portal_has Screenshot || fail_start "the Screenshot portal did not appear"
await dbus-send --session --print-reply --dest=org.freedesktop.Notifications /org/freedesktop/Notifications \
  org.freedesktop.Notifications.GetServerInformation || fail_start "no notification daemon"

QT_QPA_PLATFORM=wayland "$program" "$@"
rc=$?
[ $rc -ne 0 ] && { echo "--- session log"; cat "$log"; }
exit $rc
