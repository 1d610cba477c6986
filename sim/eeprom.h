// A 256-byte SPI serial EEPROM of the 25-series kind (one-byte address), as
// its datasheets describe it, seen from its four pins: chip select, the byte
// shifted in on MOSI and the byte shifted out on MISO.
//
//   - The instruction is decoded from the first byte after chip select falls.
//   - READ (0x03, address) streams bytes from the address upward, wrapping
//     from 0xFF to 0x00, for as long as the selection lasts.
//   - WRITE (0x02, address, data...) needs the write-enable latch (WEL, status
//     bit 1). The data goes into a page buffer whose address wraps within the
//     page; the write cycle starts when chip select rises, and only when the
//     selection ended after whole bytes. During the cycle status bit 0 (WIP)
//     is set and only RDSR is served; at its end the latched bytes are
//     programmed and WEL is cleared. Bytes of the page that were not latched
//     keep their value.
//   - WREN (0x06) and WRDI (0x04) act only when they were the one byte of
//     their selection: WREN sets WEL, WRDI clears it.
//   - RDSR (0x05) answers the status register on every following byte.
//   - WRSR (0x01, value) needs WEL and sets the block-protection bits
//     BP1:BP0 (status bits 3:2) through a write cycle of its own. 01 protects
//     0xC0-0xFF, 10 protects 0x80-0xFF, 11 the whole array; a WRITE into a
//     protected page is dropped without a cycle, and WEL stays as it was.
//   - MISO is not driven outside the data phase of READ and RDSR, and the
//     bridge's pull-up makes an undriven line read 0xFF.
//
// Time comes from a serial::Clock, so a test on a FakeClock runs a 5 ms write
// cycle without waiting for it. A cycle that has ended is carried out the next
// time anyone looks at the chip (any call below). Not thread-safe.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "serial/clock.h"

namespace sim {

class Eeprom {
 public:
  static constexpr std::size_t kSize = 256;
  using Memory = std::array<std::uint8_t, kSize>;

  static constexpr std::uint8_t kWrsr = 0x01;   // write status register (block protection)
  static constexpr std::uint8_t kWrite = 0x02;  // write from the address, within one page
  static constexpr std::uint8_t kRead = 0x03;   // read from the address upward
  static constexpr std::uint8_t kWrdi = 0x04;   // clear the write-enable latch
  static constexpr std::uint8_t kRdsr = 0x05;   // read status register
  static constexpr std::uint8_t kWren = 0x06;   // set the write-enable latch

  static constexpr std::uint8_t kWip = 0x01;           // status: write cycle in progress
  static constexpr std::uint8_t kWel = 0x02;           // status: write-enable latch
  static constexpr std::uint8_t kBlockProtect = 0x0C;  // status: BP1:BP0
  static constexpr std::uint8_t kUndriven = 0xFF;      // MISO while the chip does not drive it

  static constexpr std::size_t kDefaultPageSize = 16;
  static constexpr serial::Clock::Duration kDefaultWriteCycle = std::chrono::milliseconds(5);

  // An erased chip (every byte 0xFF), status 0, page 16, tWC 5 ms.
  explicit Eeprom(serial::Clock& clock = serial::SystemClock());

  void SetClock(serial::Clock& clock) { clock_ = &clock; }
  serial::Clock& Clock() const { return *clock_; }

  // 8 or 16 bytes, the two page sizes of the family; other values are ignored.
  void SetPageSize(std::size_t bytes);
  std::size_t PageSize() const { return pageSize_; }
  void SetWriteCycleTime(serial::Clock::Duration t) { writeCycle_ = t; }

  // The memory array, after any write cycle that has ended by now.
  const Memory& Contents();
  // Replaces the memory array at once, without a write cycle.
  void SetContents(const Memory& contents);

  // The status register as RDSR would answer it now.
  std::uint8_t Status();
  // Sets WEL and BP1:BP0 from `status` (bits 1 to 3). WIP follows the write
  // cycle only and other bits read 0, so they are not taken.
  void SetStatus(std::uint8_t status);

  // The next RDSR selections answer these values (one value per selection,
  // on all its bytes) instead of the register, in order; then the register
  // again. The instruction is otherwise served as usual.
  void ScriptStatus(std::vector<std::uint8_t> values);

  // A chip whose WIP never clears: it stays busy, serves only RDSR, and no
  // write cycle ever ends until this is turned off again.
  void SetStuckBusy(bool stuck) { stuckBusy_ = stuck; }

  // Called after each write cycle of the memory array has been carried out.
  void SetOnProgrammed(std::function<void()> callback) { onProgrammed_ = std::move(callback); }

  // The pins. Select is chip select falling; Deselect is it rising, with
  // `wholeBytes` false when the selection ended in the middle of a byte.
  void Select();
  void Deselect(bool wholeBytes = true);
  bool Selected() const { return selected_; }
  // One byte clocked through the chip while selected: `mosi` in, the result out.
  std::uint8_t Shift(std::uint8_t mosi);

  // Back to an erased chip with status 0 and the default settings; the clock stays.
  void Reset();

 private:
  enum class Phase {
    Opcode,      // waiting for the instruction byte
    Address,     // READ or WRITE: waiting for the address byte
    ReadData,    // READ: streaming the array
    WriteData,   // WRITE: latching into the page buffer
    Status,      // RDSR: streaming the status
    StatusData,  // WRSR: waiting for the new status
    Latch,       // WREN or WRDI seen; acts when chip select rises
    Ignored,     // unknown instruction, a busy chip, or a WRITE without WEL
  };

  void Settle();
  bool Busy() const { return stuckBusy_ || cycle_ != Cycle::None; }
  bool Protected(std::size_t address) const;

  serial::Clock* clock_;
  Memory memory_{};
  std::size_t pageSize_ = kDefaultPageSize;
  serial::Clock::Duration writeCycle_ = kDefaultWriteCycle;
  std::uint8_t wel_ = 0;         // kWel or 0
  std::uint8_t protect_ = 0;     // the BP bits, in place
  std::deque<std::uint8_t> statusScript_;
  bool stuckBusy_ = false;
  std::function<void()> onProgrammed_;

  // The selection in progress.
  bool selected_ = false;
  Phase phase_ = Phase::Opcode;
  std::uint8_t opcode_ = 0;
  std::size_t bytes_ = 0;     // bytes shifted in this selection
  std::uint8_t address_ = 0;  // READ: next address; WRITE: page base
  std::size_t offset_ = 0;    // WRITE: next position in the page
  std::array<int, Eeprom::kDefaultPageSize> latch_{};  // WRITE: latched byte or -1
  int newStatus_ = -1;                                 // WRSR: the value, or -1
  int scriptedStatus_ = -1;                            // RDSR: the scripted answer, or -1

  // The write cycle in progress.
  enum class Cycle { None, Array, StatusRegister };
  Cycle cycle_ = Cycle::None;
  serial::Clock::Duration cycleEnd_{};
  std::uint8_t cyclePage_ = 0;
  std::array<int, Eeprom::kDefaultPageSize> cycleData_{};
  std::uint8_t cycleStatus_ = 0;
};

}  // namespace sim
