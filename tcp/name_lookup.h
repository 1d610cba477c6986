// The name lookup of tcp::Connect (tcp/connection.h), within its bound.
// getaddrinfo() has no time-out of its own and a name server may take long
// to answer, so the lookup runs on a thread of its own while the caller
// waits at most until its deadline. A late lookup finishes on its own and
// frees its result; nobody waits for it, and nothing else stops it. An
// address needs no name service and no thread: it is tried first, at once.
//
// The thread and the wait are here, the same on every platform
// (name_lookup.cpp); the system's calls are at the end, each platform's in
// its connection file (connection_posix.cpp, connection_win32.cpp). Only
// tcp/ uses this.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "serial/clock.h"
#include "serial/serial_port.h"

struct addrinfo;  // the system's (<netdb.h>, <ws2tcpip.h>)

namespace tcp {

// What the system's getaddrinfo() answered.
struct Answer {
  int status = 0;                 // 0, or the system's code for why there is no address
  int systemCode = 0;             // errno beside POSIX's EAI_SYSTEM
  addrinfo* addresses = nullptr;  // with status 0; owned by the lookup it belongs to
};

class NameLookup {
 public:
  enum class End {
    Answered,  // the system answered before the deadline: Result()
    TimedOut,  // the name service gave no answer before the deadline
    NoThread,  // the lookup's thread could not be started: ThreadError()
  };

  // Looks up `host` for the TCP port `port`, returning by `deadline` (on
  // serial::SystemClock()) at the latest.
  NameLookup(const std::string& host, std::uint16_t port, serial::Clock::Duration deadline);
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  End Ended() const { return end_; }
  // Only with End::Answered: a lookup that timed out may still be writing it.
  const Answer& Result() const;
  const std::system_error& ThreadError() const { return threadError_; }

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  End end_ = End::Answered;
  std::system_error threadError_{std::error_code()};
};

// Connect's failure for a lookup that ended TimedOut: Kind::Other with the
// platform's `timedOutCode`, the host named.
void ReportNoAnswer(const std::string& host, int timedOutCode, serial::OpenError* error);

// The platform's calls, in its connection file.
// getaddrinfo() for a TCP connection to `service` on `host`; with
// `addressOnly`, for an address alone (AI_NUMERICHOST), without asking any
// name service.
Answer AskSystem(const std::string& host, const std::string& service, bool addressOnly);
void FreeAddresses(addrinfo* addresses);
// Whether `status`, from AskSystem with `addressOnly`, leaves the name
// service to ask: `host` is no address.
bool IsNoAddress(int status);

}  // namespace tcp
