// Time as a seam. The link's status-poll waits and the simulated chip's write
// cycle both ask a Clock, so tests run them on a FakeClock that moves only
// when someone sleeps on it, and never wait in real time. A program run by a
// user gets SystemClock().
#pragma once

#include <chrono>

namespace serial {

class Clock {
 public:
  using Duration = std::chrono::nanoseconds;  // also the time since the clock's own epoch

  virtual ~Clock() = default;
  virtual Duration Now() = 0;
  virtual void SleepFor(Duration d) = 0;
};

// The steady clock of the machine; SleepFor really sleeps.
Clock& SystemClock();

// A clock that stands still until SleepFor or Advance moves it; SleepFor
// returns at once. Not thread-safe: the whole system runs on one thread.
class FakeClock final : public Clock {
 public:
  Duration Now() override { return now_; }
  void SleepFor(Duration d) override {
    now_ += d;
    slept_ += d;
    ++sleeps_;
  }
  void Advance(Duration d) { now_ += d; }
  Duration Slept() const { return slept_; }  // total time spent in SleepFor
  int Sleeps() const { return sleeps_; }     // number of SleepFor calls

 private:
  Duration now_{};
  Duration slept_{};
  int sleeps_ = 0;
};

}  // namespace serial
