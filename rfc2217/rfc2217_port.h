// Serial ports on another machine, reached over TCP with the Telnet COM Port
// Control option (RFC 2217), as served by ser2net and most network serial
// servers. A backend of the serial-port layer: it depends only on the Port
// interface, and ports/ selects it for names of the form
//
//   rfc2217://HOST:PORT[?baud=N]
//
// HOST is a host name, an IPv4 address or an IPv6 address in brackets
// ([::1]); PORT is the TCP port, 1 to 65535.
//
// What goes over the connection:
//   open    connect within a bound (kConnectBound), TCP_NODELAY on (every
//           transaction is a round trip, and Nagle's algorithm against the
//           server's delayed acknowledgement costs some 40 ms each); offer
//           WILL COM-PORT-OPTION, BINARY and SUPPRESS-GO-AHEAD both ways,
//           then SET-BAUDRATE when a speed is named, then DTR OFF. Nothing
//           waits for the server's answers: a server may never send some.
//   data    every 0xFF doubled on the way out and undoubled on the way in
//           (erased bytes and the filler are 0xFF); commands and
//           subnegotiations between data bytes are consumed, never counted
//           as reply bytes, also when a TCP read ends inside one. Options the
//           server asks for other than these are refused.
//   DTR     SET-CONTROL DTR ON / DTR OFF in the same stream as the data, so
//           the server sees them in order with the frame bytes. The link
//           drops DTR only after the whole reply has arrived; the server acts
//           on a SET-CONTROL as soon as it reads it, ahead of frame bytes it
//           has not yet written to its port, so this must stay that way.
//   close   DTR OFF, then the connection is closed.
// A connection the server closes or resets makes the read or write fail with
// a code for which IsConnectionLost is true.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/serial_port.h"

namespace rfc2217 {

inline constexpr std::string_view kScheme = "rfc2217://";

// The longest an open waits for the name to resolve and the server to accept.
inline constexpr std::chrono::milliseconds kConnectBound{2000};
// How long a write waits for room in the socket's queue before it fails.
inline constexpr std::chrono::milliseconds kSendBound{1000};

// Whether `name` (without options) starts with rfc2217://.
bool IsRfc2217Name(std::string_view name);

struct Address {
  std::string host;  // without the brackets of an IPv6 address
  std::uint16_t port = 0;
  friend bool operator==(const Address&, const Address&) = default;
};
// The host and port of an rfc2217:// name without options, or nothing when
// the name is not of that form.
std::optional<Address> ParseAddress(std::string_view name);

struct Settings {
  std::optional<std::uint32_t> baud;  // SET-BAUDRATE at open; none leaves the server's speed
  std::chrono::milliseconds connectBound = kConnectBound;
};

// Opens the port behind the server that `name` (rfc2217://HOST:PORT, without
// options) names. Null on failure, with the reason in *error when given (see
// ClassifyOpenError).
std::unique_ptr<serial::Port> OpenRfc2217Port(const std::string& name, const Settings& settings,
                                             serial::OpenError* error);

// What a failed open of an rfc2217:// name means, from its kind and code.
enum class Failure {
  BadName,       // not rfc2217://HOST:PORT
  HostNotFound,  // the name does not resolve
  Refused,       // the host answered that nothing listens on that port
  NoAnswer,      // no answer within the bound
  Other,
};
Failure ClassifyOpenError(const serial::OpenError& error);

// True when `systemCode` of a failed read or write means that the server
// closed or reset the connection.
bool IsConnectionLost(int systemCode);
// True when `systemCode` of a failed read or write means that the server
// refused the COM port option: it is no RFC 2217 server, and without the
// option there is no DTR and so no chip select.
bool IsComPortRefused(int systemCode);

}  // namespace rfc2217
