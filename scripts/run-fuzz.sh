#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets with clang and runs each one.
#
# Without FUZZ_SECONDS (make test) the run is the same on every machine: every
# input of the target's corpus once, then a fixed-seed run of a fixed number of
# inputs grown from that corpus (-seed=1 -runs=N). N is chosen per target so
# that each takes a few seconds; FUZZ_RUNS overrides it for all targets.
#
# With FUZZ_SECONDS (make fuzz, make bench) each target also runs a random
# campaign of that many seconds. A crash found there is kept as a file of the
# target's corpus (fuzz/corpus/<target>/crash-*), so that from then on the
# deterministic run repeats it: mend the fault and commit the file.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

# Inputs per target for the fixed-seed run.
declare -A RUNS=(
  [fuzz_datagram]=30000
  [fuzz_file_block]=60000
  [fuzz_pic_datagram]=20000
  [fuzz_stored_text]=150000
  [fuzz_reassembly]=20000
  [fuzz_privacy_wire]=20000
  [fuzz_spreadsheet]=5000
  [fuzz_sheet_sizes]=300
  [fuzz_sealed_stream]=5000
)

# The targets run side by side, as many at once as the machine has cores (JOBS);
# each one's report is printed when it ends.
jobs="${JOBS:-$(nproc)}"

# One target: its steps in order, stopping at the first failure; a crash or leak
# file it leaves is copied into the corpus.
run_target() {
  local bin=$1 name corpus runs work log step label args
  name=$(basename "$bin")
  corpus="fuzz/corpus/$name"
  mkdir -p "$corpus"
  runs="${FUZZ_RUNS:-${RUNS[$name]:-20000}}"
  work=$(mktemp -d)
  log="$work.log"
  cp -r "$corpus"/. "$work"/
  # Inputs the fixed run adds go to the scratch folder, never into the corpus.
  local steps=("every corpus input:-runs=0 $corpus"
               "seed 1, $runs inputs:-seed=1 -runs=$runs -artifact_prefix=$work/ $work")
  if [ -n "${FUZZ_SECONDS:-}" ]; then
    steps+=("random, ${FUZZ_SECONDS}s:-max_total_time=$FUZZ_SECONDS -artifact_prefix=$corpus/ $work")
  fi
  local status=0
  for step in "${steps[@]}"; do
    label=${step%%:*}
    read -r -a args <<<"${step#*:}"
    echo "== $name ($label)"
    if ! "$bin" -print_final_stats=0 "${args[@]}" >"$log" 2>&1; then
      tail -n 40 "$log"
      echo "FAILED: $name ($label)"
      for crash in "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$work"/oom-*; do
        cp "$crash" "$corpus/"
        echo "kept $corpus/$(basename "$crash")"
      done
      status=1
      break
    fi
  done
  rm -rf "$work" "$log"
  return $status
}

shopt -s nullglob
reports=$(mktemp -d)
names=()
for bin in build-fuzz/bin/fuzz_*; do
  name=$(basename "$bin")
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  { run_target "$bin"; echo $? >"$reports/$name.status"; } >"$reports/$name" 2>&1 &
  names+=("$name")
done
wait
status=0
for name in "${names[@]}"; do
  cat "$reports/$name"
  [ "$(cat "$reports/$name.status" 2>/dev/null)" = 0 ] || status=1
done
rm -rf "$reports"
exit $status
