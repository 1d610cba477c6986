#include "ports/bus.h"

#include <utility>

#include "ports/ports.h"
#include "serprog/serprog_bus.h"
#include "serprog/serprog_open.h"
#include "spidev/spidev_bus.h"
#include "usb/ch341a_bus.h"
#include "usb/ch341a_wch_bus.h"
#include "usb/ftdi_bus.h"

namespace ports {

std::unique_ptr<SpiBus> OpenBus(const std::string& path, serial::Clock& clock, serial::OpenError* why,
                                const PortOpener& opener, const ProgrammerLibraries& libraries,
                                const std::function<bool()>& stop) {
  serial::OpenError local;
  serial::OpenError& error = why != nullptr ? *why : local;
  error = serial::OpenError{};
  const std::string device = ResolvePortName(path);
  const SplitName split = SplitPortOptions(device);
  const Backend backend = BackendOf(split.name);
  if (backend != Backend::Serprog && backend != Backend::Ch341a && backend != Backend::Spidev &&
      backend != Backend::Ftdi) {
    std::unique_ptr<serial::Port> port = opener ? opener(path, &error) : OpenSerialPort(path, &error, stop);
    if (port == nullptr) return nullptr;
    return std::make_unique<DtrBridge>(std::move(port), clock);
  }
  if (CheckPortName(device) != NameProblem::None) {
    // OpenSerialPort refuses the name as it refuses any, with its cause.
    OpenSerialPort(path, &error);
    return nullptr;
  }
  if (backend == Backend::Serprog) {
    std::unique_ptr<SpiBus> bus = serprog::OpenSerprog(
        split.name, serprog::OpenSettings{split.options.baud, split.options.spiHz, stop}, clock, &error, opener);
    error.device = device;
    return bus;
  }
  std::unique_ptr<SpiBus> bus;
  if (backend == Backend::Ch341a) {
    bus = usb::OpenCh341aProgrammer(ProgrammerField(split.name), split.options.spiHz, libraries.wch, libraries.usb,
                                    clock, &error);
  } else if (backend == Backend::Ftdi) {
    std::optional<usb::ftdi::Interface> channel;
    if (split.options.ftdiInterface)
      channel = *split.options.ftdiInterface == 'B' ? usb::ftdi::Interface::B : usb::ftdi::Interface::A;
    bus = usb::ftdi::OpenFtdiBus(ProgrammerField(split.name), split.options.spiHz, channel, libraries.ftdi, clock,
                                 &error);
  } else {
    bus = spidev::OpenSpidevBus(std::string(ProgrammerField(split.name)), split.options.spiHz, libraries.spidev,
                                clock, &error);
  }
  error.device = device;
  error.backend = backend;
  if (bus == nullptr && error.kind == serial::OpenError::Kind::None) error.kind = serial::OpenError::Kind::Other;
  if (bus != nullptr) {
    error = serial::OpenError{serial::OpenError::Kind::None, device, 0, {}};
    error.backend = backend;
  }
  return bus;
}

BusDescription DescribeBus(const SpiBus& bus) {
  BusDescription description;
  if (const auto* programmer = dynamic_cast<const serprog::SerprogBus*>(&bus)) {
    const serprog::ProgrammerInfo& info = programmer->Info();
    description.kind = BusDescription::Kind::Serprog;
    description.programmer = info.name;
    description.interfaceVersion = info.version;
    description.streamBuffer = info.streamBuffer;
  } else if (dynamic_cast<const usb::Ch341aBus*>(&bus) != nullptr) {
    description.kind = BusDescription::Kind::Ch341a;
  } else if (const auto* wch = dynamic_cast<const usb::Ch341aWchBus*>(&bus)) {
    description.kind = BusDescription::Kind::Ch341a;
    description.libraryVersion = wch->LibraryVersion();
    description.driverVersion = wch->DriverVersion();
  } else if (dynamic_cast<const usb::ftdi::FtdiBus*>(&bus) != nullptr) {
    description.kind = BusDescription::Kind::Ftdi;
  } else if (dynamic_cast<const spidev::SpidevBus*>(&bus) != nullptr) {
    description.kind = BusDescription::Kind::Spidev;
  }
  return description;
}

}  // namespace ports
