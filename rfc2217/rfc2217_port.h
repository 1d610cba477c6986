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
//           then SET-BAUDRATE (the named speed, or 0, which only asks for
//           the server's), then DTR OFF, then DO TIMING-MARK. The open then
//           waits, within kNegotiationBound, for the answers to the last
//           and to SET-BAUDRATE: every Telnet server answers a DO, and
//           ser2net answers the speed only once its device is open and its
//           banner sent. So a server still letting its previous client go,
//           or one that takes a new client only after a pause, is waited
//           for instead of being sent frames it drops, and whatever data
//           comes before those answers is the server's own (a banner) and
//           is thrown away. When the server closes the connection instead,
//           its text ("Port already in use") is the reason of the failed
//           open. A server that has begun to negotiate but leaves one of the
//           two unanswered is given kTimingMarkGrace more, then used as it
//           is. The answers to the other offers are not waited for: a server
//           may never send some.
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
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "serial/far_end_text.h"
#include "serial/serial_port.h"

namespace rfc2217 {

inline constexpr std::string_view kScheme = "rfc2217://";

// The longest an open waits for the name to resolve and the server to accept.
inline constexpr std::chrono::milliseconds kConnectBound{2000};
// How long a write waits for room in the socket's queue before it fails.
inline constexpr std::chrono::milliseconds kSendBound{1000};
// The longest an open waits for the server to answer its negotiation: past
// the 3 s some servers take to let a previous client go before they serve
// the next.
inline constexpr std::chrono::milliseconds kNegotiationBound{5000};
// How long after it has begun to negotiate a server may take to answer both
// TIMING-MARK and SET-BAUDRATE before the open goes on without them.
inline constexpr std::chrono::milliseconds kTimingMarkGrace{500};
// The most of a server's text before its answer that an open keeps, for the
// reason of a failed open.
inline constexpr std::size_t kMaxServerText = 200;
// A server that sent this much without negotiating (notifications or data
// without end) is told as one that flooded the open, not as a silent one.
inline constexpr std::size_t kFloodedOpen = 64 * 1024;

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

// While the open waits for the server's negotiation, its stop request is
// asked at least this often.
inline constexpr std::chrono::milliseconds kStopSlice{50};

struct Settings {
  std::optional<std::uint32_t> baud;  // SET-BAUDRATE at open; none leaves the server's speed (asks with 0)
  std::chrono::milliseconds connectBound = kConnectBound;
  std::chrono::milliseconds negotiationBound = kNegotiationBound;
  // Asked while the open waits for the negotiation: once it says true, the
  // open ends at once with the cause Stopped.
  std::function<bool()> stop;
};

// Opens the port behind the server that `name` (rfc2217://HOST:PORT, without
// options) names. Null on failure, with the reason in *error when given (see
// ClassifyOpenError); when the server closed the connection or never
// negotiated, error->message is the printable text it sent first, if any
// (ServerText), and not the system's. A server that refuses the COM port
// option gives a port all of whose calls fail (IsComPortRefused), so that
// the first transaction names that cause.
std::unique_ptr<serial::Port> OpenRfc2217Port(const std::string& name, const Settings& settings,
                                             serial::OpenError* error);

// What a failed open of an rfc2217:// name means, from its kind and code.
enum class Failure {
  BadName,       // not rfc2217://HOST:PORT
  HostNotFound,  // the name does not resolve
  Refused,       // the host answered that nothing listens on that port
  NoAnswer,      // no answer within the bound
  // The connection was made, but:
  ServerBusy,     // the server closed it saying its port is in use (kind Busy)
  ServerClosed,   // the server closed it before it had negotiated
  NoNegotiation,  // the server did not negotiate within negotiationBound
  Flooded,        // the server sent without end (kFloodedOpen bytes or more) and never negotiated
  Other,
};
Failure ClassifyOpenError(const serial::OpenError& error);

// A server's message, where the chip's answer or the negotiation was
// expected, is told from noise by ServerText (serial/far_end_text.h), and a
// port in use by SaysPortInUse.
using serial::SaysPortInUse;
using serial::ServerText;

// True when `systemCode` of a failed read or write means that the server
// closed or reset the connection.
bool IsConnectionLost(int systemCode);
// True when `systemCode` of a failed read or write means that the server
// refused the COM port option: it is no RFC 2217 server, and without the
// option there is no DTR and so no chip select.
bool IsComPortRefused(int systemCode);

}  // namespace rfc2217
