#!/usr/bin/env bash
# eep25-cli's standard output when it cannot take the output: a full device
# (/dev/full) and a closed descriptor. What could not be written is told on
# standard error with exit status 5; a run with nothing to write is not
# affected. Also an empty file name, which is a usage error.
#   cli_streams.sh PATH_TO_EEP25_CLI
set -uo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# check WANT_STATUS WANT_TEXT DESCRIPTION STATUS: the status, and the text in $work/err.
check() {
  local want=$1 text=$2 what=$3 got=$4 ok=1
  [ "$got" -eq "$want" ] || { fail "$what: exit $got, expected $want"; ok=0; }
  if [ -n "$text" ]; then
    grep -qF -- "$text" "$work/err" || { fail "$what: stderr lacks '$text'"; ok=0; }
  else
    [ ! -s "$work/err" ] || { fail "$what: stderr is not empty"; ok=0; }
  fi
  [ "$ok" -eq 1 ] || sed 's/^/  stderr: /' "$work/err" >&2
}

full="標準出力に書き込めませんでした。"
chip="sim:$work/chip.bin"

[ -w /dev/full ] || { echo "cli_streams: /dev/full is missing" >&2; exit 1; }

"$cli" --help >/dev/full 2>"$work/err"
check 5 "$full" "--help >/dev/full" $?
"$cli" --version >/dev/full 2>"$work/err"
check 5 "$full" "--version >/dev/full" $?
"$cli" --port "$chip" dump >/dev/full 2>"$work/err"
check 5 "$full" "dump >/dev/full" $?
grep -qF "（エラー番号 28）" "$work/err" || fail "dump >/dev/full: the cause (ENOSPC) is not told"

"$cli" --port "$chip" --format hex read - >/dev/full 2>"$work/err"
check 5 "ファイル: 標準出力" "read - >/dev/full" $?
[ "$(grep -c -F "$full" "$work/err")" -eq 1 ] || fail "read - >/dev/full: told more than once"

"$cli" --port "$chip" dump >&- 2>"$work/err"
check 5 "標準出力が閉じられているため" "dump >&-" $?
"$cli" --help >&- 2>"$work/err"
check 5 "標準出力が閉じられているため" "--help >&-" $?

# Nothing to write, nothing lost: read saves its file as always.
"$cli" --port "$chip" read "$work/saved.hex" >&- 2>"$work/err"
check 0 "" "read >&-" $?
[ "$(tail -c 13 "$work/saved.hex" | tr -d '\r\n')" = ":00000001FF" ] || fail "read >&- did not save its file"
"$cli" --port "$chip" dump >/dev/null 2>"$work/err"
check 0 "" "dump >/dev/null" $?

"$cli" --port "$chip" compare "" >"$work/out" 2>"$work/err"
check 2 "compare に指定したファイル名が空です。" 'compare ""' $?
"$cli" --port "$chip" read "" >"$work/out" 2>"$work/err"
check 2 "read に指定したファイル名が空です。" 'read ""' $?
[ ! -s "$work/out" ] || fail 'read "": printed on standard output'

if [ "$failures" -ne 0 ]; then
  echo "cli_streams: $failures failure(s)" >&2
  exit 1
fi
echo "cli_streams: all passed"
