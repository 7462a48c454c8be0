#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The store's end-to-end figures (build/bin/store_e2e) in a network namespace of
# its own: chats stored and acknowledged a second, colleagues listed, once on a
# quiet disk and once beside a writer that syncs in a loop.
set -euo pipefail
cd "$(dirname "$0")/.."
e2e=build/bin/store_e2e
[ -x "$e2e" ] && [ -x build/bin/qemctl ] || { echo "store_e2e: not built, skipped"; exit 0; }
if ! unshare -n true 2>/dev/null; then
  echo "store_e2e: needs a network namespace (root), skipped"
  exit 0
fi
unshare -n sh -c "ip link set lo up; $e2e"
unshare -n sh -c "ip link set lo up; $e2e --writer"
