// The simulated SPI bridge with a 25-series EEPROM in its socket, and the
// serial port through which the link drives it.
//
// The bridge works as the real one does: DTR asserted selects the chip, and
// every byte written to the port is shifted through the chip while the byte
// the chip shifts back is queued for reading. With the chip deselected the
// line reads 0xFF (the pull-up on MISO).
//
// Names. The chip in the socket is part of the name, never taken from what a
// caller assumes about it (a real chip does not change with a command-line
// option either):
//   - "sim": one bridge per process holding the window's chip (256 bytes,
//     16-byte pages) in memory for the run. Every open of "sim" reaches the
//     same bridge, so data written through one open is read back through the
//     next. "sim:CHIP" (CHIP a name of sim/chip_models.h, "sim:25x640") is
//     the same for that chip, one bridge per chip.
//   - "sim:PATH" and "sim:CHIP:PATH": the chip's bytes live in the file PATH
//     (a PATH that is itself a chip's name is written "./25x640"). A first
//     field shaped like a chip's name ("25x" and digits, in any case) that
//     no chip of the family has ("sim:25x999", "sim:25x64:chip.bin"), or
//     one edit from a maker's number ("sim:25LC64"), is a mistyped chip,
//     refused, never taken for a file's name. A maker's number itself
//     ("sim:25LC640A") is its chip (sim/chip_models.h). Each open
//     loads the file (an erased one is created when it is missing); after
//     every completed write cycle the file is replaced as a whole, through a
//     temporary file and a rename, so that an interrupted run never leaves a
//     half-written chip behind. A file whose size is not the chip's is
//     refused, never overwritten. The status register is not kept in the
//     file.
// A bridge is opened exclusively, like a real port: a second open while a
// port to it exists is refused as busy. A chip file is also locked while a
// port to it is open, so that another process opening it is refused as busy
// too (chip_file_lock.h).
//
// The port can be given an adapter's latency (AdapterSettings): the time a
// USB serial adapter holds each reply before it reaches the program, so that
// benchmarks can show what a CDC-ACM, CH340 or FTDI adapter costs. It can
// also be given a socket: a file whose existence says whether the chip is
// plugged in, so that a production run can be tried and tested with chips
// inserted and taken out ("sim:25AA02E48:chip.bin?socket=FLAG", ports.h).
//
// "sim:PART" and "sim:PART:PATH" hold one of the makers' parts of chips/
// part_table.h ("sim:25AA02E48"): a new chip, and a chip file made by the
// open, has a random ID that no write changes (sim/eeprom.h); an existing
// file of the part's size is taken as it is, ID and all.
//
// Tests reach the bridges directly: InMemoryBridge(), BridgeNamed(), or a
// Bridge of their own opened with OpenBridgePort(). The chip, the clock, the
// faults and the log are set and read on the Bridge. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "serial/clock.h"
#include "serial/serial_port.h"
#include "sim/chip_file_lock.h"
#include "sim/eeprom.h"

namespace sim {

// Ways in which a bridge or its chip can misbehave.
struct Faults {
  // The bridge answers nothing (unplugged or unpowered): writes are taken,
  // no byte ever comes back, and the chip sees nothing.
  bool noReply = false;
  // The last `lostReplyBytes` bytes of every reply never come back, though
  // the chip saw the whole frame.
  std::size_t lostReplyBytes = 0;
  // The reply comes in pieces of `pieceSize` bytes, `pieceGap` apart (0: all
  // at once). A reader must gather them; pieces later than its bound are lost
  // to it.
  std::size_t pieceSize = 0;
  serial::Clock::Duration pieceGap{};
  // Status bit 0 never clears: the chip stays busy for ever.
  bool stuckBusy = false;
  // No chip in the socket: every byte read is this level (0xFF with MISO
  // pulled up, 0x00 with it pulled down).
  std::optional<std::uint8_t> noChip = std::nullopt;
  // Every write to the port fails, as a port whose device has gone does.
  bool writeFails = false;
  // Every reply carries this many bytes of 0xFF after it, more than the
  // frame had: a bridge that answers one byte too many.
  std::size_t extraReplyBytes = 0;
  // A flaky bridge or a loose wire: each reply byte comes back with one bit
  // flipped, at random, once in `flipOneIn` bytes (0: never). The chip saw
  // the right bytes; only the reply is spoilt. The random sequence starts
  // again, the same every time, whenever the faults are set.
  std::uint32_t flipOneIn = 0;
};

// What the adapter between the program and the bridge adds, and the socket
// the chip sits in.
struct AdapterSettings {
  // Every reply arrives this long after its frame was written.
  serial::Clock::Duration latency{};
  // When not empty: the chip is in its socket only while this file exists
  // (any kind of file; its contents do not matter). Looked at as chip select
  // falls, so each selection has the chip in it or not as a whole; without
  // the chip the bridge answers as with none (MISO pulled up: every byte
  // 0xFF) and the chip sees nothing. A test inserts and removes the chip by
  // creating and deleting the file. A chip kept in memory is the same chip
  // each time it is put back. A chip kept in a file is the one in the file
  // when it is put in: while the socket is empty a test may replace the
  // chip file (another chip) or delete it (a new chip from the factory, with
  // a new ID, saved as the file); a file of the wrong size leaves the socket
  // empty, and the file as it is.
  std::filesystem::path socket{};
};

// One entry of the log: a stretch of the line between two chip-select
// changes, with the bytes written to the port and the bytes the line carried
// back (before any reply fault). Every selection makes an entry, even one
// without bytes; bytes written while deselected make one with selected false.
struct Selection {
  bool selected = false;
  std::vector<std::uint8_t> in;
  std::vector<std::uint8_t> out;
  bool operator==(const Selection&) const = default;
};

class Bridge {
 public:
  static constexpr std::size_t kLogLimit = 4096;  // oldest entries are dropped beyond this

  Bridge();                                    // the window's chip lives in memory
  explicit Bridge(std::filesystem::path file); // the window's chip lives in `file`
  explicit Bridge(const ChipModel& model, std::filesystem::path file = {});
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  Eeprom& Chip() { return chip_; }
  // The clock of the chip's write cycle and of the reply's timing.
  void SetClock(serial::Clock& clock) { chip_.SetClock(clock); }
  serial::Clock& Clock() const { return chip_.Clock(); }

  void SetFaults(const Faults& faults);
  const Faults& GetFaults() const { return faults_; }

  const std::deque<Selection>& Log() const { return log_; }
  void ClearLog() { log_.clear(); }

  bool IsOpen() const { return open_; }
  const std::filesystem::path& File() const { return file_; }

  // The bridge puts `bytes` on the line unasked (noise, a greeting at power-up):
  // they arrive now and wait to be read - while no port is open, in the
  // adapter, for the next open to find (and discard).
  void SendUnasked(const std::vector<std::uint8_t>& bytes);

  // Erased chip (the same model), status 0, default page size and tWC, no
  // faults, empty log, the system clock. The file of a file-backed bridge is
  // left alone.
  void Reset();

 private:
  friend class BridgePort;
  friend std::unique_ptr<serial::Port> OpenBridgePort(Bridge& bridge, const AdapterSettings& adapter,
                                                      serial::OpenError* error);

  // Bytes on their way to the open port, in pieces that arrive at their time.
  struct Piece {
    serial::Clock::Duration arrival;
    std::vector<std::uint8_t> bytes;
    std::size_t taken = 0;
  };

  bool Load(serial::OpenError& why);
  // The chip of the file put into the socket of an open port; false (the
  // socket stays empty) when there is no usable one.
  bool Reinsert();
  void Persist();
  Selection& Current();

  Eeprom chip_;
  std::filesystem::path file_;
  Faults faults_;
  std::minstd_rand flips_;
  std::deque<Selection> log_;
  std::deque<Piece> line_;
  bool open_ = false;
  bool selected_ = false;    // the level of DTR, as the bridge sees it
  bool entryOpen_ = false;   // the last log entry is the current stretch
  bool persistFailed_ = false;
  int persistCode_ = 0;
  bool chipSelected_ = false;  // the chip took part in the selection under way
  ChipFileLock lock_;  // the chip file's, while a port is open
};

// Opens a port to `bridge`: DTR cleared, the reply queue empty. Null when a
// port to it is already open (Busy) or its file cannot be used, with the
// reason in *error when given. The bridge must outlive the port.
std::unique_ptr<serial::Port> OpenBridgePort(Bridge& bridge, serial::OpenError* error = nullptr);
std::unique_ptr<serial::Port> OpenBridgePort(Bridge& bridge, const AdapterSettings& adapter,
                                             serial::OpenError* error = nullptr);

// What a simulator's name asks for, read as BridgeNamed reads it.
struct SimulatorName {
  enum class Problem {
    None,
    NotASimulator,  // not "sim" or "sim:...", or nothing after "sim:" or "sim:CHIP:"
    UnknownChip,    // the first field looks like a chip's name, but no chip of the family has it
  };
  Problem problem = Problem::None;
  const ChipModel* model = nullptr;  // the chip it names; null: the window's chip
  std::string file;                  // the chip file's path as written; empty: in memory
  std::string chipField;             // for UnknownChip: the field as written ("25x999")
};
SimulatorName ReadSimulatorName(std::string_view name);

// The one in-memory bridge of "sim".
Bridge& InMemoryBridge();
// The bridge that a name opens: "sim", "sim:CHIP", "sim:PATH" or
// "sim:CHIP:PATH" (one bridge per chip in memory, one per file whatever the
// spelling of its path). A file's bridge takes the chip its name gives when
// it is not open. Bridges live until the process ends. Null for a name that
// ReadSimulatorName finds a problem in.
Bridge* BridgeNamed(const std::string& name);
// Every bridge that BridgeNamed has handed out goes back to Reset().
void ResetSimulators();

}  // namespace sim
