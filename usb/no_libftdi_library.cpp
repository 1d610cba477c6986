// A Windows build without libftdi (no cross-built libusb and libftdi1 were
// given to it): the FTDI boards are reached through FTDI's D2XX alone.
#include "usb/ftdi_library.h"

namespace usb::ftdi {

std::unique_ptr<Context> NewLibftdiContext() { return nullptr; }

}  // namespace usb::ftdi
