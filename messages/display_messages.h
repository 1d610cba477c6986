// What the window says on standard error when it cannot open at all: there
// is no display to show a box on. Japanese first, as every message of the
// program, then the same in English for a terminal that shows no Japanese.
// Each text is whole lines, each ending in "\n". Nothing here looks at the
// environment or the display.
#pragma once

#include <string>
#include <vector>

namespace messages {

// No display is set. `platform` is the platform named by QT_QPA_PLATFORM or
// -platform that needs DISPLAY (xcb), or empty when Qt would choose one
// itself and neither DISPLAY nor WAYLAND_DISPLAY is set.
std::string DescribeNoDisplay(const std::string& platform);

// Why the X display that is set could not be used.
enum class XDisplayFault {
  BadName,       // the name cannot be read (":0", "host:0.0" are the forms)
  NoSuchScreen,  // the server has no screen of the number after the '.'
  Unreachable,   // no server answers there, or it refused the connection
};

// The X display `display` (DISPLAY, or Qt's -display option) is set but
// could not be used, and why.
std::string DescribeUnusableDisplay(const std::string& display, XDisplayFault fault);

// Why the Wayland display that Qt would use could not be.
enum class WaylandFault {
  Unreachable,  // no compositor answers on its socket
  NoPlatform,   // this Qt has no Wayland platform, and no X display is set to fall back on
};
std::string DescribeUnusableWayland(const std::string& display, WaylandFault fault);

// None of the platforms named (QT_QPA_PLATFORM or -platform, `named` as
// given) is one this Qt has; `available` are those it has.
std::string DescribeUnknownPlatform(const std::string& named, const std::vector<std::string>& available);

}  // namespace messages
