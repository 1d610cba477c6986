#include "ports/programmers.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <utility>

#include "rfc2217/rfc2217_port.h"
#include "serial/platform_port.h"
#include "serprog/serprog_bus.h"
#include "serprog/serprog_open.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "sim/sim_port.h"
#include "spidev/spidev_bus.h"
#include "usb/ch341a_bus.h"
#include "usb/ch341a_wch_bus.h"
#include "usb/ftdi_bus.h"

namespace ports {
namespace {

using What = serial::OpenCause::What;

serial::OpenCause Cause(What what, std::string item = {}) {
  serial::OpenCause cause;
  cause.what = what;
  cause.item = std::move(item);
  return cause;
}

// ---------------------------------------------------------------- the simulator

serial::OpenCause CheckSimulator(std::string_view name) {
  // Refused here, before the simulator is asked, so that no file is made.
  if (sim::ReadSimulatorName(name).problem != sim::SimulatorName::Problem::UnknownChip) return {};
  const UnknownChip unknown = UnknownChipOf(name);
  serial::OpenCause cause = Cause(What::UnknownChip, unknown.field);
  cause.known = unknown.known;
  return cause;
}

std::unique_ptr<serial::Port> OpenSimulator(const ResolvedName& name, serial::OpenError& error,
                                            const std::function<bool()>&) {
  sim::AdapterSettings adapter;
  adapter.latency = std::chrono::milliseconds(name.options.latencyMs.value_or(0));
  // Port names are UTF-8 text, whatever the platform's narrow encoding.
  if (const std::optional<std::string>& socket = name.options.socket)
    adapter.socket = std::filesystem::path(std::u8string(socket->begin(), socket->end()));
  return sim::OpenSimulatedPort(name.name, adapter, &error);
}

// ---------------------------------------------------------------- ports on another machine

std::unique_ptr<serial::Port> OpenRfc2217(const ResolvedName& name, serial::OpenError& error,
                                          const std::function<bool()>& stop) {
  rfc2217::Settings settings;
  settings.baud = name.options.baud;
  settings.stop = stop;
  return rfc2217::OpenRfc2217Port(name.name, settings, &error);
}

// ---------------------------------------------------------------- the system's ports

std::unique_ptr<serial::Port> OpenDevice(const ResolvedName& name, serial::OpenError& error,
                                         const std::function<bool()>&) {
  return serial::OpenPlatformPort(name.name, &error, serial::LineSettings{name.options.baud});
}

// ---------------------------------------------------------------- serprog programmers

std::unique_ptr<SpiBus> OpenSerprog(const ResolvedName& name, serial::Clock& clock, serial::OpenError& error,
                                    const PortOpener& opener, const ProgrammerLibraries&,
                                    const std::function<bool()>& stop) {
  return serprog::OpenSerprog(name.name, serprog::OpenSettings{name.options.baud, name.options.spiHz, stop}, clock,
                              &error, opener);
}

bool DescribeSerprog(const SpiBus& bus, BusDescription& description) {
  const auto* programmer = dynamic_cast<const serprog::SerprogBus*>(&bus);
  if (programmer == nullptr) return false;
  const serprog::ProgrammerInfo& info = programmer->Info();
  description.backend = Backend::Serprog;
  description.logName = "serprog";
  description.programmer = info.name;
  description.interfaceVersion = info.version;
  description.streamBuffer = info.streamBuffer;
  return true;
}

// ---------------------------------------------------------------- the CH341A

serial::OpenCause CheckCh341a(std::string_view name) {
  const std::string_view field = ProgrammerField(name);
  if (field.empty() || usb::ParseCh341aSelector(field)) return {};
  return Cause(What::ProgrammerName, std::string(field));
}

std::unique_ptr<SpiBus> OpenCh341a(const ResolvedName& name, serial::Clock& clock, serial::OpenError& error,
                                   const PortOpener&, const ProgrammerLibraries& libraries,
                                   const std::function<bool()>&) {
  return usb::OpenCh341aProgrammer(name.field, name.options.spiHz, libraries.wch, libraries.usb, clock, &error);
}

bool DescribeCh341a(const SpiBus& bus, BusDescription& description) {
  if (dynamic_cast<const usb::Ch341aBus*>(&bus) != nullptr) {
    description.backend = Backend::Ch341a;
    description.logName = "CH341A";
    return true;
  }
  const auto* wch = dynamic_cast<const usb::Ch341aWchBus*>(&bus);
  if (wch == nullptr) return false;
  description.backend = Backend::Ch341a;
  description.logName = "CH341A";
  description.libraryVersion = wch->LibraryVersion();
  description.driverVersion = wch->DriverVersion();
  return true;
}

// ---------------------------------------------------------------- the FTDI boards

serial::OpenCause CheckFtdi(std::string_view name) {
  const std::string_view field = ProgrammerField(name);
  if (usb::ftdi::ParseFtdiSelector(field)) return {};
  return Cause(What::ProgrammerName, std::string(field));
}

std::unique_ptr<SpiBus> OpenFtdi(const ResolvedName& name, serial::Clock& clock, serial::OpenError& error,
                                 const PortOpener&, const ProgrammerLibraries& libraries,
                                 const std::function<bool()>&) {
  std::optional<usb::ftdi::Interface> channel;
  if (name.options.ftdiInterface)
    channel = *name.options.ftdiInterface == 'B' ? usb::ftdi::Interface::B : usb::ftdi::Interface::A;
  return usb::ftdi::OpenFtdiBus(name.field, name.options.spiHz, channel, libraries.ftdi, clock, &error);
}

bool DescribeFtdi(const SpiBus& bus, BusDescription& description) {
  if (dynamic_cast<const usb::ftdi::FtdiBus*>(&bus) == nullptr) return false;
  description.backend = Backend::Ftdi;
  description.logName = "FT232H/FT2232H";
  return true;
}

// ---------------------------------------------------------------- the kernel's spidev

serial::OpenCause CheckSpidev(std::string_view name) {
  if (!ProgrammerField(name).empty()) return {};
  return Cause(What::ProgrammerName);
}

std::unique_ptr<SpiBus> OpenSpidev(const ResolvedName& name, serial::Clock& clock, serial::OpenError& error,
                                   const PortOpener&, const ProgrammerLibraries& libraries,
                                   const std::function<bool()>&) {
  return spidev::OpenSpidevBus(name.field, name.options.spiHz, libraries.spidev, clock, &error);
}

bool DescribeSpidev(const SpiBus& bus, BusDescription& description) {
  if (dynamic_cast<const spidev::SpidevBus*>(&bus) == nullptr) return false;
  description.backend = Backend::Spidev;
  description.logName = "spidev";
  return true;
}

// ---------------------------------------------------------------- the table

// A local serial line between host and programmer takes a line speed; a
// programmer's SPI clock is set by the programmer; only the simulator plays
// an adapter's latency and a socket.
constexpr ProgrammerRow kRows[] = {
    {.backend = Backend::Simulator,
     .prefix = "sim:",
     .bare = "sim",
     .needsField = true,
     .options = kLatency | kSocket,
     .check = CheckSimulator,
     .openPort = OpenSimulator},
    {.backend = Backend::Rfc2217,
     .prefix = "rfc2217://",
     .options = kBaud,  // by SET-BAUDRATE; the latency is the network's own
     .network = true,
     .openPort = OpenRfc2217},
    {.backend = Backend::Serprog,
     .prefix = "serprog://",
     .options = kSpi,  // by S_CMD_S_SPI_FREQ; plain TCP has no line speed
     .network = true,
     .port = false,
     .openBus = OpenSerprog,
     .describe = DescribeSerprog},
    {.backend = Backend::Serprog,
     .prefix = "serprog:",
     .needsField = true,
     .options = kBaud | kSpi,
     .port = false,
     .openBus = OpenSerprog,
     .describe = DescribeSerprog},
    {.backend = Backend::Ch341a,
     .prefix = "ch341a:",
     .bare = "ch341a",
     .options = kSpi,
     .port = false,
     .check = CheckCh341a,
     .openBus = OpenCh341a,
     .describe = DescribeCh341a},
    {.backend = Backend::Spidev,
     .prefix = "spidev:",
     .options = kSpi,
     .port = false,
     .check = CheckSpidev,
     .openBus = OpenSpidev,
     .describe = DescribeSpidev},
    {.backend = Backend::Ftdi,
     .prefix = "ftdi:",
     .bare = "ftdi",
     .options = kSpi | kInterface,  // the SPI clock, and which of an FT2232H's two MPSSEs
     .port = false,
     .check = CheckFtdi,
     .openBus = OpenFtdi,
     .describe = DescribeFtdi},
    // A local port sets the speed while it is open (serial/platform_port.h);
    // its latency is the adapter's own.
    {.backend = Backend::Device, .options = kBaud, .openPort = OpenDevice},
};

}  // namespace

unsigned OptionsGiven(const PortOptions& options) {
  return (options.baud ? kBaud : 0u) | (options.spiHz ? kSpi : 0u) | (options.ftdiInterface ? kInterface : 0u) |
         (options.latencyMs ? kLatency : 0u) | (options.socket ? kSocket : 0u);
}

std::span<const ProgrammerRow> ProgrammerRows() { return kRows; }

}  // namespace ports
