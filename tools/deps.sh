#!/usr/bin/env bash
# Installs the Debian packages that eep25's run or test command needs.
#   tools/deps.sh run    what building and running the window needs
#   tools/deps.sh test   that, plus the test tools and the file-format peers
#   tools/deps.sh package  what building the Debian package needs
#   tools/deps.sh windows  what building the Windows package needs (the
#                          cross compiler, Qt's source tools, NSIS, make for
#                          libusb's build, the Markdown renderer of the
#                          user's pages)
#   tools/deps.sh firmware  what building the bridge firmware's images needs
#                          (the AVR toolchain; tools/firmware)
# As root, missing packages are installed with apt-get; otherwise the one
# apt-get line to run is printed and the script fails.
# Optional packages (the Windows cross toolchain and Wine) are tried too; when
# they cannot be had, the steps that need them say so and are skipped.
set -euo pipefail

mode=${1:-run}

# libxcb1-dev: the window asks the X display before Qt does (ui/x_display_xcb.cpp).
run_pkgs=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev libxcb1-dev fonts-ipafont-gothic
          qt6-translations-l10n)
# The USB programmers go through libusb (CH341A) and libftdi1 (FT232H, FT2232H).
run_pkgs+=(libusb-1.0-0-dev libftdi1-dev)
# The store of production runs: SQLite embedded, PostgreSQL through libpq.
run_pkgs+=(libsqlite3-dev libpq-dev)
# Job files are TOML, read with toml++ (header only, also in the Windows build).
run_pkgs+=(libtomlplusplus-dev)
# The bridge firmware's toolchain: the package ships its images, and the tests
# run them under simavr (libsimavr-dev).
avr_pkgs=(gcc-avr binutils-avr avr-libc)
test_pkgs=(googletest libgtest-dev libgmock-dev libbenchmark-dev
           clang libclang-rt-14-dev
           srecord binutils python3 python3-intelhex
           dpkg-dev file desktop-file-utils xvfb xauth
           "${avr_pkgs[@]}" libsimavr-dev libelf-dev
           scdoc perl man-db lintian)
# The server that the RFC 2217 backend's tests run on a free port.
test_pkgs+=(ser2net)
# A serprog client of others, run against the serprog firmware on the bench.
test_pkgs+=(flashrom)
# The user's pages go into the Windows package as HTML (tools/render-docs.py):
# the Markdown renderer, and scdoc and man for eep25-cli's manual.
markdown_pkgs=(python3-markdown scdoc perl man-db)
# The PostgreSQL server that the store's tests run privately (initdb, pg_ctl;
# setpriv of util-linux runs it as nobody when the tests run as root).
test_pkgs+=(postgresql)
# The Windows build: the cross compiler, Wine to run it, NSIS for its
# installer; xdotool and xclip drive the installed window on a virtual
# display and read its texts back.
optional_pkgs=(g++-mingw-w64-x86-64 wine64 libwine nsis xdotool xclip)
# libusb and libftdi1 for Windows, built from Debian's source packages
# (tools/windows-usb-libs.sh): libusb's configure runs make.
optional_pkgs+=(make)
# SQLite for Windows (tools/windows-sqlite.sh) makes its amalgamation from
# Debian's source with the host's make and tclsh.
sqlite_windows_pkgs=(dpkg-dev make tcl)
optional_pkgs+=("${sqlite_windows_pkgs[@]}")

case "$mode" in
  run) want=("${run_pkgs[@]}"); optional=() ;;
  package) want=("${run_pkgs[@]}" dpkg-dev file "${avr_pkgs[@]}" scdoc perl); optional=() ;;
  windows) want=("${run_pkgs[@]}" dpkg-dev python3 "${avr_pkgs[@]}" g++-mingw-w64-x86-64 nsis make "${markdown_pkgs[@]}" "${sqlite_windows_pkgs[@]}"); optional=() ;;
  firmware) want=(cmake ninja-build "${avr_pkgs[@]}"); optional=() ;;
  test) want=("${run_pkgs[@]}" "${test_pkgs[@]}" "${markdown_pkgs[@]}"); optional=("${optional_pkgs[@]}") ;;
  *) echo "usage: $0 run|test|package|windows|firmware" >&2; exit 2 ;;
esac

missing_of() {
  local p out=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$' || out+=("$p")
  done
  echo "${out[@]}"
}

read -r -a missing <<<"$(missing_of "${want[@]}")"
read -r -a missing_optional <<<"$(missing_of "${optional[@]}")"
[ ${#missing[@]} -eq 0 ] && [ ${#missing_optional[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "eep25 needs these Debian packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]} ${missing_optional[*]}" >&2
    exit 1
  fi
  echo "note: optional packages missing (${missing_optional[*]}); the steps that need them will be skipped." >&2
  echo "      sudo apt-get install -y ${missing_optional[*]}" >&2
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
stamp=/var/lib/apt/periodic/eep25-update-stamp
if [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +720 2>/dev/null)" ]; then
  apt-get update -qq
  mkdir -p "$(dirname "$stamp")" && touch "$stamp"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
if [ ${#missing_optional[@]} -gt 0 ]; then
  echo "Installing (optional): ${missing_optional[*]}"
  apt-get install -y -qq --no-install-recommends "${missing_optional[@]}" >/dev/null \
    || echo "note: could not install ${missing_optional[*]}; the steps that need them will be skipped." >&2
fi
