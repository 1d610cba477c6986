#!/usr/bin/env bash
# The Windows build, checked here: cross-compiles the memory image, the
# serial-port layer with its Win32 backend, the simulator, the device layer,
# the messages, eep25-cli.exe and their unit tests with MinGW-w64
# (cmake/mingw-w64.cmake, GoogleTest built from /usr/src/googletest), and
# the store on SQLite built for Windows (tools/windows-sqlite.sh), then
# runs under Wine, in a prefix of its own (build/mingw/wineprefix):
#   - every unit test program of the cross build;
#   - the Win32 backend's test on COM8, mapped to a pseudo-terminal whose far
#     end echoes;
#   - eep25-cli.exe: its icon resource, --version, a COM port that does not
#     exist (exit status 3 and its message), EEP25_COMn mapping a COM port to
#     the simulator, the USB programmers through the project's stand-ins for
#     ftd2xx.dll and CH341DLLA64.DLL and without them, spidev: refused
#     (tools/windows-usb-check.sh), and the scripted session of
#     tests/cli/cli_session.sh.
#
# Exit 0: built and everything passed; 77: skipped, with the reason printed
# (no cross compiler or no Wine here); anything else: failed.
# CMAKE_BUILD_PARALLEL_LEVEL sets the number of build jobs;
# EEP25_WINE_TIMEOUT the bound in seconds on each program run under Wine.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/mingw
run_timeout=${EEP25_WINE_TIMEOUT:-300}
started=$SECONDS

skip() { echo "windows check skipped: $*"; exit 77; }
die() { echo "windows check FAILED: $*"; exit 1; }

# shellcheck source=tools/wine-tools.sh
. "$top/tools/wine-tools.sh"

[ -f /usr/src/googletest/CMakeLists.txt ] ||
  die "no GoogleTest sources in /usr/src/googletest (Debian package googletest; tools/deps.sh test installs it)"

# --- build, with libusb and libftdi1 for Windows where they can be had
# (tools/windows-usb-libs.sh, built once, then cached); without them the
# programs reach the USB programmers through the makers' DLLs alone.
usb_libs=$("$top/tools/windows-usb-libs.sh")
rc=$?
if [ $rc -ne 0 ] || [ ! -d "$usb_libs" ]; then
  echo "windows check: note: building without libusb and libftdi1 (tools/windows-usb-libs.sh: exit $rc)"
  usb_libs=
fi

# --- SQLite for the store: from the cache, or built now (the first run
# only). Without it the store and its tests are left out, and that is said.
sqlite=$("$top/tools/windows-sqlite.sh")
rc=$?
sqlite_args=()
if [ $rc -eq 0 ] && [ -d "$sqlite" ]; then
  sqlite_args=(-DEEP25_SQLITE_PREFIX="$sqlite")
else
  echo "windows check: no SQLite for Windows (tools/windows-sqlite.sh exit $rc): the store is left out of this build"
fi
echo "windows check: building for Windows in $build"
mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DEEP25_WINDOWS_USB_LIBS="$usb_libs" \
  -DEEP25_GUI=OFF -DBUILD_TESTING=ON -DEEP25_BENCHMARKS=OFF "${sqlite_args[@]}" >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; die "cmake could not configure the cross build"; }
cmake --build "$build" || die "the cross build failed"
built=$SECONDS
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"

# --- Wine, in a prefix of its own, without a display (console programs only)
wine_environment "$build/wineprefix"
unset EEP25_COM9

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows check: creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  timeout -k 10 "$run_timeout" "$wine" wineboot -i >"$build/wineboot.log" 2>&1
  timeout -k 10 60 "$wineserver" -w
  [ -f "$WINEPREFIX/system.reg" ] || { cat "$build/wineboot.log"; die "wineboot could not create the Wine prefix"; }
fi
# COM8 of this prefix is a pseudo-terminal with an echoing peer, for the
# Win32 backend's own test: through a fixed link that points at whichever
# pseudo-terminal the peer has this time.
echo_link=$build/wine-com8
if [ "$(readlink "$WINEPREFIX/dosdevices/com8" 2>/dev/null)" != "$echo_link" ]; then
  timeout -k 10 60 "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM8 /t REG_SZ /d "$echo_link" /f >/dev/null 2>&1 ||
    die "could not map COM8 in the Wine prefix"
  "$wineserver" -k >/dev/null 2>&1; timeout -k 10 60 "$wineserver" -w
fi
# One server for all the runs below, ended with the script (only this
# prefix's server: wineserver -k acts on WINEPREFIX).
"$wineserver" -p 60 || die "wineserver would not start"
peer=
# The server opened the pseudo-terminal and made it its controlling
# terminal, so it goes before the peer: the peer's end closing would hang
# the terminal up under a running server.
cleanup() {
  "$wineserver" -k >/dev/null 2>&1
  [ -n "$peer" ] && kill "$peer" 2>/dev/null
  rm -f "$echo_link"
  [ -n "${work:-}" ] && rm -rf "$work"
}
trap cleanup EXIT

failures=0
ran=()
failed=()
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the unit tests: every GoogleTest program of the cross build. Those that
# need POSIX (pseudo-terminals, the HEX peers) are not built for Windows.
required=(image_test hex_file_test sim_test device_test messages_test cli_test rfc2217_test serprog_test serprog_cli_test)
[ ${#sqlite_args[@]} -gt 0 ] && required+=(store_sqlite_test)
mapfile -t programs < <(cd "$build/tests" && find . -name '*_test.exe' ! -name win32_port_test.exe | LC_ALL=C sort)
for name in "${required[@]}"; do
  printf '%s\n' "${programs[@]}" | grep -q "/$name.exe\$" || fail "test program $name.exe was not built"
done
for program in "${programs[@]}"; do
  name=$(basename "$program" .exe)
  log=$build/$name.wine.log
  t0=$SECONDS
  (cd "$build/tests/$(dirname "$program")" &&
    timeout -k 10 "$run_timeout" "$wine" "$name.exe" --gtest_color=no) >"$log" 2>&1
  rc=$?
  summary=$(tr -d '\r' <"$log" | grep -E '^\[ +(PASSED|SKIPPED|FAILED) +\] [0-9]+ test' | tr '\n' ' ')
  passed=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p')
  # A program that ran no test at all has not shown anything.
  if [ $rc -eq 0 ] && [ "${passed:-0}" -gt 0 ]; then
    echo "ok: $name under Wine: $summary($((SECONDS - t0)) s)"
    ran+=("$name")
  else
    [ $rc -eq 124 ] && echo "$name: no end within ${run_timeout} s"
    tr -d '\r' <"$log" | grep -E '^\[  FAILED  \]|Failure|error' | head -n 40
    fail "$name under Wine: exit $rc $summary(log: $log)"
    failed+=("$name")
  fi
done

# --- the Win32 backend on COM8: frames of every byte value, time-outs,
# reopening, refusals. The peer echoes what the program writes.
program=$build/tests/windows/win32_port_test.exe
if [ ! -f "$program" ]; then
  fail "win32_port_test.exe was not built"
elif [ ! -x /usr/bin/python3 ]; then
  fail "win32_port_test needs /usr/bin/python3 for its echoing peer (Debian package python3)"
else
  rm -f "$echo_link"
  /usr/bin/python3 -c '
import os, pty, sys
master, slave = pty.openpty()
# The slave stays open here, so the terminal lives between the opens of
# the program under test; it starts in the usual cooked mode on purpose.
link = sys.argv[1]
os.symlink(os.ttyname(slave), link + ".new")
os.replace(link + ".new", link)
while True:
    try:
        data = os.read(master, 4096)
    except OSError:
        break
    if not data:
        break
    os.write(master, data)
' "$echo_link" &
  peer=$!
  for _ in $(seq 50); do [ -L "$echo_link" ] && break; sleep 0.1; done
  log=$build/win32_port_test.wine.log
  t0=$SECONDS
  if [ -L "$echo_link" ]; then
    EEP25_WIN32_ECHO_PORT='\\.\COM8' timeout -k 10 "$run_timeout" "$wine" "$program" --gtest_color=no >"$log" 2>&1
    rc=$?
  else
    echo "the echoing peer did not start" >"$log"
    rc=1
  fi
  summary=$(tr -d '\r' <"$log" | grep -E '^\[ +(PASSED|SKIPPED|FAILED) +\] [0-9]+ test' | tr '\n' ' ')
  passed=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p')
  if [ $rc -eq 0 ] && [ "${passed:-0}" -gt 0 ]; then
    echo "ok: win32_port_test under Wine, COM8 = $(readlink "$echo_link"): $summary($((SECONDS - t0)) s)"
    tr -d '\r' <"$log" | sed -n 's/^\[  SKIPPED \] \([A-Za-z][^ ]*\).*/    skipped: \1/p' | sort -u
    ran+=(win32_port_test)
  else
    tr -d '\r' <"$log" | grep -E '^\[  FAILED  \]|Failure|error|peer' | head -n 40
    fail "win32_port_test under Wine: exit $rc $summary(log: $log)"
    failed+=(win32_port_test)
  fi
fi

# --- eep25-cli.exe
cli=$build/cli/eep25-cli.exe
[ -f "$cli" ] || die "eep25-cli.exe was not built"
work=$(mktemp -d "${TMPDIR:-/tmp}/eep25-wine.XXXXXX")

# The programs' icon: eep25.ico must hold the PNG icons as they are now, and
# the program must carry it as IDI_ICON1, one image per size.
icons=("$top"/packaging/icons/eep25-*.png)
if /usr/bin/python3 "$top/packaging/icons/make_ico.py" "$work/eep25.ico" "${icons[@]}" &&
   cmp -s "$work/eep25.ico" "$top/packaging/icons/eep25.ico"; then
  echo "ok: packaging/icons/eep25.ico holds the ${#icons[@]} PNG icons"
else
  fail "packaging/icons/eep25.ico is not made of the PNG icons; run packaging/icons/make_ico.py packaging/icons/eep25.ico packaging/icons/eep25-*.png"
fi
resources=$(x86_64-w64-mingw32-windres -i "$cli" -O rc 2>&1)
group=$(grep -c 'Name: "IDI_ICON1"' <<<"$resources")
images=$(awk '/Type: icon$/ { on = 1; next } /Type:/ { on = 0 } on && /Name: [0-9]+\./ { n++ } END { print n + 0 }' <<<"$resources")
if [ "$group" -eq 1 ] && [ "$images" -eq ${#icons[@]} ]; then
  echo "ok: eep25-cli.exe carries the icon IDI_ICON1 with $images images"
else
  fail "eep25-cli.exe's icon: $group group IDI_ICON1, $images images (expected 1 and ${#icons[@]})"
fi
# run_cli OUT ERR ARGS...: the console writes CR LF; compare as text.
run_cli() {
  local out=$1 err=$2
  shift 2
  timeout -k 10 "$run_timeout" "$wine" "$cli" "$@" >"$out.raw" 2>"$err.raw"
  local rc=$?
  sed 's/\r$//' "$out.raw" >"$out"
  sed 's/\r$//' "$err.raw" >"$err"
  return $rc
}

run_cli "$work/out" "$work/err" --version
rc=$?
if [ $rc -eq 0 ] && [ "$(cat "$work/out")" = "eep25-cli $version" ]; then
  echo "ok: eep25-cli.exe --version prints 'eep25-cli $version'"
else
  fail "eep25-cli.exe --version: exit $rc, printed '$(cat "$work/out")' $(cat "$work/err")"
fi

# Japanese text on a console, and through a redirection. A console decodes
# what a program writes in its code page, and Wine's C library hands it the
# bytes one by one, so eep25-cli writes UTF-16 itself where its output is a
# console. Wine makes a console only for a program started on a terminal
# (it draws the console there; without a display, AllocConsole gives one
# whose handles take no text): script(1) is that terminal, and what reaches
# it, less the cursor movements, is what the console shows. Its width and
# font are the terminal's, so how a real console window lays the text out is
# not shown. Redirected, standard error holds the UTF-8 bytes as they are.
if command -v script >/dev/null 2>&1; then
  timeout -k 10 "$run_timeout" script -qec "$wine $cli --bogus" /dev/null </dev/null >"$work/console.raw" 2>&1
  sed 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$work/console.raw" | tr -d '\r' >"$work/console"
  if grep -qF '不明なオプションです:' "$work/console" && grep -qF '使い方:' "$work/console"; then
    echo "ok: eep25-cli.exe on a Wine console shows its Japanese message"
  else
    fail "eep25-cli.exe on a Wine console: the Japanese message is not shown; the terminal got:"
    head -n 3 "$work/console" | sed 's/^/    /'
  fi
else
  fail "script(1) not found (Debian package bsdutils): the console check needs it"
fi
run_cli "$work/out" "$work/err" --bogus
rc=$?
if [ $rc -eq 2 ] && [ "$(sed -n 1p "$work/err")" = "eep25-cli: 不明なオプションです: --bogus" ]; then
  echo "ok: eep25-cli.exe with standard error redirected writes UTF-8"
else
  fail "eep25-cli.exe --bogus redirected: exit $rc (expected 2), stderr: $(sed -n 1p "$work/err" | od -c | head -n 2)"
fi

# A COM port that does not exist. Wine gives COM1, COM2, ... to the serial
# devices it finds (/dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*); on a machine
# with nine or more, COM9 is taken away in this prefix (an empty mapping
# leaves a port that cannot be opened, with another reason).
absent=yes
# An earlier run may have unmapped it already.
timeout -k 10 60 "$wine" reg query 'HKLM\Software\Wine\Ports' /v COM9 >/dev/null 2>&1 && absent=no
if [ -e "$WINEPREFIX/dosdevices/com9" ] || [ -L "$WINEPREFIX/dosdevices/com9" ]; then
  absent=no
  echo "note: Wine maps COM9 to $(readlink "$WINEPREFIX/dosdevices/com9") here; unmapping it in $WINEPREFIX"
  timeout -k 10 60 "$wine" reg add 'HKLM\Software\Wine\Ports' /v COM9 /t REG_SZ /d "" /f >/dev/null 2>&1
  "$wineserver" -k; timeout -k 10 60 "$wineserver" -w; "$wineserver" -p 60
fi
run_cli "$work/out" "$work/err" --port COM9 dump
rc=$?
port_ok=yes
[ $rc -eq 3 ] || port_ok=no
[ "$(sed -n 1p "$work/err")" = "eep25-cli: ポートのオープンに失敗しました。" ] || port_ok=no
grep -qxF 'デバイス: \\.\COM9' "$work/err" || port_ok=no
if [ $absent = yes ]; then
  grep -qxF '原因: デバイスが見つかりません。' "$work/err" || port_ok=no
  grep -q '^OS のエラー: .*（エラー番号 2）$' "$work/err" || port_ok=no   # ERROR_FILE_NOT_FOUND
fi
[ -s "$work/out" ] && port_ok=no
if [ $port_ok = yes ]; then
  echo "ok: eep25-cli.exe --port COM9 dump with no COM9: exit 3, $(sed -n 1p "$work/err" | sed 's/^eep25-cli: //') $(grep '^原因' "$work/err")"
else
  fail "eep25-cli.exe --port COM9 dump with no COM9: exit $rc (expected 3), stdout $(wc -c <"$work/out") bytes, stderr:"
  sed 's/^/    /' "$work/err"
fi

# EEP25_COMn still maps a COM port on Windows.
EEP25_COM9=sim run_cli "$work/out" "$work/err" --port COM9 dump
rc=$?
if [ $rc -eq 0 ] && [ "$(wc -l <"$work/out")" = 16 ] &&
   [ "$(sed -n 1p "$work/out")" = "0000: FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF " ] &&
   [ "$(sed -n 16p "$work/out" | cut -c1-6)" = "00F0: " ]; then
  echo "ok: EEP25_COM9=sim eep25-cli.exe --port COM9 dump lists the erased simulated chip"
else
  fail "EEP25_COM9=sim eep25-cli.exe --port COM9 dump: exit $rc"
  sed 's/^/    /' "$work/out" "$work/err"
fi

# The USB programmers through the makers' libraries, by the project's
# stand-ins for them (tools/windows-usb-check.sh).
# shellcheck source=tools/windows-usb-check.sh
. "$top/tools/windows-usb-check.sh"

# Japanese names, for the HEX files and the simulated chip's file: the
# program's manifest makes its arguments UTF-8, and they must name the same
# files on Windows as elsewhere.
printf ':10000000000102030405060708090A0B0C0D0E0F78\r\n:00000001FF\r\n' >"$work/書込.hex"
names_ok=yes
(cd "$work" && run_cli "$work/out" "$work/err" --port sim:チップ.bin write 書込.hex) || names_ok=no
(cd "$work" && run_cli "$work/out" "$work/err" --port sim:チップ.bin read 読出.hex) || names_ok=no
cmp -s "$work/書込.hex" "$work/読出.hex" || names_ok=no
[ -f "$work/チップ.bin" ] || names_ok=no
if [ $names_ok = yes ]; then
  echo "ok: eep25-cli.exe writes and reads back through files with Japanese names"
else
  fail "eep25-cli.exe with Japanese file names:"
  sed 's/^/    /' "$work/err"
fi

# The scripted session, with the Windows program behind a front end that
# turns its CR LF into LF.
cat >"$work/eep25-cli" <<EOF
#!/usr/bin/env bash
timeout -k 10 $run_timeout "$wine" "$cli" "\$@" >"$work/session.out" 2>"$work/session.err"
rc=\$?
sed 's/\r\$//' "$work/session.out"
sed 's/\r\$//' "$work/session.err" >&2
exit \$rc
EOF
chmod +x "$work/eep25-cli"
if EEP25_SESSION_WINDOWS=1 bash "$top/tests/cli/cli_session.sh" "$work/eep25-cli" "$version" >"$work/session.log" 2>&1; then
  echo "ok: tests/cli/cli_session.sh with eep25-cli.exe under Wine"
else
  fail "tests/cli/cli_session.sh with eep25-cli.exe under Wine:"
  sed 's/^/    /' "$work/session.log"
fi

echo "windows check: ran under Wine: ${ran[*]:-nothing}${failed[*]:+; failed: ${failed[*]}}, eep25-cli.exe"
echo "windows check: build $((built - started)) s, Wine $((SECONDS - built)) s"
if [ $failures -ne 0 ]; then
  echo "windows check FAILED: $failures check(s)"
  exit 1
fi
echo "windows check passed"
