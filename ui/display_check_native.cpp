// Windows and macOS: the desktop is always there for a program the user
// starts, and Qt's platform for it needs no variable to find it.
#include "ui/display_check.h"

std::string MissingDisplay(int, const char* const*, const EnvironmentLookup&, const DisplayProbes&) { return {}; }

bool ProbeWaylandDisplay(const std::string&, const std::string&) { return false; }
