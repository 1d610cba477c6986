// One direction of an asynchronous serial line (8N1) as a waveform, and a
// UART receiver that samples it at its own speed.
//
// The sender puts frames on the line: a start bit (low), 8 data bits LSB
// first, a stop bit (high); the line idles high. The receiver finds a falling
// edge, samples each bit in the middle of its own bit time and hands out the
// byte at the sample of the stop bit. Sender and receiver need not agree on
// the speed: at the same nominal speed a few percent apart the bytes come
// through as a real UART gets them, and at speeds far apart the receiver gets
// what a real one gets then - fewer or more bytes, framing errors, garbage.
//
// Time is a double count of any unit (the bench uses CPU cycles of the AVR).
// A receiver decodes only samples at or before the time it is polled with,
// and a sender never starts a frame before the present, so nothing decoded
// is ever changed by a later frame. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <limits>
#include <vector>

namespace avrbench {

inline constexpr double kNever = std::numeric_limits<double>::infinity();
inline constexpr int kFrameBits = 10;  // start, 8 data, stop

class UartLine {
 public:
  // Sends `byte` at `bitTime` per bit, starting at `now` or when the frame
  // before it has ended, whichever is later. Returns the frame's start.
  double Send(std::uint8_t byte, double now, double bitTime);
  // When the last frame sent ends (its stop bit); 0 before any.
  double IdleFrom() const { return idleFrom_; }
  // The level at time t: true is high (idle, stop bit, a 1 bit).
  bool Level(double t) const;
  // The first falling edge at or after t, or kNever when none is known.
  double NextFallingEdge(double t) const;
  // Drops frames that ended before t; nobody may ask about times before it.
  void Forget(double t);

 private:
  struct Frame {
    double start;
    double bitTime;
    std::uint8_t byte;
    double End() const { return start + kFrameBits * bitTime; }
  };
  std::deque<Frame> frames_;
  double idleFrom_ = 0;
};

// A byte a receiver took off the line.
struct Received {
  std::uint8_t byte = 0;
  double at = 0;              // the time of its stop bit's sample
  double startEdge = 0;       // the falling edge it started at
  bool framingError = false;  // the stop bit read low
};

class UartReceiver {
 public:
  explicit UartReceiver(double bitTime = 1) : bitTime_(bitTime) {}
  void SetBitTime(double bitTime) { bitTime_ = bitTime; }
  double BitTime() const { return bitTime_; }

  // The earliest time at which Poll could hand out a byte, given what is on
  // the line now; kNever when no frame has started.
  double Due(const UartLine& line) const;
  // Every byte whose stop-bit sample is at or before `now`, in order.
  std::vector<Received> Poll(const UartLine& line, double now);
  // Where the receiver looks for the next start bit: what lies before is done.
  double SearchFrom() const { return searchFrom_; }
  // Forgets the line before `t`: a receiver switched on at t.
  void StartAt(double t) { searchFrom_ = t; }

 private:
  double bitTime_;
  double searchFrom_ = 0;
};

}  // namespace avrbench
