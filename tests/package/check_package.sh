#!/usr/bin/env bash
# check_package.sh BUILD_DIR VERSION [FIRMWARE_IMAGES]
# Builds the Debian package of BUILD_DIR with CPack into a temporary folder,
# unpacks it with dpkg-deb and checks what a user would get: the programs,
# the desktop entry, an icon of every size, the bridge firmware's HEX images
# (FIRMWARE_IMAGES: their base names, separated by ';', as CMake lists them;
# empty when the build made none), the manual pages, the bash completion,
# the udev rule of the USB programmers,
# the copyright file and the changelog, the Depends and Recommends fields,
# that the unpacked eep25-cli runs, and what lintian says where it is
# installed.
set -uo pipefail
build=${1:?usage: check_package.sh BUILD_DIR VERSION}
version=${2:?usage: check_package.sh BUILD_DIR VERSION}
IFS=';' read -r -a firmware <<<"${3:-}"
source_dir=$(cd "$(dirname "$0")/../.." && pwd)  # the LICENSE the package must quote

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

for tool in cpack dpkg-deb dpkg-shlibdeps dpkg-parsechangelog desktop-file-validate file readelf man lexgrog gzip; do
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
# And Qt's translations, which the window loads for its dialogs and menus.
# libusb-1.0-0 and libftdi1-2 for the USB programmers.
for lib in libqt6widgets6 libqt6gui6 libqt6core6 libstdc++6 libc6 libusb-1.0-0 libftdi1-2 qt6-translations-l10n; do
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
[ "$recommends" = "fonts-ipafont-gothic, bash-completion" ] && pass "Recommends fonts-ipafont-gothic, bash-completion" \
  || fail "Recommends is '$recommends'"

# --- contents
root=$work/root
dpkg-deb -x "$deb" "$root" || { echo "FAIL: dpkg-deb -x"; exit 1; }

expected=(
  ./usr/bin/eep25
  ./usr/bin/eep25-cli
  ./usr/share/applications/eep25.desktop
  ./usr/share/icons/hicolor/scalable/apps/eep25.svg
  ./usr/share/bash-completion/completions/eep25-cli
  ./usr/lib/udev/rules.d/70-eep25.rules
  ./usr/share/doc/eep25/copyright
  ./usr/share/doc/eep25/changelog.gz
)
manpages=(
  ./usr/share/man/man1/eep25.1.gz
  ./usr/share/man/man1/eep25-cli.1.gz
  ./usr/share/man/ja/man1/eep25.1.gz
  ./usr/share/man/ja/man1/eep25-cli.1.gz
)
expected+=("${manpages[@]}")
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

# --- manual pages: compressed as Debian wants them (best compression, no
# name or time in the header, so two builds give the same bytes), read by
# mandb's parser, and rendered by man without a warning at the widths of a
# terminal and of lintian's check.
gzip_is_reproducible() {
  # Bytes 4 to 7 of a gzip header are the time; FLG (byte 3) bit 3 a name.
  local header
  header=$(od -A n -t x1 -N 10 "$1" | tr -d ' \n')
  [ "${header:0:6}" = 1f8b08 ] && [ $((0x${header:6:2} & 0x08)) -eq 0 ] && [ "${header:8:8}" = 00000000 ] \
    && [ "${header:16:2}" = 02 ]
}
for page in "${manpages[@]}"; do
  path=$root/${page#./}
  name=$(basename "$page" .1.gz)
  [ -f "$path" ] || continue  # already reported with the list of files
  if gzip -t "$path" 2>/dev/null && gzip_is_reproducible "$path"; then
    pass "$page: gzip -9n"
  else
    fail "$page: not compressed with gzip -9n ($(file -b "$path"))"
  fi
  whatis=$(LC_ALL=C.UTF-8 lexgrog "$path" 2>&1)
  if [[ $whatis == *": \"$name - "* ]] && [[ $whatis != *'\'* ]] && [[ $whatis != *:*:*:* ]]; then
    pass "$page: whatis entry ${whatis#*: }"
  else
    fail "$page: lexgrog: $whatis"
  fi
  # man-db gives a page under ja/ groff's Japanese macros, which break
  # lines between Japanese characters; a copy read from elsewhere (man -l
  # on a file of the build tree) gets none and relies on the page's own
  # break points.
  renderings=("$path")
  if [[ $page == */ja/* ]]; then
    mkdir -p "$work/plain" && cp "$path" "$work/plain/" && renderings+=("$work/plain/$(basename "$path")")
  fi
  for rendered in "${renderings[@]}"; do
    where=; [ "$rendered" = "$path" ] || where=", copied out of ja/"
    for width in 80 120; do
      warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=$width man --warnings -E UTF-8 -l -Tutf8 -Z "$rendered" 2>&1 >/dev/null)
      if [ -z "$warnings" ]; then
        pass "$page: man -l renders it at $width columns without warnings$where"
      else
        fail "$page: man -l at $width columns$where: $warnings"
      fi
    done
  done
  # A line break in the source must not become a space inside a Japanese
  # sentence. col reads UTF-8 only in a UTF-8 locale (without one it turns
  # every Japanese byte into a \xNN escape), so it gets one too.
  gaps=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$path" 2>/dev/null | LC_ALL=C.UTF-8 col -bx \
    | LC_ALL=C.UTF-8 grep -P '[\p{Han}\p{Hiragana}\p{Katakana}、。）] [\p{Han}\p{Hiragana}\p{Katakana}（]')
  if [ -z "$gaps" ]; then
    pass "$page: no space between Japanese words"
  else
    fail "$page: spaces inside Japanese text:"
    sed 's/^/    /' <<<"$gaps"
  fi
  # Japanese text has no spaces to break at: without the break points the
  # pages get, its lines would run past the edge of the terminal.
  for width in 60 80; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=$width man -l "$path" 2>/dev/null | LC_ALL=C.UTF-8 col -bx)
    widest=$(LC_ALL=C.UTF-8 wc -L <<<"$text")
    if grep -q "^$name(1) " <<<"$text" && [ "$widest" -le "$width" ]; then
      pass "$page: titled $name(1), no line wider than $width columns"
    else
      fail "$page: not titled $name(1), or a line $widest columns wide at $width"
    fi
  done
done

# --- udev rule: the CH341A and the FTDI boards for the user at the seat
rule=$root/usr/lib/udev/rules.d/70-eep25.rules
for id in '"1a86", ATTR{idProduct}=="5512"' '"0403", ATTR{idProduct}=="6014"' '"0403", ATTR{idProduct}=="6010"'; do
  if grep -v '^#' "$rule" 2>/dev/null | grep -F "ATTR{idVendor}==$id" | grep -q 'TAG+="uaccess"'; then
    pass "the udev rule gives the user $id"
  else
    fail "the udev rule has no uaccess line for $id"
  fi
done

# --- bash completion: parses, and registers itself for eep25-cli
completion=$root/usr/share/bash-completion/completions/eep25-cli
if out=$(bash -c 'source "$1" && complete -p eep25-cli' _ "$completion" 2>&1) && [[ $out == *"-F "*" eep25-cli" ]]; then
  pass "the bash completion registers itself: $out"
else
  fail "the bash completion does not load: $out"
fi

# --- copyright: Debian's machine-readable format, holding the licence of
# the source tree word for word
copyright=$root/usr/share/doc/eep25/copyright
if [ "$(head -n 1 "$copyright" 2>/dev/null)" = "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ] \
   && grep -q '^Files: \*$' "$copyright" && grep -q '^License: Expat$' "$copyright"; then
  pass "copyright is in the machine-readable format, Files: * under Expat"
else
  fail "copyright is not in the machine-readable format"
fi
# The stand-alone License paragraph, its text unindented (" ." is an empty line).
licence_text=$(awk '/^License: Expat$/ { n++; next } n == 2 && /^ / { print } n == 2 && !/^ / { exit }' "$copyright" \
  | sed -e 's/^ \.$//' -e 's/^ //')
upstream_text=$(sed -n '/^Permission is hereby granted/,$p' "$source_dir/LICENSE")
if [ -n "$licence_text" ] && [ "$licence_text" = "$upstream_text" ]; then
  pass "copyright holds the text of LICENSE"
else
  fail "copyright's licence text differs from LICENSE:"
  diff <(echo "$upstream_text") <(echo "$licence_text") | sed 's/^/    /'
fi
holder=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
if [ -n "$holder" ] && grep -qxF "Copyright: $holder" "$copyright"; then
  pass "copyright names the holder of LICENSE, $holder"
else
  fail "copyright does not name '$holder'"
fi

# --- changelog: compressed like the pages, in Debian's format, its newest
# entry for this version
changelog=$root/usr/share/doc/eep25/changelog.gz
if [ -f "$changelog" ] && gzip_is_reproducible "$changelog"; then
  pass "changelog.gz: gzip -9n"
else
  fail "changelog.gz is missing or not compressed with gzip -9n"
fi
entry_version=$(gzip -dc "$changelog" 2>/dev/null | dpkg-parsechangelog -l - -S Version 2>&1)
[ "$entry_version" = "$version" ] && pass "the changelog's newest entry is $version" \
  || fail "the changelog's newest entry is '$entry_version', the package $version"

# --- the unpacked command line runs
out=$("$root/usr/bin/eep25-cli" --version 2>&1)
rc=$?
if [ $rc -eq 0 ] && [ "$out" = "eep25-cli $version" ]; then
  pass "unpacked eep25-cli --version prints 'eep25-cli $version'"
else
  fail "unpacked eep25-cli --version: exit $rc, output '$out'"
fi

# --- lintian, where it is installed: no error and no warning, except the
# warnings listed here (and in the README's packaging note) that cannot
# apply to a package built outside Debian's archive. Informational tags are
# shown, not judged.
allowed_warnings=()
if command -v lintian >/dev/null; then
  # Run as root in CI, where lintian only says it would rather not be.
  report=$(lintian --info --display-info --no-tag-display-limit "$deb" 2>&1)
  lintian_status=$?
  report=$(grep -v 'running with root privileges' <<<"$report")
  grep '^[EWI]: ' <<<"$report" | sed 's/^/    /'
  judged=$(grep -E '^[EW]: ' <<<"$report")
  for tag in "${allowed_warnings[@]}"; do
    judged=$(grep -v "^W: eep25: $tag\b" <<<"$judged")
  done
  # Exit status 1 is lintian's own failure (2 an error tag, judged below):
  # a run that checked nothing reports no tag either.
  if [ $lintian_status -eq 1 ]; then
    fail "lintian could not check the package:"
    sed 's/^/    /' <<<"$report"
  elif [ -z "$judged" ]; then
    pass "lintian reports no error and no warning"
  else
    fail "lintian:"
    sed 's/^/    /' <<<"$judged"
  fi
else
  echo "skip: lintian is not installed (tools/deps.sh test installs it)"
fi

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
