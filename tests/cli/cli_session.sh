#!/usr/bin/env bash
# eep25-cli as scripts use it: several runs against one file-backed simulated
# chip, each seeing what the earlier ones wrote, and the exit statuses.
#   cli_session.sh PATH_TO_EEP25_CLI PROJECT_VERSION
set -uo pipefail
cli=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chip="sim:$work/chip.bin"
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# shellcheck source=../support/sample_job.sh
source "$(dirname "${BASH_SOURCE[0]}")/../support/sample_job.sh"

# expect STATUS DESCRIPTION COMMAND...: runs the command, stdout and stderr to
# $work/out and $work/err, and checks its exit status.
expect() {
  local want=$1 what=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    fail "$what: exit $got, expected $want"
    sed 's/^/  stderr: /' "$work/err" >&2
  fi
}

expect 0 "--version" "$cli" --version
[ "$(cat "$work/out")" = "eep25-cli $version" ] || fail "--version printed '$(cat "$work/out")'"

# Bytes 00 to 0F at 0x00, and 0xA5 at 0x25, written the way the program
# writes HEX files, so that a read gives back exactly this text.
printf ':10000000000102030405060708090A0B0C0D0E0F78\r\n:10002000FFFFFFFFFFA5FFFFFFFFFFFFFFFFFFFF3A\r\n:00000001FF\r\n' >"$work/in.hex"

expect 0 "write" "$cli" --port "$chip" write "$work/in.hex"
grep -q 'データは一致しました。' "$work/err" || fail "write: no verification message"
if grep -q $'\r' "$work/err"; then fail "write: progress bar drawn into a pipe"; fi
[ "$(stat -c %s "$work/chip.bin")" = 256 ] || fail "the chip file does not hold 256 bytes"
[ "$(head -c 16 "$work/chip.bin" | od -An -tx1 | tr -d ' \n')" = 000102030405060708090a0b0c0d0e0f ] ||
  fail "the chip file does not hold what was written"

# A later run, through COM3 (the default) mapped to the same chip.
expect 0 "read through EEP25_COM3" env EEP25_COM3="$chip" "$cli" read "$work/out.hex"
cmp -s "$work/in.hex" "$work/out.hex" || fail "read: the saved file differs from the one written"

expect 0 "compare" "$cli" --port "$chip" compare "$work/in.hex"
grep -q 'データは一致しました。' "$work/err" || fail "compare: no match message"

expect 0 "dump" "$cli" --port "$chip" dump
[ "$(wc -l <"$work/out")" = 16 ] || fail "dump: not 16 lines"
[ "$(sed -n 1p "$work/out")" = "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F " ] || fail "dump: line 1 is wrong"
[ "$(sed -n 3p "$work/out")" = "0020: FF FF FF FF FF A5 FF FF FF FF FF FF FF FF FF FF " ] || fail "dump: line 3 is wrong"

# One byte different from the chip: 0x05 is 0x55 in this file.
printf ':10000000000102030455060708090A0B0C0D0E0F28\r\n:00000001FF\r\n' >"$work/other.hex"
expect 1 "compare, differing" "$cli" --port "$chip" compare "$work/other.hex"
grep -q '0x05（チップ 0x05、ファイル 0x55）' "$work/err" || fail "compare: first difference not reported"

expect 2 "unknown command" "$cli" --port "$chip" frob
expect 2 "COM11" "$cli" --port COM11 dump
expect 2 "missing file argument" "$cli" --port "$chip" write
expect 3 "missing device" "$cli" --port "$work/no-such-tty" dump
grep -q 'ポートのオープンに失敗しました。' "$work/err" || fail "missing device: no port message"
expect 5 "missing HEX file" "$cli" --port "$chip" write "$work/missing.hex"
grep -q 'ファイルの読み込みに失敗しました。' "$work/err" || fail "missing HEX file: no file message"

# "-" is standard output for read and standard input for write and
# compare (with --format), so pipes work although named files must be plain
# files.
# The Windows program runs behind a front end that turns its CR LF into LF
# (EEP25_SESSION_WINDOWS=1): its HEX text is compared without the CRs there,
# and FIFOs and devices, which are POSIX things, are left out.
windows=${EEP25_SESSION_WINDOWS:-0}
if [ "$windows" = 1 ]; then
  "$cli" --port "$chip" --format hex read - 2>"$work/err" | tr -d '\r' | cmp -s - <(tr -d '\r' <"$work/in.hex") ||
    fail "read -: not the HEX file on standard output"
else
  "$cli" --port "$chip" --format hex read - 2>"$work/err" | cmp -s - "$work/in.hex" ||
    fail "read -: not the HEX file on standard output"
fi
cat "$work/in.hex" | "$cli" --port "$chip" --format hex compare - >"$work/out" 2>"$work/err" ||
  fail "compare -: exit $? reading standard input"
grep -q 'データは一致しました。' "$work/err" || fail "compare -: no match message"
if [ "$windows" != 1 ]; then
  mkfifo "$work/fifo.hex"
  expect 5 "write from a FIFO nobody writes" "$cli" --port "$chip" write "$work/fifo.hex"
  grep -q '通常のファイルではありません' "$work/err" || fail "FIFO: not named as no plain file"
  expect 5 "write /dev/zero" "$cli" --port "$chip" write /dev/zero
  grep -q '通常のファイルではありません' "$work/err" || fail "/dev/zero: not named as no plain file"
fi
printf 'not a HEX file\n' >"$work/none.hex"
expect 5 "write a file without records" "$cli" --port "$chip" --force write "$work/none.hex"
grep -q 'チップへの書き込みを中止しました。' "$work/err" || fail "no records: the write was not refused"
# Data past the chip's end is refused, not dropped and reported as a match.
printf ':0100000041BE\r\n:01010000AA54\r\n:00000001FF\r\n' >"$work/beyond.hex"
for command in write compare; do
  expect 5 "$command data past the chip" "$cli" --port "$chip" "$command" "$work/beyond.hex"
  grep -q '最も大きいアドレス 0x100、チップは 256 バイト' "$work/err" || fail "$command beyond.hex: the addresses are not named"
done
expect 2 "--port given twice" "$cli" --port "$chip" --port sim dump
grep -q -- '--port が 2 回以上指定されています。' "$work/err" || fail "--port twice: not named"

# A production job on simulated 25AA02E48 chips: each --once run is a unit
# with the next serial, the log has every one, and the statuses are the
# usual ones.
head -c 256 /dev/zero | tr '\0' '\377' >"$work/config.bin"
sample_job_toml session 7 100 >"$work/board.toml"
# A Windows build without SQLite has no store: it says so, and the rest is
# left out.
"$cli" job check "$work/board.toml" >"$work/out" 2>"$work/err"
if grep -q '量産の機能（job）なしでビルドされています' "$work/err"; then
  echo "eep25-cli session: this build has no production runs; the job checks are left out"
else
  expect 0 "job check" "$cli" job check "$work/board.toml"
  grep -q 'serial .* 7$' "$work/out" || fail "job check: the first serial is not shown"
  expect 0 "job run --once" "$cli" job run "$work/board.toml" --port "sim:25AA02E48:$work/board1.bin" --once
  grep -q '合格  ユニット 1  serial=7  eui48=' "$work/out" || fail "job run: no line for the unit: $(cat "$work/out")"
  expect 0 "job run --once, a second board" "$cli" job run "$work/board.toml" --port "sim:25AA02E48:$work/board2.bin" --once
  grep -q 'serial=8' "$work/out" || fail "job run: the second board did not get the next serial"
  [ "$(od -An -tx1 -j16 -N4 "$work/board2.bin" | tr -d ' \n')" = 08000000 ] ||
    fail "the second board's chip does not hold serial 8"
  expect 4 "job run --once without a chip" "$cli" job run "$work/board.toml" \
    --port "sim:25AA02E48:$work/board3.bin?socket=$work/no-such-flag" --once
  expect 0 "job log" "$cli" job log "$work/board.toml"
  [ "$(grep -c ',passed,' "$work/out")" = 2 ] || fail "job log: not two passed units: $(cat "$work/out")"
  sed 's/^size = 4$/sise = 4/' "$work/board.toml" >"$work/typo.toml"
  expect 5 "job check, a key mistyped" "$cli" job check "$work/typo.toml"
  grep -q 'sise' "$work/err" || fail "job check: the mistyped key is not named"
  expect 2 "job without its command" "$cli" job "$work/board.toml"
fi

# Nothing of the failed runs reached the chip.
expect 0 "compare after the failures" "$cli" --port "$chip" compare "$work/in.hex"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "eep25-cli session: all checks passed"
