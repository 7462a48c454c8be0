#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Inside session.sh: the desktop program's two actions, as a key bound in the
# desktop's keyboard settings runs them, reach the running copy:
#   actions.sh QEM
# `qem --open-message` opens the main window, `qem --capture` the capture window
# over the whole output (a full-screen window in sway's tree).
set -u
qem=$1
home=$QEM_WAYLAND_SCRATCH/actions-home
log=$QEM_WAYLAND_SCRATCH/actions.log
mkdir -p "$home"
fail() { echo "FAIL: $*"; echo "--- qem's log"; cat "$log"; exit 1; }
await() { local n=0; until "$@" >/dev/null 2>&1; do n=$((n + 1)); [ $n -gt 300 ] && return 1; sleep 0.1; done; }

QEM_STARTUP_PROBE=1 "$qem" --home "$home" --ip 127.255.255.9 --user-key 0F00000000A1 --name 测试 2>"$log" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
await grep -q "QEM_PROBE exposed" "$log" || fail "the running copy did not show its window"

"$qem" --home "$home" --open-message || fail "qem --open-message did not reach the running copy"
await grep -q "QEM_PROBE action_open_message" "$log" || fail "the running copy did not take the message action"

# A window (not a workspace) of the program that covers the output.
fullscreen() {
  swaymsg -t get_tree | jq -e '[.. | objects | select((.type? == "con" or .type? == "floating_con") and .fullscreen_mode? == 1
                                                     and .app_id? == "org.qem.Qem")] | length == 1'
}
fullscreen && fail "a full-screen window before the capture"
"$qem" --home "$home" --capture || fail "qem --capture did not reach the running copy"
await grep -q "QEM_PROBE action_capture" "$log" || fail "the running copy did not take the capture action"
await fullscreen || { swaymsg -t get_tree | jq -c "[.. | objects | select(.type? == \"con\" or .type? == \"floating_con\") | {name, fullscreen_mode, app_id, rect}]"; fail "no capture window over the output"; }

kill -TERM $pid
wait $pid
echo "PASS: both actions reached the running copy"
