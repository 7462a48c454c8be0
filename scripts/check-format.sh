#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The house style (.clang-format) where it holds: on every line changed since the
# commit recorded in scripts/format-base, and on the whole of each file listed in
# scripts/format-clean.txt. The tree is not reformatted as a whole, so older lines
# stay as they are until someone edits them. Fast (a few seconds): make test runs it.
#
#   scripts/check-format.sh          report, exit 1 when something is off
#   scripts/check-format.sh --fix    format those lines and files in place
set -euo pipefail
cd "$(dirname "$0")/.."
fix=0
[[ "${1:-}" == "--fix" ]] && fix=1
fail=0

base=$(grep -v '^#' scripts/format-base | head -n 1)
if git rev-parse -q --verify "${base}^{commit}" >/dev/null 2>&1; then
  # Lines that differ between the base and the working tree (committed or not).
  if ((fix)); then
    git clang-format --binary clang-format --extensions cpp,h "$base" -- src tests bench fuzz >/dev/null
  else
    out=$(git clang-format --binary clang-format --extensions cpp,h --diff "$base" -- src tests bench fuzz)
    case "$out" in
      "" | "no modified files to format" | "clang-format did not modify any files") ;;
      *) echo "$out"; echo "format: changed lines above are not in the house style (scripts/check-format.sh --fix)"; fail=1 ;;
    esac
  fi
else
  echo "format: base commit $base is not in this clone; changed lines not checked" >&2
fi

while read -r file; do
  [[ -z "$file" || "$file" == \#* ]] && continue
  if [[ ! -f "$file" ]]; then
    echo "format: $file is listed in scripts/format-clean.txt but does not exist"; fail=1; continue
  fi
  if ((fix)); then
    clang-format -i "$file"
  elif ! clang-format --dry-run -Werror "$file" 2>/dev/null; then
    echo "format: $file is listed as clean but is not (clang-format -i $file)"; fail=1
  fi
done < scripts/format-clean.txt

exit "$fail"
