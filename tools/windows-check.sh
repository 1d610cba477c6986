#!/usr/bin/env bash
# Cross-compiles the non-GUI libraries for Windows with MinGW-w64: the memory
# image, the serial-port layer with its Win32 backend, the simulator and the
# device layer. Exit 77 means the cross compiler is not available here and
# the step was skipped. CMAKE_BUILD_PARALLEL_LEVEL sets the number of jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$top/build/mingw

if ! command -v x86_64-w64-mingw32-g++ >/dev/null 2>&1; then
  echo "windows check skipped: x86_64-w64-mingw32-g++ not found (Debian package g++-mingw-w64-x86-64)"
  exit 77
fi

cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DEEP25_GUI=OFF -DBUILD_TESTING=OFF -DEEP25_BENCHMARKS=OFF >/dev/null

# The libraries that exist in this tree; a folder may not have its target yet.
known=$(ninja -C "$build" -t targets all | sed -n 's/^\([A-Za-z0-9_]*\): phony$/\1/p')
targets=()
names=()
for target in eep25_image eep25_serial eep25_sim eep25_device; do
  if grep -qx "$target" <<<"$known"; then
    targets+=(--target "$target")
    names+=("$target")
  else
    echo "windows check: no target $target yet"
  fi
done
if [ ${#targets[@]} -eq 0 ]; then
  echo "windows check: nothing to build"
  exit 1
fi
cmake --build "$build" "${targets[@]}"
echo "windows check: built ${names[*]} for Windows"
