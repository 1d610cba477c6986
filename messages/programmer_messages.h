// The causes of the failures of the programmers that are not serial ports
// (the CH341A, the FTDI boards, the kernel's spidev), in Japanese, from the
// typed data the programmer set where it found them: why one could not be
// opened (an OpenError of backend Ch341a, Ftdi or Spidev, its kind and
// cause), and a transaction it did not finish (the faults DeviceGone and
// DeviceNoAnswer).
// messages/messages.cpp asks these for those cases; everything else about a
// port is worded there.
#pragma once

#include <string>

#include "device/spi_bus.h"
#include "serial/serial_port.h"

namespace messages {

// Why the programmer could not be opened, with what the user can do about
// it; `portNumber` as for DescribeOpenError. Empty for another backend.
std::string ProgrammerOpenReason(const serial::OpenError& error, int portNumber);

// What a name of the window's "ポートの割り当て" dialog stands for, by the
// backend it selects, for a programmer not found plugged in now:
// "serprog 対応ライター", "シリアルポート /dev/ttyUSB0" (`name`, the bare
// name, for a device path).
std::string DescribeMappedPort(serial::Backend backend, const std::string& name);

// The cause of a transaction that ended because a programmer went away.
std::string DescribeDeviceGone(const LinkFailure& failure);

// The cause of a transaction a programmer answered in part or not at all
// (the fault DeviceNoAnswer).
std::string DescribeDeviceNoAnswer(const LinkFailure& failure);

}  // namespace messages
