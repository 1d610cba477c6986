// A serprog programmer's byte stream over plain TCP (ser2net's "tcp"
// accepter in front of a programmer's serial port, or a programmer with a
// network interface, as flashrom's "ip=" reaches it), as a serial::Port.
// The bytes go through unchanged: no Telnet, no modem lines (SetDtr does
// nothing and succeeds; serprog carries chip select in its commands).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace serprog {

// The longest the connection waits for the name to resolve and the server
// to accept, and for room to send.
inline constexpr std::chrono::milliseconds kConnectBound{2000};
inline constexpr std::chrono::milliseconds kSendBound{1000};

// Connects to `host`:`port`. Null on failure, with the reason in *error
// (the kinds of tcp::Connect).
std::unique_ptr<serial::Port> ConnectTcpStream(const std::string& host, std::uint16_t port, serial::OpenError* error);

}  // namespace serprog
