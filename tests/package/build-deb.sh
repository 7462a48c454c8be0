#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian package into OUT (emptied first) and unpacks it into OUT/root.
#   build-deb.sh BUILD_DIR OUT
set -euo pipefail
build=$1 out=$2
rm -rf "$out"
mkdir -p "$out"
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log"; exit 1; }
debs=("$out"/qem_*.deb)
[ -f "${debs[0]}" ] || { echo "no package in $out"; cat "$out/cpack.log"; exit 1; }
dpkg-deb -x "${debs[0]}" "$out/root"
# Other users run the unpacked programs too.
chmod 755 "$out" "$out/root"
echo "built ${debs[0]##*/}"
