#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# End to end: three copies of `qemctl run`, each in a network namespace of its
# own, joined by a bridge that lives in a fourth namespace ("hub"). Nothing here
# touches the machine's own interfaces: every link is created inside the hub
# namespace and its far end moved into a copy's namespace. The copies run
# WITHOUT --ip and --user-key: they find their address and key from their
# namespace's interface (whose MAC address is set here), and presence travels
# by real broadcast on 10.201.0.255.
#
# Checks: everybody sees everybody; a folder offered by one is received byte for
# byte by another; a chat is delivered and acknowledged; a copy that is killed
# makes its partner's message fail after the real 8 s time-out, with the stored
# notice; a copy that quits is reported offline by the others.
#
# usage: namespaces.sh QEMCTL       Exit 0 passed, 1 failed, 77 skipped (no root
# or no `ip netns`).
set -uo pipefail

QEMCTL=${1:?usage: namespaces.sh QEMCTL}
SKIP=77

skip() { echo "SKIP: $*"; exit "$SKIP"; }
[ "$(id -u)" -eq 0 ] || skip "needs root for network namespaces"
command -v ip >/dev/null || skip "no ip command"
command -v jq >/dev/null || skip "no jq"
command -v iconv >/dev/null || skip "no iconv"
command -v sqlite3 >/dev/null || skip "no sqlite3"
[ -x "$QEMCTL" ] || { echo "FAIL: $QEMCTL is not executable"; exit 1; }

TAG="qeme2e$$"
HUB="$TAG-hub"
NAMES=(a b c)
declare -A NS KEY IP FD PID
WORK=$(mktemp -d /tmp/qem-e2e-XXXXXX)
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

# ---- the network: hub with bridge br0, one veth pair per copy ------------------------
addns "$HUB"
ip -n "$HUB" link set lo up
ip -n "$HUB" link add br0 type bridge || skip "no bridge support"
ip -n "$HUB" link set br0 up
i=0
for n in "${NAMES[@]}"; do
  i=$((i + 1))
  NS[$n]="$TAG-$n"
  addns "${NS[$n]}"
  ip -n "$HUB" link add "v$n" type veth peer name eth0 netns "${NS[$n]}" || skip "no veth support"
  ip -n "$HUB" link set "v$n" master br0 up
  ip -n "${NS[$n]}" link set lo up
  ip -n "${NS[$n]}" link set eth0 address "02:00:0a:c9:00:0$i"
  ip -n "${NS[$n]}" addr add "10.201.0.$i/24" broadcast 10.201.0.255 dev eth0
  ip -n "${NS[$n]}" link set eth0 up
  KEY[$n]="02000AC9000$i"
  IP[$n]="10.201.0.$i"
done

# ---- driving the copies ----------------------------------------------------------------
start_copy() {
  local n=$1 fd
  mkdir -p "$WORK/$n"
  mkfifo "$WORK/$n.in"
  exec {fd}<>"$WORK/$n.in"   # held open: the copy's input stays open between commands
  FD[$n]=$fd
  ip netns exec "${NS[$n]}" env -u QEM_HOME -u QEM_ACK_TIMEOUT_MS \
    "$QEMCTL" --home "$WORK/$n" --name "user-$n" run <"$WORK/$n.in" >"$WORK/$n.out" 2>"$WORK/$n.err" &
  PID[$n]=$!
}

cmd() { printf '%s\n' "$2" >&"${FD[$1]}"; }

mark() { wc -l <"$WORK/$1.out"; }

# wait_event COPY JQ-CONDITION [TIMEOUT-SECONDS] [FROM-LINE]: prints the first
# matching event after line FROM-LINE; fails after the time-out.
wait_event() {
  local n=$1 cond=$2 limit=${3:-30} from=${4:-0} found deadline
  deadline=$((SECONDS + limit))
  while :; do
    found=$(tail -n +"$((from + 1))" "$WORK/$n.out" | jq -c "select($cond)" 2>/dev/null | head -n 1)
    [ -n "$found" ] && { printf '%s\n' "$found"; return 0; }
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.2
  done
}

has_event() { [ -n "$(tail -n +"$(($3 + 1))" "$WORK/$1.out" | jq -c "select($2)" 2>/dev/null | head -n 1)" ]; }

# The stored form of a text: GBK bytes, each as "$" and two upper-case hex digits.
stored_form() { printf '%s' "$1" | iconv -f UTF-8 -t GBK | od -An -v -tx1 | tr -d ' \n' | tr a-f A-F | sed 's/../$&/g'; }

# ---- 1. start: identity from the namespace, everybody sees everybody --------------------
for n in "${NAMES[@]}"; do start_copy "$n"; done
for n in "${NAMES[@]}"; do
  ev=$(wait_event "$n" '.event == "ready"' 20) || fail "$n never became ready"
  [ "$(jq -r .key <<<"$ev")" = "${KEY[$n]}" ] || fail "$n has key $(jq -r .key <<<"$ev"), not ${KEY[$n]}"
  [ "$(jq -r .ip <<<"$ev")" = "${IP[$n]}" ] || fail "$n has address $(jq -r .ip <<<"$ev"), not ${IP[$n]}"
done
for n in "${NAMES[@]}"; do
  for o in "${NAMES[@]}"; do
    [ "$n" = "$o" ] && continue
    wait_event "$n" ".event == \"user\" and .key == \"${KEY[$o]}\" and .online and .ip == \"${IP[$o]}\"" 30 >/dev/null \
      || fail "$n never saw $o online"
  done
done
echo "ok: presence by broadcast, every copy sees the two others"

# ---- 2. a folder offered by a arrives byte for byte at b -----------------------------------
SRC="$WORK/src/工程"
mkdir -p "$SRC/sub/deeper" "$SRC/empty"
head -c 1048577 /dev/urandom >"$SRC/random.bin"
printf '说明\n' >"$SRC/sub/说明.txt"
: >"$SRC/sub/deeper/zero"
m=$(mark b)
cmd a "$(jq -nc --arg to "${KEY[b]}" --arg p "$SRC" '{cmd:"offer",to:$to,paths:[$p]}')"
ev=$(wait_event b '.event == "offer"' 30 "$m") || fail "b got no offer"
remote=$(jq -r '.items[0].path' <<<"$ev")
[ "$(jq -r '.items[0].type' <<<"$ev")" = "目录" ] || fail "the offered item is no folder: $ev"
m=$(mark b)
cmd b "$(jq -nc --arg from "${KEY[a]}" --arg p "$remote" --arg t "$WORK/recv/工程" \
  '{cmd:"receive",from:$from,path:$p,target:$t}')"
ev=$(wait_event b '.event == "download"' 120 "$m") || fail "b's download never ended"
[ "$(jq -r .result <<<"$ev")" = completed ] || fail "download: $ev"
diff -r "$SRC" "$WORK/recv/工程" >/dev/null || fail "the received folder differs from the offered one"
wait_event a '.event == "serve" and .status == 1' 30 >/dev/null || fail "a's file server reported no completed transfer"
echo "ok: folder received byte-identical"

# ---- 3. chat acknowledged by b; the message to the killed c fails after 8 s ----------------
kill -9 "${PID[c]}"
wait "${PID[c]}" 2>/dev/null
unset 'PID[c]'
ma=$(mark a)
mb=$(mark b)
cmd a "$(jq -nc --arg to "${KEY[b]}" '{cmd:"send",to:$to,text:"你好，b"}')"
start=$SECONDS
cmd a "$(jq -nc --arg to "${KEY[c]}" '{cmd:"send",to:$to,text:"c, are you there?\u00001\u0000"}')"
wait_event b ".event == \"message\" and .from == \"${KEY[a]}\" and .text == \"你好，b\"" 30 "$mb" >/dev/null \
  || fail "b did not get a's message"
ev=$(wait_event a '.event == "send-failed"' 40 "$ma") || fail "no delivery failure for the killed copy"
took=$((SECONDS - start))
[ "$(jq -r .to <<<"$ev")" = "${KEY[c]}" ] || fail "the failure is not for c: $ev"
[ "$took" -ge 7 ] || fail "the failure came after ${took}s, before the 8 s time-out"
has_event a ".event == \"send-failed\" and .to == \"${KEY[b]}\"" "$ma" && fail "the message to b was not acknowledged"
echo "ok: chat acknowledged; killed copy reported after ${took}s"

# ---- 4. quitting announces offline ----------------------------------------------------------
ma=$(mark a)
cmd b '{"cmd":"quit"}'
wait "${PID[b]}" || fail "b did not exit cleanly"
unset 'PID[b]'
wait_event a ".event == \"user\" and .key == \"${KEY[b]}\" and (.online | not)" 30 "$ma" >/dev/null \
  || fail "a did not see b go offline"
echo "ok: quit seen as offline"

# ---- 5. the failure notice is stored at the sender ------------------------------------------
cmd a '{"cmd":"quit"}'
wait "${PID[a]}" || fail "a did not exit cleanly"
unset 'PID[a]'
notice=$(stored_form "消息：你刚刚给 user-c 发送消息：c, are you there?[表情] 失败！")
count=$(sqlite3 "$WORK/a/QemData/QemInfo.dz" \
  "select count(*) from Tb_Talk_User where Mac = '${KEY[c]}' and IsSend = 2 and IsRead = 0 and SendMsg = '$notice'")
[ "$count" = 1 ] || fail "a's store holds $count failure notices for c"
echo "ok: failure notice stored"
echo "PASS"
