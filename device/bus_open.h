// Opening an SPI bus by its name, and why it could not be opened. A bus on a
// serial port (the DTR bridge) fails as its port does, serial::OpenError; a
// programmer that is not a serial port (a USB programmer, the kernel's
// spidev) says in addition which programmer it was and, typed, what refused
// it, so that messages/ can word the cause and say what to do without
// reading the name again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/spi_bus.h"
#include "serial/serial_port.h"

// The programmers that are not serial ports.
enum class Programmer {
  None,    // a serial port: the DTR bridge, the simulator, a port on another machine
  Ch341a,  // a CH341A USB programmer ("ch341a:")
  Spidev,  // the kernel's SPI device ("spidev:/dev/spidevB.C")
  Ftdi,    // an FTDI chip's MPSSE: FT232H, FT2232H ("ftdi:")
};

// What refused a programmer, beyond the kind of serial::OpenError.
enum class ProgrammerFault {
  None,
  NotFound,       // no such programmer is connected (kind NotFound)
  Busy,           // another program has claimed it (kind Busy)
  KernelDriver,   // a kernel driver holds it and could not be detached (kind Busy)
  AccessDenied,   // no permission to open it (kind AccessDenied)
  SpeedRefused,   // the speed asked for (?spi=HZ) is one the programmer cannot run at (kind BadName)
  NotAvailable,   // this build or this system has no such programmer (kind BadName)
  SetupFailed,    // it opened, but the first commands to it failed (kind Other)
};

struct BusOpenError : serial::OpenError {
  Programmer programmer = Programmer::None;
  ProgrammerFault fault = ProgrammerFault::None;
  std::uint32_t askedHz = 0;   // SpeedRefused: the speed asked for
  std::uint32_t limitHz = 0;   // SpeedRefused: the slowest (or only) speed the programmer has
  // The programmer's library's own result when it gave one and it is no
  // system error code (libftdi's negative codes), 0 otherwise.
  int libraryCode = 0;
};

// What opens a bus by its name: ports::OpenBus in the programs, a fake or
// the simulator in tests. Null, with the reason in *why when given, when the
// bus cannot be opened.
using BusOpener = std::function<std::unique_ptr<SpiBus>(const std::string& path, BusOpenError* why)>;
