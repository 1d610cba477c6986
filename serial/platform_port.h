// The operating system's own serial ports. One implementation per platform,
// each in a whole file of its own (posix_port.cpp, win32_port.cpp); CMake picks
// the one that fits. Only ports::OpenSerialPort calls this.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace serial {

// Opens the device `device` (a path such as /dev/ttyUSB0 or \\.\COM3)
// exclusively. Null on failure, with the reason in *error when given.
std::unique_ptr<Port> OpenPlatformPort(const std::string& device, OpenError* error);

}  // namespace serial
