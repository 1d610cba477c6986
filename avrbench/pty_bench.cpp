#include "avrbench/pty_bench.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace avrbench {
namespace {

// The C library, except DTR, which goes to the bench.
class DtrSeam final : public serial::PosixSystem {
 public:
  explicit DtrSeam(PtyBench& bench) : bench_(bench) {}
  int Ioctl(int fd, unsigned long request, int* arg) override {
    if ((request == TIOCMBIS || request == TIOCMBIC) && arg != nullptr && (*arg & TIOCM_DTR) != 0) {
      bench_.SetDtr(request == TIOCMBIS);
      return 0;
    }
    return serial::PosixSystem::Ioctl(fd, request, arg);
  }

 private:
  PtyBench& bench_;
};

}  // namespace

PtyBench::PtyBench(const BenchConfig& config) : bench_(config), system_(std::make_unique<DtrSeam>(*this)) {
  if (!bench_.Ok()) return;
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) return;
  slavePath_ = name;
  // The far end of a serial cable echoes nothing and changes no byte.
  struct termios raw{};
  if (::tcgetattr(slave_, &raw) == 0) {
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
  }
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  if (::pipe(stop_) != 0) return;
  ok_ = true;
  thread_ = std::thread([this] { Run(); });
}

PtyBench::~PtyBench() {
  if (thread_.joinable()) {
    const char stop = 1;
    (void)!::write(stop_[1], &stop, 1);
    thread_.join();
  }
  for (int fd : {stop_[0], stop_[1], master_, slave_})
    if (fd >= 0) ::close(fd);
}

std::string PtyBench::Error() const {
  if (!bench_.Ok()) return bench_.Error();
  return ok_ ? std::string() : std::string("no pseudo-terminal");
}

void PtyBench::With(const std::function<void(FirmwareBench&)>& f) {
  std::lock_guard<std::mutex> lock(mutex_);
  f(bench_);
}

void PtyBench::SetDtr(bool on) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!ok_) return;
  dtrLevel_ = on;
  dtrRequested_ = true;
  const std::uint64_t mine = ++requests_;
  changed_.wait(lock, [&] { return applied_ >= mine; });
}

void PtyBench::Run() {
  using Wall = std::chrono::steady_clock;
  const Wall::time_point start = Wall::now();
  const serial::Clock::Duration simStart = bench_.Now();
  std::vector<std::uint8_t> buffer(4096);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // What the host wrote, before any DTR change it made after writing it.
      for (;;) {
        const ssize_t r = ::read(master_, buffer.data(), buffer.size());
        if (r <= 0) break;
        bench_.HostWrite(buffer.data(), static_cast<std::size_t>(r));
      }
      if (dtrRequested_) {
        bench_.HostSetDtr(dtrLevel_);
        dtrRequested_ = false;
        applied_ = requests_;
        changed_.notify_all();
      }
      const serial::Clock::Duration target = simStart + (Wall::now() - start);
      if (bench_.Now() < target) bench_.SleepFor(target - bench_.Now());
      if (const std::size_t n = bench_.HostPending(); n > 0) {
        std::vector<std::uint8_t> out(n);
        const serial::ReadResult got = bench_.HostRead(out.data(), n, serial::Clock::Duration{});
        std::size_t done = 0;
        while (done < got.got) {
          const ssize_t w = ::write(master_, out.data() + done, got.got - done);
          if (w <= 0) break;
          done += static_cast<std::size_t>(w);
        }
      }
    }
    // Woken by the host's bytes, a stop, or every 200 us while the emulation
    // keeps up with the clock: a frame at 115200 lasts 87 us.
    struct pollfd p[2] = {{master_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    const struct timespec tick{0, 200000};
    ::ppoll(p, 2, &tick, nullptr);
    if (p[1].revents != 0) return;
  }
}

}  // namespace avrbench
