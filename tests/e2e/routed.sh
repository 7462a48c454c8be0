#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End to end over a router: two subnets, each a bridge, joined by a routing
# namespace ("router", which holds both bridges and forwards between them).
# a and b sit on 10.202.1.0/24, c on 10.202.2.0/24. Broadcasts stay on their
# subnet, so only the extra addresses let the copies meet across it:
#   b is started with --also 10.202.2.1 (c's host): b and c see each other;
#   a, without any, sees b but not c;
#   c then stores the extra address 10.202.1.255 (the other subnet's broadcast,
#   forwarded by the router) with the setup command: a now sees c.
#
# usage: routed.sh QEMCTL       Exit 0 passed, 1 failed, 77 skipped (no root
# or no `ip netns`).
set -uo pipefail

QEMCTL=${1:?usage: routed.sh QEMCTL}
SKIP=77

skip() { echo "SKIP: $*"; exit "$SKIP"; }
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
command -v ip >/dev/null || skip "no ip command"
command -v jq >/dev/null || skip "no jq"
[ -x "$QEMCTL" ] || { echo "FAIL: $QEMCTL is not executable"; exit 1; }

TAG="qemrt$$"
ROUTER="$TAG-r"
NAMES=(a b c)
declare -A NS KEY IP NET FD PID ALSO
WORK=$(mktemp -d /tmp/qem-routed-XXXXXX)
CREATED=()

cleanup() {
  for n in "${!PID[@]}"; do kill -9 "${PID[$n]}" 2>/dev/null; done
  wait 2>/dev/null
  for ns in "${CREATED[@]}"; do ip netns del "$ns" 2>/dev/null; done
  if [ "${KEEP_WORK:-}" = 1 ]; then echo "work folder kept: $WORK"; else rm -rf "$WORK"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

fail() {
  echo "FAIL: $*"
  for n in "${NAMES[@]}"; do
    [ -f "$WORK/$n.out" ] || continue
    echo "--- events of $n"; tail -n 30 "$WORK/$n.out"
    echo "--- stderr of $n"; tail -n 10 "$WORK/$n.err"
  done
  exit 1
}

addns() {
  ip netns add "$1" 2>/dev/null || skip "cannot create network namespaces (ip netns add)"
  CREATED+=("$1")
}

# ---- the network: the router with br1 and br2, one veth pair per copy ----------------------
addns "$ROUTER"
ip -n "$ROUTER" link set lo up
for s in 1 2; do
  ip -n "$ROUTER" link add "br$s" type bridge || skip "no bridge support"
  ip -n "$ROUTER" addr add "10.202.$s.254/24" broadcast "10.202.$s.255" dev "br$s"
  ip -n "$ROUTER" link set "br$s" up
done
ip netns exec "$ROUTER" sysctl -qw net.ipv4.ip_forward=1 || skip "cannot switch on forwarding"
# Directed broadcasts to the other subnet are forwarded (off by default).
for f in all br1 br2; do ip netns exec "$ROUTER" sysctl -qw "net.ipv4.conf.$f.bc_forwarding=1" 2>/dev/null; done

NET[a]=1; NET[b]=1; NET[c]=2
i=0
for n in "${NAMES[@]}"; do
  i=$((i + 1))
  s=${NET[$n]}
  NS[$n]="$TAG-$n"
  addns "${NS[$n]}"
  ip -n "$ROUTER" link add "v$n" type veth peer name eth0 netns "${NS[$n]}" || skip "no veth support"
  ip -n "$ROUTER" link set "v$n" master "br$s" up
  ip -n "${NS[$n]}" link set lo up
  ip -n "${NS[$n]}" link set eth0 address "02:00:0a:ca:00:0$i"
  ip -n "${NS[$n]}" addr add "10.202.$s.$i/24" broadcast "10.202.$s.255" dev eth0
  ip -n "${NS[$n]}" link set eth0 up
  ip -n "${NS[$n]}" route add default via "10.202.$s.254"
  KEY[$n]="02000ACA000$i"
  IP[$n]="10.202.$s.$i"
done
ALSO[b]="--also=${IP[c]}"

start_copy() {
  local n=$1 fd
  mkdir -p "$WORK/$n"
  mkfifo "$WORK/$n.in"
  exec {fd}<>"$WORK/$n.in"
  FD[$n]=$fd
  # shellcheck disable=SC2086
  ip netns exec "${NS[$n]}" env -u QEM_HOME -u QEM_ACK_TIMEOUT_MS \
    "$QEMCTL" --home "$WORK/$n" --name "user-$n" ${ALSO[$n]:-} run <"$WORK/$n.in" >"$WORK/$n.out" 2>"$WORK/$n.err" &
  PID[$n]=$!
}
cmd() { printf '%s\n' "$2" >&"${FD[$1]}"; }
wait_event() {
  local n=$1 cond=$2 limit=${3:-30} found deadline
  deadline=$((SECONDS + limit))
  while :; do
    found=$(jq -c "select($cond)" <"$WORK/$n.out" 2>/dev/null | head -n 1)
    [ -n "$found" ] && { printf '%s\n' "$found"; return 0; }
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}
sees() { wait_event "$1" ".event == \"user\" and .key == \"${KEY[$2]}\" and .online and .ip == \"${IP[$2]}\"" "${3:-30}" >/dev/null; }

# ---- 1. c and a first, then b with --also c's host -----------------------------------------
start_copy c
wait_event c '.event == "ready"' 20 >/dev/null || fail "c never became ready"
start_copy a
wait_event a '.event == "ready"' 20 >/dev/null || fail "a never became ready"
start_copy b
wait_event b '.event == "ready"' 20 >/dev/null || fail "b never became ready"
sees a b || fail "a never saw b (same subnet)"
sees b a || fail "b never saw a (same subnet)"
sees b c || fail "b never saw c through --also"
sees c b || fail "c never saw b: b's announcement did not cross the router"
# a's and c's announcements all went out before b's reached c; c's answer went
# to b alone, so a has never heard of c.
sees a c 0 && fail "a saw c without any extra address"
echo "ok: --also joins b and c across the router; a stays apart"

# ---- 2. c stores the other subnet's broadcast address: a sees c ----------------------------
cmd c '{"cmd":"setup","also":"10.202.1.255","sign":"跨网段"}'
wait_event c '.event == "setup" and .saved' 20 >/dev/null || fail "c's setup was not stored"
sees a c 30 || fail "a never saw c after c stored 10.202.1.255"
wait_event a ".event == \"user\" and .key == \"${KEY[c]}\" and .sign == \"跨网段\"" 30 >/dev/null \
  || fail "a did not take over c's new signature"
echo "ok: a stored extra address reaches the other subnet's broadcast"

for n in "${NAMES[@]}"; do cmd "$n" '{"cmd":"quit"}'; done
for n in "${NAMES[@]}"; do wait "${PID[$n]}" || fail "$n did not exit cleanly"; unset "PID[$n]"; done
echo "PASS"
