#include "ui/window_port.h"

#include <string>
#include <utility>

#include "ports/bus.h"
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
  const BusOpener& busOpener = TheBusOpener();
  PortHandle = busOpener ? busOpener(path, why)
                         : ports::OpenBus(path, linkClock != nullptr ? *linkClock : serial::SystemClock(), why, Opener());
  return PortHandle != nullptr;
}

void ClosePort() { PortHandle.reset(); }
