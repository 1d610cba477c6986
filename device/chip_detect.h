// Which chip of the family is on the bus, found from how it answers READs
// alone: nothing is written, no status is changed. eep25-cli's --chip auto
// calls DetectChip; a read without --chip asks MayAnswerAsWiderChip of its
// reading and then DetectAddressWidth, to warn of a chip wider than the
// 256 bytes it was read as.
//
// The address width: a chip takes as many address bytes after the READ code
// as it has, and shifts its data out from the byte after them, whatever is
// sent meanwhile. READs with three address bytes that differ only in the
// third (0, 0, 0 and 0, 0, 1) answer differently only on a chip of three
// address bytes (addresses 0 and 1); those that differ only in the second
// (0, 1, 0) only on a chip of two or three. Each answer that differs must
// also be the other one moved by a byte, as a read from the next address
// is. The bytes compared are those after the third address byte, which are
// data on every width (and which a bus that sends before it receives, as a
// half-duplex programmer does, brings back too).
//
// The size: a chip ignores the address bits above its size, and a READ
// that runs past its last address goes on from 0. A READ from 16 bytes
// below each size the family has for that width reads, after those 16, the
// chip's first bytes again exactly when the chip is no larger than that
// size; the smallest size that does so is the chip's. The chip with one
// address byte and bit 8 in its instruction (512 bytes) is the one that
// does not wrap at 256; the family's one chip of three address bytes is
// 128 KiB. A size is never found larger than the chip's own: at its own
// size the bytes are the same bytes. Contents that repeat at a smaller
// power of two (an image written twice) are taken for the smaller chip,
// which reads and compares only part of the larger one.
//
// The contents must tell: when the bytes compared are all the same (an
// erased chip, one filled with one value, or no chip at all on a line that
// reads 0xFF), neither the width nor the size shows, and the result says
// so (Uniform) rather than guess. Standard C++; over any SpiBus, in frames
// of at most MaxFrame bytes.
#pragma once

#include <cstdint>
#include <span>

#include "chips/chip_table.h"
#include "device/family_ops.h"
#include "device/spi_bus.h"

struct ChipDetection {
  enum class Outcome {
    Found,         // DetectChip: `type`; DetectAddressWidth: `addressBytes`
    Uniform,       // the bytes compared were all the same: the contents cannot tell
    Inconsistent,  // the answers fit no chip of the family (an unstable line, another kind of chip)
    LinkFailed,    // a transaction failed: `link`, the details in the bus's LastFailure()
  };
  Outcome outcome = Outcome::Found;
  LinkResult link = LinkResult::Ok;
  int addressBytes = 0;            // 1 to 3 when the width was found (also when the size was not), else 0
  const ChipType* type = nullptr;  // DetectChip, Found: the chip of the family's table
};

// The address width alone: three READs.
ChipDetection DetectAddressWidth(SpiBus& bus);

// The width, then the size: at most ten READs.
ChipDetection DetectChip(SpiBus& bus);

// After a reading that MayAnswerAsWiderChip: the chip's address width as
// far as it shows. First one READ from address 0 with three address bytes,
// which a chip of one answers with the reading's own bytes from address 2
// (an erased 256-byte chip costs no more); only when it does not, the READs
// of DetectAddressWidth. Found with addressBytes 1 when the reading is what
// a chip of one address byte holds.
ChipDetection AddressWidthBehind(SpiBus& bus, std::span<const std::uint8_t> reading);

// Whether `reading`, made by ReadWholeChip in `profile` on a bus whose
// FrameLimit() is `frameLimit`, starts every READ with 0xFF, as it does
// when the chip takes one more address byte than it was sent (it does not
// drive its output while it takes it). An erased chip does so too: only
// DetectAddressWidth tells.
bool MayAnswerAsWiderChip(const ChipProfile& profile, int frameLimit, std::span<const std::uint8_t> reading);
