#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# make test's sanitizer builds: the unit and session tests under AddressSanitizer
# with UndefinedBehaviorSanitizer (preset asan), and the engine and core session
# tests under ThreadSanitizer (preset tsan). Neither build holds the desktop
# program or the benchmarks. Any report fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
# Tests at once (make test's TEST_JOBS).
test_jobs="${TEST_JOBS:-$jobs}"
supp="$PWD/scripts/sanitizers"

# Also in force while the build lists each program's tests (it runs them).
export ASAN_OPTIONS="detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:halt_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp:print_suppressions=0"

# Session tests that run the engines' threads, and the core over them.
TSAN_TARGETS=(qem_session_udp_engine qem_session_picstream qem_session_file_transfer qem_session_core qem_session_remote)

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$test_jobs" --timeout 600

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs" --target "${TSAN_TARGETS[@]}"
# Only the programs built above have their tests listed in this tree.
ctest --preset tsan -j "$test_jobs" --timeout 600
