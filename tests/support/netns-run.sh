#!/bin/sh
# Runs a test program in a network namespace of its own with only loopback up:
# copies started by the test can never reach the machine's real interfaces, and
# test programs running side by side never hear each other's broadcasts.
# QEM_NO_NETNS=1 runs the program as it is (for debugging).
if [ "${QEM_NO_NETNS:-}" != 1 ] && unshare --net true 2>/dev/null; then
  exec unshare --net sh -c 'ip link set lo up && exec "$@"' sh "$@"
fi
exec "$@"
