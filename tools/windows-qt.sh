#!/usr/bin/env bash
# Qt for the Windows build of the window: Debian ships no Qt for MinGW, so
# this fetches Debian's own qt6-base source package and cross-builds a small
# shared qtbase for x86_64-w64-mingw32 with it (Core, Gui, Widgets, Test, the
# windows, offscreen and minimal platform plugins, the windowsvista style),
# using the host tools of the installed qt6-base-dev (moc, uic, rcc).
#
#   tools/windows-qt.sh      prints the install prefix on stdout (the last
#                            line), progress on stderr
#
# The prefix is kept in the cache folder ($EEP25_CACHE, by default
# ~/.cache/eep25) under a name made of the source package's version and a
# hash of the configure line, the toolchain and the compiler's version, so
# only the first run on a machine builds (minutes); later runs take seconds.
# The source is fetched through a sources list and a lists folder of the
# cache's own (tools/debian-source.sh): the system's apt configuration is
# neither read for anything but its mirror nor changed.
#
# Exit 0: the prefix is there; 77: it cannot be had here (no archive, no
# compiler, a failed build), with the reason printed; 2: wrong use.
# EEP25_QT_JOBS sets the build's parallel jobs (default: all processors).
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

skip() { echo "windows qt: cannot build Qt for Windows: $*" >&2; exit 77; }
say() { echo "windows qt: $*" >&2; }

[ $# -eq 0 ] || { echo "usage: $0" >&2; exit 2; }

triple=x86_64-w64-mingw32
cxx=$(command -v $triple-g++-posix 2>/dev/null) ||
  skip "$triple-g++-posix not found (Debian package g++-mingw-w64-x86-64)"
cc=$(command -v $triple-gcc-posix 2>/dev/null) ||
  skip "$triple-gcc-posix not found (Debian package gcc-mingw-w64-x86-64)"
rc_compiler=$(command -v $triple-windres 2>/dev/null) ||
  skip "$triple-windres not found (Debian package binutils-mingw-w64-x86-64)"
host_cmake=/usr/lib/x86_64-linux-gnu/cmake
[ -f "$host_cmake/Qt6CoreTools/Qt6CoreToolsConfig.cmake" ] ||
  skip "no Qt host tools in $host_cmake (Debian package qt6-base-dev)"
host_version=$(dpkg-query -W -f='${Version}' qt6-base-dev 2>/dev/null) ||
  skip "qt6-base-dev is not installed"
for tool in apt-get dpkg-source cmake ninja flock sha256sum; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done

# shellcheck source=tools/debian-source.sh
. "$top/tools/debian-source.sh"
# One build at a time per cache; a second caller waits for the first.
debian_build_cache windows-qt || skip "cannot create the cache folder $cache"

# --- the source package's version, from a private index of the archive
debian_source_setup "$cache" || skip "cannot create the index folder in $cache"
mirror=$debian_mirror
version=$(debian_source_version qt6-base)
[ -n "$version" ] || skip "the source package qt6-base is not in the index of $mirror bookworm (archive unreachable?)"
# The host tools run at build time against the target's sources: the same
# Qt release on both sides.
[ "${version%%[+-]*}" = "${host_version%%[+-]*}" ] ||
  skip "Debian's qt6-base source is $version, the installed host tools $host_version: different Qt releases"

# --- what is built, and the cache key made of it
configure_args=(-release -shared -nomake examples -nomake tests -no-opengl -no-dbus -no-icu
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz -qt-doubleconversion
  -no-feature-network -no-feature-sql -no-feature-printsupport -no-feature-concurrent
  -no-feature-xml -no-feature-vulkan -no-zstd
  # The +dfsg tarball has no 3rdparty/wintab, which tablet events need.
  -no-feature-tabletevent)
# The Qt DLLs link the compiler's runtime as DLLs (libstdc++-6.dll,
# libgcc_s_seh-1.dll, libwinpthread-1.dll), and so do the programs that use
# them: one C++ runtime per process.
toolchain_text="set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER $cc)
set(CMAKE_CXX_COMPILER $cxx)
set(CMAKE_RC_COMPILER $rc_compiler)
set(CMAKE_FIND_ROOT_PATH /usr/$triple)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
"
compiler_version=$("$cxx" -dumpfullversion 2>/dev/null)
hash=$(printf '%s\n' "$version" "${configure_args[*]}" "$toolchain_text" "$compiler_version" "$host_version" |
  sha256sum | cut -c1-12)
name=qt6-mingw-${version//[^A-Za-z0-9.+-]/_}-$hash
prefix=$cache/$name
if [ -f "$prefix/eep25-complete" ]; then
  say "Qt $version for Windows from the cache: $prefix"
  echo "$prefix"
  exit 0
fi

# --- fetch and unpack
work=$cache/$name.build
rm -rf "$work" "$prefix"
mkdir -p "$work/src" || skip "cannot create $work"
started=$SECONDS
say "fetching the source package qt6-base $version"
debian_source_fetch qt6-base "$version" "$work/src" qtbase ||
  skip "could not fetch or unpack the source package qt6-base $version"
printf '%s' "$toolchain_text" >"$work/toolchain.cmake"

# --- configure, build, install
jobs=${EEP25_QT_JOBS:-$(nproc 2>/dev/null || echo 2)}
say "building Qt $version for Windows with $jobs jobs in $work (the first time only; minutes)"
mkdir -p "$work/build"
(cd "$work/build" && "$work/src/qtbase/configure" -prefix "$prefix" "${configure_args[@]}" \
   -qt-host-path /usr -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
   -DQT_HOST_PATH_CMAKE_DIR="$host_cmake") >"$work/configure.log" 2>&1 ||
  { tail -n 40 "$work/configure.log" | sed 's/^/    /' >&2; skip "Qt's configure failed (log: $work/configure.log)"; }
cmake --build "$work/build" --parallel "$jobs" >"$work/build.log" 2>&1 ||
  { grep -E '^FAILED:|error:' "$work/build.log" | head -n 30 | sed 's/^/    /' >&2; skip "the Qt build failed (log: $work/build.log)"; }
cmake --install "$work/build" >"$work/install.log" 2>&1 ||
  { tail -n 20 "$work/install.log" | sed 's/^/    /' >&2; skip "installing Qt failed (log: $work/install.log)"; }
for file in bin/Qt6Core.dll bin/Qt6Gui.dll bin/Qt6Widgets.dll bin/Qt6Test.dll \
            plugins/platforms/qwindows.dll plugins/platforms/qoffscreen.dll plugins/platforms/qminimal.dll \
            plugins/styles/qwindowsvistastyle.dll lib/cmake/Qt6/Qt6Config.cmake; do
  [ -f "$prefix/$file" ] || skip "the Qt build has no $file (log: $work/build.log)"
done
# Only a complete install counts as cached.
touch "$prefix/eep25-complete"
# Older builds (another version or configure line) go; so does the build
# tree, which is many times the size of what was installed.
for old in "$cache"/qt6-mingw-*; do
  [ "$old" = "$prefix" ] || rm -rf "$old"
done
say "built Qt $version for Windows in $((SECONDS - started)) s: $prefix"
echo "$prefix"
