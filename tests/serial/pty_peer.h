// A pseudo-terminal standing in for a serial port and the bridge behind it.
// The slave side is the "device" the backend opens by its path; the master
// side is the bridge's end of the cable. Used by the backend's tests and by
// its benchmark; Linux only.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace serial::pty_peer {

class Pty {
 public:
  Pty() {
    char name[256] = {};
    if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
    slavePath_ = name;
  }
  ~Pty() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  const std::string& SlavePath() const { return slavePath_; }
  int master() const { return master_; }
  // The test keeps one slave descriptor of its own, so that the terminal and
  // its settings live on between the ports opened on it.
  int slave() const { return slave_; }

  // The bridge unplugged: the slave side is hung up.
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  bool WriteMaster(const std::vector<std::uint8_t>& bytes) const { return WriteAll(master_, bytes.data(), bytes.size()); }

  // Up to n bytes from the master side, waiting at most `bound` in all.
  std::vector<std::uint8_t> ReadMaster(std::size_t n, std::chrono::milliseconds bound) const {
    std::vector<std::uint8_t> got;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (got.size() < n) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      struct pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buffer[256];
      const std::size_t want = n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer;
      const ssize_t r = ::read(master_, buffer, want);
      if (r <= 0) break;
      got.insert(got.end(), buffer, buffer + r);
    }
    return got;
  }

  static bool WriteAll(int fd, const std::uint8_t* data, std::size_t n) {
    while (n > 0) {
      const ssize_t r = ::write(fd, data, n);
      if (r <= 0) return false;
      data += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// The bridge's end of the cable, played on a thread of its own until
// destroyed: `answer` is handed each lot of bytes read from the master side
// (at most `most` at a time) and fills `reply` with what goes back to it
// (the same vector each time, emptied first, so that a busy loop-back
// allocates nothing). It never
// sleeps: it waits in poll() for bytes or for the request to stop. The
// thread ends when the master side is gone or a write back fails.
class Peer {
 public:
  using Answer = std::function<void(const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& reply)>;

  Peer(int master, Answer answer, std::size_t most = 512) : master_(master), answer_(std::move(answer)), most_(most) {
    if (::pipe(stop_) != 0) return;
    thread_ = std::thread([this] { Run(); });
  }
  ~Peer() {
    if (thread_.joinable()) {
      const char stop = 1;
      (void)!::write(stop_[1], &stop, 1);
      thread_.join();
    }
    for (int fd : stop_)
      if (fd >= 0) ::close(fd);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  void Run() {
    std::vector<std::uint8_t> buffer(most_);
    std::vector<std::uint8_t> reply;
    for (;;) {
      struct pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) continue;
      if (p[1].revents != 0) return;
      // Pty keeps a slave descriptor open, so a hang-up or an error here
      // means the master itself is gone.
      if ((p[0].revents & POLLIN) == 0) return;
      const ssize_t r = ::read(master_, buffer.data(), buffer.size());
      if (r <= 0) return;
      reply.clear();
      answer_(buffer.data(), static_cast<std::size_t>(r), reply);
      if (!Pty::WriteAll(master_, reply.data(), reply.size())) return;
    }
  }

  int master_;
  Answer answer_;
  std::size_t most_;
  int stop_[2] = {-1, -1};
  std::thread thread_;
};

// A bridge that answers every byte with the same byte: a loop-back plug.
class EchoPeer {
 public:
  explicit EchoPeer(int master)
      : peer_(master, [](const std::uint8_t* data, std::size_t n, std::vector<std::uint8_t>& reply) {
          reply.assign(data, data + n);
        }) {}

 private:
  Peer peer_;
};

}  // namespace serial::pty_peer
