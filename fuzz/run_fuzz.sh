#!/usr/bin/env bash
# Runs a libFuzzer binary for a bounded time on a scratch copy of the seed
# corpus (the checked-in seeds are never changed). Fails on any crash, leak,
# sanitizer report or timeout; the reproducer is copied to crashes/ beside
# the binary.
#   fuzz/run_fuzz.sh BUILD/fuzz/fuzz_load_hex SECONDS
set -euo pipefail
fuzzer=${1:?usage: $0 FUZZER-BINARY SECONDS}
seconds=${2:?usage: $0 FUZZER-BINARY SECONDS}
here=$(cd "$(dirname "$0")" && pwd)
target=$(basename "$fuzzer" | sed 's/^fuzz_//')
seeds=$here/corpus/$target
dict=()
[ -f "$here/$target.dict" ] && dict=(-dict="$here/$target.dict")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/corpus" "$work/artifacts"
if [ -d "$seeds" ]; then
  cp -r "$seeds/." "$work/corpus/"
fi

set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$fuzzer" "$work/corpus" "${dict[@]}" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix="$work/artifacts/" -print_final_stats=1 >"$work/log" 2>&1
rc=$?
set -e
tail -n 20 "$work/log"
if [ "$rc" -ne 0 ] || [ -n "$(ls -A "$work/artifacts")" ]; then
  crashes=$(cd "$(dirname "$fuzzer")" && pwd)/crashes
  mkdir -p "$crashes"
  cp "$work/artifacts/"* "$crashes/" 2>/dev/null || true
  echo "FAILED: $(basename "$fuzzer") found a fault (exit $rc); reproducers in $crashes/" >&2
  exit 1
fi
echo "fuzzing $(basename "$fuzzer") for ${seconds}s: no fault"
