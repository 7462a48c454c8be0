#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every benchmark program and every comparison script in bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
for bin in build/bin/bench_*; do
  echo "== $(basename "$bin")"
  "$bin" --benchmark_counters_tabular=true
done
for script in bench/*.sh; do
  echo "== $(basename "$script")"
  bash "$script"
done
# A short random fuzzing campaign per target (make fuzz runs long ones).
echo "== fuzzing, ${BENCH_FUZZ_SECONDS:-10}s per target"
FUZZ_SECONDS="${BENCH_FUZZ_SECONDS:-10}" bash scripts/run-fuzz.sh
