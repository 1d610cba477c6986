# Sourced by tools/windows-check.sh: the USB programmers of the Windows
# build under Wine, through the project's stand-ins for the makers' DLLs
# (tests/windows/standin_ftd2xx.cpp, tests/windows/standin_ch341.cpp), each
# put beside a copy of eep25-cli.exe, where Windows looks for a DLL first:
#   - without either DLL, ftdi: and ch341a: say which driver to install;
#   - through each: the whole family written, read back and compared; no
#     device; the board held by another program; unplugged during a
#     transfer; a DLL that lacks a function; two FTDI boards told apart by
#     serial number, two CH341A by index;
#   - the transactions of a whole-chip read, counted in the stand-ins' logs.
# Uses the caller's $build, $cli, $work, $wine, $run_timeout and fail.

# win_path PATH: the Unix path as Wine's Z: drive shows it.
win_path() { printf 'Z:%s' "${1//\//\\}"; }

# usb_run DIR OUT ERR ARGS...: eep25-cli.exe of DIR, with CR LF made LF.
usb_run() {
  local dir=$1 out=$2 err=$3
  shift 3
  timeout -k 10 "$run_timeout" "$wine" "$dir/eep25-cli.exe" "$@" >"$out.raw" 2>"$err.raw"
  local rc=$?
  sed 's/\r$//' "$out.raw" >"$out"
  sed 's/\r$//' "$err.raw" >"$err"
  return $rc
}

# usb_expect NAME RC WANT_RC TEXT: the run's status and a text of its
# standard error (empty: none asked for).
usb_expect() {
  local name=$1 rc=$2 want=$3 text=$4
  if [ "$rc" -eq "$want" ] && { [ -z "$text" ] || grep -qF "$text" "$usb/err"; }; then
    echo "ok: $name: exit $rc${text:+, '$text'}"
  else
    fail "$name: exit $rc (expected $want${text:+ and '$text'}), stderr:"
    sed 's/^/    /' "$usb/err"
  fi
}

usb=$work/usb
mkdir -p "$usb"
standins=$build/tests/windows
# The program's folder holds libusb's and libftdi's DLLs where the build
# has them; its copies take them along.
for name in none d2xx d2xx-old wch wch-old; do
  mkdir -p "$usb/$name"
  cp "$cli" "$(dirname "$cli")"/*.dll "$usb/$name/" 2>/dev/null || cp "$cli" "$usb/$name/"
done
# libusb's DLL beside the program: this build has libusb (and libftdi),
# which see no device under Wine.
libusb=no
[ -f "$(dirname "$cli")/libusb-1.0.dll" ] && libusb=yes
cp "$standins/standin/ftd2xx.dll" "$usb/d2xx/ftd2xx.dll" &&
  cp "$standins/standin-old/ftd2xx.dll" "$usb/d2xx-old/ftd2xx.dll" &&
  cp "$standins/standin/CH341DLLA64.dll" "$usb/wch/CH341DLLA64.DLL" &&
  cp "$standins/standin-old/CH341DLLA64.dll" "$usb/wch-old/CH341DLLA64.DLL" ||
  fail "the stand-ins for ftd2xx.dll and CH341DLLA64.DLL were not built"
export EEP25_STANDIN_LOG
EEP25_STANDIN_LOG=$(win_path "$usb/log")
unset EEP25_STANDIN_BOARDS EEP25_STANDIN_CH341 EEP25_STANDIN_BUSY EEP25_STANDIN_UNPLUG_AFTER

# --- no driver at all: the programs' own folder has neither DLL, nor has
# Wine; libusb, where the build has it, finds no device under Wine.
usb_run "$usb/none" "$usb/out" "$usb/err" --port ftdi: dump
usb_expect "ftdi: without ftd2xx.dll" $? 3 "FTDI の D2XX ドライバー（ftd2xx.dll）が入っていません"
usb_run "$usb/none" "$usb/out" "$usb/err" --port ch341a: dump
rc=$?
if [ $libusb = yes ]; then
  usb_expect "ch341a: without CH341DLLA64.DLL, libusb finding nothing" $rc 3 "WCH の CH341PAR ドライバー"
  grep -qF "WinUSB ドライバー（Zadig" "$usb/err" || fail "ch341a: with libusb: the cause does not name WinUSB: $(cat "$usb/err")"
else
  usb_expect "ch341a: without CH341DLLA64.DLL or libusb" $rc 3 "WCH の CH341PAR ドライバー"
fi
usb_run "$usb/none" "$usb/out" "$usb/err" --port spidev:/dev/spidev0.0 dump
usb_expect "spidev: on Windows" $? 3 "このシステムでは使えません"

# --- the whole family through each library: written from a file of random
# bytes, read back into another, the two compared byte for byte.
family=(25x010 25x020 25x040 25x080 25x160 25x320 25x640 25x128 25x256 25x512 25x1024)
size_of() {
  case $1 in
    25x010) echo 128 ;; 25x020) echo 256 ;; 25x040) echo 512 ;; 25x080) echo 1024 ;; 25x160) echo 2048 ;;
    25x320) echo 4096 ;; 25x640) echo 8192 ;; 25x128) echo 16384 ;; 25x256) echo 32768 ;; 25x512) echo 65536 ;;
    25x1024) echo 131072 ;;
  esac
}
# family_through NAME DIR PORT SETTING: SETTING names the variable that
# describes the stand-in's device, and gets CHIP,FILE (with the serial
# number before them for D2XX).
family_through() {
  local name=$1 dir=$2 port=$3 variable=$4 prefix=$5 ok=0 bad=()
  for chip in "${family[@]}"; do
    local image=$usb/$chip.bin back=$usb/$chip.back.bin store=$usb/$name-$chip.chip
    head -c "$(size_of "$chip")" /dev/urandom >"$image"
    rm -f "$back" "$store"
    export "$variable=$prefix$chip,$(win_path "$store")"
    if usb_run "$dir" "$usb/out" "$usb/err" --port "$port" --chip "$chip" write "$(win_path "$image")" &&
       usb_run "$dir" "$usb/out" "$usb/err" --port "$port" --chip "$chip" read "$(win_path "$back")" &&
       cmp -s "$image" "$back" && cmp -s "$image" "$store"; then
      ok=$((ok + 1))
    else
      bad+=("$chip")
      sed 's/^/    /' "$usb/err"
    fi
  done
  unset "$variable"
  if [ ${#bad[@]} -eq 0 ]; then
    echo "ok: $name: the whole family ($ok chips) written through $port, read back and compared"
  else
    fail "$name: the family through $port failed for ${bad[*]}"
  fi
}
family_through "D2XX stand-in" "$usb/d2xx" ftdi: EEP25_STANDIN_BOARDS FT1AAAAA,
family_through "CH341DLLA64 stand-in" "$usb/wch" ch341a: EEP25_STANDIN_CH341 ""

# --- the transactions of reading a whole chip, counted where the DLL is
# called: the READs of one command (the chip is read twice and compared)
# and the transfers each took. The goals: 256 bytes in one READ, 8 KiB in
# nine at most (the chip named with --chip is not asked whether it is a
# wider one, which would cost an erased chip one READ more).
# reads_of LOG CALL: how many calls of the log began a READ (first byte 03).
reads_of() { grep -c "^$2 [0-9]* 03\$" "$1" 2>/dev/null; }
count_reads() {
  local name=$1 dir=$2 port=$3 variable=$4 prefix=$5 call=$6 chip=$7 goal=$8
  local store=$usb/count-$chip.chip log=$usb/count.log
  rm -f "$log" "$store"
  export "$variable=$prefix$chip,$(win_path "$store")"
  EEP25_STANDIN_LOG=$(win_path "$log") usb_run "$dir" "$usb/out" "$usb/err" --port "$port" --chip "$chip" read \
    "$(win_path "$usb/count.bin")"
  local rc=$?
  unset "$variable"
  local reads
  reads=$(reads_of "$log" "$call")
  local transfers=
  [ "$call" = FT_Write ] && transfers=", $(grep -c '^FT_Read' "$log") FT_Read calls in all"
  grep '^error' "$log" >>"$usb/log"
  if [ $rc -eq 0 ] && [ "$reads" -le $((2 * goal)) ] && [ "$reads" -gt 0 ]; then
    echo "ok: $name: reading a $chip is $reads READs ($((reads / 2)) per reading of the chip, goal $goal)$transfers"
  else
    fail "$name: reading a $chip: exit $rc, $reads READs (at most $((2 * goal)) for its two readings)"
  fi
}
count_reads "D2XX stand-in" "$usb/d2xx" ftdi: EEP25_STANDIN_BOARDS FT1AAAAA, FT_Write 25x020 1
count_reads "D2XX stand-in" "$usb/d2xx" ftdi: EEP25_STANDIN_BOARDS FT1AAAAA, FT_Write 25x640 9
count_reads "CH341DLLA64 stand-in" "$usb/wch" ch341a: EEP25_STANDIN_CH341 "" CH341StreamSPI4 25x020 1
count_reads "CH341DLLA64 stand-in" "$usb/wch" ch341a: EEP25_STANDIN_CH341 "" CH341StreamSPI4 25x640 9
# The bus sets the latency timer to 1 ms, so that an empty read ends soon.
if grep -qx 'FT_SetLatencyTimer 1' "$usb/log" 2>/dev/null && ! grep -v -x 'FT_SetLatencyTimer 1' "$usb/log" |
     grep -q '^FT_SetLatencyTimer'; then
  echo "ok: D2XX stand-in: the latency timer is set to 1 ms"
else
  fail "D2XX stand-in: the latency timer was not set to 1 ms: $(grep SetLatency "$usb/log" 2>/dev/null)"
fi

# --- two FTDI boards, told apart by their serial numbers; two CH341A by index.
head -c 256 /dev/urandom >"$usb/one.bin"
head -c 8192 /dev/urandom >"$usb/two.bin"
rm -f "$usb/one.chip" "$usb/two.chip"
export EEP25_STANDIN_BOARDS="FT1AAAAA,25x020,$(win_path "$usb/one.chip");FT2BBBBB,25x640,$(win_path "$usb/two.chip")"
two_ok=yes
usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi:FT2BBBBB --chip 25x640 write "$(win_path "$usb/two.bin")" || two_ok=no
usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi:FT1AAAAA --chip 25x020 write "$(win_path "$usb/one.bin")" || two_ok=no
cmp -s "$usb/one.bin" "$usb/one.chip" || two_ok=no
cmp -s "$usb/two.bin" "$usb/two.chip" || two_ok=no
usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi:FT2BBBBB --chip 25x640 compare "$(win_path "$usb/two.bin")" || two_ok=no
# The first board in the list is ftdi:, whatever the other holds.
usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi: --chip 25x020 compare "$(win_path "$usb/one.bin")" || two_ok=no
if [ $two_ok = yes ]; then
  echo "ok: D2XX stand-in: two boards told apart by serial number (ftdi:FT1AAAAA, ftdi:FT2BBBBB)"
else
  fail "D2XX stand-in: two boards by serial number:"
  sed 's/^/    /' "$usb/err"
fi
usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi:FT3CCCCC dump
usb_expect "D2XX stand-in: a serial number not plugged in" $? 3 "シリアル番号 FT3CCCCC のボードが見つかりません"
EEP25_STANDIN_BUSY=FT1AAAAA usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi:FT1AAAAA dump
usb_expect "D2XX stand-in: a board another program holds" $? 3 "他のプログラム"
unset EEP25_STANDIN_BOARDS

export EEP25_STANDIN_CH341="25x020,$(win_path "$usb/one.chip");25x640,$(win_path "$usb/two.chip")"
rm -f "$usb/one.chip" "$usb/two.chip"
two_ok=yes
usb_run "$usb/wch" "$usb/out" "$usb/err" --port ch341a:1 --chip 25x640 write "$(win_path "$usb/two.bin")" || two_ok=no
usb_run "$usb/wch" "$usb/out" "$usb/err" --port ch341a:0 --chip 25x020 write "$(win_path "$usb/one.bin")" || two_ok=no
cmp -s "$usb/one.bin" "$usb/one.chip" || two_ok=no
cmp -s "$usb/two.bin" "$usb/two.chip" || two_ok=no
if [ $two_ok = yes ]; then
  echo "ok: CH341DLLA64 stand-in: two programmers told apart by index (ch341a:0, ch341a:1)"
else
  fail "CH341DLLA64 stand-in: two programmers by index:"
  sed 's/^/    /' "$usb/err"
fi
usb_run "$usb/wch" "$usb/out" "$usb/err" --verbose --port ch341a: dump
usb_expect "CH341DLLA64 stand-in: --verbose names the library's versions" $? 0 ""
grep -qF 'CH341A ライター（WCH の CH341DLLA64.DLL 版 34、ドライバー 版 48）' "$usb/err" "$usb/out" ||
  fail "CH341DLLA64 stand-in: --verbose did not name the versions: $(cat "$usb/err")"
usb_run "$usb/wch" "$usb/out" "$usb/err" --port ch341a:2 dump
usb_expect "CH341DLLA64 stand-in: no third programmer" $? 3 "CH341A（USB ID 1A86 5512）が見つかりません"
unset EEP25_STANDIN_CH341

# --- no device behind either library.
usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi: dump
usb_expect "D2XX stand-in: no board plugged in" $? 3 "D2XX ドライバー（ftd2xx.dll）に FT232H（USB ID 0403:6014）が見つかりません"
usb_run "$usb/wch" "$usb/out" "$usb/err" --port ch341a: dump
usb_expect "CH341DLLA64 stand-in: no programmer plugged in" $? 3 "CH341A（USB ID 1A86 5512）が見つかりません"

# --- unplugged in the middle of a write: a link failure that says so, and
# the next command cannot pretend otherwise.
head -c 8192 /dev/urandom >"$usb/unplug.bin"
EEP25_STANDIN_UNPLUG_AFTER=12 EEP25_STANDIN_BOARDS="FT1AAAAA,25x640,$(win_path "$usb/unplug.chip")" \
  usb_run "$usb/d2xx" "$usb/out" "$usb/err" --port ftdi: --chip 25x640 write "$(win_path "$usb/unplug.bin")"
usb_expect "D2XX stand-in: unplugged during a write" $? 4 "ライターが転送の途中で外れました"
EEP25_STANDIN_UNPLUG_AFTER=12 EEP25_STANDIN_CH341="25x640,$(win_path "$usb/unplug.chip")" \
  usb_run "$usb/wch" "$usb/out" "$usb/err" --port ch341a: --chip 25x640 write "$(win_path "$usb/unplug.bin")"
usb_expect "CH341DLLA64 stand-in: unplugged during a write" $? 4 "ライターが転送の途中で外れました"

# --- a library too old: the function it lacks is named.
EEP25_STANDIN_BOARDS="FT1AAAAA,25x020,$(win_path "$usb/old.chip")" \
  usb_run "$usb/d2xx-old" "$usb/out" "$usb/err" --port ftdi: dump
usb_expect "an ftd2xx.dll without FT_SetLatencyTimer" $? 3 "ftd2xx.dll が古く、eep25 が使う関数 FT_SetLatencyTimer がありません"
EEP25_STANDIN_CH341="25x020,$(win_path "$usb/old.chip")" \
  usb_run "$usb/wch-old" "$usb/out" "$usb/err" --port ch341a: dump
usb_expect "a CH341DLLA64.DLL without CH341StreamSPI4" $? 3 "CH341DLLA64.DLL が古く、eep25 が使う関数 CH341StreamSPI4 がありません"
# Nothing the stand-ins' models saw was a protocol error.
if grep -q '^error' "$usb/log" 2>/dev/null; then
  fail "the stand-ins' models saw protocol errors: $(grep '^error' "$usb/log" | sort -u | head -n 5)"
fi
unset EEP25_STANDIN_LOG
