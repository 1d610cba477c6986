// A system without the kernel's spidev (anything but Linux): the "spidev:"
// names say it is not available here.
#include "spidev/spidev_system.h"

namespace spidev {

System* SystemSpidev() { return nullptr; }

}  // namespace spidev
