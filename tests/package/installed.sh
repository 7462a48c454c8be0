#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Checks the package that build-deb.sh made and runs the programs it installs.
#   installed.sh OUT
# Run inside a network namespace of its own (tests/support/netns-run.sh): every
# copy binds 127.255.255.x. Needs root, to run copies as two other users.
set -euo pipefail
out=$1
root=$out/root
deb=$(echo "$out"/qem_*.deb)
fail() { echo "FAIL: $*" >&2; exit 1; }

# --- the package and what it holds -------------------------------------------
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6core6 libqt6network6 libsqlite3-0 libc6; do
  grep -q "$lib" <<<"$depends" || fail "Depends misses $lib (were the dependencies computed?)"
done
for f in usr/bin/qem usr/bin/qemctl \
         usr/share/applications/org.qem.Qem.desktop usr/share/metainfo/org.qem.Qem.metainfo.xml \
         usr/share/icons/hicolor/16x16/apps/qem.png usr/share/icons/hicolor/48x48/apps/qem.png \
         usr/share/icons/hicolor/256x256/apps/qem.png \
         usr/share/man/man1/qem.1.gz usr/share/man/man1/qemctl.1.gz \
         usr/share/doc/qem/copyright usr/share/doc/qem/changelog.gz; do
  [ -s "$root/$f" ] || fail "the package has no $f"
done
# Every icon is the size its folder says.
for png in "$root"/usr/share/icons/hicolor/*/apps/qem.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  file "$png" | grep -q "${size/x/ x }," || fail "$png is not $size: $(file -b "$png")"
done
# The menu entry starts a program the package installs.
desktop=$root/usr/share/applications/org.qem.Qem.desktop
exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop" | head -n 1)
[ -n "$exec_cmd" ] || fail "the desktop entry has no Exec line"
[ -x "$root/usr/bin/$exec_cmd" ] || fail "Exec=$exec_cmd is not a program in usr/bin"
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ -f "$root/usr/share/icons/hicolor/48x48/apps/$icon.png" ] || fail "Icon=$icon is not in the package"
grep -q '^Categories=Network;InstantMessaging;$' "$desktop" || fail "the desktop entry's categories"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/org.qem.Qem.metainfo.xml" || fail "appstreamcli validate"
for page in qem qemctl; do
  MANWIDTH=80 man --warnings -E UTF-8 -l "$root/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null | grep . && fail "$page.1 has roff warnings"
done

# --- the installed programs, as users of the machine ---------------------------
# Two users (numbers no account uses), each with a home and a runtime folder of
# their own. The program folder (usr/bin) belongs to root, so their data must go
# to $XDG_DATA_HOME/qem.
users=(40001 40002)
rm -rf "$out"/home-*
for uid in "${users[@]}"; do
  mkdir -p "$out/home-$uid/run"
  chmod 700 "$out/home-$uid" "$out/home-$uid/run"
  chown -R "$uid:$uid" "$out/home-$uid"
done
as_user() { # uid command...
  local uid=$1; shift
  setpriv --reuid="$uid" --regid="$uid" --clear-groups \
    env -i HOME="$out/home-$uid" XDG_RUNTIME_DIR="$out/home-$uid/run" PATH=/usr/bin:/bin LANG=C.UTF-8 "$@"
}
data_of() { echo "$out/home-$1/.local/share/qem/QemData"; }

# The installed qemctl answers: a copy on loopback lists its users and ends.
answer=$(printf '%s\n' '{"cmd":"users"}' '{"cmd":"quit"}' |
  as_user 40001 "$root/usr/bin/qemctl" --ip 127.255.255.2 --user-key 0000000000A1 --name alice run) ||
  fail "qemctl run ended with $?"
echo "$answer"
grep -q '"event":"ready".*"key":"0000000000A1"' <<<"$answer" || fail "no ready event"
grep -q '"event":"users"' <<<"$answer" || fail "no answer to the users command"
[ -s "$(data_of 40001)/QemInfo.dz" ] || fail "the database is not in the user's data folder"
[ ! -e "$root/usr/bin/QemData" ] || fail "data was written beside the installed program"
as_user 40001 "$root/usr/bin/qemctl" --help | grep -q '^usage: qemctl' || fail "qemctl --help"

# Root as well: a program under /usr never writes beside itself, even where it may.
if unshare --mount true 2>/dev/null; then
  mkdir -p "$out/home-root"
  unshare --mount sh -c 'mount --bind "$1/usr/bin" /usr/local/games &&
      env -i HOME="$2" PATH=/usr/bin:/bin /usr/local/games/qemctl init' sh "$root" "$out/home-root" >"$out/root-init.txt" ||
    fail "qemctl init as root"
  grep -qx "$out/home-root/.local/share/qem/QemData/QemInfo.dz" "$out/root-init.txt" ||
    fail "root's database is not in root's data folder: $(cat "$out/root-init.txt")"
  [ ! -e "$root/usr/bin/QemData" ] || fail "root's data was written beside the program under /usr"
fi

# --- the desktop program: one copy per user, each with its own data -------------
# Lines "QEM_PROBE <what> ..." on standard error tell when a window was built and
# when a later start asked for it.
pids=()
cleanup() { for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
start_qem() { # uid ip key name; setpriv and env exec the program, so the pid is qem's
  setpriv --reuid="$1" --regid="$1" --clear-groups \
    env -i HOME="$out/home-$1" XDG_RUNTIME_DIR="$out/home-$1/run" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    QT_QPA_PLATFORM=offscreen QEM_STARTUP_PROBE=1 \
    "$root/usr/bin/qem" --ip "$2" --user-key "$3" --name "$4" </dev/null >/dev/null 2>"$out/qem-$1.err" &
  pids+=($!)
}
wait_for() { # file pattern — waits for the line as long as the copy lives
  local pid=$3
  until grep -q "$2" "$1" 2>/dev/null; do
    kill -0 "$pid" 2>/dev/null || { cat "$1" >&2; fail "qem ended before \"$2\""; }
    sleep 0.1
  done
}
start_qem 40001 127.255.255.2 0000000000A1 alice
wait_for "$out/qem-40001.err" 'QEM_PROBE window_built' "${pids[0]}"
# A second start of the same user hands over to the running copy and ends.
as_user 40001 QT_QPA_PLATFORM=offscreen "$root/usr/bin/qem" --ip 127.255.255.2 2>"$out/qem-40001-again.err" ||
  fail "the second start of the same user ended with $?"
wait_for "$out/qem-40001.err" 'QEM_PROBE open_window' "${pids[0]}"
# Another user on the same machine gets a copy of their own.
start_qem 40002 127.255.255.3 0000000000B2 bob
wait_for "$out/qem-40002.err" 'QEM_PROBE window_built' "${pids[1]}"
[ -s "$(data_of 40002)/QemInfo.dz" ] || fail "the second user has no database of their own"
[ "$(data_of 40001)/QemInfo.dz" -ef "$(data_of 40002)/QemInfo.dz" ] && fail "the users share one database"
for i in 0 1; do
  kill -TERM "${pids[$i]}"
  wait "${pids[$i]}" || fail "qem of user ${users[$i]} ended with $? on SIGTERM"
done
pids=()
[ ! -e "$root/usr/bin/QemData" ] || fail "data was written beside the installed program"
echo "ok"
