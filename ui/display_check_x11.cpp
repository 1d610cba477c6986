// The X11 and Wayland desktops (Linux, the BSDs): a window needs the
// display that an environment variable names.
#include "ui/display_check.h"

#include <cstring>
#include <string_view>

namespace {

// The platforms named by QT_QPA_PLATFORM, a list separated by ';' whose
// entries may carry options after ':'; the first that loads is used.
bool NamesOnlyXcb(std::string_view platforms) {
  bool any = false;
  while (!platforms.empty()) {
    const std::size_t end = platforms.find(';');
    std::string_view name = platforms.substr(0, end);
    name = name.substr(0, name.find(':'));
    if (!name.empty()) {
      if (name != "xcb") return false;
      any = true;
    }
    if (end == std::string_view::npos) break;
    platforms.remove_prefix(end + 1);
  }
  return any;
}

}  // namespace

std::string MissingDisplay(int argc, const char* const* argv, const EnvironmentLookup& environment) {
  std::string platform = environment("QT_QPA_PLATFORM");
  // Qt takes its options with one dash or two.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) platform = argv[i + 1];
  }
  const bool hasX = !environment("DISPLAY").empty();
  const bool hasWayland = !environment("WAYLAND_DISPLAY").empty();
  if (platform.empty()) {
    if (hasX || hasWayland) return {};
    return "eep25 is a desktop program and needs a display, but neither DISPLAY nor WAYLAND_DISPLAY is set.\n"
           "Run it from a desktop session, or try it on a virtual display: xvfb-run eep25\n";
  }
  if (NamesOnlyXcb(platform) && !hasX) {
    return "eep25 is a desktop program and needs a display, but DISPLAY is not set (the platform is " + platform +
           ").\nRun it from a desktop session, or try it on a virtual display: xvfb-run eep25\n";
  }
  return {};
}
