#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Moves a 1 GiB file over loopback with the file server and client
# (bench_file_transfer_peer, server on 127.0.0.2, client on 127.0.0.3) and with
# netcat, from disk to disk, in the same run. Prints MB/s of both, their ratio
# (goal >= 0.8) and the receiver's peak RSS (goal < 64 MiB).
# Rounds alternate between the two; the machine may be shared, so the median counts
# and the processor time both ends spent is shown beside the wall-clock rate.
# SIZE_MIB (default 1024) and ROUNDS (default 3) can be set.
set -euo pipefail
cd "$(dirname "$0")/.."
peer=build/bin/bench_file_transfer_peer
size_mib="${SIZE_MIB:-1024}"
rounds="${ROUNDS:-3}"
if [ ! -x "$peer" ]; then
  echo "file_transfer: $peer not built, skipped"
  exit 0
fi
if ! command -v nc >/dev/null; then
  echo "file_transfer: nc (netcat-openbsd) missing, skipped"
  exit 0
fi

work=$(mktemp -d "${TMPDIR:-/var/tmp}/qem-bench-transfer-XXXXXX")
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/src" "$work/dst"
head -c "$((size_mib * 1048576))" /dev/urandom >"$work/src/payload.bin"
bytes=$(stat -c %s "$work/src/payload.bin")
# Start every round from the same state: nothing left to write back.
sync

now_ns() { date +%s%N; }

# Waits up to 10 s for a TCP listener on addr:port.
wait_listen() {
  for _ in $(seq 1 1000); do
    if ss -Hltn "src $1:$2" 2>/dev/null | grep -q .; then return 0; fi
    sleep 0.01
  done
  echo "file_transfer: no listener on $1:$2" >&2
  return 1
}

# Both ends' processor time, user + system seconds, from /usr/bin/time.
cpu_of() { awk '{ s += $1 + $2 } END { printf "%.3f", s }' "$@"; }

qem_round() {
  rm -f "$work/port" "$work/dst/payload.bin"
  sync
  /usr/bin/time -f "%U %S" -o "$work/cpu_server" "$peer" serve 127.0.0.2 "$work/src" "$work/port" &
  local server=$!
  pids+=("$server")
  for _ in $(seq 1 1000); do [ -s "$work/port" ] && break; sleep 0.01; done
  local port line
  port=$(cat "$work/port")
  line=$(/usr/bin/time -f "%U %S" -o "$work/cpu_client" \
    "$peer" fetch 127.0.0.2 "$port" "$work/src/payload.bin" "$work/dst/payload.bin" 127.0.0.3)
  wait "$server"
  echo "$line cpu=$(cpu_of "$work/cpu_server" "$work/cpu_client")"
}

nc_round() {
  rm -f "$work/dst/payload.bin"
  sync
  local port=$((30000 + RANDOM % 20000))
  /usr/bin/time -f "%U %S %M" -o "$work/nc_recv" nc -l 127.0.0.2 "$port" >"$work/dst/payload.bin" &
  local listener=$!
  pids+=("$listener")
  wait_listen 127.0.0.2 "$port"
  local start end
  start=$(now_ns)
  /usr/bin/time -f "%U %S" -o "$work/nc_send" nc -N -s 127.0.0.3 127.0.0.2 "$port" <"$work/src/payload.bin"
  wait "$listener"
  end=$(now_ns)
  awk -v b="$bytes" -v ns="$((end - start))" -v rss="$(awk '{ print $3 }' "$work/nc_recv")" \
    -v cpu="$(cpu_of "$work/nc_recv" "$work/nc_send")" \
    'BEGIN { printf "seconds=%.3f mbps=%.1f peak_rss_kib=%d cpu=%s\n", ns / 1e9, b / 1048576 / (ns / 1e9), rss, cpu }'
}

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
max() { printf '%s\n' "$@" | sort -g | tail -n 1; }

qem_mbps=() nc_mbps=() qem_cpu=() nc_cpu=() qem_rss=() nc_rss=()
for r in $(seq 1 "$rounds"); do
  q=$(qem_round)
  [ "$(field result "$q")" = 1 ] || { echo "file_transfer: download failed: $q" >&2; exit 1; }
  if [ "$r" = 1 ]; then
    cmp -s "$work/src/payload.bin" "$work/dst/payload.bin" || { echo "file_transfer: copy differs" >&2; exit 1; }
  fi
  n=$(nc_round)
  qem_mbps+=("$(field mbps "$q")") nc_mbps+=("$(field mbps "$n")")
  qem_cpu+=("$(field cpu "$q")") nc_cpu+=("$(field cpu "$n")")
  qem_rss+=("$(field peak_rss_kib "$q")") nc_rss+=("$(field peak_rss_kib "$n")")
  echo "round $r: qem $(field mbps "$q") MB/s, cpu $(field cpu "$q") s, rss $(field peak_rss_kib "$q") KiB;" \
    "nc $(field mbps "$n") MB/s, cpu $(field cpu "$n") s, rss $(field peak_rss_kib "$n") KiB"
done

awk -v mib="$size_mib" -v rounds="$rounds" \
  -v qm="$(median "${qem_mbps[@]}")" -v nm="$(median "${nc_mbps[@]}")" \
  -v qb="$(max "${qem_mbps[@]}")" -v nb="$(max "${nc_mbps[@]}")" \
  -v qc="$(median "${qem_cpu[@]}")" -v nccpu="$(median "${nc_cpu[@]}")" \
  -v rss="$(max "${qem_rss[@]}")" -v nrss="$(max "${nc_rss[@]}")" 'BEGIN {
  ratio = qm / nm
  printf "file transfer of %d MiB over loopback, disk to disk, %d rounds:\n", mib, rounds
  printf "  qem server/client: median %7.1f MB/s, best %7.1f MB/s, both ends %.2f s of processor time\n", qm, qb, qc
  printf "  nc:                median %7.1f MB/s, best %7.1f MB/s, both ends %.2f s of processor time\n", nm, nb, nccpu
  printf "  ratio qem/nc:      median %.2f, best %.2f, processor time nc/qem %.2f (goal >= 0.8) %s\n", ratio, qb / nb, nccpu / qc, (ratio >= 0.8 ? "ok" : "BELOW GOAL")
  printf "  receiver peak RSS: %.1f MiB (goal < 64; nc %.1f MiB) %s\n", rss / 1024, nrss / 1024, (rss < 65536 ? "ok" : "ABOVE GOAL")
}'
