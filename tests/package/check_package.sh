#!/usr/bin/env bash
# check_package.sh BUILD_DIR VERSION [FIRMWARE_IMAGES]
# Builds the Debian package of BUILD_DIR with CPack into a temporary folder,
# unpacks it with dpkg-deb and checks what a user would get: the programs,
# the desktop entry, an icon of every size, the bridge firmware's HEX images
# (FIRMWARE_IMAGES: their base names, separated by ';', as CMake lists them;
# empty when the build made none), the Depends and Recommends fields, and
# that the unpacked eep25-cli runs.
set -uo pipefail
build=${1:?usage: check_package.sh BUILD_DIR VERSION}
version=${2:?usage: check_package.sh BUILD_DIR VERSION}
IFS=';' read -r -a firmware <<<"${3:-}"

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for tool in cpack dpkg-deb dpkg-shlibdeps desktop-file-validate file readelf; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool not found (tools/deps.sh test installs it)"; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/eep25-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

# CPack stages the install under -B; a folder of our own keeps the build
# tree's _CPack_Packages untouched.
if ! cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
  cat "$work/cpack.log"
  echo "FAIL: cpack could not build the package"
  exit 1
fi

arch=$(dpkg --print-architecture)
deb=$work/out/eep25_${version}_${arch}.deb
debs=("$work"/out/*.deb)
if [ ! -f "$deb" ]; then
  echo "FAIL: expected $(basename "$deb"), cpack made: ${debs[*]##*/}"
  exit 1
fi
[ ${#debs[@]} -eq 1 ] && pass "one package, $(basename "$deb")" || fail "more than one package: ${debs[*]##*/}"

# --- control fields
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = eep25 ] && pass "Package eep25" || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] && pass "Version $version" || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] && pass "Architecture $arch" || fail "Architecture is '$(field Architecture)'"

depends=$(field Depends)
echo "Depends: $depends"
# One entry per library the programs link, as dpkg-shlibdeps names them.
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6; do
  if grep -Eq "(^|, )${lib//+/\\+}( |,|$)" <<<"$depends"; then
    pass "Depends lists $lib"
  else
    fail "Depends does not list $lib"
  fi
done
# Versions come from the shlibs files, so every entry has a lower bound.
if grep -Eq '(^|, )libqt6core6[^,]*\(>= [0-9]' <<<"$depends"; then
  pass "Depends gives libqt6core6 a minimum version"
else
  fail "libqt6core6 has no version bound in Depends"
fi
# The synopsis is the summary; the extended text follows, each line indented
# by exactly one space (two or more would show it as preformatted text).
description=$(field Description)
extended=$(tail -n +2 <<<"$description")
if [ -n "$extended" ] && ! grep -q '^  ' <<<"$extended" && ! grep -qv '^ ' <<<"$extended"; then
  pass "Description has a synopsis and a wrapped extended text"
else
  fail "Description is malformed: $description"
fi
recommends=$(field Recommends)
[ "$recommends" = fonts-ipafont-gothic ] && pass "Recommends fonts-ipafont-gothic" \
  || fail "Recommends is '$recommends'"

# --- contents
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

expected=(
  ./usr/bin/eep25
  ./usr/bin/eep25-cli
  ./usr/share/applications/eep25.desktop
  ./usr/share/icons/hicolor/scalable/apps/eep25.svg
)
sizes=(16 24 32 48 64 128 256)
for size in "${sizes[@]}"; do
  expected+=("./usr/share/icons/hicolor/${size}x${size}/apps/eep25.png")
done
for image in "${firmware[@]}"; do
  expected+=("./usr/share/eep25/firmware/$image.hex")
done
actual=$(cd "$root" && find . -type f -o -type l | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$actual" = "$wanted" ]; then
  pass "the package holds exactly the ${#expected[@]} expected files"
else
  fail "the package's files differ from the expected ones:"
  diff <(echo "$wanted") <(echo "$actual") | sed 's/^/    /'
fi

for program in eep25 eep25-cli; do
  path=$root/usr/bin/$program
  if [ -f "$path" ] && [ -x "$path" ] && file -b "$path" | grep -q '^ELF .* executable'; then
    pass "/usr/bin/$program is an executable program"
  else
    fail "/usr/bin/$program is missing, not executable or not a program ($(file -b "$path" 2>&1))"
  fi
  # A run path into the build tree would make the installed program load
  # libraries from wherever the package was built.
  if readelf -d "$path" 2>/dev/null | grep -Eq '\((RPATH|RUNPATH)\)'; then
    fail "/usr/bin/$program carries a run path: $(readelf -d "$path" | grep -E 'RPATH|RUNPATH')"
  else
    pass "/usr/bin/$program has no run path"
  fi
done

for size in "${sizes[@]}"; do
  icon=$root/usr/share/icons/hicolor/${size}x${size}/apps/eep25.png
  kind=$(file -b "$icon" 2>&1)
  if grep -q "^PNG image data, $size x $size," <<<"$kind"; then
    pass "icon ${size}x${size}"
  else
    fail "icon ${size}x${size}: $kind"
  fi
done
svg=$root/usr/share/icons/hicolor/scalable/apps/eep25.svg
grep -q '<svg' "$svg" 2>/dev/null && pass "scalable icon is SVG" || fail "scalable icon is not SVG"

# Each image is Intel HEX that avrdude can flash: records only, ending in the
# end-of-file record.
for image in "${firmware[@]}"; do
  hex=$root/usr/share/eep25/firmware/$image.hex
  if [ -s "$hex" ] && ! tr -d '\r' <"$hex" | grep -qvE '^:[0-9A-F]+$' \
     && [ "$(tail -n 1 "$hex" | tr -d '\r')" = ":00000001FF" ]; then
    pass "firmware $image.hex is an Intel HEX image"
  else
    fail "firmware $image.hex is missing or not Intel HEX"
  fi
done

entry=$root/usr/share/applications/eep25.desktop
if out=$(desktop-file-validate "$entry" 2>&1) && [ -z "$out" ]; then
  pass "desktop-file-validate accepts the entry"
else
  fail "desktop-file-validate: ${out:-exit status not 0}"
fi
key() { sed -n "s/^$1=//p" "$entry"; }
[ "$(key Exec)" = eep25 ] && pass "Exec=eep25, the installed program" || fail "Exec is '$(key Exec)'"
[ "$(key Icon)" = eep25 ] && pass "Icon=eep25, the installed icon" || fail "Icon is '$(key Icon)'"
categories=$(key Categories)
for category in Development Electronics; do
  grep -q "\(^\|;\)$category;" <<<"$categories" && pass "category $category" || fail "no category $category in '$categories'"
done
[ -n "$(key 'Name\[ja\]')" ] && [ -n "$(key Name)" ] && pass "Name and Name[ja]" || fail "Name or Name[ja] missing"

# --- the unpacked command line runs
out=$("$root/usr/bin/eep25-cli" --version 2>&1)
rc=$?
if [ $rc -eq 0 ] && [ "$out" = "eep25-cli $version" ]; then
  pass "unpacked eep25-cli --version prints 'eep25-cli $version'"
else
  fail "unpacked eep25-cli --version: exit $rc, output '$out'"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
