#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The hostile-peer soak at full scale (build/bin/hostile_soak) in a network
# namespace of its own: peak memory, threads, descriptors and the honest
# colleague's acknowledgement latency for each attack, then acknowledged chats
# lost to a SIGKILL during 1,000 chats/s. Goals: every copy alive, under 200 MB,
# acknowledgements within 2 s during and after each attack.
set -euo pipefail
cd "$(dirname "$0")/.."
soak=build/bin/hostile_soak
[ -x "$soak" ] && [ -x build/bin/qemctl ] || { echo "hostile_soak: not built, skipped"; exit 0; }
if ! unshare -n true 2>/dev/null; then
  echo "hostile_soak: needs a network namespace (root), skipped"
  exit 0
fi
ulimit -n 1024
exec unshare -n sh -c "ip link set lo up; exec $soak"
