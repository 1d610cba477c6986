#include "ports/bus.h"

#include <utility>

#include "ports/ports.h"
#include "ports/programmers.h"

namespace ports {

std::unique_ptr<SpiBus> OpenBus(const std::string& path, serial::Clock& clock, serial::OpenError* why,
                                const PortOpener& opener, const ProgrammerLibraries& libraries,
                                const std::function<bool()>& stop) {
  serial::OpenError local;
  serial::OpenError& error = why != nullptr ? *why : local;
  error = serial::OpenError{};
  const ResolvedName name = Resolve(path);
  if (name.port || name.problem != NameProblem::None) {
    // A test's opener is handed the name as asked, as the window asks it.
    std::unique_ptr<serial::Port> port =
        opener && name.port ? opener(path, &error) : OpenResolvedPort(name, error, stop);
    if (port == nullptr) return nullptr;
    return std::make_unique<DtrBridge>(std::move(port), clock);
  }
  std::unique_ptr<SpiBus> bus = name.row->openBus(name, clock, error, opener, libraries, stop);
  error.device = name.device;
  error.backend = name.backend;
  if (bus == nullptr && error.kind == serial::OpenError::Kind::None) error.kind = serial::OpenError::Kind::Other;
  if (bus != nullptr) {
    error = serial::OpenError{serial::OpenError::Kind::None, name.device, 0, {}};
    error.backend = name.backend;
  }
  return bus;
}

std::string LogName(const BusDescription& description) {
  if (description.programmer.empty()) return description.logName;
  return description.logName + " " + description.programmer;
}

BusDescription DescribeBus(const SpiBus& bus) {
  BusDescription description;
  for (const ProgrammerRow& row : ProgrammerRows())
    if (row.describe != nullptr && row.describe(bus, description)) return description;
  return description;  // the DTR bridge
}

}  // namespace ports
