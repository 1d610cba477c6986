// The SPI bus a port name selects, for the programs to hand to the chip
// operations: a serprog programmer for the serprog names, a programmer that
// is not a serial port for its names (a CH341A for "ch341a:", the kernel's
// spidev for "spidev:PATH"), the DTR bridge (device/dtr_bridge.h) on the
// port OpenSerialPort opens for every other name. The name is resolved as
// OpenSerialPort resolves it (EEP25_COMn), so a mapping such as
// EEP25_COM3=serprog:/dev/ttyACM0?spi=1000000 or EEP25_COM3=ch341a: gives
// the window that programmer too.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "device/dtr_bridge.h"
#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "spidev/spidev_system.h"
#include "usb/ftdi_library.h"
#include "usb/usb_library.h"
#include "usb/wch_library.h"

namespace ports {

// The libraries the programmers are reached through: the system's own by
// default (none where this build or system has none); tests put fakes at
// their boundaries, and leave empty what they do not fake, so that no
// programmer plugged into the machine running them is touched.
struct ProgrammerLibraries {
  usb::Library* usb = usb::SystemLibrary();
  spidev::System* spidev = spidev::SystemSpidev();
  usb::ftdi::ContextFactory ftdi = usb::ftdi::SystemContexts();
  // WCH's library for the CH341A, tried before libusb (Windows only).
  usb::wch::Loader wch = usb::wch::SystemLoader();
};

// Opens the bus `path` names, waiting on `clock` (which must outlive it).
// `opener`, when given, opens the serial ports instead of OpenSerialPort,
// and the DEVICE of serprog:DEVICE, for tests; `libraries` are what the programmers are opened through. Null
// on failure, with the reason in *why when given; why->device is the
// resolved name with its options, why->backend the backend it selected.
// `stop`, when given, is asked while the open waits on a far end (a serprog
// handshake, an RFC 2217 negotiation): once it says true, the open ends at
// once with the cause Stopped.
std::unique_ptr<SpiBus> OpenBus(const std::string& path, serial::Clock& clock, serial::OpenError* why = nullptr,
                                const PortOpener& opener = {}, const ProgrammerLibraries& libraries = {},
                                const std::function<bool()>& stop = {});

// What kind of bus a program has, for it to say (eep25-cli --verbose).
struct BusDescription {
  enum class Kind { DtrBridge, Serprog, Ch341a, Ftdi, Spidev };
  Kind kind = Kind::DtrBridge;
  // For a serprog programmer: its name (S_CMD_Q_PGMNAME; empty when it
  // gave none), its protocol version and its stream buffer in bytes. For a
  // CH341A through WCH's library: the library's and its driver's versions
  // (libraryVersion not 0).
  std::string programmer;
  std::uint32_t libraryVersion = 0;
  std::uint32_t driverVersion = 0;
  int interfaceVersion = 0;
  int streamBuffer = 0;
};
BusDescription DescribeBus(const SpiBus& bus);

}  // namespace ports
