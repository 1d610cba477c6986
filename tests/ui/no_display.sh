#!/usr/bin/env bash
# The window started where there is no display: it says so on standard error
# and ends with status 1, instead of Qt's abort (status 134).
#   no_display.sh PATH/TO/eep25
set -uo pipefail
program=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

check() {  # description, then env arguments
  local what=$1 status
  shift
  env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$@" "$program" >"$work/out" 2>"$work/err" </dev/null
  status=$?
  [ "$status" -eq 1 ] || fail "$what: exit status $status, not 1 ($(cat "$work/err"))"
  grep -q 'needs a display' "$work/err" || fail "$what: no word of the display on stderr: $(cat "$work/err")"
  [ ! -s "$work/out" ] || fail "$what: wrote to standard output"
}

check "no display at all"
check "xcb without DISPLAY" QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-0
echo "ok"
