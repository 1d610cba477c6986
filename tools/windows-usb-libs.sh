#!/usr/bin/env bash
# libusb-1.0 and libftdi1 for the Windows build: Debian ships neither for
# MinGW, so this fetches Debian's own source packages (libusb-1.0,
# libftdi1) and cross-builds them as DLLs for x86_64-w64-mingw32, libusb
# with autotools, libftdi1 with CMake (the C library only: no C++ binding,
# ftdi_eeprom, examples, Python or documentation). They let the Windows
# programs reach a programmer whose driver was replaced by WinUSB (Zadig);
# the makers' own libraries (ftd2xx.dll, CH341DLLA64.DLL) are loaded at run
# time and need nothing from here.
#
#   tools/windows-usb-libs.sh   prints the install prefix on stdout (the last
#                               line), progress on stderr
#
# The prefix is kept in the cache folder ($EEP25_CACHE, by default
# ~/.cache/eep25) under a name made of the two source versions and a hash
# of the configure lines, the toolchain and the compiler's version, like Qt
# for Windows (tools/windows-qt.sh), so only the first run on a machine
# builds (a minute or so). The prefix holds bin/libusb-1.0.dll,
# bin/libftdi1.dll, their headers, import libraries and pkg-config files,
# and their licences (LGPL 2.1) in share/licenses/.
#
# Exit 0: the prefix is there; 77: it cannot be had here (no archive, no
# compiler, a failed build), with the reason printed; 2: wrong use.
# EEP25_USB_LIBS_JOBS sets the build's parallel jobs (default 4).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

skip() { echo "windows usb libs: cannot build libusb and libftdi1 for Windows: $*" >&2; exit 77; }
say() { echo "windows usb libs: $*" >&2; }

[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }

triple=x86_64-w64-mingw32
cc=$(command -v $triple-gcc-posix 2>/dev/null) ||
  skip "$triple-gcc-posix not found (Debian package gcc-mingw-w64-x86-64)"
rc_compiler=$(command -v $triple-windres 2>/dev/null) ||
  skip "$triple-windres not found (Debian package binutils-mingw-w64-x86-64)"
for tool in apt-get dpkg-source cmake ninja make pkg-config flock sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done

# shellcheck source=tools/debian-source.sh
. "$top/tools/debian-source.sh"
# One build at a time per cache; a second caller waits for the first.
debian_build_cache windows-usb-libs || skip "cannot create the cache folder $cache"

debian_source_setup "$cache" || skip "cannot create the index folder in $cache"
usb_version=$(debian_source_version libusb-1.0)
[ -n "$usb_version" ] || skip "the source package libusb-1.0 is not in the index of $debian_mirror bookworm"
ftdi_version=$(debian_source_version libftdi1)
[ -n "$ftdi_version" ] || skip "the source package libftdi1 is not in the index of $debian_mirror bookworm"

# --- what is built, and the cache key made of it
# The compiler's runtime goes into each DLL, so that they need nothing but
# Windows beside them.
usb_configure=(--host=$triple --enable-shared --disable-static --disable-examples-build --disable-tests-build
  "LDFLAGS=-static-libgcc")
# libftdi's install rules put the pkg-config and CMake files under
# CMAKE_INSTALL_LIBDIR, which it never sets itself: without it they would go
# to /pkgconfig and /cmake.
ftdi_configure=(-DCMAKE_INSTALL_LIBDIR=lib -DSTATICLIBS=OFF -DEXAMPLES=OFF -DFTDI_EEPROM=OFF -DFTDIPP=OFF -DPYTHON_BINDINGS=OFF
  -DDOCUMENTATION=OFF -DBUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=Release "-DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc")
toolchain_text="set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_RC_COMPILER $rc_compiler)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"
compiler_version=$("$cc" -dumpfullversion 2>/dev/null)
hash=$(printf '%s\n' "$usb_version" "$ftdi_version" "${usb_configure[*]}" "${ftdi_configure[*]}" "$toolchain_text" \
  "$compiler_version" | sha256sum | cut -c1-12)
clean() { printf '%s' "${1//[^A-Za-z0-9.+-]/_}"; }
name=usb-mingw-$(clean "$usb_version")-ftdi-$(clean "$ftdi_version")-$hash
prefix=$cache/$name
if [ -f "$prefix/eep25-complete" ]; then
  say "libusb $usb_version and libftdi1 $ftdi_version for Windows from the cache: $prefix"
  echo "$prefix"
  exit 0
fi

# --- fetch and unpack
work=$cache/$name.build
rm -rf "$work" "$prefix"
mkdir -p "$work" || skip "cannot create $work"
started=$SECONDS
jobs=${EEP25_USB_LIBS_JOBS:-4}
say "fetching the source packages libusb-1.0 $usb_version and libftdi1 $ftdi_version"
debian_source_fetch libusb-1.0 "$usb_version" "$work/libusb-src" libusb ||
  skip "could not fetch or unpack the source package libusb-1.0 $usb_version"
debian_source_fetch libftdi1 "$ftdi_version" "$work/libftdi-src" libftdi ||
  skip "could not fetch or unpack the source package libftdi1 $ftdi_version"

# --- libusb: autotools, out of the source tree
say "building libusb $usb_version for Windows"
mkdir -p "$work/libusb-build"
(cd "$work/libusb-build" && CC="$cc" "$work/libusb-src/libusb/configure" --prefix="$prefix" "${usb_configure[@]}" &&
   make -j "$jobs" && make install) >"$work/libusb.log" 2>&1 ||
  { tail -n 30 "$work/libusb.log" | sed 's/^/    /' >&2; skip "the libusb build failed (log: $work/libusb.log)"; }

# --- libftdi1: CMake, given that libusb (its search would look in the
# compiler's root only) and no pkg-config file but that one
say "building libftdi1 $ftdi_version for Windows"
printf '%s' "$toolchain_text" >"$work/toolchain.cmake"
(export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" PKG_CONFIG_PATH= PKG_CONFIG_SYSROOT_DIR=
 cmake -S "$work/libftdi-src/libftdi" -B "$work/libftdi-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
   -DCMAKE_INSTALL_PREFIX="$prefix" -DLIBUSB_INCLUDE_DIR="$prefix/include/libusb-1.0" \
   -DLIBUSB_LIBRARIES="$prefix/lib/libusb-1.0.dll.a" "${ftdi_configure[@]}" &&
 cmake --build "$work/libftdi-build" --parallel "$jobs" && cmake --install "$work/libftdi-build") \
  >"$work/libftdi.log" 2>&1 ||
  { grep -E 'CMake Error|error:|FAILED' "$work/libftdi.log" | head -n 30 | sed 's/^/    /' >&2
    skip "the libftdi1 build failed (log: $work/libftdi.log)"; }

outside=$(sed -n 's/^-- \(Installing\|Up-to-date\): //p' "$work/libftdi.log" | grep -v "^$prefix/")
[ -z "$outside" ] || skip "libftdi1 installed files outside $prefix: $outside"

# --- the licences, which the package ships with the DLLs
mkdir -p "$prefix/share/licenses/libusb-1.0" "$prefix/share/licenses/libftdi1"
cp "$work/libusb-src/libusb/COPYING" "$work/libusb-src/libusb/AUTHORS" "$prefix/share/licenses/libusb-1.0/" &&
  cp "$work/libusb-src/libusb/debian/copyright" "$prefix/share/licenses/libusb-1.0/copyright" &&
  cp "$work/libftdi-src/libftdi/LICENSE" "$work/libftdi-src/libftdi/COPYING.LIB" "$work/libftdi-src/libftdi/AUTHORS" \
    "$prefix/share/licenses/libftdi1/" &&
  cp "$work/libftdi-src/libftdi/debian/copyright" "$prefix/share/licenses/libftdi1/copyright" ||
  skip "the licences could not be copied"

for file in bin/libusb-1.0.dll bin/libftdi1.dll include/libusb-1.0/libusb.h include/libftdi1/ftdi.h \
            lib/pkgconfig/libusb-1.0.pc lib/pkgconfig/libftdi1.pc; do
  [ -f "$prefix/$file" ] || skip "the build has no $file (logs: $work)"
done
# Only a complete install counts as cached.
touch "$prefix/eep25-complete"
# Older builds go; so does the build tree.
for old in "$cache"/usb-mingw-*; do
  [ "$old" = "$prefix" ] || rm -rf "$old"
done
say "built libusb $usb_version and libftdi1 $ftdi_version for Windows in $((SECONDS - started)) s: $prefix"
echo "$prefix"
