#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program in a network namespace of its own with only loopback up:
# copies started by the test can never reach the machine's real interfaces, and
# test programs running side by side never hear each other's broadcasts (two tests
# may use the same loopback addresses and ports).
#
# The namespace comes from `unshare --net` where that is allowed (root or
# CAP_SYS_ADMIN), else from a user namespace holding one (unprivileged, where the
# kernel allows user namespaces). Without either the test is not run at all:
# running it on the shared loopback could let it talk to a test beside it, so it
# exits 77 (counted as skipped by CTest) and says why on stderr.
#
# Listing a program's tests (--gtest_list_tests, done at build time) binds nothing
# and runs as it is. QEM_NO_NETNS=1 runs the program as it is, for debugging by
# hand only (never under `ctest -j`).
skip=77

if [ "${QEM_NO_NETNS:-}" = 1 ]; then
  exec "$@"
fi
for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    exec "$@"
  fi
done

# Inside the namespace: bring loopback up or refuse to run the test.
inner='
if ! ip link set lo up; then
  echo "netns-run: could not bring loopback up in the test namespace (is iproute2 installed?); test not run" >&2
  exit '$skip'
fi
exec "$@"'

if unshare --net true 2>/dev/null; then
  exec unshare --net sh -c "$inner" sh "$@"
fi
if unshare --user --map-root-user --net true 2>/dev/null; then
  exec unshare --user --map-root-user --net sh -c "$inner" sh "$@"
fi
echo "netns-run: no network namespace available (unshare --net needs root or CAP_SYS_ADMIN;" \
     "unshare --user --net needs unprivileged user namespaces); test not run: $*" >&2
exit $skip
