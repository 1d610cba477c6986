// What kind of SPI bus a program has open, as data for it to say
// (eep25-cli --verbose, the production log): which programmer, and what the
// programmer told of itself. Filled by ports::DescribeBus (ports/bus.h) and
// worded by messages/; standard C++ only, so that messages/ can read it
// without knowing any backend.
#pragma once

#include <cstdint>
#include <string>

#include "causes/causes.h"

namespace ports {

// What kind of bus a program has, for it to say (eep25-cli --verbose).
struct BusDescription {
  // The programmer's backend; Device for the DTR bridge, whatever port is
  // under it.
  serial::Backend backend = serial::Backend::Device;
  // The programmer as a production run's log names it: words of the log,
  // which never change once written.
  std::string logName = "DTR bridge";
  // For a serprog programmer: its name (S_CMD_Q_PGMNAME; empty when it
  // gave none), its protocol version and its stream buffer in bytes. For a
  // CH341A through WCH's library: the library's and its driver's versions
  // (libraryVersion not 0).
  std::string programmer;
  std::uint32_t libraryVersion = 0;
  std::uint32_t driverVersion = 0;
  int interfaceVersion = 0;
  int streamBuffer = 0;
};

}  // namespace ports
