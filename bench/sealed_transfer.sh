#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Sealed against plain file transfer, side by side: the same file server and
# client (bench_file_transfer_peer, server on 127.0.0.2, client on 127.0.0.3)
# move one file over loopback, disk to disk, plain and sealed in alternating
# rounds. Prints MB/s and the processor time of both ends for each, and the
# ratio sealed/plain (goal >= 0.7). The machine may be shared: the median
# counts, and processor time is the fairer figure under load.
# SIZE_MIB (default 512) and ROUNDS (default 3) can be set.
set -euo pipefail
cd "$(dirname "$0")/.."
peer=build/bin/bench_file_transfer_peer
size_mib="${SIZE_MIB:-512}"
rounds="${ROUNDS:-3}"
if [ ! -x "$peer" ]; then
  echo "sealed_transfer: $peer not built, skipped"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/qem-bench-sealed-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/src" "$work/dst"
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/src/payload.bin"
sync

cpu_of() { awk '{ s += $1 + $2 } END { printf "%.3f", s }' "$@"; }

# One download; $1 is 1 for sealed, 0 for plain.
round() {
  rm -f "$work/port" "$work/dst/payload.bin"
  sync
  QEM_BENCH_SEALED="$1" /usr/bin/time -f "%U %S" -o "$work/cpu_server" "$peer" serve 127.0.0.2 "$work/src" "$work/port" &
  local server=$!
  pids+=("$server")
  for _ in $(seq 1 1000); do [ -s "$work/port" ] && break; sleep 0.01; done
  local port line
  port=$(cat "$work/port")
  line=$(QEM_BENCH_SEALED="$1" /usr/bin/time -f "%U %S" -o "$work/cpu_client" \
    "$peer" fetch 127.0.0.2 "$port" "$work/src/payload.bin" "$work/dst/payload.bin" 127.0.0.3)
  wait "$server"
  echo "$line cpu=$(cpu_of "$work/cpu_server" "$work/cpu_client") cpu_server=$(cpu_of "$work/cpu_server") cpu_client=$(cpu_of "$work/cpu_client")"
}

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# The rate the busier end's processor time allows: what the transfer reaches when
# each end has a core of its own, however loaded the machine is now.
cpu_rate() { awk -v b="$((size_mib * 1048576))" -v s="$(field cpu_server "$1")" -v c="$(field cpu_client "$1")" \
  'BEGIN { m = s > c ? s : c; printf "%.1f", (m > 0 ? b / 1048576 / m : 0) }'; }

plain_mbps=() sealed_mbps=() plain_cpu=() sealed_cpu=() plain_rate=() sealed_rate=()
for r in $(seq 1 "$rounds"); do
  p=$(round 0)
  s=$(round 1)
  for line in "$p" "$s"; do
    [ "$(field result "$line")" = 1 ] || { echo "sealed_transfer: download failed: $line" >&2; exit 1; }
  done
  [ "$(field sealed "$s")" = 1 ] && [ "$(field sealed "$p")" = 0 ] || { echo "sealed_transfer: wrong mode: $p / $s" >&2; exit 1; }
  cmp -s "$work/src/payload.bin" "$work/dst/payload.bin" || { echo "sealed_transfer: copy differs" >&2; exit 1; }
  plain_mbps+=("$(field mbps "$p")") sealed_mbps+=("$(field mbps "$s")")
  plain_cpu+=("$(field cpu "$p")") sealed_cpu+=("$(field cpu "$s")")
  plain_rate+=("$(cpu_rate "$p")") sealed_rate+=("$(cpu_rate "$s")")
  echo "round $r: plain $(field mbps "$p") MB/s, cpu $(field cpu_server "$p") + $(field cpu_client "$p") s;" \
    "sealed $(field mbps "$s") MB/s, cpu $(field cpu_server "$s") + $(field cpu_client "$s") s"
done

awk -v mib="$size_mib" -v rounds="$rounds" \
  -v pm="$(median "${plain_mbps[@]}")" -v sm="$(median "${sealed_mbps[@]}")" \
  -v pc="$(median "${plain_cpu[@]}")" -v sc="$(median "${sealed_cpu[@]}")" \
  -v pr="$(median "${plain_rate[@]}")" -v sr="$(median "${sealed_rate[@]}")" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
  ratio = sm / pm
  printf "sealed against plain file transfer of %d MiB over loopback, disk to disk, %d rounds (load %s):\n", mib, rounds, load
  printf "  plain:  median %7.1f MB/s, both ends %.2f s of processor time\n", pm, pc
  printf "  sealed: median %7.1f MB/s, both ends %.2f s of processor time\n", sm, sc
  printf "  ratio sealed/plain: %.2f of the speed (goal >= 0.7) %s; processor time plain/sealed %.2f\n", ratio, (ratio >= 0.7 ? "ok" : "BELOW GOAL"), pc / sc
  printf "  with a core for each end (bytes / the busier end'"'"'s processor time): plain %.1f MB/s, sealed %.1f MB/s, ratio %.2f\n", pr, sr, sr / pr
}'
