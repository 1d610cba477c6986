// Whether the window has a display to open on, judged before QApplication
// exists: Qt ends the process with an abort when its platform cannot connect,
// so a missing or unreachable display has to be told apart first, with words.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "messages/display_messages.h"

// The value of an environment variable, empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Connects to an X display and disconnects at once: empty when that worked,
// else why it did not.
using XDisplayProbe = std::function<std::optional<messages::XDisplayFault>(const std::string& display)>;

// Empty when the window can open: always on Windows and macOS; elsewhere when
// the platform Qt will use has what it needs - the default platform DISPLAY or
// WAYLAND_DISPLAY, xcb DISPLAY; wayland, offscreen and the others chosen by
// QT_QPA_PLATFORM or -platform are left to Qt. Where Qt can only use X (xcb
// named alone, or the default platform without WAYLAND_DISPLAY), the X
// display - Qt's -display option, else DISPLAY - must also answer `probe`.
// Otherwise the lines to print on standard error, each ending in a line break.
std::string MissingDisplay(int argc, const char* const* argv, const EnvironmentLookup& environment,
                           const XDisplayProbe& probe);

// The process's own environment.
std::string ProcessEnvironment(const char* name);

// Connects to the X display `display` as Qt's xcb platform will (libxcb,
// the same authorisation), and disconnects. Blocks as long as connecting
// does: a display on a host that does not answer takes the system's TCP
// time-out, as it would in Qt. Where Qt does not use X, always empty.
std::optional<messages::XDisplayFault> ProbeXDisplay(const std::string& display);
