// Systems other than Windows: WCH's library for the CH341A is a Windows DLL,
// so the CH341A is reached through libusb alone.
#include "usb/wch_library.h"

namespace usb::wch {

Loader SystemLoader() { return {}; }

}  // namespace usb::wch
