// The build for Windows: Debian has no MinGW build of libftdi1, so this
// build reaches no FTDI chip, and says so instead of failing to link.
#include "usb/ftdi_library.h"

namespace usb::ftdi {

std::unique_ptr<Context> NewContext() { return nullptr; }

ContextFactory SystemContexts() { return {}; }

}  // namespace usb::ftdi
