// The EEPROM instructions against the simulated bridge and chip: the frames
// they send, the status poll, and what each fault of bridge or chip gives.
#include "device/eeprom.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "device/chip_ops.h"
#include "device/family_ops.h"
#include "tests/device/sim_link.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Each;
using Bytes = std::vector<std::uint8_t>;

Bytes Source(std::size_t n) {
  Bytes s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<std::uint8_t>(0xA0 + i);
  return s;
}

using Instructions = SimLink;

TEST_F(Instructions, ReadBlockFrames) {
  struct Case {
    std::uint8_t address;
    int count;
    int sent;  // data bytes in the frame, and bytes copied
  };
  const std::vector<Case> cases = {{0x20, 16, 16}, {0x00, 0, 0}, {0x10, 62, 62}, {0x10, 100, 62}, {0xF8, 16, 16},
                                   {0x40, -5, 0}};
  bridge_.Chip().SetContents(Ramp());
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "address " << int{c.address} << ", count " << c.count);
    bridge_.ClearLog();
    Bytes destination(100, 0x5A);
    EXPECT_EQ(ReadBlock(*bus_, c.address, destination.data(), c.count), LinkResult::Ok);

    Bytes frame(static_cast<std::size_t>(c.sent + 2), kFiller);
    frame[0] = 0x03;
    frame[1] = c.address;
    EXPECT_THAT(Frames(), ElementsAre(frame));
    for (int i = 0; i < 100; ++i) {
      const int expected = i < c.sent ? static_cast<std::uint8_t>(c.address + i) : 0x5A;
      ASSERT_EQ(destination[i], expected) << "destination byte " << i;
    }
  }
}

TEST_F(Instructions, WriteBlockSendsWrenThenWriteThenPollsUntilReady) {
  struct Case {
    std::uint8_t address;
    int count;
    int sent;
  };
  const std::vector<Case> cases = {{0x04, 4, 4}, {0x00, 62, 62}, {0x00, 100, 62}, {0x30, 0, 0}};
  const Bytes source = Source(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "address " << int{c.address} << ", count " << c.count);
    bridge_.ClearLog();
    const int sleeps = clock_.Sleeps();
    EXPECT_EQ(WriteBlock(*bus_, c.address, source.data(), c.count), LinkResult::Ok);

    Bytes write{0x02, c.address};
    write.insert(write.end(), source.begin(), source.begin() + c.sent);
    if (c.sent > 0) {
      // The 5 ms cycle is still running at the first poll and over at the second.
      EXPECT_THAT(Frames(), ElementsAre(Bytes{0x06}, write, Bytes{0x05, kFiller}, Bytes{0x05, kFiller}));
      EXPECT_EQ(clock_.Sleeps() - sleeps, 1);
    } else {
      EXPECT_THAT(Frames(), ElementsAre(Bytes{0x06}, write, Bytes{0x05, kFiller}));
      EXPECT_EQ(clock_.Sleeps() - sleeps, 0);
    }
    // The chip took the bytes into its 16-byte page, later ones over earlier ones.
    std::map<int, std::uint8_t> expected;
    for (int i = 0; i < c.sent; ++i) expected[(c.address & 0xF0) | ((c.address + i) & 0x0F)] = source[i];
    for (auto [address, value] : expected) EXPECT_EQ(bridge_.Chip().Contents()[address], value) << "at " << address;
  }
}

TEST_F(Instructions, WriteEnableSendsWrenOrWrdiAlone) {
  EXPECT_EQ(WriteEnable(*bus_, false), LinkResult::Ok);
  EXPECT_EQ(WriteEnable(*bus_, true), LinkResult::Ok);
  EXPECT_EQ(bridge_.Chip().Status(), 0x02);
  EXPECT_EQ(WriteEnable(*bus_, false), LinkResult::Ok);
  EXPECT_EQ(bridge_.Chip().Status(), 0x00);
  EXPECT_THAT(Frames(), ElementsAre(Bytes{0x04}, Bytes{0x06}, Bytes{0x04}));
}

TEST_F(Instructions, ReadStatusReturnsTheRegister) {
  for (const std::uint8_t status : Bytes{0x00, 0x02, 0x04, 0x0E}) {
    SCOPED_TRACE(int{status});
    bridge_.Chip().SetStatus(status);
    LinkResult r = LinkResult::NotOpen;
    EXPECT_EQ(ReadStatus(*bus_, &r), status);
    EXPECT_EQ(r, LinkResult::Ok);
  }
  EXPECT_THAT(Frames(), Each(Bytes{0x05, kFiller}));
}

TEST_F(Instructions, OnlyBitZeroOfTheStatusDecidesWhenTheWriteIsDone) {
  struct Case {
    Bytes statuses;
    int polls;
    int waits;
  };
  const std::vector<Case> cases = {
      {{0x00}, 1, 0},
      {{0x02}, 1, 0},
      {{0xFE}, 1, 0},
      {{0x01, 0x00}, 2, 1},
      {{0xFF, 0x00}, 2, 1},
      {{0xFF, 0xFE}, 2, 1},
      {{0x03, 0x03, 0x03, 0xFC}, 4, 3},
  };
  bridge_.Chip().SetWriteCycleTime(0ms);
  const Bytes source = Source(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.statuses));
    bridge_.ClearLog();
    bridge_.Chip().ScriptStatus(c.statuses);
    const serial::Clock::Duration start = clock_.Now();
    const int sleeps = clock_.Sleeps();
    EXPECT_EQ(WriteBlock(*bus_, 0x10, source.data(), 4), LinkResult::Ok);
    const std::vector<Bytes> frames = Frames();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(2 + c.polls));
    for (int i = 0; i < c.polls; ++i) EXPECT_EQ(frames[2 + i], (Bytes{0x05, kFiller}));
    EXPECT_EQ(clock_.Sleeps() - sleeps, c.waits);
    EXPECT_EQ(clock_.Now() - start, c.waits * kPollInterval);
  }
}

TEST_F(Instructions, WholeChipWrittenInFourByteBlocksReadsBackEqual) {
  for (std::size_t page : {16u, 8u}) {
    SCOPED_TRACE(page);
    bridge_.Chip().Reset();
    bridge_.Chip().SetPageSize(page);
    Bytes image(256);
    for (int i = 0; i < 256; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + page);
    for (int a = 0; a < 256; a += 4)
      ASSERT_EQ(WriteBlock(*bus_, static_cast<std::uint8_t>(a), image.data() + a, 4), LinkResult::Ok);
    Bytes back(256, 0x00);
    for (int a = 0; a < 256; a += 16)
      ASSERT_EQ(ReadBlock(*bus_, static_cast<std::uint8_t>(a), back.data() + a, 16), LinkResult::Ok);
    EXPECT_EQ(back, image);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), bridge_.Chip().Contents().begin()));
  }
}

TEST_F(Instructions, FaultsEndInTheirResultWithinTheBound) {
  enum class Op { Read, Write, Status };
  struct Case {
    std::string name;
    sim::Faults faults;
    Op op;
    LinkResult result;
    serial::Clock::Duration waited;  // fake time the operation took
  };
  const std::vector<Case> cases = {
      {"no reply: read", {.noReply = true}, Op::Read, LinkResult::NoReply, kReplyBound},
      {"no reply: write", {.noReply = true}, Op::Write, LinkResult::NoReply, kReplyBound},
      {"no reply: status", {.noReply = true}, Op::Status, LinkResult::NoReply, kReplyBound},
      {"short reply: read", {.lostReplyBytes = 2}, Op::Read, LinkResult::ShortReply, kReplyBound},
      {"short reply: write (WREN loses its only byte)", {.lostReplyBytes = 1}, Op::Write, LinkResult::NoReply,
       kReplyBound},
      {"short reply: status", {.lostReplyBytes = 1}, Op::Status, LinkResult::ShortReply, kReplyBound},
      {"pieces: read", {.pieceSize = 5, .pieceGap = 3ms}, Op::Read, LinkResult::Ok, 9ms},
      {"pieces: write", {.pieceSize = 1, .pieceGap = 1ms}, Op::Write, LinkResult::Ok, 5ms + 1ms + 10ms + 1ms},
      {"pieces slower than the bound: read", {.pieceSize = 6, .pieceGap = 400ms}, Op::Read, LinkResult::ShortReply,
       kReplyBound},
      {"busy for ever: write", {.stuckBusy = true}, Op::Write, LinkResult::ChipBusy, kBusyBound},
      {"busy for ever: read answers the pull-up", {.stuckBusy = true}, Op::Read, LinkResult::Ok, 0ms},
      {"no chip, MISO high: write", {.noChip = 0xFF}, Op::Write, LinkResult::ChipBusy, kBusyBound},
      {"no chip, MISO high: read", {.noChip = 0xFF}, Op::Read, LinkResult::Ok, 0ms},
      {"no chip, MISO low: write looks done at once", {.noChip = 0x00}, Op::Write, LinkResult::Ok, 0ms},
      {"no chip, MISO low: read", {.noChip = 0x00}, Op::Read, LinkResult::Ok, 0ms},
      {"port write fails", {.writeFails = true}, Op::Write, LinkResult::WriteFailed, 0ms},
      {"one byte too many: read", {.extraReplyBytes = 1}, Op::Read, LinkResult::SurplusReply, 0ms},
      {"one byte too many: write (at its WREN)", {.extraReplyBytes = 1}, Op::Write, LinkResult::SurplusReply, 0ms},
      {"one byte too many: status", {.extraReplyBytes = 1}, Op::Status, LinkResult::SurplusReply, 0ms},
  };
  const Bytes source = Source(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.reset();
    bridge_.Reset();
    bridge_.SetClock(clock_);
    bridge_.SetFaults(c.faults);
    Reopen(sim::OpenBridgePort(bridge_));
    const serial::Clock::Duration start = clock_.Now();
    Bytes destination(16, 0x5A);
    LinkResult result = LinkResult::NotOpen;
    switch (c.op) {
      case Op::Read: result = ReadBlock(*bus_, 0x00, destination.data(), 16); break;
      case Op::Write: result = WriteBlock(*bus_, 0x00, source.data(), 4); break;
      case Op::Status: ReadStatus(*bus_, &result); break;
    }
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(clock_.Now() - start, c.waited);
    if (c.result != LinkResult::Ok) {
      EXPECT_EQ(bus_->LastFailure().result, c.result);
      EXPECT_EQ(destination, Bytes(16, 0x5A)) << "a failed read wrote the destination";
    }
    EXPECT_FALSE(bridge_.Chip().Selected()) << "chip select left asserted";
    bus_.reset();
    EXPECT_FALSE(bridge_.IsOpen());
    bus_ = std::make_unique<DtrBridge>(sim::OpenBridgePort(bridge_), clock_);
    EXPECT_NE(bus_->Port(), nullptr) << "the port cannot be opened again";
  }
}

TEST_F(Instructions, ShortReplyTellsHowManyBytesCame) {
  bridge_.SetFaults({.lostReplyBytes = 3});
  Bytes destination(16);
  EXPECT_EQ(ReadBlock(*bus_, 0x00, destination.data(), 16), LinkResult::ShortReply);
  const LinkFailure failure = bus_->LastFailure();
  EXPECT_EQ(failure.expected, 18);
  EXPECT_EQ(failure.received, 15);
}

TEST_F(Instructions, BusyChipIsPolledEveryTenMillisecondsUntilTheBound) {
  bridge_.SetFaults({.stuckBusy = true});
  const Bytes source = Source(4);
  EXPECT_EQ(WriteBlock(*bus_, 0x00, source.data(), 4), LinkResult::ChipBusy);
  const std::vector<Bytes> frames = Frames();
  const int polls = static_cast<int>(kBusyBound / kPollInterval) + 1;
  ASSERT_EQ(frames.size(), static_cast<std::size_t>(2 + polls));
  EXPECT_EQ(clock_.Sleeps(), polls - 1);
  EXPECT_EQ(bus_->LastFailure().result, LinkResult::ChipBusy);
  static_assert(kBusyBound >= 10 * 5ms && kBusyBound <= 1s);
}

TEST_F(Instructions, InstructionsWithoutAPortReportNotOpen) {
  bus_ = std::make_unique<DtrBridge>(nullptr, clock_);
  Bytes buffer(4, 0x5A);
  LinkResult r = LinkResult::Ok;
  EXPECT_EQ(ReadStatus(*bus_, &r), 0xFF);
  EXPECT_EQ(r, LinkResult::NotOpen);
  EXPECT_EQ(WriteEnable(*bus_, true), LinkResult::NotOpen);
  EXPECT_EQ(ReadBlock(*bus_, 0x00, buffer.data(), 4), LinkResult::NotOpen);
  EXPECT_EQ(WriteBlock(*bus_, 0x00, buffer.data(), 4), LinkResult::NotOpen);
  EXPECT_EQ(buffer, Bytes(4, 0x5A));
  EXPECT_TRUE(bridge_.Log().empty());
}

TEST_F(Instructions, AStopRequestEndsAWriteBlockOnlyBeforeItsWriteHasGone) {
  struct Case {
    std::string name;
    int transactionsBeforeStop;
    LinkResult result;
    bool written;  // the chip holds the block afterwards
    std::size_t frames;
    bool chunk = false;  // WriteChipChunk (polling at once and every 1 ms) instead of WriteBlock
  };
  // A cycle of 5 ms polled every 10 ms: WREN, WRITE, RDSR busy, RDSR ready.
  const std::vector<Case> cases = {
      {"stop before the WREN", 0, LinkResult::Stopped, false, 0},
      {"stop after the WREN", 1, LinkResult::Stopped, false, 1},
      {"stop after the WRITE: the cycle is polled to its end", 2, LinkResult::Ok, true, 4},
      {"stop during the polls", 3, LinkResult::Ok, true, 4},
      {"a chunk: stop after the WREN", 1, LinkResult::Stopped, false, 1, true},
      // Polled at once, then once a millisecond until the 5 ms cycle is over.
      {"a chunk: stop after the WRITE", 2, LinkResult::Ok, true, 2 + 6, true},
  };
  const Bytes source = Source(4);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bus_.reset();
    bridge_.Reset();
    bridge_.SetClock(clock_);
    Reopen(sim::OpenBridgePort(bridge_));
    int transactions = 0;
    const std::size_t logBefore = bridge_.Log().size();
    bus_->SetStopRequest([&] { return transactions++ >= c.transactionsBeforeStop; });
    const LinkResult result =
        c.chunk ? WriteChipChunk(*bus_, WindowChipGeometry(), 0x08, source.data(), 4)
                : WriteBlock(*bus_, 0x08, source.data(), 4);
    bus_->SetStopRequest(nullptr);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(Frames().size() - logBefore, c.frames);
    const sim::Eeprom::Memory chip = bridge_.Chip().Contents();
    EXPECT_EQ(Bytes(chip.begin() + 8, chip.begin() + 12), c.written ? source : Bytes(4, 0xFF));
    EXPECT_FALSE(bridge_.Chip().Selected());
  }
}

}  // namespace
