# Debian's source packages through a private apt index, for the builds of
# libraries that Debian ships for Linux only (Qt and SQLite for Windows):
# sourced by tools/windows-qt.sh and tools/windows-sqlite.sh.
#
#   debian_source_index CACHE   sets $debian_mirror and the array
#                               debian_apt_opts, refreshing the index in
#                               CACHE/apt twice a day at most
#   debian_source_version PKG   the newest version of source package PKG in
#                               the index ("" when none)
#
# then `apt-get "${debian_apt_opts[@]}" source --download-only PKG=VERSION`.
# The index is the cache's own (sources list, lists folder, archives): the
# system's apt configuration is neither read for anything but its mirror nor
# changed. Progress goes to `say`, which the caller defines.

debian_source_index() {
  local cache=$1
  local apt_dir=$cache/apt
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" || return 1
  # The system's own mirror (a CI machine may have a local one); Debian's
  # redirector when none is named for bookworm.
  debian_mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk '
    /^[[:space:]]*$/ { if (uri != "" && suite) { print uri; exit } uri = ""; suite = 0; next }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == "bookworm") suite = 1 }
    END { if (uri != "" && suite) print uri }' | head -n 1)
  [ -n "$debian_mirror" ] || debian_mirror=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+bookworm[[:space:]].*/\2/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
  [ -n "$debian_mirror" ] || debian_mirror=http://deb.debian.org/debian
  debian_apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/parts"
                   -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                   -o "Debug::NoLocking=true")
  # As root apt would hand the download to its user _apt, who may not enter
  # the cache folder.
  [ "$(id -u)" -eq 0 ] && debian_apt_opts+=(-o "APT::Sandbox::User=root")

  # One refresh at a time: both builds share the index.
  (
    flock 8
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    {
      echo "Types: deb-src"
      echo "URIs: $debian_mirror"
      echo "Suites: bookworm"
      echo "Components: main"
      [ -f "$keyring" ] && echo "Signed-By: $keyring"
    } >"$apt_dir/sources.sources.new"
    # apt reads only *.sources in a parts folder; the main list stays empty.
    mv "$apt_dir/sources.sources.new" "$apt_dir/parts/eep25.sources"
    : >"$apt_dir/sources.list"
    # The index is refreshed twice a day at most; an older one still serves
    # when the archive cannot be reached.
    local stamp=$apt_dir/updated
    if [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +720 2>/dev/null)" ]; then
      say "reading the source index of $debian_mirror bookworm"
      if timeout 300 apt-get -qq "${debian_apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 &&
         ! grep -q '^[WE]:' "$apt_dir/update.log"; then
        touch "$stamp"
      else
        sed 's/^/    /' "$apt_dir/update.log" >&2
        say "could not refresh the source index"
      fi
    fi
  ) 8>"$cache/apt.lock"
}

debian_source_version() {
  apt-cache "${debian_apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n 1
}
