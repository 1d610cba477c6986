// POSIX backend: placeholder until the termios backend lands.
#include <cerrno>

#include "serial/platform_port.h"

namespace serial {

std::unique_ptr<Port> OpenPlatformPort(const std::string& device, OpenError* error) {
  if (error != nullptr) *error = OpenError{OpenError::Kind::Other, device, ENOSYS, "not built yet"};
  return nullptr;
}

}  // namespace serial
