// Whether the window has a display to open on, judged before QApplication
// exists: Qt ends the process with an abort when its platform cannot connect,
// so a missing display has to be told apart first, with words.
#pragma once

#include <functional>
#include <string>

// The value of an environment variable, empty when it is not set.
using EnvironmentLookup = std::function<std::string(const char* name)>;

// Empty when the window can open: always on Windows and macOS; elsewhere when
// the platform Qt will use has what it needs - the default platform DISPLAY or
// WAYLAND_DISPLAY, xcb DISPLAY; wayland, offscreen and the others chosen by
// QT_QPA_PLATFORM or -platform are left to Qt. Otherwise the lines to print
// on standard error, each ending in a line break.
std::string MissingDisplay(int argc, const char* const* argv, const EnvironmentLookup& environment);

// The process's own environment.
std::string ProcessEnvironment(const char* name);
