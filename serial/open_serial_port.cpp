// Name resolution and the choice of backend.
#include <cstdlib>
#include <string_view>

#include "serial/platform_port.h"
#include "serial/serial_port.h"
#include "sim/sim_port.h"

namespace serial {
namespace {

constexpr std::string_view kComPrefix = "\\\\.\\COM";

// The n of "\\.\COMn" (1 or more, decimal, no leading zero), or 0.
int ComNumber(std::string_view path) {
  if (path.substr(0, kComPrefix.size()) != kComPrefix) return 0;
  std::string_view digits = path.substr(kComPrefix.size());
  if (digits.empty() || digits.size() > 3 || digits.front() == '0') return 0;
  int n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return 0;
    n = n * 10 + (c - '0');
  }
  return n;
}

bool IsSimulatorName(std::string_view name) { return name == "sim" || name.substr(0, 4) == "sim:"; }

}  // namespace

std::string ResolvePortName(const std::string& path) {
  const int n = ComNumber(path);
  if (n == 0) return path;
  const std::string variable = "EEP25_COM" + std::to_string(n);
  if (const char* mapped = std::getenv(variable.c_str()); mapped != nullptr && *mapped != '\0') return mapped;
#ifdef _WIN32
  return path;
#else
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

std::unique_ptr<Port> OpenSerialPort(const std::string& path, OpenError* error) {
  OpenError local;
  OpenError& why = error != nullptr ? *error : local;
  why = OpenError{};
  const std::string device = ResolvePortName(path);
  why.device = device;
  std::unique_ptr<Port> port =
      IsSimulatorName(device) ? sim::OpenSimulatedPort(device, &why) : OpenPlatformPort(device, &why);
  why.device = device;
  if (port == nullptr && why.kind == OpenError::Kind::None) why.kind = OpenError::Kind::Other;
  if (port != nullptr) why = OpenError{OpenError::Kind::None, device, 0, {}};
  return port;
}

}  // namespace serial
