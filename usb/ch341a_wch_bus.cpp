#include "usb/ch341a_wch_bus.h"

#include <utility>

#include "usb/ch341a_bus.h"
#include "usb/ch341a_stream.h"

namespace usb {

Ch341aWchBus::Ch341aWchBus(wch::Library& library, unsigned index, serial::Clock& clock)
    : library_(library), index_(index), clock_(clock) {
  libraryVersion_ = library_.Version();
  driverVersion_ = library_.DriverVersion();
}

Ch341aWchBus::~Ch341aWchBus() {
  // Let go of the clip's lines, so that the chip is neither selected nor
  // clocked while the programmer stays plugged in.
  library_.SetPins(index_, ch341a::kPinsReleased, ch341a::kPinsReleased);
  library_.CloseDevice(index_);
}

LinkResult Ch341aWchBus::Exchange(std::uint8_t* frame, int length, LinkFailure& failure) {
  failure.expected = length;
  if (length < 1 || length > wch::kMaxStream) return LinkResult::WriteFailed;
  if (!library_.StreamSpi(index_, wch::kChipSelectD0, frame, static_cast<std::uint32_t>(length))) {
    failure.received = 0;
    failure.fault.what = serial::PortFault::What::DeviceGone;
    return LinkResult::WriteFailed;
  }
  return LinkResult::Ok;
}

namespace {

using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;

std::unique_ptr<SpiBus> OpenThroughWch(const wch::Loaded& loaded, unsigned index, serial::Clock& clock) {
  wch::Library& library = *loaded.library;
  if (!library.OpenDevice(index)) return nullptr;
  if (!library.SetStream(index, wch::kStreamMsbFirst) ||
      !library.SetPins(index, ch341a::kPinsOutput, ch341a::kPinsIdle)) {
    library.CloseDevice(index);
    return nullptr;
  }
  return std::make_unique<Ch341aWchBus>(library, index, clock);
}

}  // namespace

std::unique_ptr<SpiBus> OpenCh341aProgrammer(std::string_view selector, std::optional<std::uint32_t> spiHz,
                                             const wch::Loader& wch, Library* library, serial::Clock& clock,
                                             serial::OpenError* error) {
  serial::OpenError local;
  serial::OpenError& why = error != nullptr ? *error : local;
  const std::optional<Ch341aSelector> wanted = ParseCh341aSelector(selector);
  // Without WCH's library, or for a name only libusb knows (BUS-ADDRESS) or
  // that none takes, libusb's bus says everything, its refusals too.
  if (!wch || !wanted || (!wanted->first && !wanted->index)) return OpenCh341aBus(selector, spiHz, library, clock, &why);
  // The library's SPI stream runs at the chip's own clock, as libusb's does.
  if (spiHz && *spiHz < kCh341aSpiHz) {
    why = serial::OpenError{};
    why.backend = serial::Backend::Ch341a;
    why.kind = Kind::BadName;
    why.cause.item = std::string(selector);
    why.cause.what = What::SpiClockRefused;
    why.cause.speed = *spiHz;
    why.cause.limit = kCh341aSpiHz;
    return nullptr;
  }

  const wch::Loaded loaded = wch();
  if (loaded.state == wch::Loaded::State::Ready) {
    const unsigned index = wanted->index.value_or(0);
    if (std::unique_ptr<SpiBus> bus = OpenThroughWch(loaded, index, clock)) {
      why = serial::OpenError{};
      why.backend = serial::Backend::Ch341a;
      return bus;
    }
  }
  if (library != nullptr) {
    std::unique_ptr<SpiBus> bus = OpenCh341aBus(selector, spiHz, library, clock, &why);
    // A programmer that libusb sees bound to another driver, which WCH's
    // library (there and working) would not open: held by another program.
    if (bus == nullptr && why.cause.what == What::WrongDriver && loaded.state == wch::Loaded::State::Ready) {
      why.kind = Kind::Busy;
      why.cause.what = What::None;
      why.cause.library = loaded.name;
      return nullptr;
    }
    if (bus != nullptr || why.kind != Kind::NotFound) return bus;
  }
  // Found by neither: what the user must know is which driver is missing.
  why = serial::OpenError{};
  why.backend = serial::Backend::Ch341a;
  why.cause.item = std::string(selector);
  why.cause.library = loaded.name;
  // The drivers this build could have reached it through, for the user to
  // install one of: WinUSB only where the build has libusb to use it.
  why.cause.known = {"CH341PAR"};
  if (library != nullptr) why.cause.known.push_back("WinUSB");
  switch (loaded.state) {
    case wch::Loaded::State::Absent:
      why.kind = Kind::NotFound;
      why.cause.what = What::NoDriver;
      break;
    case wch::Loaded::State::TooOld:
      why.kind = Kind::Other;
      why.cause.what = What::DriverTooOld;
      why.cause.function = loaded.function;
      break;
    case wch::Loaded::State::Ready:
      why.kind = Kind::NotFound;
      break;
  }
  return nullptr;
}

}  // namespace usb
