// Opening an SPI bus by its name. A bus on a serial port (the DTR bridge)
// fails as its port does; a programmer that is not a serial port (a USB
// programmer, the kernel's SPI device) fails with the same serial::OpenError,
// its backend saying which programmer and its cause what refused it, so that
// messages/ can word the cause without reading the name again.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "causes/causes.h"
#include "device/spi_bus.h"

// What opens a bus by its name: ports::OpenBus in the programs, a fake or
// the simulator in tests. Null, with the reason in *why when given, when the
// bus cannot be opened.
using BusOpener = std::function<std::unique_ptr<SpiBus>(const std::string& path, serial::OpenError* why)>;
