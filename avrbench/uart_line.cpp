#include "avrbench/uart_line.h"

#include <algorithm>
#include <cmath>

namespace avrbench {
namespace {

// Bit k of a frame: 0 the start bit, 1 to 8 the data bits, 9 the stop bit.
bool FrameBit(std::uint8_t byte, int k) {
  if (k <= 0) return false;
  if (k >= kFrameBits - 1) return true;
  return ((byte >> (k - 1)) & 1) != 0;
}

}  // namespace

double UartLine::Send(std::uint8_t byte, double now, double bitTime) {
  const double start = std::max(now, idleFrom_);
  frames_.push_back(Frame{start, bitTime, byte});
  idleFrom_ = frames_.back().End();
  return start;
}

bool UartLine::Level(double t) const {
  // Frames do not overlap and are kept in order: the last one starting at or
  // before t is the only one that can cover it.
  auto it = std::upper_bound(frames_.begin(), frames_.end(), t,
                             [](double time, const Frame& f) { return time < f.start; });
  if (it == frames_.begin()) return true;
  const Frame& f = *(it - 1);
  if (t >= f.End()) return true;
  return FrameBit(f.byte, static_cast<int>(std::floor((t - f.start) / f.bitTime)));
}

double UartLine::NextFallingEdge(double t) const {
  for (const Frame& f : frames_) {
    if (f.End() <= t) continue;
    // The bit before the start bit is high: the line idled or a stop bit ended.
    for (int k = 0; k < kFrameBits - 1; ++k) {
      const double edge = f.start + k * f.bitTime;
      if (edge < t) continue;
      if (!FrameBit(f.byte, k) && (k == 0 || FrameBit(f.byte, k - 1))) return edge;
    }
  }
  return kNever;
}

void UartLine::Forget(double t) {
  while (!frames_.empty() && frames_.front().End() < t) frames_.pop_front();
}

double UartReceiver::Due(const UartLine& line) const {
  const double edge = line.NextFallingEdge(searchFrom_);
  if (edge == kNever) return kNever;
  return edge + (kFrameBits - 0.5) * bitTime_;
}

std::vector<Received> UartReceiver::Poll(const UartLine& line, double now) {
  std::vector<Received> out;
  for (;;) {
    const double edge = line.NextFallingEdge(searchFrom_);
    if (edge == kNever) break;
    const double stopSample = edge + (kFrameBits - 0.5) * bitTime_;
    if (stopSample > now) break;
    // A start bit that is high again at its middle was a glitch, not a frame.
    if (line.Level(edge + 0.5 * bitTime_)) {
      searchFrom_ = edge + 0.5 * bitTime_;
      continue;
    }
    Received r;
    for (int k = 1; k <= 8; ++k)
      if (line.Level(edge + (k + 0.5) * bitTime_)) r.byte = static_cast<std::uint8_t>(r.byte | (1u << (k - 1)));
    r.framingError = !line.Level(stopSample);
    r.at = stopSample;
    r.startEdge = edge;
    out.push_back(r);
    searchFrom_ = stopSample;
  }
  return out;
}

}  // namespace avrbench
