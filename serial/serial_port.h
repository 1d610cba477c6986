// The serial-port layer: the few things the SPI bridge link needs from a
// serial port, behind one small interface.
//
//   open a port by its path, exclusively;  set or clear DTR;
//   write a whole frame;  read exactly N bytes, with a bound on the wait;
//   throw away input nobody asked for;  say whether input is waiting;  close.
//
// Backends, each in whole files of its own and each depending only on this
// interface: POSIX (termios), Win32, and the simulated bridge-and-chip of
// sim/. Which one serves a port name is decided above them, in ports/.
//
// No call throws. Failures come back as results; the operating system's
// reason travels with them for messages and diagnostics, and what a
// backend knows beyond it as data of causes/causes.h (OpenError with its
// OpenCause for an open, PortFault for a transfer).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "causes/causes.h"

namespace serial {

// The result of reading a reply.
struct ReadResult {
  enum class Status {
    Ok,       // all requested bytes arrived
    Timeout,  // the bound passed first; `got` bytes had arrived
    Failed,   // an I/O error, end of file or hang-up; `got` bytes had arrived
  };
  Status status = Status::Failed;
  std::size_t got = 0;
  int systemCode = 0;  // for Failed: errno or GetLastError(); EIO for end of file or hang-up
};

// The bounds of a look at pending input (see Port): short beside the link's
// reply bound of 500 ms, long enough to take in several replies' worth.
inline constexpr std::chrono::milliseconds kDrainBound{20};
inline constexpr std::size_t kDrainBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeldInput = 64 * 1024;

// An open serial port. Destroying it closes the port: DTR is cleared and,
// where the backend changed them, the port's earlier settings are restored.
//
// Bytes that nobody asked for (noise, a bridge's greeting at power-up, the
// tail of a reply that came too late) would shift every later reply, so a
// port starts empty: whatever had arrived before the open is discarded by
// the open itself. Read never takes more than it is asked for; whatever else
// has arrived stays waiting, where PendingInput sees it and DiscardInput
// throws it away.
//
// A far end may send without pause (a broken adapter, a hostile server), so
// PendingInput and DiscardInput are bounded, whatever keeps arriving: each
// returns within kDrainBound and takes at most kDrainBytes into the
// program's memory, and a backend never holds more than kMaxHeldInput bytes
// that have not been read. The link asks for a stop between transactions,
// so a drain that returns is also what lets a stop request be heeded; what
// is left of an endless stream then fails the next read or the check after
// it, as any stray input does.
class Port {
 public:
  virtual ~Port() = default;
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Asserts (true) or clears (false) DTR. False when the system refused.
  virtual bool SetDtr(bool on) = 0;
  // Writes all n bytes, surviving interrupted and partial writes. False on an
  // error, with the reason in LastSystemCode().
  virtual bool Write(const std::uint8_t* data, std::size_t n) = 0;
  // Reads exactly n bytes into data, or stops when `bound` has passed since
  // the call began.
  virtual ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) = 0;
  // Throws away every byte that has arrived and not been read, without
  // waiting for any more (of a stream that does not stop, what the bounds
  // above allow). Bytes still on their way arrive afterwards as usual. False
  // when the system refused, with the reason in LastSystemCode().
  virtual bool DiscardInput() = 0;
  // How many bytes have arrived and wait to be read, at this moment, without
  // waiting for any: 0 when none (or when the system cannot tell). Right after
  // a complete reply, anything here is more than the far end was sent.
  virtual std::size_t PendingInput() = 0;
  virtual int LastSystemCode() const = 0;
  // What the last failed call's failure was, when the backend knows more
  // than LastSystemCode() says (for FileNotSaved the code is an errno
  // value); What::None otherwise, and always for a backend that never does.
  virtual PortFault LastFault() const { return {}; }
};

}  // namespace serial
