#!/usr/bin/env bash
# The window started where there is no display, or where the X display that
# is set does not answer: it says so on standard error, Japanese first, and
# ends with status 1, instead of Qt's abort (status 134).
#   no_display.sh PATH/TO/eep25
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

args=()  # the program's arguments

check() {  # description, the words stderr must hold, then env arguments
  local what=$1 words=$2 status
  shift 2
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$program" "${args[@]}" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1 ($(cat "$work/err"))"
  grep -qF "$words" "$work/err" || fail "$what: no \"$words\" on stderr: $(cat "$work/err")"
  head -n 1 "$work/err" | grep -q 'ディスプレイ' || fail "$what: the first line is not the Japanese one: $(cat "$work/err")"
  ! grep -q 'Reinstalling' "$work/err" || fail "$what: Qt's abort message on stderr"
  [ ! -s "$work/out" ] || fail "$what: wrote to standard output"
}

check "no display at all" 'needs a display'
check "xcb without DISPLAY" 'needs a display' QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0
# A Wayland display with no compositor behind it, whether or not this Qt has
# a Wayland platform; and a platform no Qt has.
check "only Wayland, no compositor" 'wayland-99' WAYLAND_DISPLAY=wayland-99 DISPLAY= XDG_RUNTIME_DIR="$work"
check "a platform Qt does not have" 'this Qt has no platform "bogus"' QT_QPA_PLATFORM=bogus

# An X display number with no server: no socket of that number here.
n=55
while [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; do
  n=$((n + 1))
  [ "$n" -lt 200 ] || fail "no free X display number between 55 and 199"
done
check "DISPLAY=:$n, no server" "X ディスプレイ「:$n」に接続できませんでした" DISPLAY=":$n"
check "xcb, DISPLAY=:$n, no server" "cannot connect to the X display \":$n\"" DISPLAY=":$n" QT_QPA_PLATFORM=xcb
args=(-display ":$n")
check "-display :$n, DISPLAY not set" "「:$n」に接続できませんでした"
echo "ok"
