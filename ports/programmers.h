// The one table of the backends a port name can select: per backend, how
// its names look (a prefix, compared in any case: "CH341A:" is "ch341a:"),
// which options after the name it takes, whether it is a serial port (which
// the DTR bridge of device/ then drives) or a whole SPI bus of its own, how
// its field after the prefix is checked, how it is opened, and how an open
// bus of it is described (eep25-cli --verbose).
//
// ports::Resolve (ports/ports.h) reads a name once against these rows;
// OpenSerialPort and OpenBus open it through its row. A new programmer is
// one row here, its open and describe functions in ports/programmers.cpp,
// and nothing else in ports/.
//
// The rows are tried in order, the first whose prefix (or bare word) fits
// wins: "serprog://" before "serprog:"; a name no row's prefix fits is a
// device path of the system (Backend::Device, the last row).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "device/dtr_bridge.h"
#include "device/spi_bus.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "serial/clock.h"
#include "serial/serial_port.h"

namespace ports {

// The options a row takes, as bits.
enum OptionBit : unsigned {
  kBaud = 1u << 0,       // ?baud=N
  kSpi = 1u << 1,        // ?spi=HZ
  kInterface = 1u << 2,  // ?interface=A|B
  kLatency = 1u << 3,    // ?latency=MS
  kSocket = 1u << 4,     // ?socket=PATH
};

// The bits of the options `options` gives.
unsigned OptionsGiven(const PortOptions& options);

struct ProgrammerRow {
  Backend backend = Backend::Device;
  // What a name of this row starts with ("ch341a:"), lower case, compared
  // in any case; empty for the system's device paths, which no prefix names.
  std::string_view prefix{};
  // The word that names the row alone, without a colon ("ch341a", "sim"),
  // or empty when there is none.
  std::string_view bare{};
  // The prefix alone names nothing ("sim:", "serprog:"): not a port name
  // for eep25-cli's --port.
  bool needsField = false;
  unsigned options = 0;  // the OptionBit values it takes
  bool network = false;  // reached over TCP: no line speed of this machine applies
  // A serial port under the DTR bridge (true), or an SPI bus of its own.
  bool port = true;
  // What is wrong with the bare name's field after the prefix, before
  // anything is opened; What::None when nothing is. Null: nothing to check.
  serial::OpenCause (*check)(std::string_view name) = nullptr;
  // For a port row: opens the resolved name as a serial port.
  std::unique_ptr<serial::Port> (*openPort)(const ResolvedName& name, serial::OpenError& error,
                                            const std::function<bool()>& stop) = nullptr;
  // For a bus row: opens the resolved name as an SPI bus.
  std::unique_ptr<SpiBus> (*openBus)(const ResolvedName& name, serial::Clock& clock, serial::OpenError& error,
                                     const PortOpener& opener, const ProgrammerLibraries& libraries,
                                     const std::function<bool()>& stop) = nullptr;
  // For a bus row: fills `description` and says true when `bus` is one of
  // this row's.
  bool (*describe)(const SpiBus& bus, BusDescription& description) = nullptr;
};

// Every row, in the order they are tried; the last is Backend::Device.
std::span<const ProgrammerRow> ProgrammerRows();

// Opens `name` as OpenSerialPort does, without resolving it again: its
// problem, or a programmer's name, refused as BadName with its cause.
std::unique_ptr<serial::Port> OpenResolvedPort(const ResolvedName& name, serial::OpenError& why,
                                               const std::function<bool()>& stop);

}  // namespace ports
