#include "device/chip_detect.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "chips/instructions.h"
#include "device/eeprom.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Data bytes compared in each test, and the bytes read below a size before
// the place where the chip would wrap; a READ stays well inside MaxFrame.
constexpr int kCompared = 32;
constexpr int kLead = 16;

// One READ from `address`, sent as `addressBytes` bytes, of `count` bytes:
// the answer's bytes after the address into `data`.
LinkResult Read(SpiBus& bus, int addressBytes, int address, int count, Bytes& data) {
  const int head = 1 + addressBytes;
  Bytes frame(static_cast<std::size_t>(head + count), kFiller);
  frame[0] = kRead;
  for (int i = 0; i < addressBytes; ++i)
    frame[static_cast<std::size_t>(1 + i)] = static_cast<std::uint8_t>(address >> (8 * (addressBytes - 1 - i)));
  const LinkResult r = bus.Transfer(frame.data(), head + count, head);
  if (r == LinkResult::Ok) data.assign(frame.begin() + head, frame.end());
  return r;
}

bool Uniform(const Bytes& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [&](std::uint8_t b) { return b == bytes.front(); });
}

// Whether `later` is `earlier` read from the next address: each byte its
// successor in `earlier`.
bool MovedByOne(const Bytes& later, const Bytes& earlier) {
  return std::equal(later.begin(), later.end() - 1, earlier.begin() + 1);
}

ChipDetection Failed(LinkResult link) {
  ChipDetection d;
  d.outcome = ChipDetection::Outcome::LinkFailed;
  d.link = link;
  return d;
}

ChipDetection Width(int addressBytes) {
  ChipDetection d;
  d.addressBytes = addressBytes;
  return d;
}

ChipDetection Unclear(ChipDetection::Outcome outcome, int addressBytes = 0) {
  ChipDetection d;
  d.outcome = outcome;
  d.addressBytes = addressBytes;
  return d;
}

}  // namespace

ChipDetection DetectAddressWidth(SpiBus& bus) {
  // Three address bytes each, the data compared from the byte after them;
  // two more than compared, so that a width's answer moved by one still
  // covers them.
  constexpr int kCount = kCompared + 2;
  Bytes at0, at1, at256;
  if (const LinkResult r = Read(bus, 3, 0x000000, kCount, at0); r != LinkResult::Ok) return Failed(r);
  if (const LinkResult r = Read(bus, 3, 0x000001, kCount, at1); r != LinkResult::Ok) return Failed(r);
  if (const LinkResult r = Read(bus, 3, 0x000100, kCount, at256); r != LinkResult::Ok) return Failed(r);
  // Only a chip of three address bytes sees the third one.
  if (at1 != at0) return MovedByOne(at1, at0) ? Width(3) : Unclear(ChipDetection::Outcome::Inconsistent);
  // Bytes all the same read the same from any address.
  if (Uniform(at0)) return Unclear(ChipDetection::Outcome::Uniform);
  // The second address byte: a chip of two reads from address 1 then.
  if (at256 != at0) return MovedByOne(at256, at0) ? Width(2) : Unclear(ChipDetection::Outcome::Inconsistent);
  return Width(1);
}

ChipDetection DetectChip(SpiBus& bus) {
  ChipDetection width = DetectAddressWidth(bus);
  if (width.outcome != ChipDetection::Outcome::Found) return width;
  const int addressBytes = width.addressBytes;
  std::vector<const ChipType*> sizes;  // the family's chips of that width, smallest first
  for (const ChipType& type : ChipTypes())
    if (type.addressBytes == addressBytes) sizes.push_back(&type);
  if (sizes.empty()) return Unclear(ChipDetection::Outcome::Inconsistent, addressBytes);
  width.type = sizes.back();
  if (sizes.size() == 1) return width;
  Bytes first;
  if (const LinkResult r = Read(bus, addressBytes, 0, kCompared, first); r != LinkResult::Ok) return Failed(r);
  if (Uniform(first)) return Unclear(ChipDetection::Outcome::Uniform, addressBytes);
  // Each size but the largest, which is what is left when none wraps.
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) {
    Bytes across;
    const int size = sizes[i]->size;
    if (const LinkResult r = Read(bus, addressBytes, size - kLead, kLead + kCompared, across); r != LinkResult::Ok)
      return Failed(r);
    if (std::equal(first.begin(), first.end(), across.begin() + kLead)) {
      width.type = sizes[i];
      return width;
    }
  }
  return width;
}

ChipDetection AddressWidthBehind(SpiBus& bus, std::span<const std::uint8_t> reading) {
  constexpr int kCount = kCompared + 2;
  if (reading.size() >= static_cast<std::size_t>(2 + kCount)) {
    Bytes at0;
    if (const LinkResult r = Read(bus, 3, 0, kCount, at0); r != LinkResult::Ok) return Failed(r);
    if (std::equal(at0.begin(), at0.end(), reading.begin() + 2)) return Width(1);
  }
  return DetectAddressWidth(bus);
}

bool MayAnswerAsWiderChip(const ChipProfile& profile, int frameLimit, std::span<const std::uint8_t> reading) {
  const ChipGeometry& chip = profile.chip;
  const int chunk = ReadChunkBytes(profile, frameLimit);
  if (reading.size() < static_cast<std::size_t>(chip.size) || chunk <= 0) return false;
  for (int address = 0; address < chip.size;) {
    if (reading[static_cast<std::size_t>(address)] != 0xFF) return false;
    int n = std::min(chunk, chip.size - address);
    if (chip.addressBit8InInstruction) n = std::min(n, 256 - address % 256);
    address += n;
  }
  return true;
}
