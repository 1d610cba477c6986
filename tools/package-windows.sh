#!/usr/bin/env bash
# The Windows package of eep25, cross-built here (tools/package --windows):
#   build/package/eep25-VERSION-windows-x86_64.zip  a folder that runs where
#       it is unpacked: eep25.exe, eep25-cli.exe, the Qt DLLs, the platform
#       and style plugins, the compiler's runtime DLLs, Qt's Japanese texts
#       (translations/qtbase_ja.qm, where the window looks for them), the
#       bridge firmware's HEX images, the user's pages as HTML (the Japanese
#       guide docs/ja/guide.html first, the README and the docs/ pages it
#       sends users to, eep25-cli's manual in English and Japanese; not the
#       developers' pages), libusb's and libftdi1's DLLs with their licences
#       (licenses/), and the licence;
#   build/package/eep25-VERSION-setup.exe  its installer (NSIS, 64-bit, in
#       Japanese; /S installs and uninstalls silently).
# Qt for Windows comes from tools/windows-qt.sh (built once, then cached),
# SQLite for Windows from tools/windows-sqlite.sh (the same way).
# The bundle is checked: every DLL that a shipped .exe or .dll imports is in
# the folder or is one of Windows's own (packaging/windows/system-dlls.txt).
# Prints the two paths.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/tools/deps.sh" windows

die() { echo "package --windows: $*" >&2; exit 1; }

qt=$("$top/tools/windows-qt.sh") || die "no Qt for Windows (see above)"
# libusb and libftdi1, for programmers bound to WinUSB (tools/windows-usb-libs.sh,
# built once, then cached); their DLLs and licences go into the package.
usb_libs=$("$top/tools/windows-usb-libs.sh") || die "no libusb and libftdi1 for Windows (see above)"
# SQLite for the store of production runs, built once like Qt.
sqlite=$("$top/tools/windows-sqlite.sh") || die "no SQLite for Windows (see above)"
out=$top/build/package
build=$out/windows
mkdir -p "$out"

# The programs, cross-built against that Qt.
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$qt" -DEEP25_WINDOWS_USB_LIBS="$usb_libs" -DEEP25_SQLITE_PREFIX="$sqlite" \
  -DEEP25_GUI=ON -DBUILD_TESTING=OFF -DEEP25_BENCHMARKS=OFF >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; die "cmake could not configure the Windows build"; }
cmake --build "$build" --target eep25 eep25-cli >"$build.build.log" 2>&1 ||
  { grep -E '^FAILED:|error:' "$build.build.log" | head -n 30 >&2; die "the Windows build failed (log: $build.build.log)"; }
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || die "no project version in $build/CMakeCache.txt"

# The bridge firmware's images, from its own AVR build.
firmware=$out/windows-firmware
cmake -S "$top/firmware" -B "$firmware" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/firmware/cmake/avr-gcc.cmake" \
  -DCMAKE_BUILD_TYPE=MinSizeRel >"$firmware.log" 2>&1 && cmake --build "$firmware" >>"$firmware.log" 2>&1 ||
  { tail -n 20 "$firmware.log" >&2; die "the firmware build failed (log: $firmware.log)"; }
cat >"$firmware.names.cmake" <<CMAKE
include("$top/firmware/images.cmake")
eep25_firmware_images(names)
message("\${names}")
CMAKE
images=$(cmake -P "$firmware.names.cmake" 2>&1) || images=
[ -n "$images" ] || die "no firmware image names from firmware/images.cmake"

# --- the folder
name=eep25-$version-windows-x86_64
stage=$out/$name
rm -rf "$stage"
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations" "$stage/firmware"
cp "$build/ui/eep25.exe" "$build/cli/eep25-cli.exe" "$stage/"
# libusb and libftdi1 (LGPL 2.1) as the DLLs they were built as, with their
# licences and copyright files; the makers' own DLLs (ftd2xx.dll,
# CH341DLLA64.DLL) come with their drivers and are not shipped.
cp "$usb_libs/bin/libusb-1.0.dll" "$usb_libs/bin/libftdi1.dll" "$stage/"
for library in libusb-1.0 libftdi1; do
  mkdir -p "$stage/licenses/$library"
  for file in "$usb_libs/share/licenses/$library"/*; do
    sed 's/$/\r/' "$file" >"$stage/licenses/$library/$(basename "$file").txt"
  done
done
for module in Core Gui Widgets; do cp "$qt/bin/Qt6$module.dll" "$stage/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  found=$(x86_64-w64-mingw32-g++-posix -print-file-name="$dll")
  [ -f "$found" ] || die "the compiler's $dll was not found"
  cp "$found" "$stage/"
done
qm=/usr/share/qt6/translations/qtbase_ja.qm
[ -f "$qm" ] || die "no $qm (Debian package qt6-translations-l10n)"
cp "$qm" "$stage/translations/"
for image in ${images//;/ }; do
  [ -f "$firmware/$image.hex" ] || die "the firmware image $image.hex was not built"
  cp "$firmware/$image.hex" "$stage/firmware/"
done
# The licence with Windows line ends, so that Notepad of any age shows lines.
sed 's/$/\r/' "$top/LICENSE" >"$stage/LICENSE.txt"
# The user's pages as HTML, which any Windows opens in its browser, with
# the pictures they show; their links stay inside the folder. Debian's own
# python3, where python3-markdown is installed.
/usr/bin/python3 "$top/tools/render-docs.py" "$top" "$stage" || die "could not render the user's pages as HTML"
[ -f "$stage/docs/ja/guide.html" ] || die "the Japanese guide was not rendered"
cp "$top/packaging/icons/eep25.ico" "$stage/"
x86_64-w64-mingw32-strip "$stage"/*.exe "$stage"/*.dll "$stage"/*/*.dll

# --- every import is there, in the folder or in Windows itself.
"$top/tools/windows-imports-check.sh" "$stage" >&2 || die "the package misses DLLs that its programs import"

zip=$out/$name.zip
rm -f "$zip"
(cd "$out" && python3 -m zipfile -c "$zip" "$name") || die "could not write $zip"

# --- the installer: the uninstaller deletes exactly the files installed.
files=$out/$name.files.nsh
(cd "$stage" && {
  find . -type f | sort | sed 's|^\./||; s|/|\\|g; s|.*|  Delete "$INSTDIR\\&"|'
  find . -mindepth 1 -type d | sort -r | sed 's|^\./||; s|/|\\|g; s|.*|  RMDir "$INSTDIR\\&"|'
}) >"$files"
setup=$out/eep25-$version-setup.exe
rm -f "$setup"
makensis -V2 -DVERSION="$version" -DSOURCE="$stage" -DFILES="$files" -DOUTFILE="$setup" \
  "$top/packaging/windows/eep25.nsi" >"$out/$name.makensis.log" 2>&1 ||
  { cat "$out/$name.makensis.log" >&2; die "makensis failed"; }
[ -f "$setup" ] || die "makensis wrote no $setup"
echo "$zip"
echo "$setup"
