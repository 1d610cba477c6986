// The X11 and Wayland desktops (Linux, the BSDs): a window needs the
// display that an environment variable (or Qt's -display) names, and under
// X the display must answer before Qt is started, or Qt aborts.
#include "ui/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The platforms named by QT_QPA_PLATFORM or -platform, a list separated by
// ';' whose entries may carry options after ':'; Qt tries them in order and
// uses the first that starts.
std::vector<std::string> PlatformNames(std::string_view platforms) {
  std::vector<std::string> names;
  while (!platforms.empty()) {
    const std::size_t end = platforms.find(';');
    std::string_view name = platforms.substr(0, end);
    name = name.substr(0, name.find(':'));
    if (!name.empty()) {
      std::string lower(name);
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      names.push_back(lower);
    }
    if (end == std::string_view::npos) break;
    platforms.remove_prefix(end + 1);
  }
  return names;
}

// Qt takes its options with one dash or two.
bool IsOption(const char* argument, const char* name) {
  if (argument[0] == '-' && argument[1] == '-') ++argument;
  return std::strcmp(argument, name) == 0;
}

bool IsWayland(const std::string& platform) { return platform.rfind("wayland", 0) == 0; }

}  // namespace

std::string MissingDisplay(int argc, const char* const* argv, const EnvironmentLookup& environment,
                           const DisplayProbes& probes) {
  std::string platform = environment("QT_QPA_PLATFORM");
  std::string xDisplay = environment("DISPLAY");
  for (int i = 1; i + 1 < argc; ++i) {
    if (IsOption(argv[i], "-platform")) platform = argv[i + 1];
    // The xcb platform's own option, which names the X display over DISPLAY.
    if (IsOption(argv[i], "-display")) xDisplay = argv[i + 1];
  }
  const std::string waylandDisplay = environment("WAYLAND_DISPLAY");
  const bool named = !platform.empty();
  // Qt's default: Wayland first where a Wayland display is set, then X.
  std::vector<std::string> candidates = named ? PlatformNames(platform) : std::vector<std::string>{};
  if (!named) {
    if (xDisplay.empty() && waylandDisplay.empty()) return messages::DescribeNoDisplay({});
    if (!waylandDisplay.empty()) candidates.push_back("wayland");
    candidates.push_back("xcb");
  }
  const std::vector<std::string> available = probes.platforms ? probes.platforms() : std::vector<std::string>{};
  const auto has = [&available](const std::string& name) {
    return available.empty() || std::find(available.begin(), available.end(), name) != available.end();
  };
  std::string first;  // why the first platform Qt has could not start
  const auto keep = [&first](std::string why) {
    if (first.empty()) first = std::move(why);
  };
  for (const std::string& name : candidates) {
    if (!has(name)) {
      // A Wayland display that this Qt cannot use, said unless X is there.
      if (!named && IsWayland(name) && xDisplay.empty())
        keep(messages::DescribeUnusableWayland(waylandDisplay, messages::WaylandFault::NoPlatform));
      continue;
    }
    if (name == "xcb") {
      if (xDisplay.empty()) {
        keep(messages::DescribeNoDisplay(named ? platform : std::string()));
        continue;
      }
      if (const std::optional<messages::XDisplayFault> fault = probes.x(xDisplay)) {
        keep(messages::DescribeUnusableDisplay(xDisplay, *fault));
        continue;
      }
      return {};
    }
    if (IsWayland(name)) {
      // Qt's Wayland platform connects to wayland-0 when nothing is named.
      const std::string display = waylandDisplay.empty() ? "wayland-0" : waylandDisplay;
      if (probes.wayland && !probes.wayland(display, environment("XDG_RUNTIME_DIR"))) {
        keep(messages::DescribeUnusableWayland(display, messages::WaylandFault::Unreachable));
        continue;
      }
      return {};
    }
    // offscreen, minimal, eglfs, vnc...: what they need is left to Qt.
    return {};
  }
  if (!first.empty()) return first;
  return messages::DescribeUnknownPlatform(platform, available);
}

bool ProbeWaylandDisplay(const std::string& display, const std::string& runtimeDir) {
  std::string path = display;
  if (path.empty() || path[0] != '/') {
    if (runtimeDir.empty()) return false;
    path = runtimeDir + "/" + display;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}
