#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# clang-tidy (checks in .clang-tidy) over every source of the default build.
# Slow: the whole tree is analysed. LINT_FILES narrows it to a regex of paths.
set -euo pipefail
cd "$(dirname "$0")/.."
# Runs after a build of the default preset (make lint builds first): the moc's
# generated sources must exist before the files that include them are analysed.
# The compile commands are gcc's: flags clang does not know are dropped.
run-clang-tidy-14 -quiet -p build -j "${JOBS:-$(nproc)}" \
  -extra-arg=-Wno-unknown-warning-option -extra-arg=-Wno-ignored-optimization-argument \
  "${LINT_FILES:-/(src|tests|fuzz|bench)/.*\.cpp$}"
