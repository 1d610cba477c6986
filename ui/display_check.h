// Whether the window has a display to open on, judged before QApplication
// exists: Qt ends the process with an abort when its platform cannot connect,
// so a missing or unreachable display has to be told apart first, with words.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "messages/display_messages.h"

// The value of an environment variable, empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Connects to an X display and disconnects at once: empty when that worked,
// else why it did not.
using XDisplayProbe = std::function<std::optional<messages::XDisplayFault>(const std::string& display)>;
// Connects to the socket of a Wayland display (WAYLAND_DISPLAY: a name in
// `runtimeDir`, or an absolute path) and closes it: whether that worked.
using WaylandProbe = std::function<bool(const std::string& display, const std::string& runtimeDir)>;
// The platforms this Qt has (the keys of its platform plugins, in lower
// case); empty when it cannot tell, and then every platform counts as there.
using PlatformList = std::function<std::vector<std::string>()>;

struct DisplayProbes {
  XDisplayProbe x;
  WaylandProbe wayland;
  PlatformList platforms;
};

// Empty when the window can open: always on Windows and macOS; elsewhere when
// one of the platforms Qt will try, in its order, can start: the platforms
// named by QT_QPA_PLATFORM or -platform, or by default wayland (where
// WAYLAND_DISPLAY is set) and then xcb. A platform this Qt does not have is
// passed over, as Qt passes over it; xcb needs an X display - Qt's -display
// option, else DISPLAY - that answers the X probe, wayland a Wayland display
// that answers its probe; offscreen and the others are left to Qt. When
// none can start, the lines to print on standard error (for the first
// platform that Qt has and cannot start, or that none of them is there),
// each ending in a line break.
std::string MissingDisplay(int argc, const char* const* argv, const EnvironmentLookup& environment,
                           const DisplayProbes& probes);

// The process's own environment.
std::string ProcessEnvironment(const char* name);

// Connects to the Wayland display's socket as Qt's wayland platform will.
bool ProbeWaylandDisplay(const std::string& display, const std::string& runtimeDir);

// The keys of the platform plugins in Qt's plugin folders, read from their
// metadata without loading them.
std::vector<std::string> QtPlatforms();

// Connects to the X display `display` as Qt's xcb platform will (libxcb,
// the same authorisation), and disconnects. Blocks as long as connecting
// does: a display on a host that does not answer takes the system's TCP
// time-out, as it would in Qt. Where Qt does not use X, always empty.
std::optional<messages::XDisplayFault> ProbeXDisplay(const std::string& display);
