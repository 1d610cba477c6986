// The whole-chip operations for every chip of the family against the
// simulated bridge, with the link and the chip on one fake clock: frames and
// chunks, the fast status poll, skipping what the chip holds, the probe, the
// repeated read, and block protection.
#include "device/family_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <bit>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "chips/part_table.h"
#include "device/chip_ops.h"
#include "device/dtr_bridge.h"
#include "device/eeprom.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "tests/support/images.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

Bytes RandomImage(std::size_t n, unsigned seed) { return support::RandomBytes(n, seed); }

// A READ or WRITE frame taken apart with the chip's own address rules.
struct Decoded {
  std::uint8_t code;
  int address;
  std::size_t data;
};
Decoded Decode(const ChipGeometry& chip, const Bytes& frame) {
  Decoded d{static_cast<std::uint8_t>(frame[0] & ~(chip.addressBit8InInstruction ? 0x08 : 0x00)), 0, 0};
  for (int i = 0; i < chip.addressBytes; ++i) d.address = (d.address << 8) | frame[1 + static_cast<std::size_t>(i)];
  if (chip.addressBit8InInstruction && (frame[0] & 0x08) != 0) d.address |= 0x100;
  d.data = frame.size() - 1 - static_cast<std::size_t>(chip.addressBytes);
  return d;
}

class FamilyOps : public ::testing::Test {
 protected:
  // A bridge holding `model`, its port the bus's, on the test's clock.
  void Plug(const sim::ChipModel& model, const sim::AdapterSettings& adapter = {}) {
    bus_.reset();
    bridge_ = std::make_unique<sim::Bridge>(model);
    bridge_->SetClock(clock_);
    auto port = sim::OpenBridgePort(*bridge_, adapter);
    ASSERT_NE(port, nullptr);
    bus_ = std::make_unique<DtrBridge>(std::move(port), clock_);
  }
  void Plug(const char* name) { Plug(*sim::FindChipModel(name)); }

  Bytes ChipBytes() { return Bytes(bridge_->Chip().Bytes().begin(), bridge_->Chip().Bytes().end()); }

  std::vector<Bytes> Frames(std::uint8_t code, std::uint8_t mask = 0xFF) const {
    std::vector<Bytes> frames;
    for (const sim::Selection& s : bridge_->Log())
      if (s.selected && !s.in.empty() && (s.in[0] & mask) == code) frames.push_back(s.in);
    return frames;
  }

  serial::FakeClock clock_;
  std::unique_ptr<sim::Bridge> bridge_;
  std::unique_ptr<DtrBridge> bus_;  // after the bridge: closed before it goes
};

TEST_F(FamilyOps, EveryChipIsWrittenReadBackAndComparedInFramesThatFit) {
  ASSERT_EQ(ChipTypes().size(), sim::ChipModels().size());
  unsigned seed = 1;
  for (const ChipType& type : ChipTypes()) {
    SCOPED_TRACE(std::string(type.name));
    const sim::ChipModel* model = sim::FindChipModel(type.name);
    ASSERT_NE(model, nullptr);
    // What the program assumes of a chip is what the simulated one does.
    EXPECT_EQ(ChipGeometry(*model), GeometryOf(type));
    Plug(*model);
    const ChipGeometry chip = GeometryOf(type);
    const Bytes image = RandomImage(static_cast<std::size_t>(chip.size), seed++);

    const WritePlan plan = PlanWrite(chip, MaxFrame, image, std::nullopt);
    const int chunk = std::min(type.page, 32);
    EXPECT_EQ(plan.chunkBytes, chunk);
    EXPECT_EQ(plan.totalChunks, chip.size / chunk);
    EXPECT_EQ(static_cast<int>(plan.chunks.size()), plan.totalChunks);
    EXPECT_EQ(plan.totalPages, chip.size / type.page);
    EXPECT_EQ(plan.pagesTouched, plan.totalPages);
    int cycles = 0;
    bridge_->Chip().SetOnProgrammed([&cycles] { ++cycles; });
    const PlanResult written = WritePlanned(*bus_, chip, image, plan);
    ASSERT_EQ(written.link, LinkResult::Ok);
    EXPECT_EQ(written.chunksWritten, plan.totalChunks);
    EXPECT_EQ(cycles, plan.totalChunks);
    EXPECT_EQ(ChipBytes(), image);

    // Every WRITE is one aligned chunk inside one page, in one frame (of the
    // largest chips, the log keeps the last few thousand selections).
    const auto writes = Frames(kWrite, chip.addressBit8InInstruction ? 0xF7 : 0xFF);
    ASSERT_GE(writes.size(), std::min<std::size_t>(static_cast<std::size_t>(plan.totalChunks), 400));
    const int firstLogged = plan.totalChunks - static_cast<int>(writes.size());
    for (std::size_t k = 0; k < writes.size(); ++k) {
      const Decoded d = Decode(chip, writes[k]);
      ASSERT_LE(writes[k].size(), 64u);
      EXPECT_EQ(d.address, (firstLogged + static_cast<int>(k)) * chunk);
      EXPECT_EQ(d.data, static_cast<std::size_t>(chunk));
      EXPECT_EQ(d.address / type.page, (d.address + chunk - 1) / type.page) << "crosses a page at " << d.address;
    }

    bridge_->ClearLog();
    Bytes back(image.size());
    ASSERT_EQ(ReadWholeChip(*bus_, chip, back), LinkResult::Ok);
    EXPECT_EQ(back, image);
    int covered = 0;
    for (const Bytes& f : Frames(kRead, chip.addressBit8InInstruction ? 0xF7 : 0xFF)) {
      ASSERT_LE(f.size(), 64u);
      const Decoded d = Decode(chip, f);
      EXPECT_EQ(d.address, covered);
      covered += static_cast<int>(d.data);
    }
    EXPECT_EQ(covered, chip.size);
    const int readChunk = ReadChunkBytes(chip, bus_->FrameLimit());
    EXPECT_EQ(static_cast<int>(Frames(kRead, 0xF7).size()),
              (chip.size + readChunk - 1) / readChunk + (chip.addressBit8InInstruction ? 1 : 0));

    const CompareResult same = CompareWholeChip(*bus_, chip, image);
    EXPECT_EQ(same.link, LinkResult::Ok);
    EXPECT_TRUE(same.equal);
    Bytes other = image;
    other[other.size() - 1] ^= 0x40;
    const CompareResult differs = CompareWholeChip(*bus_, chip, other);
    EXPECT_FALSE(differs.equal);
    EXPECT_EQ(differs.address, chip.size - 1);
    EXPECT_EQ(differs.chipByte, image.back());
    EXPECT_EQ(differs.imageByte, other.back());
  }
}

TEST_F(FamilyOps, The512ByteChipGetsAddressBit8InTheInstruction) {
  Plug("25x040");
  const ChipGeometry chip = GeometryOf(*FindChipType("25x040"));
  Bytes image(512, 0xFF);
  image[0x0FF] = 0x11;
  image[0x100] = 0x22;
  image[0x1F8] = 0x33;
  const WritePlan plan = PlanWrite(chip, MaxFrame, image, Bytes(512, 0xFF));
  ASSERT_EQ(plan.chunks, (std::vector<int>{0x0F8, 0x100, 0x1F8}));
  ASSERT_EQ(WritePlanned(*bus_, chip, image, plan).link, LinkResult::Ok);
  const auto writes = Frames(kWrite, 0xF7);
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0][0], 0x02);
  EXPECT_EQ(writes[0][1], 0xF8);
  EXPECT_EQ(writes[1][0], 0x0A);
  EXPECT_EQ(writes[1][1], 0x00);
  EXPECT_EQ(writes[2][0], 0x0A);
  EXPECT_EQ(writes[2][1], 0xF8);
  EXPECT_EQ(ChipBytes(), image);
  // No READ runs across 0x100: the upper half starts a READ of its own.
  bridge_->ClearLog();
  Bytes back(512);
  ASSERT_EQ(ReadWholeChip(*bus_, chip, back), LinkResult::Ok);
  EXPECT_EQ(back, image);
  bool upperStarts = false;
  for (const Bytes& f : Frames(kRead, 0xF7)) {
    const Decoded d = Decode(chip, f);
    EXPECT_EQ(d.address / 256, (d.address + static_cast<int>(d.data) - 1) / 256) << "at " << d.address;
    upperStarts = upperStarts || (d.address == 0x100 && f[0] == 0x0B);
  }
  EXPECT_TRUE(upperStarts);
}

TEST_F(FamilyOps, ChunksEndAtPageEnds) {
  struct Case {
    const char* chip;
    int page;  // 0: the table's
    int chunk;
    int chunksPerPage;
  };
  const Case cases[] = {
      {"25x020", 0, 8, 1},    {"25x080", 0, 16, 1}, {"25x640", 0, 32, 1},
      {"25x128", 0, 32, 2},   {"25x512", 0, 32, 4}, {"25x1024", 0, 32, 8},
      {"25x640", 64, 32, 2},  {"25x020", 4, 4, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << ", page " << c.page);
    const ChipGeometry chip = GeometryOf(*FindChipType(c.chip), c.page);
    const Bytes image = RandomImage(static_cast<std::size_t>(chip.size), 7);
    const WritePlan plan = PlanWrite(chip, MaxFrame, image, std::nullopt);
    EXPECT_EQ(plan.chunkBytes, c.chunk);
    EXPECT_EQ(plan.totalChunks, plan.totalPages * c.chunksPerPage);
    for (const int address : plan.chunks) {
      ASSERT_EQ(address % c.chunk, 0);
      ASSERT_EQ(address / chip.page, (address + c.chunk - 1) / chip.page);
    }
  }
  // The window's chip keeps its 4-byte blocks.
  const ChipGeometry window = WindowChipGeometry();
  const WritePlan plan = PlanWrite(window, MaxFrame, Bytes(256, 0), std::nullopt);
  EXPECT_EQ(plan.chunkBytes, 4);
  EXPECT_EQ(plan.totalChunks, 64);
  EXPECT_EQ(plan.totalPages, 64);
}

TEST_F(FamilyOps, OnlyTheChunksThatDifferAreWritten) {
  Plug("25x640");
  const ChipGeometry chip = GeometryOf(*FindChipType("25x640"));
  const Bytes image = RandomImage(8192, 3);
  ASSERT_TRUE(bridge_->Chip().SetBytes(image));

  struct Case {
    const char* name;
    std::vector<int> changed;     // addresses of changed bytes
    std::vector<int> chunks;      // chunks written
  };
  const Case cases[] = {
      {"equal", {}, {}},
      {"one byte", {0x1234}, {0x1220}},
      {"first and last byte", {0, 8191}, {0, 8160}},
      {"two bytes of one chunk", {0x41, 0x5F}, {0x40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(bridge_->Chip().SetBytes(image));
    Bytes wanted = image;
    for (const int a : c.changed) wanted[static_cast<std::size_t>(a)] ^= 0x01;
    const WritePlan plan = PlanWrite(chip, MaxFrame, wanted, image);
    EXPECT_EQ(plan.chunks, c.chunks);
    EXPECT_EQ(plan.pagesTouched, static_cast<int>(c.chunks.size()));
    bridge_->ClearLog();
    ASSERT_EQ(WritePlanned(*bus_, chip, wanted, plan).link, LinkResult::Ok);
    EXPECT_EQ(Frames(kWrite).size(), c.chunks.size());
    EXPECT_EQ(ChipBytes(), wanted);
  }
  // A page of 64 written in two chunks counts once.
  const ChipGeometry wide = GeometryOf(*FindChipType("25x640"), 64);
  Bytes wanted = image;
  wanted[0x40] ^= 1;
  wanted[0x60] ^= 1;
  const WritePlan plan = PlanWrite(wide, MaxFrame, wanted, image);
  EXPECT_EQ(plan.chunks, (std::vector<int>{0x40, 0x60}));
  EXPECT_EQ(plan.pagesTouched, 1);
  EXPECT_EQ(plan.totalPages, 128);
}

TEST_F(FamilyOps, AChunkTakesTheWriteCycleAndAtMostOnePollAMillisecond) {
  struct Case {
    const char* name;
    serial::Clock::Duration writeCycle;
    serial::Clock::Duration latency;
    serial::Clock::Duration expected;  // for the whole chunk on the fake clock
    std::size_t polls;
  };
  const Case cases[] = {
      {"5 ms chip", 5ms, 0ms, 5ms, 6},        // polls at 0, 1, ... 5 ms
      {"2.5 ms chip", 2500us, 0ms, 3ms, 4},   // ready at the poll at 3 ms
      {"ready at once", 0ms, 0ms, 0ms, 1},
      // Each round trip takes 16 ms: no wait is added between the polls.
      {"16 ms adapter", 5ms, 16ms, 4 * 16ms, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(*sim::FindChipModel("25x080"), sim::AdapterSettings{c.latency});
    bridge_->Chip().SetWriteCycleTime(c.writeCycle);
    const ChipGeometry chip = GeometryOf(*FindChipType("25x080"));
    const Bytes data(16, 0x42);
    const auto before = clock_.Now();
    ASSERT_EQ(WriteChipChunk(*bus_, chip, 0x20, data.data(), 16), LinkResult::Ok);
    EXPECT_EQ(clock_.Now() - before, c.expected);
    EXPECT_EQ(Frames(kRdsr).size(), c.polls);
    EXPECT_EQ(bridge_->Chip().Bytes()[0x2F], 0x42);
  }
}

// The window's profile keeps its pace: the whole 10 ms after every poll
// that found the chip busy, however long the round trips take, where the
// command line's pace adds nothing to a slow adapter's.
TEST_F(FamilyOps, TheWindowsWritePausesTheWholeIntervalAfterEachBusyPoll) {
  struct Case {
    const char* name;
    serial::Clock::Duration latency;
    serial::Clock::Duration expected;  // for the whole block on the fake clock
    std::size_t polls;
  };
  const Case cases[] = {
      {"no latency", 0ms, kPollInterval, 2},
      // WREN, WRITE, a busy RDSR, the pause, a ready RDSR.
      {"16 ms adapter", 16ms, 4 * 16ms + kPollInterval, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug(sim::WindowChipModel(), sim::AdapterSettings{c.latency});
    const Bytes data(4, 0x42);
    const auto before = clock_.Now();
    ASSERT_EQ(WriteChipChunk(*bus_, WindowProfile(), 0x20, data.data(), 4), LinkResult::Ok);
    EXPECT_EQ(clock_.Now() - before, c.expected);
    EXPECT_EQ(Frames(kRdsr).size(), c.polls);
    EXPECT_EQ(bridge_->Chip().Bytes()[0x23], 0x42);
  }
}

TEST_F(FamilyOps, AChipThatNeverFinishesIsGivenUpAtTheBound) {
  Plug("25x320");
  bridge_->SetFaults(sim::Faults{.stuckBusy = true});
  const ChipGeometry chip = GeometryOf(*FindChipType("25x320"));
  const Bytes data(32, 0);
  const auto before = clock_.Now();
  EXPECT_EQ(WriteChipChunk(*bus_, chip, 0, data.data(), 32), LinkResult::ChipBusy);
  EXPECT_EQ(bus_->LastFailure().result, LinkResult::ChipBusy);
  const auto spent = clock_.Now() - before;
  EXPECT_GE(spent, kBusyBound);
  EXPECT_LE(spent, kBusyBound + kFastPollInterval);
  const std::size_t polls = Frames(kRdsr).size();
  EXPECT_GE(polls, 200u);
  EXPECT_LE(polls, 202u);
}

TEST_F(FamilyOps, TheProbeTellsAChipFromALineStuckHighOrLow) {
  struct Case {
    const char* name;
    std::function<void(sim::Bridge&)> setUp;
    ProbeResult::Answer answer;
    LinkResult link;
    std::uint8_t status;
  };
  const Case cases[] = {
      {"a chip", [](sim::Bridge&) {}, ProbeResult::Answer::Answered, LinkResult::Ok, 0x00},
      {"a protected chip", [](sim::Bridge& b) { b.Chip().SetStatus(0x08); }, ProbeResult::Answer::Answered,
       LinkResult::Ok, 0x08},
      {"a chip with WEL left set", [](sim::Bridge& b) { b.Chip().SetStatus(0x02); }, ProbeResult::Answer::Answered,
       LinkResult::Ok, 0x00},
      {"MISO high", [](sim::Bridge& b) { b.SetFaults(sim::Faults{.noChip = 0xFF}); }, ProbeResult::Answer::LineHigh,
       LinkResult::Ok, 0},
      {"MISO low", [](sim::Bridge& b) { b.SetFaults(sim::Faults{.noChip = 0x00}); }, ProbeResult::Answer::LineLow,
       LinkResult::Ok, 0},
      {"a status without a latch", [](sim::Bridge& b) { b.Chip().ScriptStatus({0x10, 0x10, 0x10}); },
       ProbeResult::Answer::NoLatch, LinkResult::Ok, 0x10},
      {"a chip busy for ever", [](sim::Bridge& b) { b.SetFaults(sim::Faults{.stuckBusy = true}); },
       ProbeResult::Answer::LinkFailed, LinkResult::ChipBusy, 0},
      {"no bridge", [](sim::Bridge& b) { b.SetFaults(sim::Faults{.noReply = true}); }, ProbeResult::Answer::LinkFailed,
       LinkResult::NoReply, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug("25x160");
    c.setUp(*bridge_);
    const ProbeResult probe = ProbeChip(*bus_);
    EXPECT_EQ(probe.answer, c.answer);
    EXPECT_EQ(probe.link, c.link);
    if (c.answer == ProbeResult::Answer::Answered || c.answer == ProbeResult::Answer::NoLatch) {
      EXPECT_EQ(probe.status, c.status);
    }
    // The probe leaves the latch clear and the array as it was.
    if (c.answer == ProbeResult::Answer::Answered) {
      EXPECT_EQ(bridge_->Chip().Status() & kStatusWel, 0);
    }
    EXPECT_EQ(ChipBytes(), Bytes(2048, 0xFF));
  }
}

TEST_F(FamilyOps, TheProbeWaitsForAWriteCycleLeftRunning) {
  Plug("25x160");
  const Bytes data{0x12};
  ASSERT_EQ(WriteEnable(*bus_, true), LinkResult::Ok);
  Bytes frame{kWrite, 0x00, 0x10, 0x12};
  ASSERT_EQ(bus_->Transfer(frame.data(), 4), LinkResult::Ok);
  const auto before = clock_.Now();
  const ProbeResult probe = ProbeChip(*bus_);
  EXPECT_EQ(probe.answer, ProbeResult::Answer::Answered);
  EXPECT_GE(clock_.Now() - before, sim::Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(bridge_->Chip().Bytes()[0x10], 0x12);
}

TEST_F(FamilyOps, ReadingTwiceCatchesAnUnstableLine) {
  Plug("25x080");
  const Bytes image = RandomImage(1024, 9);
  ASSERT_TRUE(bridge_->Chip().SetBytes(image));
  const ChipGeometry chip = GeometryOf(*FindChipType("25x080"));

  Bytes back(1024, 0x5A);
  StableReadResult stable = ReadWholeChipTwice(*bus_, chip, back);
  EXPECT_EQ(stable.link, LinkResult::Ok);
  EXPECT_FALSE(stable.unstable);
  EXPECT_EQ(back, image);

  bridge_->SetFaults(sim::Faults{.flipOneIn = 200});
  Bytes untouched(1024, 0x5A);
  stable = ReadWholeChipTwice(*bus_, chip, untouched);
  EXPECT_EQ(stable.link, LinkResult::Ok);
  ASSERT_TRUE(stable.unstable);
  EXPECT_NE(stable.unstable->first, stable.unstable->second);
  // Every address before it read the same twice; at it one of the readings
  // is the chip's byte with one bit flipped, or both are off.
  const int at = stable.unstable->address;
  EXPECT_TRUE(stable.unstable->first == image[static_cast<std::size_t>(at)] ||
              stable.unstable->second == image[static_cast<std::size_t>(at)] ||
              std::popcount(static_cast<unsigned>(stable.unstable->first ^ stable.unstable->second)) == 2);
  EXPECT_EQ(untouched, Bytes(1024, 0x5A));
}

// A bus straight onto a chip model that takes transactions of up to
// `limit` bytes, as a USB programmer does, and keeps every frame as sent.
class LongFrameBus final : public SpiBus {
 public:
  LongFrameBus(sim::Eeprom& chip, serial::FakeClock& clock, int limit) : chip_(chip), clock_(clock), limit_(limit) {}
  serial::Clock& Clock() override { return clock_; }
  int FrameLimit() const override { return limit_; }

  std::vector<Bytes> frames;
  // The frames that begin with `code` (under `mask`).
  std::vector<Bytes> Frames(std::uint8_t code, std::uint8_t mask = 0xFF) const {
    std::vector<Bytes> found;
    for (const Bytes& f : frames)
      if ((f[0] & mask) == code) found.push_back(f);
    return found;
  }

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& /*failure*/) override {
    frames.emplace_back(frame, frame + length);
    chip_.Select();
    for (int i = 0; i < length; ++i) frame[i] = chip_.Shift(frame[i]);
    chip_.Deselect();
    return LinkResult::Ok;
  }

 private:
  sim::Eeprom& chip_;
  serial::FakeClock& clock_;
  int limit_;
};

// On a bus with a long frame the whole-chip READs grow to it (within the
// 256-byte halves of the 512-byte chip), and a read, a comparison and a
// double read come back as the chip holds it.
TEST(FamilyOpsOnALongFrame, ReadsGrowToTheBusFrame) {
  struct Case {
    const char* chip;
    int limit;
    std::vector<std::size_t> reads;  // data bytes of each READ, in order
  };
  const Case cases[] = {
      {"25x020", 4096, {256}},
      {"25x040", 4096, {256, 256}},  // address bit 8 in the instruction: no READ across 0x100
      {"25x640", 4096, {4093, 4093, 6}},
      {"25x640", 1024, {1021, 1021, 1021, 1021, 1021, 1021, 1021, 1021, 24}},
      {"25x640", MaxFrame, std::vector<std::size_t>(134, 61)},  // and 18 more below
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.chip << " on a frame of " << k.limit);
    serial::FakeClock clock;
    sim::Eeprom chip(*sim::FindChipModel(k.chip), clock);
    const ChipGeometry geometry = GeometryOf(*FindChipType(k.chip));
    const Bytes image = RandomImage(chip.Size(), 5);
    ASSERT_TRUE(chip.SetBytes(image));
    LongFrameBus bus(chip, clock, k.limit);

    Bytes back(image.size());
    ASSERT_EQ(ReadWholeChip(bus, geometry, back), LinkResult::Ok);
    EXPECT_EQ(back, image);
    std::vector<std::size_t> reads;
    int next = 0;
    for (const Bytes& f : bus.frames) {
      ASSERT_LE(f.size(), static_cast<std::size_t>(k.limit));
      const Decoded d = Decode(geometry, f);
      EXPECT_EQ(d.code, kRead);
      EXPECT_EQ(d.address, next);
      next += static_cast<int>(d.data);
      reads.push_back(d.data);
    }
    EXPECT_EQ(next, geometry.size);
    std::vector<std::size_t> want = k.reads;
    if (k.limit == MaxFrame) want.push_back(18);
    EXPECT_EQ(reads, want);

    // The comparison reads the same READs and finds the first byte that
    // differs, inside a long READ.
    bus.frames.clear();
    Bytes other = image;
    const int at = geometry.size - 3;
    other[static_cast<std::size_t>(at)] ^= 0x10;
    const CompareResult differs = CompareWholeChip(bus, geometry, other);
    EXPECT_EQ(differs.link, LinkResult::Ok);
    EXPECT_FALSE(differs.equal);
    EXPECT_EQ(differs.address, at);
    EXPECT_EQ(differs.chipByte, image[static_cast<std::size_t>(at)]);
    EXPECT_EQ(bus.frames.size(), want.size());
    EXPECT_TRUE(CompareWholeChip(bus, geometry, image).equal);

    bus.frames.clear();
    Bytes twice(image.size());
    const StableReadResult stable = ReadWholeChipTwice(bus, geometry, twice);
    EXPECT_EQ(stable.link, LinkResult::Ok);
    EXPECT_FALSE(stable.unstable);
    EXPECT_EQ(twice, image);
    EXPECT_EQ(bus.frames.size(), 2 * want.size());
  }
}

// What the bus's frame does not change: a profile's own read chunk, the
// window's 16-byte READs and 4-byte WRITEs, and ReadBlock's 62 bytes.
TEST(FamilyOpsOnALongFrame, ProfilesKeepTheirChunks) {
  serial::FakeClock clock;
  sim::Eeprom chip(*sim::FindChipModel("25x128"), clock);
  LongFrameBus bus(chip, clock, 4096);
  const ChipGeometry geometry = GeometryOf(*FindChipType("25x128"));

  const ChipProfile own(geometry, 100, 0, PollPace{});
  EXPECT_EQ(ReadChunkBytes(own, bus.FrameLimit()), 100);
  Bytes back(chip.Size());
  ASSERT_EQ(ReadWholeChip(bus, own, back), LinkResult::Ok);
  for (const Bytes& f : bus.frames) EXPECT_LE(f.size(), 3u + 100u);
  EXPECT_EQ(bus.frames.size(), (chip.Size() + 99) / 100);

  const Bytes image = RandomImage(chip.Size(), 8);
  ASSERT_TRUE(chip.SetBytes(image));

  // The window's chip, worked the window's way.
  sim::Eeprom window(clock);
  LongFrameBus windowBus(window, clock, 4096);
  const Bytes windowImage = RandomImage(256, 4);
  ASSERT_EQ(WritePlanned(windowBus, WindowProfile(), windowImage,
                         PlanWrite(WindowProfile(), windowBus.FrameLimit(), windowImage, std::nullopt)).link,
            LinkResult::Ok);
  const auto windowWrites = windowBus.Frames(kWrite);
  ASSERT_EQ(windowWrites.size(), 64u);
  for (const Bytes& f : windowWrites) EXPECT_EQ(f.size(), 1u + 1u + 4u);
  windowBus.frames.clear();
  Bytes windowBack(256);
  ASSERT_EQ(ReadWholeChip(windowBus, WindowProfile(), windowBack), LinkResult::Ok);
  EXPECT_EQ(windowBack, windowImage);
  ASSERT_EQ(windowBus.frames.size(), 16u);
  for (const Bytes& f : windowBus.frames) EXPECT_EQ(f.size(), 1u + 1u + 16u);

  // One READ of the engine's own is cut to the bus's frame, the window's
  // ReadBlock to the bridge's.
  bus.frames.clear();
  Bytes range(5000, 0x5A);
  ASSERT_EQ(ReadChipRange(bus, geometry, 0, range.data(), 5000), LinkResult::Ok);
  ASSERT_EQ(bus.frames.size(), 1u);
  EXPECT_EQ(bus.frames.back().size(), 4096u);
  EXPECT_EQ(Bytes(range.begin(), range.begin() + 4093), Bytes(image.begin(), image.begin() + 4093));
  EXPECT_EQ(range[4093], 0x5A);
  Bytes block(100, 0x5A);
  ASSERT_EQ(ReadBlock(windowBus, 0x10, block.data(), 100), LinkResult::Ok);
  EXPECT_EQ(windowBus.frames.back().size(), static_cast<std::size_t>(MaxFrame));
  EXPECT_EQ(Bytes(block.begin(), block.begin() + MaxBlock),
            Bytes(windowImage.begin() + 0x10, windowImage.begin() + 0x10 + MaxBlock));
  EXPECT_EQ(block[MaxBlock], 0x5A);
}

// A plan made for a longer frame than the bus takes is refused before
// anything is sent: cut to the frame, every chunk would lose part of its data.
TEST(FamilyOpsOnALongFrame, APlanForALongerFrameIsRefusedWhole) {
  serial::FakeClock clock;
  sim::Eeprom chip(*sim::FindChipModel("25x1024"), clock);
  LongFrameBus bus(chip, clock, MaxFrame);
  const ChipGeometry geometry = GeometryOf(*FindChipType("25x1024"));
  const Bytes before(chip.Bytes().begin(), chip.Bytes().end());
  const Bytes image = RandomImage(chip.Size(), 10);
  const WritePlan plan = PlanWrite(geometry, 4096, image, std::nullopt);
  ASSERT_EQ(plan.chunkBytes, 256);

  const PlanResult written = WritePlanned(bus, geometry, image, plan);
  EXPECT_EQ(written.link, LinkResult::WriteFailed);
  EXPECT_EQ(written.chunksWritten, 0);
  EXPECT_EQ(written.chunksInDoubt, 0);
  EXPECT_EQ(bus.LastFailure().expected, 4 + 256);
  EXPECT_TRUE(bus.frames.empty());
  EXPECT_EQ(Bytes(chip.Bytes().begin(), chip.Bytes().end()), before);
}

// Each chunk costs a write cycle: where the bus's frame holds a whole page,
// a page is one WRITE; where it does not, the chunks are the largest power
// of two that fits, so they stay aligned within the page.
TEST(FamilyOpsOnALongFrame, WritesAreAWholePageWhereTheFrameHoldsIt) {
  struct Case {
    const char* chip;
    int limit;
    int chunk;  // data bytes per WRITE
  };
  const Case cases[] = {
      {"25x128", MaxFrame, 32},  // 64-byte page, 3 header bytes: the bridge's frame holds half of it
      {"25x128", 67, 64},        // just room for the page
      {"25x128", 66, 32},        // one byte short of it
      {"25x128", 4096, 64},
      {"25x1024", 4096, 256},    // 256-byte page, 4 header bytes
      {"25x1024", 200, 128},
      {"25x040", 4096, 8},       // never more than the page
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << " on a frame of " << c.limit);
    serial::FakeClock clock;
    sim::Eeprom chip(*sim::FindChipModel(c.chip), clock);
    LongFrameBus bus(chip, clock, c.limit);
    const ChipGeometry geometry = GeometryOf(*FindChipType(c.chip));
    EXPECT_EQ(WriteChunkBytes(geometry, bus.FrameLimit()), c.chunk);

    const Bytes image = RandomImage(chip.Size(), 9);
    const WritePlan plan = PlanWrite(geometry, bus.FrameLimit(), image, std::nullopt);
    EXPECT_EQ(plan.chunkBytes, c.chunk);
    ASSERT_EQ(WritePlanned(bus, geometry, image, plan).link, LinkResult::Ok);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.Bytes().begin(), chip.Bytes().end()));
    const auto writes = bus.Frames(kWrite, static_cast<std::uint8_t>(~kAddressBit8InCode));
    ASSERT_EQ(writes.size(), static_cast<std::size_t>(chip.Size() / c.chunk));
    const std::size_t head = 1 + static_cast<std::size_t>(geometry.addressBytes);
    for (const Bytes& f : writes) EXPECT_EQ(f.size(), head + static_cast<std::size_t>(c.chunk));
  }
}

TEST_F(FamilyOps, BlockProtectionRangesAndTheirClearing) {
  struct Case {
    const char* chip;
    std::uint8_t status;
    bool any;
    int first;
    int last;
  };
  const Case cases[] = {
      {"25x010", 0x00, false, 0, 0},       {"25x010", 0x04, true, 0x60, 0x7F},
      {"25x040", 0x08, true, 0x100, 0x1FF}, {"25x640", 0x0C, true, 0, 0x1FFF},
      {"25x1024", 0x06, true, 0x18000, 0x1FFFF}, {"25x020", 0xF3, false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.chip << ", status " << int{c.status});
    const ChipGeometry chip = GeometryOf(*FindChipType(c.chip));
    const std::optional<ProtectedRange> range = ProtectionOf(chip, c.status);
    ASSERT_EQ(range.has_value(), c.any);
    if (!range) continue;
    EXPECT_EQ(range->first, c.first);
    EXPECT_EQ(range->last, c.last);
    EXPECT_EQ(range->bits, (c.status >> 2) & 3);
  }

  const ChipGeometry chip = GeometryOf(*FindChipType("25x010"));
  WritePlan plan;
  plan.chunkBytes = 8;
  plan.chunks = {0x10, 0x58, 0x78};
  EXPECT_EQ(FirstPlannedIn(plan, *ProtectionOf(chip, 0x04)), 0x78);
  EXPECT_EQ(FirstPlannedIn(plan, *ProtectionOf(chip, 0x08)), 0x58);
  plan.chunks = {0x10};
  EXPECT_EQ(FirstPlannedIn(plan, *ProtectionOf(chip, 0x08)), -1);

  Plug("25x010");
  bridge_->Chip().SetStatus(0x0C);
  std::uint8_t after = 0xFF;
  ASSERT_EQ(ClearBlockProtection(*bus_, 0x0C, &after), LinkResult::Ok);
  EXPECT_EQ(after & kStatusBlockProtect, 0);
  EXPECT_EQ(bridge_->Chip().Status(), 0x00);
}

}  // namespace

namespace {

// A part's permanent block (the factory's ID): never planned, read alone,
// and left out of a comparison whatever the reads' cut, the first
// difference there told apart from the ones that count.
TEST_F(FamilyOps, APartsPermanentBlockIsNeverWrittenAndLeftOutOfTheComparison) {
  const std::optional<Part> part = FindPart("25AA02E48");
  ASSERT_TRUE(part.has_value());
  struct Case {
    const char* name;
    int readChunk;                   // 0: as many as fit in the frame
    std::vector<int> changed;        // image bytes that differ from the chip
    bool equal;
    int address;                     // the first difference that counts
    std::optional<int> leftOut;
  };
  const Case cases[] = {
      {"the same bytes", 0, {}, true, 0, std::nullopt},
      {"the ID only", 0, {0xFB, 0xFF}, true, 0, 0xFB},
      {"the ID only, reads across the block's start", 50, {0xC3, 0xFB}, true, 0, 0xC3},
      {"below the block and in it, in one read", 50, {0xBF, 0xC1}, false, 0xBF, std::nullopt},
      {"below the block first, the block not reached", 16, {0x20, 0xFB}, false, 0x20, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Plug("25AA02E48");
    const ChipProfile profile(GeometryOf(*part), c.readChunk, 0, PollPace{});
    const Bytes chip = ChipBytes();
    Bytes image = chip;
    for (const int a : c.changed) image[static_cast<std::size_t>(a)] ^= 0x5A;
    const CompareResult result = CompareWholeChip(*bus_, profile, image);
    ASSERT_EQ(result.link, LinkResult::Ok);
    EXPECT_EQ(result.equal, c.equal);
    if (!c.equal) {
      EXPECT_EQ(result.address, c.address);
    }
    EXPECT_EQ(result.permanentLeftOut, c.leftOut);

    const std::optional<PermanentChange> change = FirstPermanentChange(profile.chip, chip, image);
    const auto inBlock = std::find_if(c.changed.begin(), c.changed.end(), [](int a) { return a >= 0xC0; });
    ASSERT_EQ(change.has_value(), inBlock != c.changed.end());
    if (change) {
      EXPECT_EQ(change->address, *inBlock);
      EXPECT_EQ(change->chipByte, chip[static_cast<std::size_t>(*inBlock)]);
      EXPECT_EQ(change->imageByte, image[static_cast<std::size_t>(*inBlock)]);
      EXPECT_EQ(change->block, (ChipRange{0xC0, 0xFF}));
    }
  }

  // Only the block is read, into its own addresses.
  const ChipProfile profile(GeometryOf(*part));
  bridge_->ClearLog();
  Bytes reading(256, 0x00);
  ASSERT_EQ(ReadPermanentBlock(*bus_, profile, reading), LinkResult::Ok);
  const Bytes chip = ChipBytes();
  EXPECT_TRUE(std::equal(reading.begin() + 0xC0, reading.end(), chip.begin() + 0xC0));
  EXPECT_TRUE(std::all_of(reading.begin(), reading.begin() + 0xC0, [](std::uint8_t b) { return b == 0x00; }));
  for (const Bytes& frame : Frames(kRead)) EXPECT_GE(frame[1], 0xC0);
  // A chip without one reads nothing.
  bridge_->ClearLog();
  EXPECT_EQ(ReadPermanentBlock(*bus_, ChipProfile(GeometryOf(*FindChipType("25x020"))), reading), LinkResult::Ok);
  EXPECT_TRUE(bridge_->Log().empty());

  // Every chunk but those of the block, with the chip's reading or without.
  for (const bool withHeld : {false, true}) {
    Bytes image(256, 0x00);
    const WritePlan plan = PlanWrite(profile, bus_->FrameLimit(), image,
                                     withHeld ? std::optional<std::span<const std::uint8_t>>(chip) : std::nullopt);
    EXPECT_EQ(plan.chunks.size(), 12u);
    EXPECT_TRUE(std::all_of(plan.chunks.begin(), plan.chunks.end(), [](int a) { return a < 0xC0; }));
  }
}

}  // namespace
