// Placeholder until the simulator lands.
#include "sim/sim_port.h"

namespace sim {

std::unique_ptr<serial::Port> OpenSimulatedPort(const std::string& name, serial::OpenError* error) {
  if (error != nullptr) *error = serial::OpenError{serial::OpenError::Kind::Other, name, 0, "not built yet"};
  return nullptr;
}

}  // namespace sim
