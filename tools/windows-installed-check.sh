#!/usr/bin/env bash
# The installed window under Wine, as a user meets it:
#   tools/windows-installed-check.sh SETUP.EXE WORK_DIR [SCREENSHOT.png]
# Runs on the X display of the caller (tools/windows-window-check.sh starts
# Xvfb with -fbdir WORK_DIR/screen, from which the screenshots are cut).
#   1. a fresh Wine prefix, its dialog fonts mapped to the IPA fonts;
#   2. the installer's silent install (/S): the program in Program Files, the
#      Start menu entries (the window, and "eep25 の使い方", the Japanese
#      guide), the user's pages as HTML and none of the developers', the
#      entry in the list of installed programs with its size, the programs'
#      version resources in Japanese;
#   3. eep25.exe from the install folder, COM3 mapped to a simulated chip
#      with an adapter's latency (EEP25_COM3), driven through its menus with
#      xdotool: a read, saved to a HEX file; the buffer cleared and written
#      to the chip (the progress bar on the way); a compare that matches;
#      the HEX file opened and compared against the erased chip, which
#      differs. The message boxes are read back through the clipboard (Ctrl+C
#      in a message box copies its text on Windows);
#      Then the same program on Wine's own COM3, a pseudo-terminal with the
#      simulated chip on its far end: a HEX file opened, written and
#      compared, every DTR change counted on the far end; and on COM3
#      mapped to "ch341a:" in the registry, as the "ポートの割り当て"
#      dialog saves it, with the project's stand-in for WCH's
#      CH341DLLA64.DLL in System32 (EEP25_WCH_STANDIN): the dialog shown
#      from the menu, a HEX file written and compared, the chip's bytes
#      checked in the stand-in's chip file;
#      Then the production window as the Start menu's "eep25 量産" opens
#      it (--job, the job file chosen in its dialog) on the simulated COM3:
#      a chip put in, Space, one passed unit in the store;
#   4. the silent uninstall (/S): nothing of the program is left, not even
#      the uninstaller's copy of itself in %TEMP%.
# Waits are bounded polls of what the program does (a window, a file);
# every failure says what was expected. Exit 0 when all passed.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# shellcheck source=../tests/support/sample_job.sh
source "$top/tests/support/sample_job.sh"
[ $# -ge 2 ] || { echo "usage: $0 SETUP.EXE WORK_DIR [SCREENSHOT.png]" >&2; exit 2; }
setup=$1
work=$2
screenshot=${3:-}
run_timeout=${EEP25_WINE_TIMEOUT:-300}

die() { echo "installed check FAILED: $*"; exit 1; }
[ -n "${DISPLAY:-}" ] || die "no DISPLAY (run it on Xvfb)"
for tool in xdotool xclip; do
  command -v $tool >/dev/null 2>&1 || die "$tool not found (tools/deps.sh test installs it)"
done
wine=$(command -v wine64 2>/dev/null || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
wineserver=$(command -v wineserver 2>/dev/null || true)
[ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver
[ -n "$wine" ] && [ -n "$wineserver" ] || die "Wine not found"

export WINEPREFIX=$work/prefix
export WINEDEBUG=-all
export WINEARCH=win64
export LC_ALL=C.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset EEP25_COM3 EEP25_STANDIN_CH341 EEP25_STANDIN_LOG
winpath() { local p=${1//\//\\}; echo "Z:$p"; }

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
ok() { echo "ok: $*"; }

# poll SECONDS COMMAND...: until the command succeeds, at most that long.
poll() {
  local end=$((SECONDS + $1))
  shift
  until "$@"; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.2
  done
}
window_named() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -n 1; }
has_window() { [ -n "$(window_named "$1")" ]; }
no_window() { [ -z "$(window_named "$1")" ]; }
focus() { local w; w=$(window_named "$1"); [ -n "$w" ] && xdotool windowfocus --sync "$w" 2>/dev/null; }
keys() { xdotool key --delay 60 "$@"; }
# menu KEY ITEM: a menu of the window by its mnemonic, then one of its items.
menu() { focus Form1 && keys "alt+$1" && sleep 0.3 && keys "$2"; }
# box_text: the text of the message box now shown, then closes it with Enter.
box_text() {
  poll 15 has_window eep25 || { echo "(no message box)"; return 1; }
  focus eep25
  printf '' | xclip -selection clipboard >/dev/null 2>&1
  keys ctrl+c
  local text=
  poll 5 eval 'text=$(xclip -o -selection clipboard 2>/dev/null | tr -d "\r"); [ -n "$text" ]'
  keys Return
  poll 5 no_window eep25
  printf '%s\n' "$text"
}
# file_dialog TITLE PATH: types a path into the file dialog and accepts it.
file_dialog() {
  poll 15 has_window "$1" || {
    echo "no dialog '$1'; the windows shown: $(xdotool search --onlyvisible --name . getwindowname %@ 2>/dev/null | tr '\n' ' ')"
    return 1
  }
  focus "$1"
  sleep 0.3
  keys ctrl+a
  xdotool type --delay 15 "$(winpath "$2")"
  keys Return
  poll 15 no_window "$1"
}
shot() {  # shot OUT.png [WINDOW]: the main window (or WINDOW) as it is now
  local w geometry x y width height
  w=$(window_named "${2:-Form1}")
  [ -n "$w" ] && [ -f "$work/screen/Xvfb_screen0" ] || return 1
  xdotool mousemove 0 0
  geometry=$(xdotool getwindowgeometry --shell "$w") || return 1
  eval "$geometry"
  x=$X; y=$Y; width=$WIDTH; height=$HEIGHT
  python3 "$top/tools/xwd-to-png.py" "$work/screen/Xvfb_screen0" "$1" "$x" "$y" "$width" "$height"
}
# image_of FILE: the chip's 256 bytes in hex, from a chip file or a HEX file.
image_of() {
  python3 - "$1" <<'PY'
import sys
path = sys.argv[1]
data = bytearray(b"\xff" * 256)
if path.lower().endswith(".hex"):
    for line in open(path, encoding="ascii"):
        line = line.strip()
        if not line.startswith(":"):
            continue
        raw = bytes.fromhex(line[1:])
        if raw[3] == 0:
            address = (raw[1] << 8) | raw[2]
            data[address:address + raw[0]] = raw[4:4 + raw[0]]
else:
    data = bytearray(open(path, "rb").read())
print(data.hex())
PY
}

# --- 1. a fresh prefix, the dialog fonts mapped to Japanese ones
# The chip file in a folder of its own: the file dialogs keep watching the
# folder they showed, and the chip file is rewritten at every block.
chip=$work/chip/chip.bin
files=$work/files
rm -rf "$WINEPREFIX" "$work/chip" "$files"
mkdir -p "$work/chip" "$files"
timeout -k 10 "$run_timeout" "$wine" wineboot -i >"$work/wineboot.log" 2>&1
timeout -k 10 60 "$wineserver" -w
[ -f "$WINEPREFIX/system.reg" ] || { cat "$work/wineboot.log"; die "wineboot could not create the Wine prefix"; }
# What a Japanese Windows draws its dialogs and menus with, in IPA fonts
# (fonts-ipafont-gothic, which Wine finds through fontconfig).
{
  printf 'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
  for face in "MS Shell Dlg" "MS Shell Dlg 2" "MS UI Gothic" "Tahoma" "ＭＳ Ｐゴシック"; do
    printf '"%s"="IPAPGothic"\r\n' "$face"
  done
  printf '"ＭＳ ゴシック"="IPAGothic"\r\n'
} | iconv -f UTF-8 -t UTF-16 >"$work/fonts.reg"
timeout -k 10 60 "$wine" regedit /S "$(winpath "$work/fonts.reg")" >/dev/null 2>&1 ||
  die "could not map the dialog fonts in the Wine prefix"
timeout -k 10 60 "$wineserver" -w

# --- 2. the silent install
install_dir="$WINEPREFIX/drive_c/Program Files/eep25"
start_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/eep25.lnk"
production_menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/eep25 量産.lnk"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\eep25'
timeout -k 10 "$run_timeout" "$wine" "$setup" /S >"$work/setup.log" 2>&1
rc=$?
timeout -k 10 60 "$wineserver" -w
if [ $rc -eq 0 ] && [ -f "$install_dir/eep25.exe" ] && [ -f "$install_dir/platforms/qwindows.dll" ] &&
   [ -f "$install_dir/translations/qtbase_ja.qm" ] && [ -f "$install_dir/uninstall.exe" ] && [ -f "$start_menu" ] &&
   [ -f "$production_menu" ] && python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.exit("--job".encode("utf-16-le") not in d and b"--job" not in d)' "$production_menu"; then
  ok "the installer's /S installed into C:\\Program Files\\eep25 with the Start menu entries eep25 and eep25 量産 (--job)"
else
  die "the silent install: exit $rc, $(ls "$install_dir" 2>&1 | tr '\n' ' ')"
fi
# libusb's and libftdi1's DLLs, which both programs import, beside them:
# eep25-cli.exe starts from the install folder and says its version.
cli_version=$(cd "$WINEPREFIX/drive_c" && timeout -k 10 60 "$wine" 'C:\Program Files\eep25\eep25-cli.exe' --version 2>/dev/null | tr -d '\r')
if [ -f "$install_dir/libusb-1.0.dll" ] && [ -f "$install_dir/libftdi1.dll" ] &&
   [ -f "$install_dir/licenses/libusb-1.0/COPYING.txt" ] && grep -q '[0-9]' <<<"$cli_version"; then
  ok "libusb-1.0.dll and libftdi1.dll are installed with their licences; the installed eep25-cli.exe finds them: $(head -n 1 <<<"$cli_version")"
else
  fail "libusb and libftdi1 in the install folder: $(cd "$install_dir" && ls libusb-1.0.dll libftdi1.dll 2>&1 | tr '\n' ' ')licences: $(ls "$install_dir/licenses" 2>&1 | tr '\n' ' '); eep25-cli.exe --version said '${cli_version:-nothing}'"
fi
if timeout -k 10 60 "$wine" reg query "$uninstall_key" /v DisplayVersion 2>/dev/null | tr -d '\r' | grep -q 'DisplayVersion'; then
  ok "the program is in the list of installed programs"
else
  fail "no uninstall entry $uninstall_key"
fi
# The size the list shows, in KiB: about what the folder holds.
size=$(timeout -k 10 60 "$wine" reg query "$uninstall_key" /v EstimatedSize 2>/dev/null | tr -d '\r' |
  sed -n 's/.*EstimatedSize *REG_DWORD *0x\([0-9a-fA-F]*\).*/\1/p')
on_disk=$(du -sk "$install_dir" | cut -f1)
if [ -n "$size" ] && [ $((16#$size)) -ge $((on_disk / 2)) ] && [ $((16#$size)) -le $((on_disk * 2)) ]; then
  ok "the uninstall entry's EstimatedSize is $((16#$size)) KiB (the folder: $on_disk KiB)"
else
  fail "EstimatedSize '${size:-none}' is not the installed size ($on_disk KiB)"
fi
# The user's pages: the Japanese guide with its Start menu entry, the
# manual of eep25-cli in both languages; the developers' pages stay out.
guide_link="$(dirname "$start_menu")/eep25 の使い方.lnk"
missing=
for page in docs/ja/guide.html README.html docs/eep25-cli.html docs/eep25-cli.ja.html docs/bridge.html; do
  [ -s "$install_dir/$page" ] || missing="$missing $page"
done
developers=$(cd "$install_dir" && find . \( -name '*.md' -o -name 'architecture.*' -o -name 'testing.*' -o -name 'packaging.*' \) | tr '\n' ' ')
if [ -f "$guide_link" ] && [ -z "$missing" ] && [ -z "$developers" ] &&
   grep -q 'メッセージと対処' "$install_dir/docs/ja/guide.html"; then
  ok "the Start menu's \"eep25 の使い方\" and the user's pages as HTML are installed, without the developers' pages"
else
  fail "the user's pages: link $( [ -f "$guide_link" ] && echo there || echo missing), missing:${missing:- none}, developers' pages: ${developers:-none}"
fi
# The version resources, which Explorer's properties show: in Japanese,
# with the copyright (UTF-16 in the file).
for program in eep25 eep25-cli; do
  if python3 - "$install_dir/$program.exe" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if all(w.encode("utf-16-le") in data for w in ("25 シリーズ SPI EEPROM ライター", "LegalCopyright", "eep25 authors")) else 1)
PY
  then
    ok "$program.exe: its version resource describes it in Japanese, with a LegalCopyright"
  else
    fail "$program.exe: no Japanese FileDescription or no LegalCopyright in its version resource"
  fi
done

# --- 3. the installed program on the simulated COM3
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))' >"$chip"
pattern=$(image_of "$chip")
erased=$(printf 'ff%.0s' $(seq 256))
# An adapter that holds each reply 8 ms: the write takes seconds, long
# enough to see its progress bar.
(cd "$files" && EEP25_COM3="sim:$(winpath "$chip")?latency=8" \
   timeout -k 10 "$run_timeout" "$wine" 'C:\Program Files\eep25\eep25.exe' >"$work/eep25.log" 2>&1) &
program=$!
poll 60 has_window Form1 || die "the window Form1 did not appear"
ok "eep25.exe started from the install folder"
sleep 1

menu t r                                        # SPIデバイスの読み出し(&R)
menu f s                                        # インテルHEXファイルに保存(&S)
if file_dialog "名前を付けて保存" "$files/read.HEX" && poll 10 test -s "$files/read.HEX" &&
   [ "$(image_of "$files/read.HEX")" = "$pattern" ]; then
  ok "read the chip on COM3 through the menu and saved it: the HEX file holds the chip's 256 bytes"
else
  fail "read and save: $files/read.HEX $( [ -f "$files/read.HEX" ] && echo "holds other data" || echo "was not written")"
fi

menu t b                                        # バッファのクリア(&B)
menu t w                                        # SPIデバイスの書き込み(&W)
sleep 2
[ -n "$screenshot" ] && shot "$work/writing.png"
# A write takes about 3 s here, but under Wine up to 20 times that once a
# file dialog has been used in the run: the bound is generous.
write_started=$SECONDS
if poll 300 eval '[ "$(image_of "$chip")" = "$erased" ]'; then
  ok "wrote the cleared buffer to the chip on COM3 through the menu (the chip file is erased after $((SECONDS - write_started + 2)) s)"
else
  fail "write: the chip file was not erased within 300 s"
fi
poll 30 no_window eep25 || true
sleep 1

text=$(menu t c && box_text)                    # SPIデバイスの比較(&C)
if grep -qx 'データは一致しました。' <<<"$text"; then
  ok "compare after the write: データは一致しました。"
else
  fail "compare after the write said: $text"
fi

menu f o                                        # インテルHEXファイルを開く(&O)
file_dialog "開く" "$files/read.HEX" || fail "the open dialog did not take the file"
sleep 0.5
[ -n "$screenshot" ] && shot "$work/window.png"
text=$(menu t c && box_text)
if grep -qx 'データは一致しませんでした。' <<<"$text"; then
  ok "compare of the HEX file with the erased chip: データは一致しませんでした。 ($(grep -c . <<<"$text") lines)"
else
  fail "compare of the opened file said: $text"
fi

menu f x                                        # 終了(&X)
if poll 30 eval '! kill -0 $program 2>/dev/null'; then
  ok "the window closed from its menu"
else
  fail "the window did not close"
  kill "$program" 2>/dev/null
fi
timeout -k 10 60 "$wineserver" -w

# --- the production window as the Start menu's "eep25 量産" opens it
# (eep25.exe --job: the job file asked for in a dialog), here with its panel
# on COM3 given too: a simulated 25AA02E48 in a socket that the file FLAG
# fills. The chip is put in, Space starts, one unit passes; the store's log
# (eep25-cli.exe job log) and the chip file agree.
job_dir=$work/job
production_chip=$work/chip/production.bin
flag=$job_dir/in
rm -rf "$job_dir" "$production_chip" && mkdir -p "$job_dir"
python3 -c 'import sys; sys.stdout.buffer.write(bytes((i * 7 + 3) & 0xFF for i in range(256)))' >"$job_dir/config.bin"
sample_job_toml sensor-rev-b 1000 999999 >"$job_dir/board.toml"
production_title="eep25 量産 — sensor-rev-b"
(cd "$job_dir" && EEP25_COM3="sim:25AA02E48:$(winpath "$production_chip")?socket=$(winpath "$flag")" \
   timeout -k 10 "$run_timeout" "$wine" 'C:\Program Files\eep25\eep25.exe' --job --port COM3 >"$work/eep25-production.log" 2>&1) &
program=$!
if file_dialog "開く" "$job_dir/board.toml" && poll 60 has_window "$production_title"; then
  ok "eep25.exe --job asked for the job file and opened its production window"
  sleep 1
  : >"$flag"                                    # the chip goes in
  focus "$production_title" && keys space       # 開始
  serial_of() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); print(int.from_bytes(d[16:20], "little"))' "$1" 2>/dev/null; }
  if poll 120 eval '[ "$(serial_of "$production_chip")" = 1000 ]'; then
    ok "the production window programmed the chip on COM3 when it was put in: serial 1000"
  else
    fail "the production window did not program the chip on COM3 within 120 s"
  fi
  sleep 2
  [ -n "$screenshot" ] && shot "$work/production.png" "$production_title"
  focus "$production_title" && keys space       # 停止
  sleep 2
  focus "$production_title" && keys alt+F4
  poll 30 eval '! kill -0 $program 2>/dev/null' || { fail "the production window did not close"; kill "$program" 2>/dev/null; }
  log=$(cd "$job_dir" && timeout -k 10 120 "$wine" 'C:\Program Files\eep25\eep25-cli.exe' job log board.toml 2>/dev/null | tr -d '\r')
  if grep -q ',COM3,.*,passed,.*,1000,' <<<"$log"; then
    ok "the store holds the unit as passed on COM3 with serial 1000 (eep25-cli.exe job log)"
  else
    fail "the store's log after the production window: $log"
  fi
else
  fail "eep25.exe --job: no job dialog or no production window (log: $work/eep25-production.log)"
  kill "$program" 2>/dev/null
fi
timeout -k 10 60 "$wineserver" -w

# --- Wine's own COM3: a pseudo-terminal with the project's simulated bridge
# and chip on its far end (wine_chip_on_pty), so that the window's Win32
# backend opens \\.\COM3 itself and Wine's serial driver carries every
# byte and every DTR change (wine_dtr_shim.so hands those on, as a pty has
# no modem lines). EEP25_WINE_HELPERS names the folder of the two.
helpers=${EEP25_WINE_HELPERS:-}
if [ -z "$helpers" ]; then
  echo "note: EEP25_WINE_HELPERS not set; the write through Wine's own COM3 was not tried"
elif [ ! -x "$helpers/wine_chip_on_pty" ] || [ ! -f "$helpers/wine_dtr_shim.so" ]; then
  fail "no wine_chip_on_pty or wine_dtr_shim.so in $helpers"
else
  link=$work/com3
  socket=$work/dtr.sock
  pty_chip=$work/chip/pty-chip.bin
  python3 -c 'import sys; sys.stdout.buffer.write(b"\xff" * 256)' >"$pty_chip"
  timeout -k 10 60 "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM3 /t REG_SZ /d "$link" /f >/dev/null 2>&1 ||
    fail "could not map COM3 in the Wine prefix"
  timeout -k 10 60 "$wineserver" -k >/dev/null 2>&1; timeout -k 10 60 "$wineserver" -w
  "$helpers/wine_chip_on_pty" "$link" "$socket" "$pty_chip" 600 >"$work/pty-server.log" 2>&1 &
  server=$!
  poll 10 test -L "$link" -a -S "$socket" || fail "wine_chip_on_pty did not start: $(cat "$work/pty-server.log")"
  (cd "$files" && EEP25_DTR_TTY=$link EEP25_DTR_SOCKET=$socket LD_PRELOAD=$helpers/wine_dtr_shim.so \
     timeout -k 10 "$run_timeout" "$wine" 'C:\Program Files\eep25\eep25.exe' >"$work/eep25-com3.log" 2>&1) &
  program=$!
  if poll 60 has_window Form1; then
    sleep 1
    menu f o
    file_dialog "開く" "$files/read.HEX" || fail "the open dialog did not take the file"
    menu t w
    write_started=$SECONDS
    if poll 300 eval '[ "$(image_of "$pty_chip")" = "$pattern" ]'; then
      ok "wrote the chip through Wine's COM3 (a pseudo-terminal) to the simulated chip in $((SECONDS - write_started)) s"
    else
      fail "the write through Wine's COM3 did not reach the chip within 300 s"
    fi
    poll 30 no_window eep25 || true
    sleep 1
    text=$(menu t c && box_text)
    grep -qx 'データは一致しました。' <<<"$text" && ok "compare through Wine's COM3: データは一致しました。" ||
      fail "compare through Wine's COM3 said: $text"
    menu f x
    poll 30 eval '! kill -0 $program 2>/dev/null' || { fail "the window on Wine's COM3 did not close"; kill "$program" 2>/dev/null; }
  else
    fail "the window did not appear for Wine's COM3"
  fi
  kill "$server" 2>/dev/null; wait "$server" 2>/dev/null
  # At least WREN, WRITE and one status read for each of the 64 blocks.
  counts=$(grep '^dtr: ' "$work/pty-server.log")
  raised=$(sed -n 's/^dtr: \([0-9]*\) raised.*/\1/p' <<<"$counts")
  lowered=$(sed -n 's/.* \([0-9]*\) lowered.*/\1/p' <<<"$counts")
  if [ "${raised:-0}" -ge 192 ] && [ "$raised" = "$lowered" ]; then
    ok "the Win32 backend moved DTR through Wine's serial driver: ${counts#dtr: }"
  else
    fail "DTR through Wine's COM3: '${counts:-no count}' (log: $work/pty-server.log)"
  fi
  timeout -k 10 60 "$wineserver" -w
fi

# --- WCH's library where its driver puts it (System32), COM3 mapped to
# "ch341a:" as the "ポートの割り当て" dialog saves it (the registry key
# HKCU\Software\eep25\eep25\ports), and a write through the menu: the
# installed program loads the project's stand-in for CH341DLLA64.DLL
# (EEP25_WCH_STANDIN names it) by name, with a simulated chip behind it.
standin=${EEP25_WCH_STANDIN:-}
mapping_key='HKCU\Software\eep25\eep25\ports'
if [ -z "$standin" ]; then
  echo "note: EEP25_WCH_STANDIN not set; the write through the mapped CH341A was not tried"
elif [ ! -f "$standin" ]; then
  fail "no CH341DLLA64.DLL stand-in at $standin"
else
  system32=$WINEPREFIX/drive_c/windows/system32
  wch_chip=$work/chip/wch-chip.bin
  python3 -c 'import sys; sys.stdout.buffer.write(b"\xff" * 256)' >"$wch_chip"
  cp "$standin" "$system32/CH341DLLA64.DLL"
  timeout -k 10 60 "$wine" reg add "$mapping_key" /v COM3 /t REG_SZ /d 'ch341a:' /f >/dev/null 2>&1 ||
    fail "could not save the mapping of COM3 in the Wine prefix"
  timeout -k 10 60 "$wineserver" -w
  (cd "$files" && EEP25_STANDIN_CH341="25x020,$(winpath "$wch_chip")" EEP25_STANDIN_LOG="$(winpath "$work/wch.log")" \
     timeout -k 10 "$run_timeout" "$wine" 'C:\Program Files\eep25\eep25.exe' >"$work/eep25-wch.log" 2>&1) &
  program=$!
  if poll 60 has_window Form1; then
    sleep 1
    # The dialog from the menu shows the saved mapping; Escape leaves it.
    menu t p                                    # ポートの割り当て(P)…
    if poll 15 has_window "ポートの割り当て"; then
      ok "the tool menu's ポートの割り当て(P)… shows the dialog"
      focus "ポートの割り当て" && keys Escape
      poll 10 no_window "ポートの割り当て" || fail "the port mapping dialog did not close on Escape"
    else
      fail "no dialog ポートの割り当て from the tool menu"
    fi
    menu f o
    file_dialog "開く" "$files/read.HEX" || fail "the open dialog did not take the file"
    menu t w
    write_started=$SECONDS
    if poll 300 eval '[ "$(image_of "$wch_chip")" = "$pattern" ]'; then
      ok "wrote the chip through the menu on COM3 mapped to ch341a: (WCH's library, the stand-in in System32) in $((SECONDS - write_started)) s"
    else
      fail "the write on COM3 mapped to ch341a: did not reach the stand-in's chip within 300 s (log: $work/eep25-wch.log)"
    fi
    poll 30 no_window eep25 || true
    sleep 1
    text=$(menu t c && box_text)
    grep -qx 'データは一致しました。' <<<"$text" && ok "compare on the mapped CH341A: データは一致しました。" ||
      fail "compare on the mapped CH341A said: $text"
    menu f x
    poll 30 eval '! kill -0 $program 2>/dev/null' || { fail "the window on the mapped CH341A did not close"; kill "$program" 2>/dev/null; }
  else
    fail "the window did not appear for the mapped CH341A"
  fi
  streams=$(grep -c '^CH341StreamSPI4 ' "$work/wch.log" 2>/dev/null)
  if [ "${streams:-0}" -gt 0 ]; then
    ok "the program went through WCH's library: $streams CH341StreamSPI4 calls"
  else
    fail "no CH341StreamSPI4 call reached the stand-in"
  fi
  timeout -k 10 60 "$wine" reg delete "$mapping_key" /f >/dev/null 2>&1
  rm -f "$system32/CH341DLLA64.DLL"
  timeout -k 10 60 "$wineserver" -w
fi

# --- 4. the silent uninstall. The uninstaller runs from a copy of itself,
# so the end is the folder going away.
timeout -k 10 "$run_timeout" "$wine" 'C:\Program Files\eep25\uninstall.exe' /S >"$work/uninstall.log" 2>&1
timeout -k 10 120 "$wineserver" -w
if poll 30 eval '[ ! -e "$install_dir" ] && [ ! -e "$start_menu" ] && [ ! -e "$guide_link" ] && [ ! -e "$production_menu" ]' &&
   ! timeout -k 10 60 "$wine" reg query "$uninstall_key" >/dev/null 2>&1; then
  ok "the uninstaller's /S removed the program, its Start menu entries and its uninstall entry"
else
  fail "the silent uninstall left: $(cd "$install_dir" 2>/dev/null && find . | head -n 5 | tr '\n' ' ')"
fi
# The uninstaller ran from a copy in %TEMP%\~nsuN.tmp: that goes too.
temp_copies() { find "$WINEPREFIX/drive_c/users" -maxdepth 5 -name '~nsu*.tmp' 2>/dev/null; }
if poll 60 eval '[ -z "$(temp_copies)" ]'; then
  ok "no ~nsu*.tmp folder is left in %TEMP%"
else
  fail "the uninstaller left $(temp_copies | tr '\n' ' ')"
fi

if [ -n "$screenshot" ]; then
  if [ -f "$work/window.png" ]; then cp "$work/window.png" "$screenshot"; else fail "no screenshot was taken"; fi
fi
timeout -k 10 60 "$wineserver" -k >/dev/null 2>&1
[ $failures -eq 0 ] || { echo "installed check FAILED: $failures check(s)"; exit 1; }
echo "installed check passed"
