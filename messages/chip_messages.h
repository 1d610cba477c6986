// What eep25-cli tells its user about the chips of the whole family, in
// Japanese: a chip that does not answer, a line that reads differently each
// time, block protection, and how much of a write went to the chip. Plain
// UTF-8 text, lines separated by "\n", no final line end; shown under one of
// the fixed texts of messages/messages.h, as every cause is.
#pragma once

#include <string>

#include "device/family_ops.h"

namespace messages {

// An address of a chip of `chipSize` bytes: "0x" and as many upper-case
// digits as the chip's last address needs, at least 2 ("0x05", "0x1FF",
// "0x1FFFF").
std::string ChipAddress(int address, int chipSize);

// A byte: "0x5A".
std::string ByteText(int value);

// Why the probe found no chip (an answer other than Answered and
// LinkFailed): what was seen, the wiring to check, and --no-probe for chips
// without a write-enable latch in their status.
std::string DescribeNoChip(ProbeResult::Answer answer);

// Two readings of the chip that differ, from the first unstable address.
std::string DescribeUnstableRead(const Instability& unstable, int chipSize);

// A write that would not take: which range BP1:BP0 protect, the first
// address the write would have to change there, that nothing was written,
// and --unprotect.
std::string DescribeProtection(const ProtectedRange& range, int firstChange, int chipSize);

// BP1:BP0 cleared as asked: from which bits to which.
std::string DescribeUnprotected(std::uint8_t before, std::uint8_t after);

// BP1:BP0 still set after the WRSR meant to clear them.
std::string DescribeProtectionKept(std::uint8_t after);

// "N of M pages written": "64 ページ中 3 ページを書き込みました。", or with
// `blocks` (the window's 4-byte blocks, the page not being known) the same
// in ブロック.
std::string PagesWritten(int written, int total, bool blocks);

}  // namespace messages
