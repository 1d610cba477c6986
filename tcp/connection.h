// A TCP connection to a server, the one platform-specific piece of the
// backends that reach a port or a programmer over the network (rfc2217/,
// serprog/): BSD sockets in connection_posix.cpp, Winsock in
// connection_win32.cpp. The socket is non-blocking and every wait is bounded,
// the name lookup too. It knows nothing of what travels over it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace tcp {

class Connection {
 public:
  virtual ~Connection() = default;
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Sends all n bytes, waiting at most `bound` for room. False on an error,
  // a closed connection or the bound, with the reason in LastSystemCode().
  virtual bool Send(const std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) = 0;

  enum class Received { Data, Timeout, Closed, Failed };
  // Waits at most `wait` for bytes and takes up to `capacity` of them;
  // *got is how many (only for Data). Closed: the server ended the
  // connection (or reset it); Failed: any other error. Both set
  // LastSystemCode().
  virtual Received Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                           std::chrono::milliseconds wait) = 0;

  virtual int LastSystemCode() const = 0;
};

// Resolves `host` and connects to `port` on it with TCP_NODELAY, all within
// `bound`. Null on failure, with kind, systemCode and message set in *error:
//   BadName    the host is not a name or address this system can look up
//   NotFound   no such host (systemCode 0) or nothing listens on the port
//              (the system's code for a refused connection)
//   Other      no answer within the bound (the system's time-out code), or
//              another error with its code
std::unique_ptr<Connection> Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound,
                                    serial::OpenError* error);

// The platform's codes, for the failures of a connection.
// Nothing listens on the port: the connection was refused.
bool IsRefusedCode(int code);
// The bound passed before the server accepted.
bool IsTimedOutCode(int code);
// The server closed or reset the connection (a failed Send or Receive).
bool IsConnectionLost(int code);
// Two codes that no connection failure sets, for a backend to mark a server
// that speaks another protocol, and one that does not answer its protocol.
int ProtocolNotSupportedCode();
int ProtocolErrorCode();

}  // namespace tcp
