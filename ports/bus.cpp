#include "ports/bus.h"

#include <utility>

#include "ports/ports.h"
#include "serprog/serprog_bus.h"
#include "serprog/serprog_open.h"

namespace ports {

std::unique_ptr<SpiBus> OpenBus(const std::string& path, serial::Clock& clock, serial::OpenError* why,
                                const PortOpener& opener) {
  serial::OpenError local;
  serial::OpenError& error = why != nullptr ? *why : local;
  error = serial::OpenError{};
  const std::string device = ResolvePortName(path);
  const SplitName split = SplitPortOptions(device);
  if (BackendOf(split.name) != Backend::Serprog) {
    std::unique_ptr<serial::Port> port = opener ? opener(path, &error) : OpenSerialPort(path, &error);
    if (port == nullptr) return nullptr;
    return std::make_unique<DtrBridge>(std::move(port), clock);
  }
  if (CheckPortName(device) != NameProblem::None) {
    // OpenSerialPort refuses the name as it refuses any, with its cause.
    OpenSerialPort(path, &error);
    return nullptr;
  }
  std::unique_ptr<SpiBus> bus = serprog::OpenSerprog(
      split.name, serprog::OpenSettings{split.options.baud, split.options.spiHz}, clock, &error, opener);
  error.device = device;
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
  }
  return description;
}

}  // namespace ports
