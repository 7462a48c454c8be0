#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Start-up of the desktop program: from process start to the main window with
# its user tree painted, and the resident memory of the idle program.
# Each run: a private Xvfb, a fresh program folder, --ip 127.255.255.2; the
# program prints the moment of its first paint when QEM_STARTUP_PROBE is set.
# Goals: window painted in under 0.25 s, under 100 MB resident after 3 s idle.
set -euo pipefail
cd "$(dirname "$0")/.."
QEM=build/bin/qem
RUNS=${STARTUP_RUNS:-5}
[ -x "$QEM" ] || { echo "startup: $QEM is not built"; exit 1; }
command -v Xvfb >/dev/null || { echo "startup: Xvfb is not installed, skipped"; exit 0; }

work=$(mktemp -d)
xvfb_pid=""
qem_pid=""
cleanup() {
  [ -n "$qem_pid" ] && kill "$qem_pid" 2>/dev/null && wait "$qem_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: Xvfb writes the number it chose.
exec 3> >(cat > "$work/display")
Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -d '\n' < "$work/display")"
export XDG_RUNTIME_DIR="$work/run"; mkdir -m 700 -p "$XDG_RUNTIME_DIR"

# Resident kilobytes of a process and all its descendants.
tree_rss_kb() {
  local total=0 pid
  for pid in $(descendants "$1"); do
    total=$((total + $(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
descendants() {
  echo "$1"
  local child
  for child in $(cat /proc/"$1"/task/*/children 2>/dev/null); do descendants "$child"; done
}

times=()
for run in $(seq "$RUNS"); do
  home="$work/home$run"
  mkdir -p "$home"
  start_us=$(date +%s%6N)
  QEM_STARTUP_PROBE=1 "$QEM" --home "$home" --ip 127.255.255.2 --user-key 0A0000000002 --name 张三 \
    2> "$work/err$run" &
  qem_pid=$!
  exposed_us=""
  for _ in $(seq 400); do
    exposed_us=$(sed -n 's/^QEM_PROBE exposed epoch_us=\([0-9]*\).*/\1/p' "$work/err$run")
    [ -n "$exposed_us" ] && break
    kill -0 "$qem_pid" 2>/dev/null || break
    sleep 0.025
  done
  [ -n "$exposed_us" ] || { echo "startup: run $run never showed its window"; cat "$work/err$run"; exit 1; }
  ms=$(awk -v a="$start_us" -v b="$exposed_us" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
  times+=("$ms")
  if [ "$run" -eq "$RUNS" ]; then
    sleep 3
    rss_kb=$(tree_rss_kb "$qem_pid")
  fi
  kill -TERM "$qem_pid"; wait "$qem_pid" 2>/dev/null || true
  qem_pid=""
done

sorted=$(printf '%s\n' "${times[@]}" | sort -n)
median=$(echo "$sorted" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
worst=$(echo "$sorted" | tail -1)
echo "startup: runs (ms): ${times[*]}"
echo "startup: process start to main window painted: median ${median} ms, worst ${worst} ms (goal < 250 ms)"
awk -v kb="$rss_kb" 'BEGIN { printf "startup: resident memory after 3 s idle: %.1f MB (goal < 100 MB)\n", kb / 1024 }'
