#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Imports a phone book of N contacts (default 5000) from an .xlsx sheet through
# `qemctl run` in a network namespace of its own and prints the seconds it took.
# Needs soffice (to make the sheet from CSV) and unshare; skips otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."
n="${1:-5000}"
qemctl="${QEMCTL:-build/bin/qemctl}"
command -v soffice >/dev/null || { echo "skip: soffice is not installed"; exit 0; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
{
  echo "姓名,大组,小组,性别,生日,电话,邮箱,备注"
  for i in $(seq 1 "$n"); do
    echo "联系人$i,大组$((i % 10)),小组$((i % 37)),男,1985-03-12,$((13800000000 + i)),u$i@example.com,备注$i"
  done
} > "$work/book.csv"
soffice -env:UserInstallation="file://$work/profile" --headless --infilter="CSV:44,34,76,1" --convert-to xlsx --outdir "$work" "$work/book.csv" >/dev/null 2>&1
start=$(date +%s.%N)
out=$(printf '{"cmd":"phonebook-import","path":"%s"}\n{"cmd":"quit"}\n' "$work/book.xlsx" |
  unshare -n sh -c "ip link set lo up; $qemctl --home '$work/home' --ip 127.255.255.2 --user-key 0A00000000B1 --name bench run")
end=$(date +%s.%N)
echo "$out" | grep '"phonebook"'
echo "import of $n contacts: $(echo "$end - $start" | bc) s"
