// The connection on Winsock 2.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <climits>
#include <memory>
#include <system_error>

#include "tcp/connection.h"
#include "serial/clock.h"
#include "tcp/name_lookup.h"

namespace tcp {
namespace {

using serial::OpenError;
using Duration = serial::Clock::Duration;

Duration Now() { return serial::SystemClock().Now(); }

std::string Describe(int code) {
  char text[512];
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) --n;
  if (n == 0) return "Windows error " + std::to_string(code);
  return std::string(text, n);
}

// Winsock is started once for the process and left running: the process
// may open many ports, and WSACleanup at exit would gain nothing.
int StartWinsock() {
  static const int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  return status;
}

struct timeval TimeLeft(Duration deadline) {
  Duration left = deadline - Now();
  if (left < Duration::zero()) left = Duration::zero();
  const auto us = std::chrono::ceil<std::chrono::microseconds>(left).count();
  struct timeval tv;
  tv.tv_sec = static_cast<long>(us / 1000000);
  tv.tv_usec = static_cast<long>(us % 1000000);
  return tv;
}

// Waits until the socket can be read (write false) or written (write true),
// or has failed, or `deadline` has passed. 1: ready, 0: timed out, -1:
// select failed (WSAGetLastError).
int WaitFor(SOCKET s, bool write, Duration deadline) {
  for (;;) {
    fd_set ready;
    fd_set failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(s, &ready);
    FD_SET(s, &failed);
    struct timeval tv = TimeLeft(deadline);
    const bool last = tv.tv_sec == 0 && tv.tv_usec == 0;
    const int r = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
    if (r > 0) return 1;
    if (r == SOCKET_ERROR) return -1;
    if (last) return 0;
  }
}

bool IsLost(int code) {
  return code == WSAECONNRESET || code == WSAECONNABORTED || code == WSAESHUTDOWN || code == WSAENETRESET;
}

class Win32Connection final : public Connection {
 public:
  explicit Win32Connection(SOCKET s) : s_(s) {}
  ~Win32Connection() override { closesocket(s_); }

  bool Send(const std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const Duration deadline = Now() + bound;
    std::size_t done = 0;
    while (done < n) {
      const std::size_t chunk = n - done > INT_MAX ? INT_MAX : n - done;
      const int r = send(s_, reinterpret_cast<const char*>(data + done), static_cast<int>(chunk), 0);
      if (r > 0) {
        done += static_cast<std::size_t>(r);
        continue;
      }
      const int code = WSAGetLastError();
      if (code != WSAEWOULDBLOCK) {
        last_ = code;
        return false;
      }
      const int w = WaitFor(s_, true, deadline);
      if (w == 0) {
        last_ = WSAETIMEDOUT;
        return false;
      }
      if (w < 0) {
        last_ = WSAGetLastError();
        return false;
      }
    }
    return true;
  }

  Received Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                   std::chrono::milliseconds wait) override {
    const Duration deadline = Now() + wait;
    const int size = capacity > INT_MAX ? INT_MAX : static_cast<int>(capacity);
    for (;;) {
      const int r = recv(s_, reinterpret_cast<char*>(buffer), size, 0);
      if (r > 0) {
        *got = static_cast<std::size_t>(r);
        return Received::Data;
      }
      if (r == 0) {
        last_ = WSAECONNRESET;
        return Received::Closed;
      }
      const int code = WSAGetLastError();
      if (IsLost(code)) {
        last_ = code;
        return Received::Closed;
      }
      if (code != WSAEWOULDBLOCK) {
        last_ = code;
        return Received::Failed;
      }
      const int w = WaitFor(s_, false, deadline);
      if (w == 0) return Received::Timeout;
      if (w < 0) {
        last_ = WSAGetLastError();
        return Received::Failed;
      }
    }
  }

  int LastSystemCode() const override { return last_; }

 private:
  const SOCKET s_;
  int last_ = 0;
};

SOCKET ConnectTo(const struct addrinfo* a, Duration deadline, int* code) {
  SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
  if (s == INVALID_SOCKET) {
    *code = WSAGetLastError();
    return INVALID_SOCKET;
  }
  const auto fail = [&](int c) {
    *code = c;
    closesocket(s);
    return INVALID_SOCKET;
  };
  u_long nonblocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonblocking) != 0) return fail(WSAGetLastError());
  if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
    const int c = WSAGetLastError();
    if (c != WSAEWOULDBLOCK) return fail(c);
    // Written: connected; in the error set: refused or unreachable.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(s, &writable);
    FD_SET(s, &failed);
    struct timeval tv = TimeLeft(deadline);
    const int r = select(0, nullptr, &writable, &failed, &tv);
    if (r == 0) return fail(WSAETIMEDOUT);
    if (r == SOCKET_ERROR) return fail(WSAGetLastError());
    if (FD_ISSET(s, &failed)) {
      int err = 0;
      int size = sizeof err;
      getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&err), &size);
      return fail(err != 0 ? err : WSAECONNREFUSED);
    }
  }
  const BOOL on = TRUE;
  if (setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on) != 0)
    return fail(WSAGetLastError());
  return s;
}

}  // namespace

Answer AskSystem(const std::string& host, const std::string& service, bool addressOnly) {
  struct addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV | (addressOnly ? AI_NUMERICHOST : AI_ADDRCONFIG);
  Answer answer;
  answer.status = getaddrinfo(host.c_str(), service.c_str(), &hints, &answer.addresses);
  return answer;
}

void FreeAddresses(struct addrinfo* addresses) { freeaddrinfo(addresses); }

// Any failure of the lookup of an address alone leaves the name service to
// ask.
bool IsNoAddress(int status) { return status != 0; }

std::unique_ptr<Connection> Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound,
                                    OpenError* error) {
  const Duration deadline = Now() + bound;
  if (const int status = StartWinsock(); status != 0) {
    error->kind = OpenError::Kind::Other;
    error->systemCode = status;
    error->message = Describe(status);
    return nullptr;
  }
  const NameLookup lookup(host, port, deadline);
  if (lookup.Ended() == NameLookup::End::TimedOut) {
    ReportNoAnswer(host, WSAETIMEDOUT, error);
    return nullptr;
  }
  if (lookup.Ended() == NameLookup::End::NoThread) {
    error->kind = OpenError::Kind::Other;
    error->systemCode = 0;
    error->message = lookup.ThreadError().what();
    return nullptr;
  }
  const Answer& answer = lookup.Result();
  if (const int status = answer.status; status != 0) {
    if (status == WSAHOST_NOT_FOUND || status == WSANO_DATA || status == WSATRY_AGAIN || status == WSANO_RECOVERY) {
      error->kind = OpenError::Kind::NotFound;
      error->systemCode = 0;
    } else {
      error->kind = OpenError::Kind::Other;
      error->systemCode = status;
    }
    error->message = Describe(status);
    return nullptr;
  }
  int code = 0;
  for (const struct addrinfo* a = answer.addresses; a != nullptr; a = a->ai_next) {
    const SOCKET s = ConnectTo(a, deadline, &code);
    if (s != INVALID_SOCKET) return std::make_unique<Win32Connection>(s);
    if (code == WSAETIMEDOUT) break;
  }
  if (code == 0) code = WSAEHOSTUNREACH;
  error->kind = code == WSAECONNREFUSED ? OpenError::Kind::NotFound : OpenError::Kind::Other;
  error->systemCode = code;
  error->message = Describe(code);
  return nullptr;
}

bool IsRefusedCode(int code) { return code == WSAECONNREFUSED; }

bool IsTimedOutCode(int code) { return code == WSAETIMEDOUT; }

int ProtocolNotSupportedCode() { return WSAEPROTONOSUPPORT; }

int ProtocolErrorCode() { return WSAEPROTOTYPE; }

bool IsConnectionLost(int code) { return IsLost(code); }

}  // namespace tcp
