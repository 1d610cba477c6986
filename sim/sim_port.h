// The simulated SPI bridge and EEPROM as a backend of the serial-port layer.
#pragma once

#include <memory>
#include <string>

#include "serial/serial_port.h"
#include "sim/bridge.h"

namespace sim {

// Opens the simulator named by `name`: "sim" or "sim:CHIP" (contents kept in
// memory for the run), "sim:PATH" or "sim:CHIP:PATH" (the chip's bytes kept in
// the file PATH); see sim/bridge.h. Null on failure, with the reason in
// *error when given.
std::unique_ptr<serial::Port> OpenSimulatedPort(const std::string& name, serial::OpenError* error);
std::unique_ptr<serial::Port> OpenSimulatedPort(const std::string& name, const AdapterSettings& adapter,
                                                serial::OpenError* error);

}  // namespace sim
