# Sourced by the tools that build Windows libraries from Debian's own source
# packages (tools/windows-qt.sh, tools/windows-sqlite.sh,
# tools/windows-usb-libs.sh): their cache folder, and a private index
# of the system's mirror in the cache folder, through a sources list and a
# lists folder of its own, so that the system's apt configuration is neither
# read for anything but its mirror nor changed.
#
#   debian_build_cache NAME     sets $cache ($EEP25_CACHE, by default
#                               ~/.cache/eep25), makes it and waits for the
#                               lock CACHE/NAME.lock (held on descriptor 9
#                               until the caller ends), so that one build of
#                               NAME runs at a time per cache; non-zero when
#                               the folder cannot be made
#   debian_source_setup CACHE   the index under CACHE/apt, refreshed twice a
#                               day at most (an older one still serves when
#                               the archive cannot be reached); sets
#                               $debian_mirror and the array $apt_opts
#   debian_source_version PKG   the newest version of source package PKG in
#                               the index, empty when it has none
#   debian_source_fetch PKG VERSION DIR NAME
#                               fetches PKG=VERSION into DIR and unpacks it as
#                               DIR/NAME; non-zero, with the log on stderr, on
#                               failure
# The caller defines say (progress on stderr).

debian_build_cache() {
  cache=${EEP25_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/eep25}
  mkdir -p "$cache" || return 1
  exec 9>"$cache/$1.lock"
  flock 9
}

debian_source_setup() {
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
  [ -n "$debian_mirror" ] ||
    debian_mirror=$(sed -n 's/^deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\?\([^[:space:]]\+\)[[:space:]]\+bookworm[[:space:]].*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | head -n 1)
  [ -n "$debian_mirror" ] || debian_mirror=http://deb.debian.org/debian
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
  apt_opts=(-o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "Debug::NoLocking=true")
  # As root apt would hand the download to its user _apt, who may not enter
  # the cache folder.
  [ "$(id -u)" -eq 0 ] && apt_opts+=(-o "APT::Sandbox::User=root")

  # One refresh at a time, whichever tool asks.
  (
    flock 8
    local stamp=$apt_dir/updated
    if [ ! -e "$stamp" ] || [ -n "$(find "$stamp" -mmin +720 2>/dev/null)" ]; then
      say "reading the source index of $debian_mirror bookworm"
      if timeout 300 apt-get -qq "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 &&
         ! grep -q '^[WE]:' "$apt_dir/update.log"; then
        touch "$stamp"
      else
        sed 's/^/    /' "$apt_dir/update.log" >&2
        say "could not refresh the source index"
      fi
    fi
  ) 8>"$apt_dir/index.lock"
}

debian_source_version() {
  apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | awk -v p="$1" '
    /^Package: / { on = ($2 == p) } on && /^Version: / { print $2 }' | sort -V | tail -n 1
}

debian_source_fetch() {
  local package=$1 version=$2 dir=$3 name=$4
  mkdir -p "$dir" || return 1
  (cd "$dir" && timeout 900 apt-get -qq "${apt_opts[@]}" source --download-only "$package=$version") \
    >"$dir/fetch.log" 2>&1 || { sed 's/^/    /' "$dir/fetch.log" >&2; return 1; }
  local dsc
  dsc=$(ls "$dir"/*.dsc 2>/dev/null | head -n 1)
  [ -n "$dsc" ] || { echo "    no .dsc file came with the source package $package" >&2; return 1; }
  (cd "$dir" && dpkg-source -x "$dsc" "$name") >"$dir/unpack.log" 2>&1 ||
    { sed 's/^/    /' "$dir/unpack.log" >&2; return 1; }
}
