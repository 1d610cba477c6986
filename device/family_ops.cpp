#include "device/family_ops.h"

#include <algorithm>
#include <array>
#include <vector>

#include "device/eeprom.h"

namespace {

int HeaderBytes(const ChipGeometry& chip) { return 1 + chip.addressBytes; }

// The instruction code and address bytes of a READ or WRITE at `address`.
int PutHeader(const ChipGeometry& chip, std::uint8_t code, int address, std::uint8_t* frame) {
  if (chip.addressBit8InInstruction && (address & 0x100) != 0) code |= kAddressBit8InCode;
  frame[0] = code;
  for (int i = 0; i < chip.addressBytes; ++i)
    frame[1 + i] = static_cast<std::uint8_t>(address >> (8 * (chip.addressBytes - 1 - i)));
  return HeaderBytes(chip);
}

// How many bytes one READ of a whole-chip read on `bus` takes from
// `address`: a chunk, never past the end of the chip, and on a chip that
// sends address bit 8 in the instruction never across a multiple of 256, so
// that no read relies on the chip carrying its counter into the bit it was
// not sent.
int ReadLength(const ChipProfile& profile, const SpiBus& bus, int address) {
  const ChipGeometry& chip = profile.chip;
  int n = std::min(ReadChunkBytes(profile, bus.FrameLimit()), chip.size - address);
  if (chip.addressBit8InInstruction) n = std::min(n, 256 - address % 256);
  return n;
}

// One READ of `count` bytes (cut to what the bus's frame holds) from
// `address` into `destination`, in `frame`, which is reused from READ to
// READ of one operation: a bus with a long frame needs more of it than
// belongs on the stack.
LinkResult ReadInto(SpiBus& bus, const ChipGeometry& chip, int address, std::uint8_t* destination, int count,
                    std::vector<std::uint8_t>& frame) {
  const int head = HeaderBytes(chip);
  const int n = std::clamp(count, 0, bus.FrameLimit() - head);
  frame.assign(static_cast<std::size_t>(head + n), kFiller);
  PutHeader(chip, kRead, address, frame.data());
  const LinkResult r = bus.Transfer(frame.data(), head + n, head);
  if (r == LinkResult::Ok) std::copy_n(frame.begin() + head, n, destination);
  return r;
}

// The READ frames of a whole-chip read, each a transaction of the bus, for
// a bus that streams them. The frames lie one after another in one block.
struct ReadFrames {
  ReadFrames(const ChipProfile& profile, const SpiBus& bus) {
    std::size_t total = 0;
    for (int address = 0; address < profile.chip.size;) {
      const int n = ReadLength(profile, bus, address);
      addresses.push_back(address);
      lengths.push_back(n);
      starts.push_back(total);
      total += static_cast<std::size_t>(HeaderBytes(profile.chip) + n);
      address += n;
    }
    bytes.assign(total, kFiller);
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      std::uint8_t* frame = bytes.data() + starts[i];
      const int head = PutHeader(profile.chip, kRead, addresses[i], frame);
      heads.push_back(head);
      transactions.push_back(SpiBus::Transaction{frame, head + lengths[i], head});
    }
  }
  const std::uint8_t* Data(std::size_t i) const { return bytes.data() + starts[i] + heads[i]; }
  void CopyData(std::size_t i, std::uint8_t* destination) const { std::copy_n(Data(i), lengths[i], destination); }

  std::vector<int> addresses;
  std::vector<int> lengths;
  std::vector<int> heads;
  std::vector<std::size_t> starts;
  std::vector<std::uint8_t> bytes;
  std::vector<SpiBus::Transaction> transactions;
};

}  // namespace

ChipGeometry WindowChipGeometry() { return ChipGeometry{256, 1, false, 4, {}}; }

ChipProfile WindowProfile() { return ChipProfile{WindowChipGeometry(), 16, 4, PollPace{kPollInterval, true}}; }

int ReadChunkBytes(const ChipProfile& profile, int frameLimit) {
  const int fits = std::max(1, frameLimit - HeaderBytes(profile.chip));
  return profile.readChunk > 0 ? std::min(profile.readChunk, fits) : fits;
}

int WriteChunkBytes(const ChipProfile& profile, int frameLimit) {
  // A whole page in one WRITE where the bus's frame holds it: each chunk
  // costs a write cycle, so a 256-byte page in 32-byte chunks would take
  // eight times as long as the chip needs.
  const int room = std::max(1, frameLimit - HeaderBytes(profile.chip));
  if (profile.writeChunk > 0) return std::min(profile.writeChunk, room);
  // The largest power of two that fits in a frame: pages are powers of two,
  // so chunks of it stay aligned within every page.
  int fits = 1;
  while (fits * 2 <= room) fits *= 2;
  return std::max(1, std::min(profile.chip.page, fits));
}

LinkResult ReadChipRange(SpiBus& bus, const ChipProfile& profile, int address, std::uint8_t* destination, int count) {
  std::vector<std::uint8_t> frame;
  return ReadInto(bus, profile.chip, address, destination, count, frame);
}

LinkResult WaitWhileBusy(SpiBus& bus, const PollPace& pace, std::uint8_t* status) {
  serial::Clock& clock = bus.Clock();
  const serial::Clock::Duration start = clock.Now();
  for (;;) {
    const serial::Clock::Duration polled = clock.Now();
    LinkResult r = LinkResult::Ok;
    const std::uint8_t s = ReadStatus(bus, &r);
    if (r != LinkResult::Ok) return r;
    if (status != nullptr) *status = s;
    if ((s & kStatusBusy) == 0) return LinkResult::Ok;
    if (clock.Now() - start >= kBusyBound) {
      bus.NoteFailure(LinkFailure{LinkResult::ChipBusy, 0, 0, 0});
      return LinkResult::ChipBusy;
    }
    if (pace.wholePause) {
      clock.SleepFor(pace.interval);
      continue;
    }
    const serial::Clock::Duration next = polled + pace.interval;
    if (const serial::Clock::Duration now = clock.Now(); now < next) clock.SleepFor(next - now);
  }
}

LinkResult WriteChipChunk(SpiBus& bus, const ChipProfile& profile, int address, const std::uint8_t* source,
                          int count) {
  if (const LinkResult r = WriteEnable(bus, true); r != LinkResult::Ok) return r;
  const int head = HeaderBytes(profile.chip);
  const int n = std::clamp(count, 0, bus.FrameLimit() - head);
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(head + n));
  PutHeader(profile.chip, kWrite, address, frame.data());
  std::copy_n(source, n, frame.begin() + head);
  // The chip starts its write cycle as chip select rises at the end of this.
  if (const LinkResult r = bus.Transfer(frame.data(), head + n); r != LinkResult::Ok) return r;
  // The cycle has begun: a stop request waits until it is seen to end.
  const StopDeferral cycle(bus);
  return WaitWhileBusy(bus, profile.poll);
}

CompareResult CompareBytes(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> image, int base) {
  CompareResult result;
  const std::size_t n = std::min(chip.size(), image.size());
  const auto [chipAt, imageAt] = std::mismatch(chip.begin(), chip.begin() + static_cast<std::ptrdiff_t>(n), image.begin());
  result.equal = chipAt == chip.begin() + static_cast<std::ptrdiff_t>(n);
  if (!result.equal) {
    result.address = base + static_cast<int>(chipAt - chip.begin());
    result.chipByte = *chipAt;
    result.imageByte = *imageAt;
  }
  return result;
}

namespace {

// CompareBytes for `n` bytes of a reading from `address` against the
// image's, leaving the permanent block out: its first difference goes to
// `leftOut` (once) instead of counting.
CompareResult CompareOutside(const std::optional<ChipRange>& permanent, std::span<const std::uint8_t> data,
                             std::span<const std::uint8_t> image, int address, std::optional<int>& leftOut) {
  const auto expected = image.subspan(static_cast<std::size_t>(address), data.size());
  if (!permanent) return CompareBytes(data, expected, address);
  CompareResult result;
  result.equal = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    if (data[i] == expected[i]) continue;
    const int at = address + static_cast<int>(i);
    if (permanent->Contains(at)) {
      if (!leftOut) leftOut = at;
      continue;
    }
    result.equal = false;
    result.address = at;
    result.chipByte = data[i];
    result.imageByte = expected[i];
    return result;
  }
  return result;
}

}  // namespace

LinkResult ReadWholeChip(SpiBus& bus, const ChipProfile& profile, std::span<std::uint8_t> destination) {
  const ChipGeometry& chip = profile.chip;
  std::vector<std::uint8_t> scratch(static_cast<std::size_t>(chip.size));
  ReadFrames reads(profile, bus);
  if (const std::optional<LinkResult> streamed = bus.StreamTransactions(reads.transactions, {})) {
    if (*streamed != LinkResult::Ok) return *streamed;
    for (std::size_t i = 0; i < reads.addresses.size(); ++i) reads.CopyData(i, scratch.data() + reads.addresses[i]);
  } else {
    std::vector<std::uint8_t> frame;
    for (int address = 0; address < chip.size;) {
      const int n = ReadLength(profile, bus, address);
      if (const LinkResult r = ReadInto(bus, chip, address, scratch.data() + address, n, frame); r != LinkResult::Ok)
        return r;
      address += n;
    }
  }
  std::copy_n(scratch.begin(), std::min(scratch.size(), destination.size()), destination.begin());
  return LinkResult::Ok;
}

StableReadResult ReadWholeChipTwice(SpiBus& bus, const ChipProfile& profile, std::span<std::uint8_t> destination) {
  StableReadResult result;
  std::vector<std::uint8_t> first(static_cast<std::size_t>(profile.chip.size));
  std::vector<std::uint8_t> second(first.size());
  result.link = ReadWholeChip(bus, profile, first);
  if (result.link != LinkResult::Ok) return result;
  result.link = ReadWholeChip(bus, profile, second);
  if (result.link != LinkResult::Ok) return result;
  if (const CompareResult same = CompareBytes(first, second); !same.equal) {
    result.unstable = Instability{same.address, same.chipByte, same.imageByte};
    return result;
  }
  std::copy_n(first.begin(), std::min(first.size(), destination.size()), destination.begin());
  return result;
}

CompareResult CompareWholeChip(SpiBus& bus, const ChipProfile& profile, std::span<const std::uint8_t> image) {
  CompareResult result;
  // Chunk by chunk, the first that differs ending the comparison; a bus
  // with a stream has read them all by then.
  ReadFrames reads(profile, bus);
  std::optional<int> leftOut;
  const auto compare = [&](int address, const std::uint8_t* data, int n) {
    result = CompareOutside(profile.chip.permanent, std::span(data, static_cast<std::size_t>(n)), image, address,
                            leftOut);
    result.permanentLeftOut = leftOut;
    return result.equal;
  };
  if (const std::optional<LinkResult> streamed = bus.StreamTransactions(reads.transactions, [&](std::size_t i) {
        return compare(reads.addresses[i], reads.Data(i), reads.lengths[i]);
      })) {
    if (*streamed != LinkResult::Ok) {
      CompareResult failed;
      failed.link = *streamed;
      return failed;
    }
    return result;
  }
  std::vector<std::uint8_t> block(static_cast<std::size_t>(ReadChunkBytes(profile, bus.FrameLimit())));
  std::vector<std::uint8_t> frame;
  for (int address = 0; address < profile.chip.size;) {
    const int n = ReadLength(profile, bus, address);
    if (const LinkResult r = ReadInto(bus, profile.chip, address, block.data(), n, frame); r != LinkResult::Ok) {
      CompareResult failed;
      failed.link = r;
      return failed;
    }
    if (!compare(address, block.data(), n)) return result;
    address += n;
  }
  CompareResult equal;
  equal.equal = true;
  equal.permanentLeftOut = leftOut;
  return equal;
}

WritePlan PlanWrite(const ChipProfile& profile, int frameLimit, std::span<const std::uint8_t> image,
                    const std::optional<std::span<const std::uint8_t>>& held) {
  const ChipGeometry& chip = profile.chip;
  WritePlan plan;
  plan.chunkBytes = WriteChunkBytes(profile, frameLimit);
  plan.totalChunks = (chip.size + plan.chunkBytes - 1) / plan.chunkBytes;
  const int page = std::max(plan.chunkBytes, chip.page);
  plan.totalPages = (chip.size + page - 1) / page;
  int lastPage = -1;
  for (int address = 0; address < chip.size; address += plan.chunkBytes) {
    const int n = std::min(plan.chunkBytes, chip.size - address);
    // Whole pages, so a chunk lies wholly inside or wholly outside.
    if (chip.permanent && chip.permanent->Contains(address)) continue;
    if (held) {
      const auto want = image.subspan(static_cast<std::size_t>(address), static_cast<std::size_t>(n));
      const auto have = held->subspan(static_cast<std::size_t>(address), static_cast<std::size_t>(n));
      if (std::equal(want.begin(), want.end(), have.begin())) continue;
    }
    plan.chunks.push_back(address);
    if (address / page != lastPage) {
      lastPage = address / page;
      ++plan.pagesTouched;
    }
  }
  return plan;
}

LinkResult ReadPermanentBlock(SpiBus& bus, const ChipProfile& profile, std::span<std::uint8_t> destination) {
  const std::optional<ChipRange>& block = profile.chip.permanent;
  if (!block) return LinkResult::Ok;
  std::vector<std::uint8_t> frame;
  for (int address = block->first; address <= block->last;) {
    const int n = std::min(ReadLength(profile, bus, address), block->last + 1 - address);
    if (const LinkResult r = ReadInto(bus, profile.chip, address, destination.data() + address, n, frame);
        r != LinkResult::Ok)
      return r;
    address += n;
  }
  return LinkResult::Ok;
}

std::optional<PermanentChange> FirstPermanentChange(const ChipGeometry& chip, std::span<const std::uint8_t> reading,
                                                    std::span<const std::uint8_t> image) {
  if (!chip.permanent) return std::nullopt;
  const ChipRange block = *chip.permanent;
  const std::size_t first = static_cast<std::size_t>(block.first);
  const std::size_t end = std::min({static_cast<std::size_t>(block.last) + 1, reading.size(), image.size()});
  for (std::size_t i = first; i < end; ++i)
    if (reading[i] != image[i]) return PermanentChange{static_cast<int>(i), reading[i], image[i], block};
  return std::nullopt;
}

PlanResult WritePlanned(SpiBus& bus, const ChipProfile& profile, std::span<const std::uint8_t> image,
                        const WritePlan& plan, const ChipProgress& progress) {
  const ChipGeometry& chip = profile.chip;
  PlanResult result;
  const auto chunkBytes = [&](int address) { return std::min(plan.chunkBytes, chip.size - address); };
  const int head = HeaderBytes(chip);
  if (!plan.chunks.empty() && head + plan.chunkBytes > bus.FrameLimit()) {
    // Planned for a bus with a longer frame: cut to this one, every chunk
    // would leave part of its data unwritten. Refused whole, nothing sent.
    bus.NoteFailure(LinkFailure{LinkResult::WriteFailed, head + plan.chunkBytes, 0, 0});
    result.link = LinkResult::WriteFailed;
    result.chunksInDoubt = 0;
    return result;
  }
  // The WRITE frames of every chunk, for a bus that streams the cycles,
  // one after another in one block.
  std::vector<std::uint8_t> frames(plan.chunks.size() * static_cast<std::size_t>(head + plan.chunkBytes));
  std::vector<SpiBus::Transaction> writes;
  writes.reserve(plan.chunks.size());
  std::uint8_t* frame = frames.data();
  for (const int address : plan.chunks) {
    PutHeader(chip, kWrite, address, frame);
    const int n = chunkBytes(address);
    std::copy_n(image.data() + address, n, frame + head);
    writes.push_back(SpiBus::Transaction{frame, head + n, head + n});
    frame += head + n;
  }
  std::size_t sent = 0;
  if (const std::optional<LinkResult> streamed = bus.StreamWriteCycles(
          writes, kBusyBound,
          [&](std::size_t i) {
            ++result.chunksWritten;
            if (progress) progress(plan.chunks[i] + chunkBytes(plan.chunks[i]), chip.size);
          },
          &sent)) {
    result.link = *streamed;
    result.chunksInDoubt = std::max(1, static_cast<int>(sent) - result.chunksWritten);
    return result;
  }
  for (const int address : plan.chunks) {
    const int n = chunkBytes(address);
    result.link = WriteChipChunk(bus, profile, address, image.data() + address, n);
    if (result.link != LinkResult::Ok) return result;
    ++result.chunksWritten;
    if (progress) progress(address + n, chip.size);
  }
  return result;
}

namespace {

// What the probe's three status reads show.
ProbeResult JudgeProbe(std::uint8_t ready, std::uint8_t enabled, std::uint8_t disabled) {
  ProbeResult probe;
  probe.status = disabled;
  if ((enabled & kStatusWel) != 0 && (disabled & kStatusWel) == 0) return probe;
  if (ready == 0xFF && enabled == 0xFF && disabled == 0xFF)
    probe.answer = ProbeResult::Answer::LineHigh;
  else if (ready == 0x00 && enabled == 0x00 && disabled == 0x00)
    probe.answer = ProbeResult::Answer::LineLow;
  else
    probe.answer = ProbeResult::Answer::NoLatch;
  return probe;
}

}  // namespace

ProbeResult ProbeChip(SpiBus& bus) {
  ProbeResult probe;
  const auto failed = [&probe](LinkResult r) {
    probe.answer = ProbeResult::Answer::LinkFailed;
    probe.link = r;
    return probe;
  };

  // On a bus that streams: RDSR, WREN, RDSR, WRDI, RDSR as one stream, one
  // round trip. Only a chip found busy at first needs more: its WREN was
  // ignored, so the probe waits for it and asks again one at a time.
  std::array<std::array<std::uint8_t, 2>, 5> frames{{{kRdsr, kFiller}, {kWren, 0}, {kRdsr, kFiller}, {kWrdi, 0},
                                                     {kRdsr, kFiller}}};
  const SpiBus::Transaction stream[] = {{frames[0].data(), 2, 1}, {frames[1].data(), 1, 1}, {frames[2].data(), 2, 1},
                                        {frames[3].data(), 1, 1}, {frames[4].data(), 2, 1}};
  if (const std::optional<LinkResult> streamed = bus.StreamTransactions(stream, {})) {
    if (*streamed != LinkResult::Ok) return failed(*streamed);
    if ((frames[0][1] & kStatusBusy) == 0) return JudgeProbe(frames[0][1], frames[2][1], frames[4][1]);
  }

  LinkResult r = LinkResult::Ok;
  const std::uint8_t before = ReadStatus(bus, &r);
  if (r != LinkResult::Ok) return failed(r);
  std::uint8_t ready = before;
  if ((before & kStatusBusy) != 0) {
    // A write cycle left running (an interrupted run), or a line stuck high.
    r = WaitWhileBusy(bus, PollPace{}, &ready);
    if (r == LinkResult::ChipBusy && before == 0xFF && ready == 0xFF) {
      probe.answer = ProbeResult::Answer::LineHigh;
      return probe;
    }
    if (r != LinkResult::Ok) return failed(r);
  }

  if (r = WriteEnable(bus, true); r != LinkResult::Ok) return failed(r);
  const std::uint8_t enabled = ReadStatus(bus, &r);
  if (r != LinkResult::Ok) return failed(r);
  if (r = WriteEnable(bus, false); r != LinkResult::Ok) return failed(r);
  const std::uint8_t disabled = ReadStatus(bus, &r);
  if (r != LinkResult::Ok) return failed(r);

  return JudgeProbe(ready, enabled, disabled);
}

std::optional<ProtectedRange> ProtectionOf(const ChipGeometry& chip, std::uint8_t status) {
  const int bits = (status & kStatusBlockProtect) >> 2;
  switch (bits) {
    case 1: return ProtectedRange{chip.size - chip.size / 4, chip.size - 1, bits};
    case 2: return ProtectedRange{chip.size / 2, chip.size - 1, bits};
    case 3: return ProtectedRange{0, chip.size - 1, bits};
    default: return std::nullopt;
  }
}

int FirstPlannedIn(const WritePlan& plan, const ProtectedRange& range) {
  for (const int address : plan.chunks)
    if (address + plan.chunkBytes - 1 >= range.first && address <= range.last) return address;
  return -1;
}

LinkResult ClearBlockProtection(SpiBus& bus, std::uint8_t status, std::uint8_t* after) {
  if (const LinkResult r = WriteEnable(bus, true); r != LinkResult::Ok) return r;
  // Bits 0 and 1 are read-only; the bits above BP1:BP0 (WPEN on some chips)
  // are written back as they were.
  std::array<std::uint8_t, 2> frame{kWrsr, static_cast<std::uint8_t>(status & 0xF0)};
  if (const LinkResult r = bus.Transfer(frame.data(), 2); r != LinkResult::Ok) return r;
  const StopDeferral cycle(bus);  // the status register's write cycle, as for a WRITE
  if (const LinkResult r = WaitWhileBusy(bus); r != LinkResult::Ok) return r;
  LinkResult r = LinkResult::Ok;
  const std::uint8_t now = ReadStatus(bus, &r);
  if (r == LinkResult::Ok && after != nullptr) *after = now;
  return r;
}
