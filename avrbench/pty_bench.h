// The bench behind a pseudo-terminal, for the real POSIX backend: the
// firmware bench (firmware_bench.h) runs on a thread of its own, paced to the
// wall clock, and serves the master side of a pty; the backend opens the
// slave side by its path, as it opens /dev/ttyUSB0.
//
// A pty has no modem lines, so DTR reaches the bench through a seam: a
// serial::PosixSystem (System()) that forwards every call to the C library
// except the TIOCMBIS/TIOCMBIC of DTR, which it hands to the bench. A DTR
// change acts after every byte written before it, as on the bench itself:
// the bench takes in what waits on the pty before it acts on the change, and
// the call returns once it has.
//
// Time is the wall clock here: the emulation runs until the time that has
// passed since the start and no further (simavr runs several times faster
// than a real part), so the host's real time-outs see the firmware's real
// timing. Tests on the bench's own port run on simulated time instead and
// should be preferred; this one is for what only a real terminal shows.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "avrbench/firmware_bench.h"
#include "serial/posix_port.h"

namespace avrbench {

class PtyBench {
 public:
  explicit PtyBench(const BenchConfig& config);
  ~PtyBench();
  PtyBench(const PtyBench&) = delete;
  PtyBench& operator=(const PtyBench&) = delete;

  // False when the pty could not be made or the firmware not started; see Error().
  bool Ok() const { return ok_; }
  std::string Error() const;
  // The path the backend opens.
  const std::string& SlavePath() const { return slavePath_; }

  // The system calls the POSIX backend makes: the C library's, with DTR
  // passed to the bench. Must outlive the ports opened with it.
  serial::PosixSystem& System() { return *system_; }

  // Runs `f` on the bench while its thread is held: to set up or look at the
  // chip and the counters.
  void With(const std::function<void(FirmwareBench&)>& f);

  // What the seam does with DTR; returns once the bench has acted on it.
  void SetDtr(bool on);

 private:
  void Run();

  FirmwareBench bench_;
  std::unique_ptr<serial::PosixSystem> system_;
  int master_ = -1;
  int slave_ = -1;  // kept open, so that the terminal lives between ports
  std::string slavePath_;
  bool ok_ = false;
  int stop_[2] = {-1, -1};

  std::mutex mutex_;
  std::condition_variable changed_;
  bool dtrRequested_ = false;  // a change waits for the bench thread
  bool dtrLevel_ = false;
  std::uint64_t requests_ = 0, applied_ = 0;
  std::thread thread_;
};

}  // namespace avrbench
