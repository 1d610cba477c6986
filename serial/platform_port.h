// The operating system's own serial ports. One implementation per platform,
// each in a whole file of its own (posix_port.cpp, win32_port.cpp); CMake picks
// the one that fits. Only ports::OpenSerialPort calls this.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "serial/serial_port.h"

namespace serial {

// What a port name asks of the line beyond the raw 8N1 the backends always
// set (the options after "?" of the name).
struct LineSettings {
  // The speed to set while the port is open; the system's own speed comes
  // back when it closes. Without it the port keeps the speed it has. A speed
  // the device or the system cannot take fails the open: Kind::Other with
  // EINVAL (POSIX) or the system's code (Windows).
  std::optional<std::uint32_t> baud;
};

// Opens the device `device` (a path such as /dev/ttyUSB0 or \\.\COM3)
// exclusively. Null on failure, with the reason in *error when given.
std::unique_ptr<Port> OpenPlatformPort(const std::string& device, OpenError* error, const LineSettings& line = {});

}  // namespace serial
