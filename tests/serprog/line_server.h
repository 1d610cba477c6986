// The programmer of tests/serprog/fake_programmer.h at the far end of a real
// line: a TCP listener on 127.0.0.1 or the master side of a pseudo-terminal,
// served on a thread of its own. Each command moves the programmer's own
// fake clock by a millisecond, so that the chip's write cycles end after a
// few polls without anyone waiting. The thread stops when told, or by itself
// after kServeBound. Linux and the other POSIX systems only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "serial/clock.h"
#include "tests/serprog/fake_programmer.h"

namespace serprog::testing {

inline constexpr std::chrono::seconds kServeBound{30};

class LineServer {
 public:
  explicit LineServer(FakeConfig config = {}) : device_(clock_, config) {}
  ~LineServer() { Stop(); }
  LineServer(const LineServer&) = delete;
  LineServer& operator=(const LineServer&) = delete;

  // Listens on 127.0.0.1 and serves one connection after the other; the
  // port it listens on, or 0.
  std::uint16_t ListenTcp() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return 0;
    thread_ = std::thread([this] {
      const auto end = std::chrono::steady_clock::now() + kServeBound;
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        struct pollfd p{listener_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) continue;
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Serve(fd, end, true);
        ::close(fd);
      }
    });
    return ntohs(a.sin_port);
  }

  // Serves the master side `fd` of a pseudo-terminal (kept open by the
  // caller, with a slave descriptor of its own held open too).
  void ServeTerminal(int fd) {
    thread_ = std::thread([this, fd] { Serve(fd, std::chrono::steady_clock::now() + kServeBound, false); });
  }

  // Ends the thread; the programmer can be looked at afterwards.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
  }

  FakeProgrammer& Device() { return device_; }
  // A connection is closed by the server once this many commands have been
  // carried out on it (0: never), as a server that stops or is reset does.
  void CloseAfter(std::size_t commands) { closeAfter_ = commands; }

 private:
  // Until the peer hangs up (a connection), stop or the end.
  void Serve(int fd, std::chrono::steady_clock::time_point end, bool endsWithPeer) {
    std::uint8_t buffer[4096];
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      struct pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) {
        if (endsWithPeer) return;
        continue;
      }
      for (ssize_t i = 0; i < n; ++i) {
        if (device_.Take(buffer[i]) < 0) continue;
        clock_.Advance(std::chrono::milliseconds(1));
        if (endsWithPeer && closeAfter_ != 0 && ++served_ >= closeAfter_) {
          device_.Output().clear();
          return;
        }
      }
      std::vector<std::uint8_t> out(device_.Output().begin(), device_.Output().end());
      device_.Output().clear();
      std::size_t done = 0;
      while (done < out.size()) {
        const ssize_t w = ::write(fd, out.data() + done, out.size() - done);
        if (w <= 0) return;
        done += static_cast<std::size_t>(w);
      }
    }
  }

  serial::FakeClock clock_;
  FakeProgrammer device_;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  std::size_t closeAfter_ = 0;
  std::size_t served_ = 0;
};

}  // namespace serprog::testing
