// A build without a USB library (the Windows build: Debian ships no MinGW
// build of libusb): no USB programmer can be opened, and its names say so.
#include "usb/usb_library.h"

namespace usb {

Library* SystemLibrary() { return nullptr; }

}  // namespace usb
