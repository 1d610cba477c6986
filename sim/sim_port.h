// The simulated SPI bridge and EEPROM as a backend of the serial-port layer.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace sim {

// Opens the simulator named by `name`: "sim" (contents kept in memory for the
// run) or "sim:PATH" (the 256 bytes kept in the file PATH). Null on failure,
// with the reason in *error when given.
std::unique_ptr<serial::Port> OpenSimulatedPort(const std::string& name, serial::OpenError* error);

}  // namespace sim
