#include "ui/window_port.h"

#include <string>
#include <utility>

#include "ports/ports.h"

std::unique_ptr<DtrBridge> PortHandle;

namespace {

PortOpener& Opener() {
  static PortOpener opener;
  return opener;
}

serial::Clock* linkClock = nullptr;

}  // namespace

void SetPortOpener(PortOpener opener) { Opener() = std::move(opener); }

void SetLinkClock(serial::Clock& clock) { linkClock = &clock; }

bool OpenPort(int index, serial::OpenError* why) {
  if (why != nullptr) *why = serial::OpenError{};
  if (index < 0) return false;
  if (PortHandle != nullptr) return false;
  // The number is index + 1 in a wider type, so that INT_MAX names a port
  // that does not exist instead of overflowing.
  const std::string path = ports::ComPortPath(static_cast<long long>(index) + 1);
  const PortOpener& opener = Opener();
  std::unique_ptr<serial::Port> port = opener ? opener(path, why) : ports::OpenSerialPort(path, why);
  if (port == nullptr) return false;
  PortHandle = std::make_unique<DtrBridge>(std::move(port), linkClock != nullptr ? *linkClock : serial::SystemClock());
  return true;
}

void ClosePort() { PortHandle.reset(); }
