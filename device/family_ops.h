// The whole chip for any member of the 25-series family, over the SPI bus
// the caller hands in (device/spi_bus.h; the callers open and close what is
// behind it). Used by eep25-cli; the
// window keeps its own 256-byte operations (device/chip_ops.h).
//
// What sets these apart from the window's operations:
//   - the chip's geometry comes from the caller: size, address width (one,
//     two or three bytes; address bit 8 in the instruction on the 512-byte
//     chip), and the page;
//   - frames stay within the bridge's 64 bytes: reads take as much as fits,
//     writes go in page-aligned chunks of one frame each (a page larger than
//     a frame is written in several aligned chunks, each its own write cycle);
//   - after each chunk the status is polled at once and then at most once a
//     millisecond, instead of every 10 ms, so a write runs at the chip's own
//     speed; kBusyBound still ends the wait for a chip that never finishes;
//   - a write can leave out the chunks the chip already holds;
//   - the chip can be probed, its block protection read and cleared, and a
//     read repeated to catch an unstable line.
// Results are LinkResult (device/spi_bus.h) with the bus's LastFailure() for
// the details, plus small outcomes of their own. The waits are on the bus's
// clock. Nothing here shows anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "device/chip_table.h"
#include "device/spi_bus.h"

// What the operations know of the chip.
struct ChipGeometry {
  int size = 256;
  int addressBytes = 1;
  bool addressBit8InInstruction = false;
  // The page the writes assume: a WRITE never crosses a multiple of it.
  int page = 4;
};

// The window's chip as the window writes it: 256 bytes, one address byte,
// and 4-byte blocks, which fit inside the page of every 256-byte chip.
ChipGeometry WindowChipGeometry();

// A chip of the table, with `page` (0: the table's page) as its page.
ChipGeometry GeometryOf(const ChipType& type, int page = 0);

// The fewest polls a write cycle gets: at most one in this time.
inline constexpr std::chrono::milliseconds kFastPollInterval{1};

// Data bytes in one READ and in one WRITE chunk of this chip.
int ReadChunkBytes(const ChipGeometry& chip);
int WriteChunkBytes(const ChipGeometry& chip);

// One READ of `count` bytes (1 to ReadChunkBytes) from `address`.
LinkResult ReadChipRange(SpiBus& bus, const ChipGeometry& chip, int address, std::uint8_t* destination, int count);

// Polls the status at once, then at most once per kFastPollInterval, until
// bit 0 is clear; ChipBusy after kBusyBound. The last status read goes to
// *status when given.
LinkResult WaitWhileBusy(SpiBus& bus, std::uint8_t* status = nullptr);

// WREN, one WRITE of `count` bytes (1 to WriteChunkBytes) at `address`, and
// WaitWhileBusy. The chunk must lie within one page; that is the caller's
// business, as WRITE wraps within the page.
LinkResult WriteChipChunk(SpiBus& bus, const ChipGeometry& chip, int address, const std::uint8_t* source, int count);

// Called as the work goes on with the bytes done and the bytes in all.
using ChipProgress = std::function<void(int done, int total)>;

// Reads the whole chip into `destination` (chip.size bytes), which is
// written only when every READ succeeded.
LinkResult ReadWholeChip(SpiBus& bus, const ChipGeometry& chip, std::span<std::uint8_t> destination);

// The first address at which two readings differ.
struct Instability {
  int address = 0;
  std::uint8_t first = 0;
  std::uint8_t second = 0;
};

struct StableReadResult {
  LinkResult link = LinkResult::Ok;
  std::optional<Instability> unstable;  // set when the two readings differed
};

// Reads the whole chip twice and compares; `destination` gets the chip only
// when both readings agree.
StableReadResult ReadWholeChipTwice(SpiBus& bus, const ChipGeometry& chip, std::span<std::uint8_t> destination);

struct FamilyCompareResult {
  LinkResult link = LinkResult::Ok;  // anything but Ok: the comparison did not finish
  bool equal = false;
  int address = 0;  // the first differing byte, when !equal and link is Ok
  std::uint8_t chipByte = 0;
  std::uint8_t imageByte = 0;
};

// Reads the chip chunk by chunk and compares with `image` (chip.size
// bytes), stopping after the first chunk that differs.
FamilyCompareResult CompareWholeChip(SpiBus& bus, const ChipGeometry& chip, std::span<const std::uint8_t> image);

// The chunks of a write: page-aligned, of WriteChunkBytes, in address order.
struct WritePlan {
  std::vector<int> chunks;  // the start address of each chunk to write
  int chunkBytes = 0;
  int totalChunks = 0;
  int pagesTouched = 0;  // pages with at least one chunk to write
  int totalPages = 0;
};

// Every chunk, or (`held` given: what the chip holds now) only the chunks in
// which `image` differs from it.
WritePlan PlanWrite(const ChipGeometry& chip, std::span<const std::uint8_t> image,
                    const std::optional<std::span<const std::uint8_t>>& held);

struct PlanResult {
  LinkResult link = LinkResult::Ok;
  int chunksWritten = 0;
};

// Writes the chunks of `plan` from `image`, stopping at the first that fails.
// `progress` gets the end address of each chunk written.
PlanResult WritePlanned(SpiBus& bus, const ChipGeometry& chip, std::span<const std::uint8_t> image,
                        const WritePlan& plan, const ChipProgress& progress = {});

// A chip that answers: WREN, then its status shows WEL set; WRDI, then WEL
// clear. A chip still busy from an earlier write is waited for first. A
// bridge without a chip reads the same level on every byte: 0xFF (MISO
// pulled up or floating high) fails the WRDI test or never turns ready,
// 0x00 (pulled down) fails the WREN test.
struct ProbeResult {
  enum class Answer {
    Answered,      // the chip answered both; `status` is its status register
    LineHigh,      // the status read 0xFF throughout
    LineLow,       // the status read 0x00 throughout
    NoLatch,       // the status changed, but WEL did not follow WREN and WRDI
    LinkFailed,    // a transaction failed; see `link`
  };
  Answer answer = Answer::Answered;
  LinkResult link = LinkResult::Ok;
  std::uint8_t status = 0;
};
ProbeResult ProbeChip(SpiBus& bus);

inline constexpr std::uint8_t kStatusWel = 0x02;          // write-enable latch
inline constexpr std::uint8_t kStatusBlockProtect = 0x0C; // BP1:BP0
inline constexpr std::uint8_t kWrsr = 0x01;               // write the status register

// The addresses BP1:BP0 of `status` protect: the upper quarter, the upper
// half or the whole chip. Empty when neither bit is set.
struct ProtectedRange {
  int first = 0;
  int last = 0;  // inclusive
  int bits = 0;  // BP1:BP0, 1 to 3
};
std::optional<ProtectedRange> ProtectionOf(const ChipGeometry& chip, std::uint8_t status);

// The first chunk of `plan` that lies in `range`, or -1.
int FirstPlannedIn(const WritePlan& plan, const ProtectedRange& range);

// WREN and WRSR with BP1:BP0 cleared (the bits above them kept as they
// were), waited for, and the status read again into *after. The chip may
// still refuse (its WP pin held low with WPEN set): the caller looks.
LinkResult ClearBlockProtection(SpiBus& bus, std::uint8_t status, std::uint8_t* after);
