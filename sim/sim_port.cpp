#include "sim/sim_port.h"

#include "sim/bridge.h"

namespace sim {

std::unique_ptr<serial::Port> OpenSimulatedPort(const std::string& name, serial::OpenError* error) {
  return OpenSimulatedPort(name, AdapterSettings{}, error);
}

std::unique_ptr<serial::Port> OpenSimulatedPort(const std::string& name, const AdapterSettings& adapter,
                                                serial::OpenError* error) {
  Bridge* bridge = BridgeNamed(name);
  if (const SimulatorName read = ReadSimulatorName(name); read.problem == SimulatorName::Problem::UnknownChip) {
    std::string known;
    for (const ChipModel& model : ChipModels()) known.append(known.empty() ? "" : ", ").append(model.name);
    if (error != nullptr)
      *error = serial::OpenError{serial::OpenError::Kind::BadName, name, 0,
                                 name + ": no chip of the family is named \"" + read.chipField + "\" (" + known + ")"};
    return nullptr;
  }
  if (bridge == nullptr) {
    if (error != nullptr)
      *error = serial::OpenError{serial::OpenError::Kind::BadName, name, 0,
                                 name + ": a simulator is named \"sim\", \"sim:CHIP\", \"sim:PATH\" or \"sim:CHIP:PATH\""};
    return nullptr;
  }
  return OpenBridgePort(*bridge, adapter, error);
}

}  // namespace sim
