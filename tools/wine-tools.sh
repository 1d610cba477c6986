# Sourced by the Windows checks: finds Debian's MinGW-w64 cross compiler and
# Wine, and sets $wine and $wineserver. The caller defines skip (exit 77 with
# a reason), which is called for whatever is missing.

# GoogleTest and std::thread need the posix thread model of Debian's
# compiler (the -win32 one has no std::mutex in GCC 12).
command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 ||
  skip "x86_64-w64-mingw32-g++-posix not found (Debian package g++-mingw-w64-x86-64)"

# The 64-bit loader itself: Debian's wine64 package ships it without the
# /usr/bin/wine front end, which also complains about a missing wine32.
wine=$(command -v wine64 2>/dev/null || true)
[ -z "$wine" ] && [ -x /usr/lib/wine/wine64 ] && wine=/usr/lib/wine/wine64
[ -z "$wine" ] && wine=$(command -v wine 2>/dev/null || true)
[ -n "$wine" ] || skip "Wine not found (Debian package wine64)"
wineserver=$(command -v wineserver 2>/dev/null || true)
[ -z "$wineserver" ] && [ -x /usr/lib/wine/wineserver ] && wineserver=/usr/lib/wine/wineserver
[ -n "$wineserver" ] || skip "wineserver not found (Debian packages wine64 and libwine)"

# wine_environment PREFIX: Wine in a prefix of its own, quiet, 64-bit and
# without a display. Wine turns Windows file names into Unix ones through
# the locale's character set: without a UTF-8 locale (a bare CI shell has
# none) the tests' Japanese file names cannot be named on the Unix side at
# all. No Mono or Gecko installers on the first start.
wine_environment() {
  export WINEPREFIX=$1
  export WINEDEBUG=-all
  export WINEARCH=win64
  export LC_ALL=C.UTF-8
  export DISPLAY=
  export WAYLAND_DISPLAY=
  export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
}
