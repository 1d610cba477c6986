// The causes of the failures of the programmers that are not serial ports
// (the CH341A, the FTDI boards, the kernel's spidev), in Japanese: why one could not be
// opened, from the typed fault of BusOpenError (device/bus_open.h), with
// what the user can do about it. A bus on a serial port is described as its
// port (messages/messages.h).
#pragma once

#include <string>

#include "device/bus_open.h"

namespace messages {

// Why the bus could not be opened: the name it resolved to and the reason.
// For a serial port (programmer None) the same text as DescribeOpenError of
// its serial::OpenError.
std::string DescribeOpenError(const BusOpenError& error, int portNumber = 0);

// The cause of a transaction that ended because a programmer went away
// (LinkFailure::unplugged).
std::string DescribeUnplugged(const LinkFailure& failure);

}  // namespace messages
