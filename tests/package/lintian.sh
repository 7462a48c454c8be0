#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# lintian on the package that build-deb.sh made: errors fail, warnings are shown.
#   lintian.sh OUT
set -euo pipefail
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
lintian --fail-on error --display-info "$1"/qem_*.deb
