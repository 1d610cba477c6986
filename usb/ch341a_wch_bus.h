// The CH341A through WCH's own library (usb/wch_library.h) as an SPI bus
// (device/spi_bus.h), and the choice, for a "ch341a:" name, between that
// library and libusb (usb/ch341a_bus.h).
//
// Through the library a transaction is one CH341StreamSPI4 call: the library
// drives CS# (D0) low, shifts the frame out on DOUT and the answer in on DIN
// over it, and drives CS# high again; the stream is set to most significant
// bit first, so the bytes go as the chip takes them. One call takes up to
// wch::kMaxStream bytes, the bus's frame. A call the library refuses on an
// open programmer means the programmer has gone (unplugged, or its driver
// stopped): WriteFailed with the fault DeviceGone; the library does not say
// how much of the frame was shifted, so nothing of the answer counts.
//
// Opening: the programmer at the library's index opened, the stream mode
// set, D5:D0 driven to their idle levels (CS# high, clock low). Closing lets
// go of the pins and closes the programmer.
//
// OpenCh341aProgrammer is what the programs open "ch341a:" names with: where
// the system has WCH's library (Windows), "ch341a:" and "ch341a:INDEX" try
// it first; when it is not installed, lacks a function or finds no such
// programmer, libusb (where the build has it: a programmer bound to WinUSB)
// is tried next. "ch341a:BUS-ADDRESS" is libusb's alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "usb/usb_library.h"
#include "usb/wch_library.h"

namespace usb {

class Ch341aWchBus final : public SpiBus {
 public:
  // Over the programmer at `index` of `library`, opened and prepared
  // (OpenCh341aProgrammer does that); both must outlive the bus.
  Ch341aWchBus(wch::Library& library, unsigned index, serial::Clock& clock);
  Ch341aWchBus(const Ch341aWchBus&) = delete;
  Ch341aWchBus& operator=(const Ch341aWchBus&) = delete;
  ~Ch341aWchBus() override;

  serial::Clock& Clock() override { return clock_; }
  int FrameLimit() const override { return wch::kMaxStream; }

  // What the programs say with --verbose: the DLL's and the driver's
  // versions, as the library gives them.
  std::uint32_t LibraryVersion() const { return libraryVersion_; }
  std::uint32_t DriverVersion() const { return driverVersion_; }

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) override;

 private:
  wch::Library& library_;
  unsigned index_;
  serial::Clock& clock_;
  std::uint32_t libraryVersion_ = 0;
  std::uint32_t driverVersion_ = 0;
};

// Opens the programmer `selector` names ("", "INDEX", "BUS-ADDRESS"),
// refusing `spiHz` below kCh341aSpiHz, through WCH's library (`wch`; empty:
// the system has none) and then `library` (null: this build has no libusb).
// Null with the reason in *why when given: backend Ch341a. Found by neither:
// kind NotFound, cause.library the DLL that looked (empty where there is
// none), cause.known the drivers that would serve ("CH341PAR", and
// "WinUSB" where the build has libusb), What::NoDriver when the DLL is not
// installed and there is no
// libusb; the DLL lacking a function and no programmer through libusb:
// DriverTooOld with the function; otherwise libusb's own refusal
// (OpenCh341aBus).
std::unique_ptr<SpiBus> OpenCh341aProgrammer(std::string_view selector, std::optional<std::uint32_t> spiHz,
                                             const wch::Loader& wch, Library* library, serial::Clock& clock,
                                             serial::OpenError* why);

}  // namespace usb
