// The connection on BSD sockets (Linux, the BSDs, macOS).
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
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

int MillisecondsLeft(Duration deadline) {
  const Duration left = deadline - Now();
  if (left <= Duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

// Waits until `events` are possible on fd or `deadline` has passed.
// 1: ready (or an error or hang-up to be read from the socket), 0: timed
// out, -1: poll failed (errno).
int WaitFor(int fd, short events, Duration deadline) {
  for (;;) {
    const int timeout = MillisecondsLeft(deadline);
    struct pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, timeout);
    if (r > 0) return 1;
    if (r < 0 && errno != EINTR) return -1;
    if (r == 0 && timeout == 0) return 0;
  }
}

class PosixConnection final : public Connection {
 public:
  explicit PosixConnection(int fd) : fd_(fd) {}
  ~PosixConnection() override { ::close(fd_); }

  bool Send(const std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    const Duration deadline = Now() + bound;
    std::size_t done = 0;
    while (done < n) {
      // MSG_NOSIGNAL: a closed connection is an error here, not SIGPIPE.
      const ssize_t r = ::send(fd_, data + done, n - done, MSG_NOSIGNAL);
      if (r > 0) {
        done += static_cast<std::size_t>(r);
        continue;
      }
      if (r < 0 && errno == EINTR) continue;
      if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        last_ = errno;
        return false;
      }
      const int w = WaitFor(fd_, POLLOUT, deadline);
      if (w == 0) {
        last_ = ETIMEDOUT;
        return false;
      }
      if (w < 0) {
        last_ = errno;
        return false;
      }
    }
    return true;
  }

  Received Receive(std::uint8_t* buffer, std::size_t capacity, std::size_t* got,
                   std::chrono::milliseconds wait) override {
    const Duration deadline = Now() + wait;
    for (;;) {
      const ssize_t r = ::recv(fd_, buffer, capacity, 0);
      if (r > 0) {
        *got = static_cast<std::size_t>(r);
        return Received::Data;
      }
      if (r == 0) {
        // The server ended the connection: for the link, as a reset is.
        last_ = ECONNRESET;
        return Received::Closed;
      }
      if (errno == EINTR) continue;
      if (errno == ECONNRESET || errno == EPIPE || errno == ECONNABORTED) {
        last_ = errno;
        return Received::Closed;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        last_ = errno;
        return Received::Failed;
      }
      const int w = WaitFor(fd_, POLLIN, deadline);
      if (w == 0) return Received::Timeout;
      if (w < 0) {
        last_ = errno;
        return Received::Failed;
      }
    }
  }

  int LastSystemCode() const override { return last_; }

 private:
  const int fd_;
  int last_ = 0;
};

// Connects to one address before the deadline: the socket, or -1 with errno.
int ConnectTo(const struct addrinfo* a, Duration deadline) {
  const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
  if (fd < 0) return -1;
  int r;
  do {
    r = ::connect(fd, a->ai_addr, a->ai_addrlen);
  } while (r != 0 && errno == EINTR);
  if (r != 0 && errno == EINPROGRESS) {
    const int w = WaitFor(fd, POLLOUT, deadline);
    if (w <= 0) {
      const int code = w == 0 ? ETIMEDOUT : errno;
      ::close(fd);
      errno = code;
      return -1;
    }
    int code = 0;
    socklen_t size = sizeof code;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &code, &size) != 0) code = errno;
    r = code == 0 ? 0 : -1;
    if (r != 0) errno = code;
  }
  if (r != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  const int on = 1;
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  return fd;
}

}  // namespace

Answer AskSystem(const std::string& host, const std::string& service, bool addressOnly) {
  struct addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (addressOnly ? AI_NUMERICHOST : AI_ADDRCONFIG);
  Answer answer;
  answer.status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &answer.addresses);
  answer.systemCode = errno;
  return answer;
}

void FreeAddresses(struct addrinfo* addresses) { ::freeaddrinfo(addresses); }

bool IsNoAddress(int status) { return status == EAI_NONAME; }

std::unique_ptr<Connection> Connect(const std::string& host, std::uint16_t port, std::chrono::milliseconds bound,
                                    OpenError* error) {
  const Duration deadline = Now() + bound;
  const NameLookup lookup(host, port, deadline);
  if (lookup.Ended() == NameLookup::End::TimedOut) {
    ReportNoAnswer(host, ETIMEDOUT, error);
    return nullptr;
  }
  const Answer answer = lookup.Ended() == NameLookup::End::NoThread
                            ? Answer{EAI_SYSTEM, lookup.ThreadError().code().value(), nullptr}
                            : lookup.Result();
  if (const int status = answer.status; status != 0) {
    if (status == EAI_SYSTEM) {
      error->kind = OpenError::Kind::Other;
      error->systemCode = answer.systemCode;
      error->message = std::system_category().message(answer.systemCode);
    } else {
      // No such host, or no name service to ask: either way the name did
      // not lead to an address.
      error->kind = OpenError::Kind::NotFound;
      error->systemCode = 0;
      error->message = ::gai_strerror(status);
    }
    return nullptr;
  }
  int code = 0;
  for (const struct addrinfo* a = answer.addresses; a != nullptr; a = a->ai_next) {
    const int fd = ConnectTo(a, deadline);
    if (fd >= 0) return std::make_unique<PosixConnection>(fd);
    code = errno;
    // A refusal by one address of a host is no reason to leave the others
    // untried; the deadline is.
    if (code == ETIMEDOUT) break;
  }
  if (code == 0) code = EHOSTUNREACH;
  error->kind = code == ECONNREFUSED ? OpenError::Kind::NotFound : OpenError::Kind::Other;
  error->systemCode = code;
  error->message = std::system_category().message(code);
  return nullptr;
}

bool IsRefusedCode(int code) { return code == ECONNREFUSED; }

bool IsTimedOutCode(int code) { return code == ETIMEDOUT; }

int ProtocolNotSupportedCode() { return EPROTONOSUPPORT; }

int ProtocolErrorCode() { return EPROTO; }

bool IsConnectionLost(int code) {
  return code == ECONNRESET || code == EPIPE || code == ECONNABORTED;
}

}  // namespace tcp
