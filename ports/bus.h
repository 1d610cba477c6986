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
#include "ports/bus_description.h"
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

// What kind of bus `bus` is, from the row of ports/programmers.h it was
// opened by (ports/bus_description.h).
BusDescription DescribeBus(const SpiBus& bus);
// The programmer as a production run's log names it ("DTR bridge",
// "serprog NAME", "CH341A", "FT232H/FT2232H", "spidev"): its row's
// logName, with a serprog programmer's own name after it.
std::string LogName(const BusDescription& description);

}  // namespace ports
