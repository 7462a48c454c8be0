#!/usr/bin/env bash
# Moves a 1 GiB file over loopback with the file server and client
# (bench_file_transfer_peer, server on 127.0.0.2, client on 127.0.0.3) and with
# netcat, from disk to disk, in the same run. Prints MB/s of both, their ratio
# (goal >= 0.8) and the receiver's peak RSS (goal < 64 MiB).
# SIZE_MIB (default 1024) and ROUNDS (default 3, best round counts) can be set.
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

qem_round() {
  rm -f "$work/port" "$work/dst/payload.bin"
  sync
  "$peer" serve 127.0.0.2 "$work/src" "$work/port" &
  local server=$!
  pids+=("$server")
  for _ in $(seq 1 1000); do [ -s "$work/port" ] && break; sleep 0.01; done
  local port
  port=$(cat "$work/port")
  local line
  line=$("$peer" fetch 127.0.0.2 "$port" "$work/src/payload.bin" "$work/dst/payload.bin" 127.0.0.3)
  wait "$server"
  echo "$line"
}

nc_round() {
  rm -f "$work/dst/payload.bin"
  sync
  local port=$((30000 + RANDOM % 20000))
  /usr/bin/time -f "%M" -o "$work/nc_rss" nc -l 127.0.0.2 "$port" >"$work/dst/payload.bin" &
  local listener=$!
  pids+=("$listener")
  wait_listen 127.0.0.2 "$port"
  local start end
  start=$(now_ns)
  nc -N -s 127.0.0.3 127.0.0.2 "$port" <"$work/src/payload.bin"
  wait "$listener"
  end=$(now_ns)
  awk -v b="$bytes" -v ns="$((end - start))" -v rss="$(cat "$work/nc_rss")" \
    'BEGIN { printf "seconds=%.3f mbps=%.1f peak_rss_kib=%d\n", ns / 1e9, b / 1048576 / (ns / 1e9), rss }'
}

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p" <<<"$2"; }

best_qem=0 best_nc=0 qem_rss=0 nc_rss=0
for r in $(seq 1 "$rounds"); do
  q=$(qem_round)
  [ "$(field result "$q")" = 1 ] || { echo "file_transfer: download failed: $q" >&2; exit 1; }
  if [ "$r" = 1 ]; then
    cmp -s "$work/src/payload.bin" "$work/dst/payload.bin" || { echo "file_transfer: copy differs" >&2; exit 1; }
  fi
  n=$(nc_round)
  echo "round $r: qem $(field mbps "$q") MB/s (rss $(field peak_rss_kib "$q") KiB), nc $(field mbps "$n") MB/s (rss $(field peak_rss_kib "$n") KiB)"
  best_qem=$(awk -v a="$best_qem" -v b="$(field mbps "$q")" 'BEGIN { print (b > a ? b : a) }')
  best_nc=$(awk -v a="$best_nc" -v b="$(field mbps "$n")" 'BEGIN { print (b > a ? b : a) }')
  qem_rss=$(awk -v a="$qem_rss" -v b="$(field peak_rss_kib "$q")" 'BEGIN { print (b > a ? b : a) }')
  nc_rss=$(awk -v a="$nc_rss" -v b="$(field peak_rss_kib "$n")" 'BEGIN { print (b > a ? b : a) }')
done

awk -v q="$best_qem" -v n="$best_nc" -v rss="$qem_rss" -v nrss="$nc_rss" -v mib="$size_mib" 'BEGIN {
  ratio = q / n
  printf "file transfer of %d MiB over loopback (best of rounds):\n", mib
  printf "  qem server/client: %8.1f MB/s\n", q
  printf "  nc:                %8.1f MB/s\n", n
  printf "  ratio qem/nc:      %8.2f (goal >= 0.8) %s\n", ratio, (ratio >= 0.8 ? "ok" : "BELOW GOAL")
  printf "  receiver peak RSS: %8.1f MiB (goal < 64; nc %.1f MiB) %s\n", rss / 1024, nrss / 1024, (rss < 65536 ? "ok" : "ABOVE GOAL")
}'
