// The X11 and Wayland desktops (Linux, the BSDs): a window needs the
// display that an environment variable (or Qt's -display) names, and under
// X the display must answer before Qt is started, or Qt aborts.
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

// Qt takes its options with one dash or two.
bool IsOption(const char* argument, const char* name) {
  if (argument[0] == '-' && argument[1] == '-') ++argument;
  return std::strcmp(argument, name) == 0;
}

}  // namespace

std::string MissingDisplay(int argc, const char* const* argv, const EnvironmentLookup& environment,
                           const XDisplayProbe& probe) {
  std::string platform = environment("QT_QPA_PLATFORM");
  std::string xDisplay = environment("DISPLAY");
  for (int i = 1; i + 1 < argc; ++i) {
    if (IsOption(argv[i], "-platform")) platform = argv[i + 1];
    // The xcb platform's own option, which names the X display over DISPLAY.
    if (IsOption(argv[i], "-display")) xDisplay = argv[i + 1];
  }
  const bool hasX = !xDisplay.empty();
  const bool hasWayland = !environment("WAYLAND_DISPLAY").empty();
  bool onlyX = false;
  if (platform.empty()) {
    if (!hasX && !hasWayland) return messages::DescribeNoDisplay({});
    // With a Wayland display as well, Qt may take either; that is left to it.
    onlyX = !hasWayland;
  } else {
    onlyX = NamesOnlyXcb(platform);
    if (onlyX && !hasX) return messages::DescribeNoDisplay(platform);
  }
  if (!onlyX) return {};
  if (const std::optional<messages::XDisplayFault> fault = probe(xDisplay))
    return messages::DescribeUnusableDisplay(xDisplay, *fault);
  return {};
}
