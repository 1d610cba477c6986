// What eep25-cli tells its user about the chips of the whole family, in
// Japanese: a chip that does not answer, a line that reads differently each
// time, block protection, and how much of a write went to the chip. Plain
// UTF-8 text, lines separated by "\n", no final line end; shown under one of
// the fixed texts of messages/messages.h, as every cause is.
#pragma once

#include <string>
#include <string_view>

#include "causes/causes.h"
#include "device/chip_detect.h"
#include "device/family_ops.h"

namespace messages {

// An address of a chip of `chipSize` bytes: "0x" and as many upper-case
// digits as the chip's last address needs, at least 2 ("0x05", "0x1FF",
// "0x1FFFF").
std::string ChipAddress(int address, int chipSize);

// A byte: "0x5A".
std::string ByteText(int value);

// Why the probe found no chip (an answer other than Answered and
// LinkFailed): what was seen, the wiring to check in the words of the
// programmer `backend` selected (the DTR bridge's CS on DTR, the pins of our
// serprog firmware, the CH341A's socket, an FTDI board's ADBUS0-3, the
// Raspberry Pi's header for spidev), and --no-probe for chips without a
// write-enable latch in their status.
std::string DescribeNoChip(ProbeResult::Answer answer, serial::Backend backend);

// Two readings of the chip that differ, from the first unstable address.
std::string DescribeUnstableRead(const Instability& unstable, int chipSize);

// A write that would not take: which range BP1:BP0 protect, the first
// address the write would have to change there, that nothing was written,
// and --unprotect.
std::string DescribeProtection(const ProtectedRange& range, int firstChange, int chipSize);

// A write refused before anything was sent: the image differs from the chip
// inside the block that the part `part` ("25AA02E48") keeps for ever (its
// factory ID), from `change.address` on; what to do about it.
std::string DescribePermanentChange(const PermanentChange& change, std::string_view part, int chipSize);

// One line of compare and of the check after a write: the part's permanent
// block was taken as the chip's, the image differing there from `address`.
std::string DescribePermanentLeftOut(const ChipRange& block, int address, std::string_view part, int chipSize);

// --chip auto. The fixed texts: the chip was not found from its answers;
// a read without --chip answered as a wider chip would.
inline constexpr char kChipNotDetected[] = "チップを判別できませんでした。";
inline constexpr char kWiderChipWarning[] = "警告: 256 バイトより大きなチップのようです。";

// The chip found: its name, 容量, address bytes and the page the writes
// assume (`page`: --page, or the chip's smallest).
std::string DescribeChipDetected(const ChipType& type, int page);

// Why the chip was not found (an outcome other than Found and LinkFailed),
// and --chip to name it.
std::string DescribeChipNotDetected(const ChipDetection& detection);

// Under kWiderChipWarning: the chip took `addressBytes` address bytes where
// the 256-byte chip takes one, so what was read is not its contents; --chip.
std::string DescribeWiderChip(int addressBytes);

// BP1:BP0 cleared as asked: from which bits to which.
std::string DescribeUnprotected(std::uint8_t before, std::uint8_t after);

// BP1:BP0 still set after the WRSR meant to clear them.
std::string DescribeProtectionKept(std::uint8_t after);

// "N of M pages written": "64 ページ中 3 ページを書き込みました。", or with
// `blocks` (the window's 4-byte blocks, the page not being known) the same
// in ブロック.
std::string PagesWritten(int written, int total, bool blocks);

// A status register that read 0xFF without the probe (--no-probe), and how
// far a write got when it ended early.

// The status read 0xFF: no chip answers (MISO stays high) or the bridge is
// not there; no such status is a chip's own (it would be busy for ever). The
// wiring to check, and that nothing was written.
std::string DescribeStatusAllOnes();

// How far a write had got: its plan, whether its chunks were begun and how
// far they got, and whether the check after it was reached.
struct WriteProgress {
  WritePlan plan;
  bool writing = false;  // its chunks were begun; `written` tells how far they got
  PlanResult written;
  bool checking = false;  // every chunk was written; the check after it ran
  // The plan's pages are the window's 4-byte blocks (no chip was named):
  // counted as ブロック, as PagesWritten counts them.
  bool blocks = false;
};

// Why a write ended before its end.
enum class WriteCut {
  Stopped,  // on a stop request
  Failed,   // a transaction failed (its own message comes first)
};

// What the chip holds after a write that ended early: nothing changed, the
// new bytes up to an address and what is uncertain after it, or written
// whole with the check unfinished. The chunks of a plan go in address order
// and the ones left out held the new bytes already, so below the first
// chunk not written the chip holds the new image.
std::string DescribeWriteCut(const WriteProgress& progress, WriteCut cut, int chipSize);

}  // namespace messages
