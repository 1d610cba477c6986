#!/usr/bin/env bash
# completion_test.sh COMPLETION_FILE
# Runs the bash completion of eep25-cli on a table of command lines, as bash
# hands them over (the line and the cursor), in a folder of known files, and
# compares what it offers with what it should.
set -uo pipefail
completion=${1:?usage: completion_test.sh COMPLETION_FILE}

work=$(mktemp -d "${TMPDIR:-/tmp}/eep25-completion.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch a.hex B.HEX c.bin D.Bin notes.txt chip.bin board.toml
mkdir sub dev
touch dev/ttyUSB0 dev/ttyACM1 dev/spidev0.0 dev/spidev0.1

# shellcheck source=/dev/null
source "$completion" || { echo "FAIL: cannot source $completion"; exit 1; }
# The adapters of this test, not the machine's.
_eep25_cli_devices="$work/dev/ttyUSB* $work/dev/ttyACM* $work/dev/ttyS*"
_eep25_cli_spidevs="$work/dev/spidev*"

failures=0
default_breaks=$' \t\n"\'><=;|&(:'

# offered LINE [WORDBREAKS]: what the completion offers with the cursor at the
# end of LINE, sorted, one line.
offered() {
  local COMP_LINE=$1 COMP_POINT=${#1} COMP_WORDBREAKS=${2:-$default_breaks}
  COMPREPLY=()
  _eep25_cli
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd ' '
}

check() {
  local line=$1 want=$2 breaks=${3:-}
  local got
  got=$(offered "$line" "$breaks")
  want=$(tr ' ' '\n' <<<"$want" | grep -v '^$' | LC_ALL=C sort | paste -sd ' ')
  if [ "$got" = "$want" ]; then
    echo "ok: '$line'${breaks:+ (no ':' breaks)} -> '$got'"
  else
    echo "FAIL: '$line'${breaks:+ (no ':' breaks)}: offered '$got', want '$want'"
    failures=$((failures + 1))
  fi
}

no_colon=$' \t\n"\'><=;|&('
coms="COM1 COM10 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9"
every_file="B.HEX D.Bin a.hex board.toml c.bin chip.bin dev/ notes.txt sub/"
chips="25x010 25x020 25x040 25x080 25x1024 25x128 25x160 25x256 25x320 25x512 25x640"
parts="25AA02E48 25AA02E64 25AA02UID"
numbers="25AA010A 25LC010A CAT25010 M95010 25AA020A 25LC020A CAT25020 M95020 25AA040A 25LC040A CAT25040 M95040
  25AA080B 25AA080D 25LC080B 25LC080D AT25080B M95080 25AA160B 25AA160D 25LC160B 25LC160D AT25160B M95160 CAT25640"

check "eep25-cli " "compare dump job read write"
check "eep25-cli r" "read"
check "eep25-cli --port COM3 c" "compare"
check "eep25-cli --" "--all --chip --color --count --db --diff --force --format --help --no-probe --no-verify --once --page --port --station --unprotect --verbose --version"
check "eep25-cli --no" "--no-probe --no-verify"
check "eep25-cli read --po" "--port"
# before the command word every option; after it only the command's
check "eep25-cli --a" "--all"
check "eep25-cli read --a" ""
check "eep25-cli --port COM3 write --a" "--all"
check "eep25-cli read --" "--chip --format --help --no-probe --no-verify --page --port --verbose --version"
check "eep25-cli compare --" "--chip --color --diff --force --format --help --no-probe --page --port --verbose --version"
check "eep25-cli dump --" "--chip --help --no-probe --no-verify --page --port --verbose --version"
check "eep25-cli dump --f" ""
check "eep25-cli compare --no" "--no-probe"
check "eep25-cli --chip 25x640 --page " "128 16 256 32 64 8"
check "eep25-cli --page=1" "128 16"
# ports: COM1 to COM10, the simulator, serprog programmers, the programmers
# that are not serial ports, the adapters that are there
check "eep25-cli --port " "$work/dev/ttyACM1 $work/dev/ttyUSB0 $coms sim sim: rfc2217:// serprog: ch341a: spidev: ftdi:"
check "eep25-cli --port CO" "$coms"
check "eep25-cli --port COM1" "COM1 COM10"
check "eep25-cli --port=s" "sim sim: serprog: spidev:"
check "eep25-cli --port s" "sim sim: serprog: spidev:"
check "eep25-cli --port se" "serprog:"
check "eep25-cli --port ch" "ch341a:"
check "eep25-cli --port f" "ftdi:"
# rfc2217:// and nothing after it: the host is the user's
check "eep25-cli --port r" "rfc2217://"
check "eep25-cli --port rfc2217:" "//"
check "eep25-cli --port rfc2217:" "rfc2217://" "$no_colon"
check "eep25-cli --port rfc2217://" ""
check "eep25-cli --port rfc2217://pi" ""
# serprog:DEVICE offers the adapters that are there
check "eep25-cli --port serprog:" "$work/dev/ttyACM1 $work/dev/ttyUSB0"
check "eep25-cli --port serprog:$work/dev/ttyU" "serprog:$work/dev/ttyUSB0" "$no_colon"
# spidev: goes on with the kernel's SPI devices that are there
check "eep25-cli --port spidev:" "$work/dev/spidev0.0 $work/dev/spidev0.1"
check "eep25-cli --port spidev:$work/dev/spidev0.1" "spidev:$work/dev/spidev0.1" "$no_colon"
# sim:PATH completes the path; bash puts back only what follows the ':'
check "eep25-cli --port sim:" "$chips $parts $numbers $every_file"
# sim:CHIP, and sim:CHIP:PATH the path after the chip
check "eep25-cli --port sim:25x6" "25x640"
check "eep25-cli --port sim:25x1" "25x1024 25x128 25x160"
check "eep25-cli --port sim:25x6" "sim:25x640" "$no_colon"
check "eep25-cli --port sim:25x640:ch" "chip.bin"
check "eep25-cli --port sim:25x640:ch" "sim:25x640:chip.bin" "$no_colon"
# sim:PART and sim:PART:PATH, the part in any case
check "eep25-cli --port sim:25AA02E" "25AA02E48 25AA02E64"
# sim:PART for the part numbers with a page of their own, in any case
check "eep25-cli --port sim:25LC08" "25LC080B 25LC080D"
check "eep25-cli --port sim:cat" "CAT25010 CAT25020 CAT25040 CAT25640"
check "eep25-cli --port sim:M95080:ch" "chip.bin"
check "eep25-cli --port sim:25AA02E48:ch" "chip.bin"
check "eep25-cli --port sim:25aa02uid:ch" "sim:25aa02uid:chip.bin" "$no_colon"
check "eep25-cli --port sim:c" "CAT25010 CAT25020 CAT25040 CAT25640 c.bin chip.bin"
check "eep25-cli --port sim:ch" "chip.bin"
check "eep25-cli --port=sim:ch" "chip.bin"
check "eep25-cli --port sim:ch" "sim:chip.bin" "$no_colon"
check "eep25-cli --port sim:s" "sub/"
check "eep25-cli --port $work/dev/ttyU" "$work/dev/ttyUSB0"
# files by extension (HEX and binary), in any case, and folders to go into
check "eep25-cli read " "B.HEX D.Bin a.hex c.bin chip.bin dev sub"
check "eep25-cli --port COM3 write " "B.HEX D.Bin a.hex c.bin chip.bin dev sub"
check "eep25-cli compare --port sim B" "B.HEX"
check "eep25-cli write --no-verify a" "a.hex"
check "eep25-cli compare --diff D" "D.Bin"
# with --format, any name is a file of that format
check "eep25-cli --format bin write n" "notes.txt"
check "eep25-cli --format=hex compare " "B.HEX D.Bin a.hex board.toml c.bin chip.bin dev notes.txt sub"
check "eep25-cli --format " "bin hex"
check "eep25-cli --format=b" "bin"
check "eep25-cli compare --diff --color " "always auto never"
check "eep25-cli compare --diff --color=n" "never"
check "eep25-cli --format bin r" "read"
# nothing after the one file, nothing for dump
check "eep25-cli read a.hex " ""
check "eep25-cli dump " ""
check "eep25-cli --port COM3 dump " ""
# the job commands: their second word, a job file, each one's options
check "eep25-cli job " "check log run"
check "eep25-cli job r" "run"
check "eep25-cli job run " "board.toml dev sub"
check "eep25-cli --port COM3 job check b" "board.toml"
check "eep25-cli job run board.toml --" "--color --count --db --help --once --port --station --version"
check "eep25-cli job log board.toml --" "--db --format --help --version"
check "eep25-cli job log board.toml --format " "csv jsonl"
check "eep25-cli job run board.toml --station " ""
check "eep25-cli job run board.toml " ""
# chip names
check "eep25-cli --chip " "auto $chips $parts $numbers"
check "eep25-cli --chip 25A" "$parts 25AA010A 25AA020A 25AA040A 25AA080B 25AA080D 25AA160B 25AA160D"
# part numbers after the maker's first letters, in any case
check "eep25-cli --chip 25L" "25LC010A 25LC020A 25LC040A 25LC080B 25LC080D 25LC160B 25LC160D"
check "eep25-cli --chip 25lc16" "25LC160B 25LC160D"
check "eep25-cli --chip=M9" "M95010 M95020 M95040 M95080 M95160"
check "eep25-cli --chip a" "auto AT25080B AT25160B"
check "eep25-cli --chip au" "auto"
check "eep25-cli --chip 25x0" "25x010 25x020 25x040 25x080"
check "eep25-cli --chip=25x1" "25x1024 25x128 25x160"
check "eep25-cli --chip 25x640 r" "read"

if [ $failures -ne 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "completion cases passed"
