// The chip engine: the whole chip for any member of the 25-series family,
// over the SPI bus the caller hands in (device/spi_bus.h; the callers open
// and close what is behind it). The command line works every chip with it,
// and the window's operations (device/chip_ops.h) are one profile of it.
//
// The engine is parameterised by a ChipProfile:
//   - the chip's geometry: size, address width (one, two or three bytes;
//     address bit 8 in the instruction on the 512-byte chip), and the page;
//   - how the work is cut: reads take as much as fits in the bus's frame
//     (SpiBus::FrameLimit: 64 bytes on the DTR bridge, a kilobyte or more on
//     a USB programmer, so that a whole chip is a few round trips) unless the
//     profile names fewer; writes go in page-aligned chunks, a whole page
//     where the bus's frame holds it (each chunk costs a write cycle), else
//     several aligned chunks of what fits, unless the profile names smaller
//     ones;
//   - how a write cycle is polled: at once, then at most once per interval
//     (the command line: 1 ms, so a write runs at the chip's own speed), or
//     with the whole interval's pause after every poll (the window: 10 ms);
//     kBusyBound ends the wait for a chip that never finishes either way;
//   - a write can leave out the chunks the chip already holds;
//   - the chip can be probed, its block protection read and cleared, and a
//     read repeated to catch an unstable line.
// A whole-chip read, a comparison and a planned write are offered to the
// bus's hooks first (SpiBus::StreamTransactions, StreamWriteCycles): a bus
// that keeps several transactions in flight does the same work as one
// stream, one that declines (the DTR bridge) gets it one transaction at a
// time, the same frames either way.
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

#include "chips/chip_geometry.h"
#include "chips/chip_table.h"
#include "chips/instructions.h"
#include "chips/part_table.h"
#include "device/spi_bus.h"

// What the engine knows of the chip is its shape, ChipGeometry (chips/
// chip_geometry.h): a row of the table gives it (GeometryOf(ChipType, page)),
// a part with its page and permanent block (GeometryOf(Part)). The engine
// writes nothing in the permanent block, refuses a write whose image
// differs there before it starts (FirstPermanentChange), and takes those
// bytes as the chip's in a comparison.

// The 256-byte chip of the window: one address byte, and a page of 4 bytes,
// which fits inside the page of every 256-byte chip.
ChipGeometry WindowChipGeometry();

// The fewest polls a write cycle gets: at most one in this time.
inline constexpr std::chrono::milliseconds kFastPollInterval{1};

// How a running write cycle is polled.
struct PollPace {
  std::chrono::milliseconds interval = kFastPollInterval;
  // True: the whole interval is slept after every poll that found the chip
  // busy, whatever the poll's round trip took. False: only what is left of
  // the interval since the poll began, so that an adapter whose round trip
  // takes longer is not slowed down further.
  bool wholePause = false;
};

// The chip and how the engine cuts and paces its work on it.
struct ChipProfile {
  ChipGeometry chip;
  int readChunk = 0;   // data bytes per READ of a whole-chip read; 0: as many as fit in the bus's frame
  int writeChunk = 0;  // data bytes per WRITE; 0: the largest aligned chunk of a page that fits the bus's frame
  PollPace poll;

  ChipProfile() = default;
  // A geometry alone is worked the command line's way: chunks as large as
  // the frame and the page allow, and the fast poll.
  ChipProfile(const ChipGeometry& geometry) : chip(geometry) {}  // NOLINT: implicit on purpose
  ChipProfile(const ChipGeometry& geometry, int read, int write, PollPace pace)
      : chip(geometry), readChunk(read), writeChunk(write), poll(pace) {}
};

// The window's profile: WindowChipGeometry() read in 16 blocks of 16 and
// written in 64 blocks of 4, each write cycle polled with a pause of
// kPollInterval (device/eeprom.h) after every poll.
ChipProfile WindowProfile();

// Data bytes in one READ of a whole-chip read, and in one WRITE chunk, on a
// bus whose FrameLimit() is `frameLimit`: a write chunk is a whole page
// where the frame holds one, else the largest power of two that fits (pages
// are powers of two, so such chunks stay aligned within every page).
int ReadChunkBytes(const ChipProfile& profile, int frameLimit);
int WriteChunkBytes(const ChipProfile& profile, int frameLimit);

// One READ of `count` bytes (cut to what the bus's frame holds; a negative
// count reads none) from `address`. `destination` is written only when the
// transaction succeeded, and only its first count bytes.
LinkResult ReadChipRange(SpiBus& bus, const ChipProfile& profile, int address, std::uint8_t* destination, int count);

// Polls the status at once, then paced as `pace` says, until bit 0 is clear;
// ChipBusy after kBusyBound. The last status read goes to *status when
// given.
LinkResult WaitWhileBusy(SpiBus& bus, const PollPace& pace = {}, std::uint8_t* status = nullptr);

// WREN, one WRITE of `count` bytes (cut to what the bus's frame holds) at `address`,
// and WaitWhileBusy at the profile's pace. The chunk must lie within one
// page; that is the caller's business, as WRITE wraps within the page. A
// stop request refuses the WREN or the WRITE; once the WRITE has gone, its
// cycle is polled to the end all the same.
LinkResult WriteChipChunk(SpiBus& bus, const ChipProfile& profile, int address, const std::uint8_t* source,
                          int count);

// How a reading of the chip compares with an image.
struct CompareResult {
  LinkResult link = LinkResult::Ok;  // anything but Ok: the comparison did not finish
  bool equal = false;
  // The first differing byte, when !equal and link is Ok.
  int address = 0;
  std::uint8_t chipByte = 0;
  std::uint8_t imageByte = 0;
  // CompareWholeChip on a chip with a permanent block: the first address in
  // it where the image differed from the chip, left out of the comparison
  // (the block is the chip's). Unset when the block matched, or when the
  // comparison stopped at a difference before reaching it.
  std::optional<int> permanentLeftOut;
};

// `chip` against as many bytes of `image`, without a transaction: equal, or
// the first byte that differs, its address counted from `base`.
CompareResult CompareBytes(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> image, int base = 0);

// Called as the work goes on with the bytes done and the bytes in all.
using ChipProgress = std::function<void(int done, int total)>;

// Reads the whole chip into `destination` (chip.size bytes), which is
// written only when every READ succeeded.
LinkResult ReadWholeChip(SpiBus& bus, const ChipProfile& profile, std::span<std::uint8_t> destination);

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
StableReadResult ReadWholeChipTwice(SpiBus& bus, const ChipProfile& profile, std::span<std::uint8_t> destination);

// Reads the chip chunk by chunk into a block of its own and compares each
// with `image` (chip.size bytes), stopping after the first chunk that
// differs. Inside the chip's permanent block a difference is not counted
// (permanentLeftOut tells it).
CompareResult CompareWholeChip(SpiBus& bus, const ChipProfile& profile, std::span<const std::uint8_t> image);

// The chunks of a write: page-aligned, of WriteChunkBytes, in address order.
struct WritePlan {
  std::vector<int> chunks;  // the start address of each chunk to write
  int chunkBytes = 0;
  int totalChunks = 0;
  int pagesTouched = 0;  // pages with at least one chunk to write
  int totalPages = 0;
};

// Every chunk, or (`held` given: what the chip holds now) only the chunks in
// which `image` differs from it, for a bus whose FrameLimit() is
// `frameLimit` (the plan must go to a bus that takes its chunks). Chunks
// inside the chip's permanent block are never planned: the chip would not
// take them, and FirstPermanentChange has made sure they change nothing.
WritePlan PlanWrite(const ChipProfile& profile, int frameLimit, std::span<const std::uint8_t> image,
                    const std::optional<std::span<const std::uint8_t>>& held);

// Reads the chip's permanent block into the same addresses of `destination`
// (chip.size bytes; the other bytes are left as they are): Ok at once, and
// nothing read, when the chip has none.
LinkResult ReadPermanentBlock(SpiBus& bus, const ChipProfile& profile, std::span<std::uint8_t> destination);

// The first byte of the chip's permanent block at which `image` differs
// from `chip` (a reading of at least that block, at the chip's addresses):
// a write of `image` must then be refused before anything is sent, as no
// write can change those bytes. Empty when they agree or the chip has no
// such block.
struct PermanentChange {
  int address = 0;
  std::uint8_t chipByte = 0;
  std::uint8_t imageByte = 0;
  ChipRange block;
};
std::optional<PermanentChange> FirstPermanentChange(const ChipGeometry& chip, std::span<const std::uint8_t> reading,
                                                    std::span<const std::uint8_t> image);

struct PlanResult {
  LinkResult link = LinkResult::Ok;
  int chunksWritten = 0;
  // After a failure: the chunks from chunksWritten on that may hold either
  // data, the one that failed and, on a bus that streams the pages, those
  // sent behind it.
  int chunksInDoubt = 1;
};

// Writes the chunks of `plan` from `image`, each by WriteChipChunk, stopping
// at the first that fails. `progress` gets the end address of each chunk
// written. The image is read chunk by chunk as the write goes, not copied.
PlanResult WritePlanned(SpiBus& bus, const ChipProfile& profile, std::span<const std::uint8_t> image,
                        const WritePlan& plan, const ChipProgress& progress = {});

// A chip that answers: WREN, then its status shows WEL set; WRDI, then WEL
// clear. A chip still busy from an earlier write is waited for first. On a
// bus that streams (SpiBus::StreamTransactions) the five transactions go as
// one stream; only a chip found busy is then asked again one at a time. A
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
