#include "ui/window_port.h"

#include <string>
#include <utility>

#include "ports/ports.h"

std::unique_ptr<SpiBus> PortHandle;

namespace {

PortOpener& Opener() {
  static PortOpener opener;
  return opener;
}

BusOpener& TheBusOpener() {
  static BusOpener opener;
  return opener;
}

serial::Clock* linkClock = nullptr;

}  // namespace

void SetPortOpener(PortOpener opener) { Opener() = std::move(opener); }

void SetBusOpener(BusOpener opener) { TheBusOpener() = std::move(opener); }

void SetLinkClock(serial::Clock& clock) { linkClock = &clock; }

bool OpenPort(int index, serial::OpenError* why) {
  if (why != nullptr) *why = serial::OpenError{};
  if (index < 0) return false;
  if (PortHandle != nullptr) return false;
  // The number is index + 1 in a wider type, so that INT_MAX names a port
  // that does not exist instead of overflowing.
  const std::string path = ports::ComPortPath(static_cast<long long>(index) + 1);
  serial::Clock& clock = linkClock != nullptr ? *linkClock : serial::SystemClock();
  std::unique_ptr<SpiBus> bus;
  if (const BusOpener& busOpener = TheBusOpener()) {
    bus = busOpener(path, why);
  } else if (const PortOpener& opener = Opener()) {
    if (std::unique_ptr<serial::Port> port = opener(path, why)) bus = std::make_unique<DtrBridge>(std::move(port), clock);
  } else {
    bus = ports::OpenBus(path, clock, why);
  }
  if (bus == nullptr) return false;
  PortHandle = std::move(bus);
  return true;
}

void ClosePort() { PortHandle.reset(); }
