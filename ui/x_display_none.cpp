// ProbeXDisplay where Qt does not draw through X (Windows, macOS): there is
// no X display to ask, and MissingDisplay never asks.
#include "ui/display_check.h"

std::optional<messages::XDisplayFault> ProbeXDisplay(const std::string&) { return std::nullopt; }
