#!/usr/bin/env bash
# Times hex_convert against objcopy on the same 1 MiB of random data, both
# ways, with hyperfine, and prints the ratios.
#   bench/compare_objcopy.sh [BUILD_DIR/bench/hex_convert]
# Saving includes our flush to the disk (objcopy does not flush).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
convert=$(realpath "${1:-$top/build/hex/bench/hex_convert}")
[ -x "$convert" ] || { echo "no hex_convert at $convert; build the bench folder first" >&2; exit 1; }
for tool in objcopy hyperfine; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (sudo apt-get install binutils hyperfine)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
head -c 1048576 /dev/urandom > in.bin
"$convert" to-hex in.bin in.hex

hyperfine -N --warmup 5 --min-runs 40 --export-json save.json \
  -n "eep25 save (binary to HEX)" "$convert to-hex in.bin ours.hex" \
  -n "objcopy -I binary -O ihex" "objcopy -I binary -O ihex in.bin theirs.hex"
hyperfine -N --warmup 5 --min-runs 40 --export-json load.json \
  -n "eep25 load (HEX to binary)" "$convert to-bin in.hex ours.bin 1048576" \
  -n "objcopy -I ihex -O binary" "objcopy -I ihex -O binary in.hex theirs.bin"

# Both ways must give the same bytes, or the timing means nothing.
cmp in.bin ours.bin
cmp in.bin theirs.bin

/usr/bin/python3 - <<'PY'
import json
for kind in ("save", "load"):
    ours, theirs = (r["mean"] for r in json.load(open(kind + ".json"))["results"])
    print(f"{kind}: eep25 {ours * 1e3:.2f} ms, objcopy {theirs * 1e3:.2f} ms, "
          f"ratio {ours / theirs:.2f}")
PY
