// An SPI serial EEPROM of the 25-series kind, as its datasheets describe it,
// seen from its four pins: chip select, the byte shifted in on MOSI and the
// byte shifted out on MISO. By default the window's chip (256 bytes, one
// address byte, 16-byte pages); any chip of sim/chip_models.h otherwise.
//
//   - The instruction is decoded from the first byte after chip select falls.
//   - READ (0x03, address) streams bytes from the address upward, wrapping
//     from the last byte to the first, for as long as the selection lasts.
//     The address is one, two or three bytes, most significant first; bits
//     above the array's size are ignored. On the 512-byte chip address bit 8
//     travels as bit 3 of the READ and WRITE codes (0x0B, 0x0A).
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
//     the upper quarter of the array (0xC0-0xFF of 256 bytes), 10 the upper
//     half, 11 the whole array; a WRITE into a protected page is dropped
//     without a cycle, and WEL stays as it was.
//   - A part with a permanent block (sim/chip_models.h: the factory's ID)
//     treats that block as protected whatever BP1:BP0 say: a WRITE into it
//     is dropped the same way, and no WRSR can lift that. A new or Reset()
//     chip of such a part has a fresh random ID (NewChipBytes); SetBytes
//     and SetContents, which stand for the chip's file, replace it too.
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
#include <span>
#include <vector>

#include "chips/instructions.h"
#include "serial/clock.h"
#include "sim/chip_models.h"

namespace sim {

class Eeprom {
 public:
  static constexpr std::size_t kSize = 256;  // the window's chip
  using Memory = std::array<std::uint8_t, kSize>;

  // The instruction codes and status bits are the family's
  // (chips/instructions.h).
  static constexpr std::uint8_t kUndriven = 0xFF;  // MISO while the chip does not drive it

  static constexpr std::size_t kDefaultPageSize = 16;
  static constexpr serial::Clock::Duration kDefaultWriteCycle = std::chrono::milliseconds(5);

  // An erased chip (every byte 0xFF; a part's ID in its ID's bytes), status
  // 0, tWC 5 ms: the window's chip (page 16), or `model` with its own page.
  explicit Eeprom(serial::Clock& clock = serial::SystemClock());
  explicit Eeprom(const ChipModel& model, serial::Clock& clock = serial::SystemClock());

  void SetClock(serial::Clock& clock) { clock_ = &clock; }
  serial::Clock& Clock() const { return *clock_; }

  // Another chip in the socket: erased, with the model's page and the default
  // settings.
  void SetModel(const ChipModel& model);
  const ChipModel& Model() const { return model_; }
  std::size_t Size() const { return memory_.size(); }

  // A power of two from 8 bytes to the size of the array (the pages makers
  // give their chips); other values are ignored.
  void SetPageSize(std::size_t bytes);
  std::size_t PageSize() const { return pageSize_; }
  void SetWriteCycleTime(serial::Clock::Duration t) { writeCycle_ = t; }
  serial::Clock::Duration WriteCycleTime() const { return writeCycle_; }

  // The first 256 bytes of the memory array (all of the window's chip), after
  // any write cycle that has ended by now.
  const Memory& Contents();
  // Replaces the first 256 bytes of the memory array at once, without a
  // write cycle.
  void SetContents(const Memory& contents);

  // The whole memory array, after any write cycle that has ended by now.
  std::span<const std::uint8_t> Bytes();
  // Replaces the whole memory array at once, without a write cycle. False,
  // and nothing changed, when `bytes` is not exactly Size() long.
  bool SetBytes(std::span<const std::uint8_t> bytes);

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

  // Back to an erased chip (a new ID on a part that has one) with status 0
  // and the default settings; the clock and the model stay.
  void Reset();

 private:
  enum class Phase {
    Opcode,      // waiting for the instruction byte
    Address,     // READ or WRITE: waiting for the address bytes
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
  bool Permanent(std::size_t address) const;
  // The instruction `opcode` stands for on this chip; `addressHigh` is the
  // address bit it carries on the 512-byte one (0 or 1, above the address byte).
  std::uint8_t Decode(std::uint8_t opcode, std::size_t& addressHigh) const;

  serial::Clock* clock_;
  ChipModel model_;
  std::vector<std::uint8_t> memory_;
  Memory view_{};  // what Contents() hands out
  std::size_t pageSize_ = kDefaultPageSize;
  serial::Clock::Duration writeCycle_ = kDefaultWriteCycle;
  std::uint8_t wel_ = 0;         // kStatusWel or 0
  std::uint8_t protect_ = 0;     // the BP bits, in place
  std::deque<std::uint8_t> statusScript_;
  bool stuckBusy_ = false;
  std::function<void()> onProgrammed_;

  // The selection in progress.
  bool selected_ = false;
  Phase phase_ = Phase::Opcode;
  std::uint8_t opcode_ = 0;
  std::size_t bytes_ = 0;         // bytes shifted in this selection
  int addressLeft_ = 0;           // READ, WRITE: address bytes still to come
  std::size_t address_ = 0;       // READ: next address; WRITE: page base
  std::size_t offset_ = 0;        // WRITE: next position in the page
  std::vector<int> latch_;        // WRITE: latched byte or -1, one per page byte
  int newStatus_ = -1;            // WRSR: the value, or -1
  int scriptedStatus_ = -1;       // RDSR: the scripted answer, or -1

  // The write cycle in progress.
  enum class Cycle { None, Array, StatusRegister };
  Cycle cycle_ = Cycle::None;
  serial::Clock::Duration cycleEnd_{};
  std::size_t cyclePage_ = 0;
  std::vector<int> cycleData_;
  std::uint8_t cycleStatus_ = 0;
};

}  // namespace sim
