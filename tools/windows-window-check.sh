#!/usr/bin/env bash
# The window on Windows, checked here: builds Qt for Windows once
# (tools/windows-qt.sh, cached), cross-compiles eep25.exe and the window's
# Qt tests with MinGW-w64 against it and libusb and libftdi1 for Windows
# (tools/windows-usb-libs.sh, cached), as the package is, and runs under
# Wine, in a prefix of its own (build/mingw-window/wineprefix):
#   - every Qt test program of the window, on Qt's offscreen platform,
#     a mapping saved in the prefix's registry before the port mapping's
#     test still there after it; what the port mapping dialog lists from
#     the project's stand-ins for WCH's and FTDI's libraries;
#   - then the package: tools/package --windows (the zip and the installer)
#     and tools/windows-installed-check.sh (the installer under Wine on a
#     virtual display, the installed program driven through its menus).
#
# Exit 0: built and everything passed; 77: skipped, with the reason printed
# (no cross compiler, no Wine, or no Qt for Windows to be had here: the
# archive unreachable, a Qt build that failed); anything else: failed.
# EEP25_WINE_TIMEOUT bounds each program run under Wine (seconds);
# CMAKE_BUILD_PARALLEL_LEVEL sets the build jobs of this tree, EEP25_QT_JOBS
# those of Qt's.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/mingw-window
run_timeout=${EEP25_WINE_TIMEOUT:-300}
started=$SECONDS

skip() { echo "windows window check skipped: $*"; exit 77; }
die() { echo "windows window check FAILED: $*"; exit 1; }

# shellcheck source=tools/wine-tools.sh
. "$top/tools/wine-tools.sh"
for need in "makensis nsis" "xvfb-run xvfb" "xdotool xdotool" "xclip xclip" "python3 python3"; do
  command -v "${need%% *}" >/dev/null 2>&1 || skip "${need%% *} not found (Debian package ${need#* })"
done
[ -f /usr/src/googletest/CMakeLists.txt ] ||
  die "no GoogleTest sources in /usr/src/googletest (Debian package googletest; tools/deps.sh test installs it)"

# --- Qt for Windows: from the cache, or built now (the first run only)
qt_started=$SECONDS
qt=$("$top/tools/windows-qt.sh")
rc=$?
[ $rc -eq 77 ] && skip "no Qt for Windows (see above)"
[ $rc -eq 0 ] && [ -d "$qt" ] || die "tools/windows-qt.sh failed (exit $rc)"
echo "windows window check: Qt for Windows in $((SECONDS - qt_started)) s: $qt"
qt_seconds=$((SECONDS - qt_started))

# --- SQLite for the store (cached like Qt); without it the store is left out.
sqlite=$("$top/tools/windows-sqlite.sh")
rc=$?
sqlite_args=()
if [ $rc -eq 0 ] && [ -d "$sqlite" ]; then
  sqlite_args=(-DEEP25_SQLITE_PREFIX="$sqlite")
else
  echo "windows window check: no SQLite for Windows (tools/windows-sqlite.sh exit $rc): the store is left out of this build"
fi

# --- libusb and libftdi1 for Windows (tools/windows-usb-libs.sh, built once,
# then cached): the window is built with them, as the package is.
usb_libs=$("$top/tools/windows-usb-libs.sh")
rc=$?
[ $rc -eq 77 ] && skip "no libusb and libftdi1 for Windows (see above)"
[ $rc -eq 0 ] && [ -d "$usb_libs" ] || die "tools/windows-usb-libs.sh failed (exit $rc)"

# --- build
built_started=$SECONDS
echo "windows window check: building the window for Windows in $build"
mkdir -p "$build"
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$qt" -DEEP25_WINDOWS_USB_LIBS="$usb_libs" \
  -DEEP25_GUI=ON -DBUILD_TESTING=ON -DEEP25_BENCHMARKS=OFF "${sqlite_args[@]}" \
  >"$build/configure.log" 2>&1 ||
  { cat "$build/configure.log"; die "cmake could not configure the cross build with Qt"; }
cmake --build "$build" >"$build/build.log" 2>&1 ||
  { grep -E '^FAILED:|error:' "$build/build.log" | head -n 30; die "the cross build of the window failed (log: $build/build.log)"; }
built=$SECONDS

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- the programs as built: eep25.exe with its icon, version and UTF-8
# manifest; what each imports besides Windows's own DLLs
# (packaging/windows/system-dlls.txt) is exactly what the package ships
# beside it: eep25.exe the Qt DLLs, the compiler's runtime DLLs it shares
# with Qt, libusb's and libftdi1's; eep25-cli.exe, with the runtime inside,
# libusb's and libftdi1's alone.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
resources=$(x86_64-w64-mingw32-windres -i "$build/ui/eep25.exe" -O rc 2>&1)
if grep -q '"IDI_ICON1" 14' <<<"$resources" && grep -qF "VALUE \"FileVersion\", \"$version\"" <<<"$resources" &&
   grep -q 'activeCodePage.*UTF-8' <<<"$resources"; then
  echo "ok: eep25.exe carries the icon IDI_ICON1, the version $version and the UTF-8 code-page manifest"
else
  fail "eep25.exe's resources lack the icon, the version $version or the UTF-8 manifest"
fi
system_dlls=$(grep -v '^#' "$top/packaging/windows/system-dlls.txt" | tr 'A-Z' 'a-z')
# beyond_windows EXE: the DLLs it imports that Windows does not bring, sorted.
beyond_windows() {
  x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' |
    grep -vxF "$system_dlls" | LC_ALL=C sort -u | tr '\n' ' ' | sed 's/ $//'
}
usb_dlls='libftdi1.dll libusb-1.0.dll'
window_expected="$usb_dlls libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll qt6core.dll qt6gui.dll qt6widgets.dll"
window_expected=$(tr ' ' '\n' <<<"$window_expected" | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')
window_imports=$(beyond_windows "$build/ui/eep25.exe")
cli_imports=$(beyond_windows "$build/cli/eep25-cli.exe")
if [ "$window_imports" = "$window_expected" ] && [ "$cli_imports" = "$usb_dlls" ]; then
  echo "ok: beyond Windows's own DLLs, eep25.exe imports $window_imports; eep25-cli.exe $cli_imports"
else
  fail "imports beyond Windows's own DLLs: eep25.exe '$window_imports' (expected '$window_expected'); eep25-cli.exe '$cli_imports' (expected '$usb_dlls')"
fi

# Qt's own texts (the dialogs' buttons) in Japanese: the program looks in
# "translations" beside itself, as in the package.
qm=/usr/share/qt6/translations/qtbase_ja.qm
[ -f "$qm" ] || die "no $qm (Debian package qt6-translations-l10n)"
mkdir -p "$build/tests/ui/translations"
cp "$qm" "$build/tests/ui/translations/"

# --- Wine, in a prefix of its own, without a display
wine_environment "$build/wineprefix"
winpath() { local p=${1//\//\\}; echo "Z:$p"; }
# The Qt DLLs and the compiler's runtime DLLs, found through Wine's PATH
# (the package puts them beside the programs instead).
runtime=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
pthread=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)")
export WINEPATH="$(winpath "$qt/bin");$(winpath "$runtime");$(winpath "$pthread");$(winpath "$usb_libs/bin")"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "windows window check: creating the Wine prefix $WINEPREFIX"
  rm -rf "$WINEPREFIX"
  timeout -k 10 "$run_timeout" "$wine" wineboot -i >"$build/wineboot.log" 2>&1
  timeout -k 10 60 "$wineserver" -w
  [ -f "$WINEPREFIX/system.reg" ] || { cat "$build/wineboot.log"; die "wineboot could not create the Wine prefix"; }
fi
# Qt's offscreen platform on Windows reads its fonts from one folder (it has
# no access to the system's), named by QT_QPA_FONTDIR. Wine leaves QT_*
# variables of the Unix side out of a program's environment, but a
# variable of the user's registry reaches every program of the prefix.
fonts=/usr/share/fonts/opentype/ipafont-gothic
[ -f "$fonts/ipag.ttf" ] || die "no IPA fonts in $fonts (Debian package fonts-ipafont-gothic)"
timeout -k 10 60 "$wine" reg add 'HKCU\Environment' /v QT_QPA_FONTDIR /t REG_SZ /d "$(winpath "$fonts")" /f >/dev/null 2>&1 ||
  die "could not set QT_QPA_FONTDIR in the Wine prefix"
timeout -k 10 60 "$wineserver" -w
"$wineserver" -p 60 || die "wineserver would not start"
cleanup() { "$wineserver" -k >/dev/null 2>&1; }
trap cleanup EXIT

# The port mapping's test saves in the registry of this prefix
# (HKCU\Software\eep25\eep25\ports) and must put back what it found: a
# mapping saved there before it is checked after it, then removed (the
# other tests map their ports themselves).
mapping_key='HKCU\Software\eep25\eep25\ports'
sentinel='rfc2217://before-the-tests:4000'
# registry_values KEY: its values as "NAME=DATA" lines, sorted; nothing
# when there is no such key.
registry_values() {
  timeout -k 10 60 "$wine" reg query "$1" 2>/dev/null | tr -d '\r' |
    sed -n 's/^[[:space:]]\{1,\}\([^[:space:]]*\)[[:space:]]\{1,\}REG_[A-Z_]*[[:space:]]*\(.*\)$/\1=\2/p' | LC_ALL=C sort
}
save_sentinel() {
  timeout -k 10 60 "$wine" reg add "$mapping_key" /v COM4 /t REG_SZ /d "$sentinel" /f >/dev/null 2>&1 ||
    die "could not save a mapping in the Wine prefix's registry"
}
check_sentinel() {
  local after left=
  after=$(registry_values "$mapping_key")
  timeout -k 10 60 "$wine" reg query 'HKCU\Software\eep25\eep25\portMapTest' >/dev/null 2>&1 && left=yes
  if [ "$after" = "COM4=$sentinel" ] && [ -z "$left" ]; then
    echo "ok: after $1 the prefix's registry holds the mapping saved before it, and nothing it wrote"
  else
    fail "$1 left the registry's mapping as '$(tr '\n' ' ' <<<"$after")' (before: COM4=$sentinel)${left:+, and a key portMapTest}"
  fi
  timeout -k 10 60 "$wine" reg delete "$mapping_key" /f >/dev/null 2>&1
}

# --- the window's Qt tests. Each writes its log to a file of its own: Wine's
# own notes go to the same standard error.
required=(ui_window_test ui_file_commands_test ui_device_commands_test ui_window_icon_test ui_display_check_test
  ui_port_map_test)
# The production window's tests need the store, built only with SQLite.
[ ${#sqlite_args[@]} -gt 0 ] && required+=(ui_production_window_test)
mapfile -t programs < <(cd "$build/tests/ui" && find . -maxdepth 1 -name 'ui_*_test.exe' | sed 's|^\./||; s|\.exe$||' | LC_ALL=C sort)
for name in "${required[@]}"; do
  printf '%s\n' "${programs[@]}" | grep -qx "$name" || fail "test program $name.exe was not built"
done
total_passed=0
total_skipped=0
for name in "${programs[@]}"; do
  exe=$build/tests/ui/$name.exe
  log=$build/$name.wine.txt
  rm -f "$log"
  # A program with Qt's GUI gets its platform on the command line; one
  # without (QTEST_APPLESS_MAIN) would refuse the option.
  args=()
  imports=$(x86_64-w64-mingw32-objdump -p "$exe")
  grep -q 'DLL Name: Qt6Gui.dll' <<<"$imports" && args=(-platform offscreen)
  t0=$SECONDS
  if ! grep -q 'DLL Name: Qt6Test.dll' <<<"$imports"; then
    # A GoogleTest program of the window's parts that need no Qt: its own
    # summary lines instead of Qt Test's.
    (cd "$build/tests/ui" && timeout -k 10 "$run_timeout" "$wine" "$name.exe") >"$log" 2>&1
    rc=$?
    passed=$(tr -d '\r' <"$log" | sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\{0,1\}\..*/\1/p' | tail -n 1)
    if [ $rc -eq 0 ] && [ "${passed:-0}" -gt 0 ]; then
      echo "ok: $name under Wine: $passed passed ($((SECONDS - t0)) s)"
      total_passed=$((total_passed + passed))
    else
      [ $rc -eq 124 ] && echo "$name: no end within ${run_timeout} s"
      tr -d '\r' <"$log" | grep -E -A4 '^\[  FAILED  \]' | head -n 60
      fail "$name under Wine: exit $rc, ${passed:-no} tests passed (log: $log)"
    fi
    continue
  fi
  [ "$name" = ui_port_map_test ] && save_sentinel
  (cd "$build/tests/ui" && timeout -k 10 "$run_timeout" "$wine" "$name.exe" "${args[@]}" -o "$(winpath "$log"),txt") \
    >"$build/$name.wine.log" 2>&1
  rc=$?
  [ "$name" = ui_port_map_test ] && check_sentinel "$name"
  totals=$(tr -d '\r' <"$log" 2>/dev/null | grep -E '^Totals: ' | tail -n 1)
  passed=$(sed -n 's/^Totals: \([0-9]*\) passed.*/\1/p' <<<"$totals")
  skipped=$(sed -n 's/.* \([0-9]*\) skipped.*/\1/p' <<<"$totals")
  if [ $rc -eq 0 ] && [ "${passed:-0}" -gt 0 ]; then
    echo "ok: $name under Wine (offscreen): ${totals#Totals: } ($((SECONDS - t0)) s)"
    total_passed=$((total_passed + passed))
    total_skipped=$((total_skipped + ${skipped:-0}))
    # What does not apply on Windows, by name and reason.
    tr -d '\r' <"$log" | sed -n 's/^SKIP   : \([^ (]*\(([^)]*)\)\{0,1\}\) \(.*\)/    skipped: \1: \3/p'
  else
    [ $rc -eq 124 ] && echo "$name: no end within ${run_timeout} s"
    tr -d '\r' <"$log" 2>/dev/null | grep -E -A4 '^(FAIL!|QFATAL)' | head -n 60
    fail "$name under Wine: exit $rc ${totals:-no totals} (log: $log)"
  fi
done

# --- what the port mapping dialog lists from the makers' libraries: a copy
# of its test beside the project's stand-ins for CH341DLLA64.DLL and
# ftd2xx.dll, with one CH341A and two FTDI boards plugged in.
makers=$build/tests/ui/makers
standins=$build/tests/windows/standin
rm -rf "$makers" && mkdir -p "$makers"
if cp "$build/tests/ui/ui_port_map_test.exe" "$standins/ftd2xx.dll" "$standins/CH341DLLA64.dll" "$makers/"; then
  log=$build/ui_port_map_test.makers.wine.txt
  rm -f "$log"
  t0=$SECONDS
  (cd "$makers" && EEP25_STANDIN_CH341="25x020,$(winpath "$makers/ch341.chip")" \
     EEP25_STANDIN_BOARDS="FT1AAAAA,25x020,$(winpath "$makers/one.chip");FT2BBBBB,25x640,$(winpath "$makers/two.chip")" \
     timeout -k 10 "$run_timeout" "$wine" ui_port_map_test.exe listsWhatTheMakersLibrariesFind -platform offscreen \
     -o "$(winpath "$log"),txt") >"$build/ui_port_map_test.makers.wine.log" 2>&1
  rc=$?
  totals=$(tr -d '\r' <"$log" 2>/dev/null | grep -E '^Totals: ' | tail -n 1)
  if [ $rc -eq 0 ] && grep -q '^PASS   : PortMapTest::listsWhatTheMakersLibrariesFind' "$log" && ! grep -q '^SKIP' "$log"; then
    echo "ok: the port mapping dialog lists the CH341A of WCH's library by index and the two boards of D2XX by serial number, from the stand-ins ($((SECONDS - t0)) s)"
  else
    tr -d '\r' <"$log" 2>/dev/null | grep -E -A4 '^(FAIL!|QFATAL|SKIP)' | head -n 20
    fail "the dialog's programmers of the makers' libraries: exit $rc ${totals:-no totals} (log: $log)"
  fi
else
  fail "no stand-ins of the makers' libraries or no port mapping test built"
fi

# --- what the offscreen platform cannot play: the system handing the
# activation back when a window closes. Those cases run on Qt's windows
# platform, on a virtual display of their own.
on_display=(ui_file_commands_test:completionListClosesWithTheDialog)
if ! command -v xvfb-run >/dev/null 2>&1; then
  fail "xvfb-run not found (Debian package xvfb); ${on_display[*]} need a display"
else
  # Wine's desktop of the runs above has no display: a new server starts
  # with the virtual display's.
  "$wineserver" -k >/dev/null 2>&1; timeout -k 10 60 "$wineserver" -w
  for entry in "${on_display[@]}"; do
    name=${entry%%:*}
    function=${entry#*:}
    log=$build/$name.$function.wine.txt
    rm -f "$log"
    t0=$SECONDS
    (cd "$build/tests/ui" && DISPLAY= timeout -k 10 "$run_timeout" xvfb-run -a -s '-screen 0 1024x768x24' \
       "$wine" "$name.exe" "$function" -platform windows -o "$(winpath "$log"),txt") >"$build/$name.$function.wine.log" 2>&1
    rc=$?
    "$wineserver" -k >/dev/null 2>&1; timeout -k 10 60 "$wineserver" -w
    totals=$(tr -d '\r' <"$log" 2>/dev/null | grep -E '^Totals: ' | tail -n 1)
    passed=$(sed -n 's/^Totals: \([0-9]*\) passed.*/\1/p' <<<"$totals")
    if [ $rc -eq 0 ] && [ "${passed:-0}" -gt 2 ] && ! grep -q '^SKIP' "$log"; then
      echo "ok: $name $function under Wine on a virtual display (windows platform): ${totals#Totals: } ($((SECONDS - t0)) s)"
      total_passed=$((total_passed + passed))
    else
      tr -d '\r' <"$log" 2>/dev/null | grep -E -A4 '^(FAIL!|QFATAL|SKIP)' | head -n 40
      fail "$name $function on the windows platform: exit $rc ${totals:-no totals} (log: $log)"
    fi
  done
fi

# --- the package: the zip and the installer, its import check, and the
# installed program on a virtual display.
package_started=$SECONDS
if ! "$top/tools/package" --windows >"$build/package.log" 2>&1; then
  tail -n 30 "$build/package.log"
  fail "tools/package --windows failed (log: $build/package.log)"
else
  zip=$(grep -E '\.zip$' "$build/package.log" | tail -n 1)
  setup=$(grep -E 'setup\.exe$' "$build/package.log" | tail -n 1)
  echo "ok: tools/package --windows wrote $(basename "$zip") ($(du -k "$zip" | cut -f1) KiB) and $(basename "$setup") ($(du -k "$setup" | cut -f1) KiB)"
  # The import check must see a runtime DLL that is missing.
  probe=$build/imports-probe
  rm -rf "$probe" && mkdir -p "$probe"
  (cd "$probe" && python3 -m zipfile -e "$zip" .) && folder=$(ls -d "$probe"/eep25-*) && rm "$folder/libstdc++-6.dll"
  if "$top/tools/windows-imports-check.sh" "$folder" >"$probe.log" 2>&1; then
    fail "tools/windows-imports-check.sh passed a folder without libstdc++-6.dll"
  elif grep -q '^eep25.exe imports libstdc++-6.dll' "$probe.log"; then
    echo "ok: the import check fails a package without libstdc++-6.dll ($(wc -l <"$probe.log") imports named)"
  else
    fail "the import check failed without naming eep25.exe's libstdc++-6.dll: $(head -n 3 "$probe.log")"
  fi
  rm -rf "$probe"
  # The far end of Wine's COM3, built for this machine.
  host=$top/build/wine-host
  if ! { cmake -S "$top" -B "$host" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DEEP25_GUI=OFF -DBUILD_TESTING=ON \
           -DEEP25_BENCHMARKS=OFF -DEEP25_FIRMWARE=OFF >"$host.log" 2>&1 &&
         cmake --build "$host" --target wine_chip_on_pty wine_dtr_shim >>"$host.log" 2>&1; }; then
    tail -n 20 "$host.log"
    fail "could not build the far end of Wine's COM3 (log: $host.log)"
  fi
  installed=$build/installed
  rm -rf "$installed" && mkdir -p "$installed/screen"
  "$wineserver" -k >/dev/null 2>&1
  if EEP25_WINE_HELPERS=$host/tests/wine EEP25_WCH_STANDIN=$build/tests/windows/standin/CH341DLLA64.dll timeout -k 10 1200 xvfb-run -a -s "-screen 0 1024x768x24 -fbdir $installed/screen" \
       "$top/tools/windows-installed-check.sh" "$setup" "$installed" "$installed/window.png" >"$build/installed.log" 2>&1; then
    grep -E '^ok: ' "$build/installed.log" | sed 's/^ok: /ok: installed: /'
  else
    grep -E '^(ok|FAIL|installed check)' "$build/installed.log"
    fail "the installed program under Wine (log: $build/installed.log)"
  fi
fi
package_seconds=$((SECONDS - package_started))

echo "windows window check: Qt for Windows ${qt_seconds} s, build $((built - built_started)) s, Qt tests under Wine $((package_started - built)) s;" \
  "$total_passed passed, $total_skipped skipped; package and installed program ${package_seconds} s"
if [ $failures -ne 0 ]; then
  echo "windows window check FAILED: $failures check(s)"
  exit 1
fi
echo "windows window check passed ($((SECONDS - started)) s)"
