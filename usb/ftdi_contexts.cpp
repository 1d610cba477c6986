// Linux: the FTDI chips through libftdi alone.
#include "usb/ftdi_library.h"

namespace usb::ftdi {

std::unique_ptr<Context> NewContext() { return NewLibftdiContext(); }

ContextFactory SystemContexts() { return NewContext; }

}  // namespace usb::ftdi
