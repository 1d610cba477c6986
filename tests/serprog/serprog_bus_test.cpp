// A serprog programmer as the engine's SPI bus: the whole family through the
// engine's operations, the transactions as the programmer receives them,
// how its failures read, and the batch (a whole read as one stream, the
// streamed status poll) - against the programmer written in the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "chips/chip_table.h"
#include "device/chip_ops.h"
#include "device/eeprom.h"
#include "device/family_ops.h"
#include "serial/clock.h"
#include "serprog/protocol.h"
#include "serprog/serprog_bus.h"
#include "sim/chip_models.h"
#include "tests/device/spi_bus_conformance.h"
#include "tests/serprog/fake_programmer.h"
#include "tests/serprog/timed_line.h"

namespace serprog {
namespace {

using testing::FakeConfig;
using testing::FakeProgrammer;
using testing::FakeProgrammerPort;
using Bytes = std::vector<std::uint8_t>;
using Fault = serial::PortFault::What;

class BusBench {
 public:
  explicit BusBench(FakeConfig config = {}, const sim::ChipModel* model = nullptr) : device(clock, config) {
    if (model != nullptr) device.Chip().SetModel(*model);
    auto owned = std::make_unique<FakeProgrammerPort>(device, clock);
    port = owned.get();
    HandshakeResult why;
    bus = OpenSerprogBus(std::move(owned), std::nullopt, clock, &why);
    EXPECT_EQ(why.failure, OpenFailure::None);
    port->ForgetWritten();
  }
  // The commands carried out since the handshake.
  std::vector<testing::Executed> Commands() const {
    std::vector<testing::Executed> after(device.Log().begin() + static_cast<long>(handshake), device.Log().end());
    return after;
  }
  void MarkHandshake() { handshake = device.Log().size(); }

  serial::FakeClock clock;
  FakeProgrammer device;
  FakeProgrammerPort* port = nullptr;
  std::unique_ptr<SerprogBus> bus;
  std::size_t handshake = 0;
};

Bytes Pattern(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
  return bytes;
}

ChipGeometry GeometryOfModel(const sim::ChipModel& model) {
  const ChipType* type = FindChipType(model.name);
  EXPECT_NE(type, nullptr);
  return GeometryOf(*type, 0);
}

TEST(SerprogBusFamily, EveryChipIsWrittenReadAndComparedThroughTheEngine) {
  struct Setting {
    const char* what;
    std::uint16_t streamBuffer;
    bool pollWip;
    std::uint8_t readPhaseMosi;
  };
  const Setting settings[] = {
      {"a large buffer", 0xFFFF, false, 0xFF},
      {"the firmware's poll", 255, true, 0xFF},
      {"a buffer of 1 byte", 1, false, 0xFF},
      {"a programmer that clocks 0x00 out while it reads", 64, false, 0x00},
  };
  for (const Setting& s : settings) {
    for (const sim::ChipModel& model : sim::ChipModels()) {
      if (model.name == "sim") continue;
      SCOPED_TRACE(std::string(s.what) + ", " + std::string(model.name));
      FakeConfig config;
      config.streamBuffer = s.streamBuffer;
      config.offerPollWip = s.pollWip;
      config.readPhaseMosi = s.readPhaseMosi;
      BusBench b(config, &model);
      const ChipGeometry chip = GeometryOfModel(model);
      const Bytes image = Pattern(model.size, static_cast<unsigned>(model.size));
      const ProbeResult probe = ProbeChip(*b.bus);
      ASSERT_EQ(probe.answer, ProbeResult::Answer::Answered);
      const PlanResult written = WritePlanned(*b.bus, chip, image, PlanWrite(chip, b.bus->FrameLimit(), image, std::nullopt));
      ASSERT_EQ(written.link, LinkResult::Ok);
      Bytes back(model.size);
      ASSERT_EQ(ReadWholeChip(*b.bus, chip, back), LinkResult::Ok);
      EXPECT_EQ(back, image);
      const CompareResult compared = CompareWholeChip(*b.bus, chip, image);
      EXPECT_EQ(compared.link, LinkResult::Ok);
      EXPECT_TRUE(compared.equal);
      const auto chipBytes = b.device.Chip().Bytes();
      EXPECT_TRUE(std::equal(chipBytes.begin(), chipBytes.end(), image.begin(), image.end()));
      EXPECT_LE(b.port->MaxInFlight(), std::max<std::size_t>(s.streamBuffer, 7 + MaxFrame));
    }
  }
}

TEST(SerprogBusFrames, WhatTheProgrammerReceivesForTheEnginesTransactions) {
  struct Case {
    const char* what;
    Bytes frame;
    Bytes wire;   // the O_SPIOP the programmer receives
    Bytes reply;  // the frame afterwards
  };
  BusBench b;
  sim::Eeprom::Memory contents{};
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(0xA0 + i);
  b.device.Chip().SetContents(contents);
  const Case cases[] = {
      {"WREN", {0x06}, {0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}, {0xFF}},
      {"RDSR", {0x05, 0xFF}, {0x13, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05}, {0xFF, 0x02}},
      {"WRDI", {0x04}, {0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, {0xFF}},
      {"READ 4 at 0x10",
       {0x03, 0x10, 0xFF, 0xFF, 0xFF, 0xFF},
       {0x13, 0x02, 0x00, 0x00, 0x04, 0x00, 0x00, 0x03, 0x10},
       {0xFF, 0xFF, 0xB0, 0xB1, 0xB2, 0xB3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    b.port->ForgetWritten();
    Bytes frame = c.frame;
    ASSERT_EQ(b.bus->Transfer(frame.data(), static_cast<int>(frame.size())), LinkResult::Ok);
    // A frame without an answer is only sent; its ACK is read with the next.
    EXPECT_EQ(b.port->Written(), c.wire);
    EXPECT_EQ(frame, c.reply);
  }
}

TEST(SerprogBusFrames, AChunkWriteGoesInOneRoundTripAndWaitsForNothingItDoesNotNeed) {
  BusBench b;
  const ChipGeometry chip = GeometryOfModel(*sim::FindChipModel("25x640"));
  b.device.Chip().SetModel(*sim::FindChipModel("25x640"));
  b.MarkHandshake();
  const std::uint8_t data[] = {0x11, 0x22, 0xFF, 0xFF};
  ASSERT_EQ(WriteChipChunk(*b.bus, chip, 0x0120, data, 4), LinkResult::Ok);
  const std::vector<testing::Executed> commands = b.Commands();
  ASSERT_GE(commands.size(), 3u);
  EXPECT_EQ(commands[0].command, (Bytes{0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}));
  // The data's 0xFF bytes go as data, nothing is read over them.
  EXPECT_EQ(commands[1].command,
            (Bytes{0x13, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x01, 0x20, 0x11, 0x22, 0xFF, 0xFF}));
  EXPECT_EQ(commands[2].command, (Bytes{0x13, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05}));
  // WREN, WRITE and the first RDSR were in flight together.
  EXPECT_EQ(b.port->MaxInFlight(), 8u + 14u + 8u + testing::kSettingsInFlight);
  EXPECT_EQ(b.device.Chip().Bytes()[0x0121], 0x22);
  EXPECT_EQ(b.device.Chip().Bytes()[0x0122], 0xFF);
}

TEST(SerprogBusFrames, WithTheFirmwarePollAPageNeedsNoPollsFromTheHost) {
  FakeConfig config;
  config.offerPollWip = true;
  BusBench b(config);
  b.MarkHandshake();
  const std::uint8_t data[] = {0x5A, 0xA5};
  ASSERT_EQ(WriteChipChunk(*b.bus, WindowChipGeometry(), 0x40, data, 2), LinkResult::Ok);
  const std::vector<testing::Executed> commands = b.Commands();
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[2].command, (Bytes{0x80, 0x32, 0x00}));  // poll for at most 50 ms
  EXPECT_EQ(commands[2].answer, (Bytes{kAck, 0x00}));
  EXPECT_EQ(b.device.Chip().Contents()[0x41], 0xA5);
  // With the cycle over, a status read is a plain RDSR again.
  std::uint8_t rdsr[] = {0x05, 0xFF};
  ASSERT_EQ(b.bus->Transfer(rdsr, 2), LinkResult::Ok);
  EXPECT_EQ(b.Commands().back().command[0], kCmdSpiOp);
}

TEST(SerprogBusFrames, AChipThatStaysBusyIsTheEnginesChipBusyAlsoWithTheFirmwarePoll) {
  for (bool pollWip : {false, true}) {
    SCOPED_TRACE(pollWip);
    FakeConfig config;
    config.offerPollWip = pollWip;
    BusBench b(config);
    const std::uint8_t data[] = {0x01};
    ASSERT_EQ(WriteEnable(*b.bus, true), LinkResult::Ok);
    b.device.Chip().SetStuckBusy(true);
    const serial::Clock::Duration before = b.clock.Now();
    EXPECT_EQ(WriteChipChunk(*b.bus, WindowChipGeometry(), 0, data, 1), LinkResult::ChipBusy);
    EXPECT_LE(b.clock.Now() - before, kBusyBound + kFirmwarePoll + std::chrono::milliseconds(2));
  }
}

TEST(SerprogBusFailures, EachReadsAsTheEnginesResultWithItsDetails) {
  struct Case {
    const char* what;
    FakeConfig config;
    LinkResult result;
    serial::PortFault::What fault;
  };
  const auto with = [](auto change) {
    FakeConfig c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"NAK", with([](FakeConfig& c) { c.nakCommand = kCmdSpiOp; }), LinkResult::WriteFailed, Fault::CommandRefused},
      {"no answer", with([](FakeConfig& c) { c.silent = true; }), LinkResult::NoReply, Fault::None},
      {"a short answer", with([](FakeConfig& c) { c.cutCommand = kCmdSpiOp; }), LinkResult::ShortReply, Fault::None},
      {"surplus bytes", with([](FakeConfig& c) { c.surplus = 3; }), LinkResult::SurplusReply, Fault::None},
      {"an echo", with([](FakeConfig& c) { c.echo = true; }), LinkResult::ReadFailed, Fault::NotAnAnswer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BusBench b;
    b.device.Config() = c.config;
    std::uint8_t rdsr[] = {0x05, 0xFF};
    EXPECT_EQ(b.bus->Transfer(rdsr, 2), c.result);
    EXPECT_EQ(b.bus->LastFailure().result, c.result);
    EXPECT_EQ(b.bus->LastFailure().fault.what, c.fault);
    // Behaving again: the bus synchronises and goes on.
    b.device.Config() = FakeConfig{};
    EXPECT_EQ(b.bus->Transfer(rdsr, 2), LinkResult::Ok);
  }
}

TEST(SerprogBusFailures, ARefusedWrenIsReportedByTheNextTransactionThatWaits) {
  BusBench b;
  b.device.Config().nakCommand = kCmdSpiOp;
  std::uint8_t wren[] = {0x06};
  EXPECT_EQ(b.bus->Transfer(wren, 1), LinkResult::Ok);  // sent, not yet acknowledged
  b.device.Config().nakCommand.reset();
  std::uint8_t rdsr[] = {0x05, 0xFF};
  EXPECT_EQ(b.bus->Transfer(rdsr, 2), LinkResult::WriteFailed);
  EXPECT_EQ(b.bus->LastFailure().fault.what, Fault::CommandRefused);
}

// A setting refused after the open (S_BUSTYPE, whose ACK comes with the
// first transaction): that transaction fails as refused, and the close
// still turns the pins off.
TEST(SerprogBusFailures, ASettingRefusedAfterTheOpenFailsTheFirstTransactionAndThePinsGoOff) {
  FakeConfig config;
  config.nakCommand = kCmdSetBusType;
  BusBench b(config);
  EXPECT_TRUE(b.device.PinsOn());
  std::uint8_t rdsr[] = {kRdsr, 0xFF};
  EXPECT_EQ(b.bus->Transfer(rdsr, 2, 1), LinkResult::WriteFailed);
  EXPECT_EQ(b.bus->LastFailure().fault.what, Fault::CommandRefused);
  b.bus.reset();
  EXPECT_FALSE(b.device.PinsOn());
}

TEST(SerprogBusFailures, ClosingTurnsThePinsOffAfterReadingWhatIsDue) {
  BusBench b;
  std::uint8_t wren[] = {0x06};
  ASSERT_EQ(b.bus->Transfer(wren, 1), LinkResult::Ok);
  EXPECT_TRUE(b.device.PinsOn());
  b.bus.reset();
  EXPECT_FALSE(b.device.PinsOn());
  EXPECT_TRUE(b.device.Output().empty());
}

// What a close leaves behind is thrown away by the next open.
TEST(SerprogBusFailures, TheNextOpenThrowsAwayWhatTheLastCloseLeft) {
  serial::FakeClock clock;
  FakeProgrammer device(clock);
  for (int open = 0; open < 3; ++open) {
    SCOPED_TRACE(open);
    HandshakeResult why;
    auto bus = OpenSerprogBus(std::make_unique<FakeProgrammerPort>(device, clock), std::nullopt, clock, &why);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->Info().name, "fake-serprog");
    std::uint8_t rdsr[] = {kRdsr, 0xFF};
    EXPECT_EQ(bus->Transfer(rdsr, 2, 1), LinkResult::Ok);
  }
}

TEST(SerprogBusBatch, AWholeReadIsOneStream) {
  for (int serbuf : {1, 16, 0xFFFF}) {
    SCOPED_TRACE(serbuf);
    FakeConfig config;
    config.streamBuffer = static_cast<std::uint16_t>(serbuf);
    const sim::ChipModel& model = *sim::FindChipModel("25x640");
    BusBench b(config, &model);
    const Bytes image = Pattern(model.size, 7);
    ASSERT_TRUE(b.device.Chip().SetBytes(image));
    b.MarkHandshake();
    // As 128 transactions of 64 bytes, all queued before one is collected.
    Bytes back(model.size);
    std::vector<std::array<std::uint8_t, 3>> heads(128);
    std::vector<SerprogBus::Operation> ops;
    for (int i = 0; i < 128; ++i) {
      const int address = i * 64;
      heads[i] = {0x03, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
      ops.push_back({heads[i], std::span<std::uint8_t>(back).subspan(static_cast<std::size_t>(address), 64)});
    }
    ASSERT_EQ(b.bus->Stream(ops), LinkResult::Ok);
    ASSERT_EQ(b.bus->Settle(), LinkResult::Ok);
    EXPECT_EQ(back, image);
    EXPECT_EQ(b.Commands().size(), 128u);
    if (serbuf == 0xFFFF) {
      EXPECT_EQ(b.port->MaxInFlight(), 128u * 10 + testing::kSettingsInFlight);
    } else {
      EXPECT_LE(b.port->MaxInFlight(), std::max<std::size_t>(static_cast<std::size_t>(serbuf), 10));
    }
  }
}

TEST(SerprogBusBatch, TheStreamedPollAsksAtMostOncePerMillisecond) {
  BusBench b;
  b.device.Chip().SetWriteCycleTime(std::chrono::microseconds(4500));
  const std::uint8_t wren[] = {0x06};
  const std::uint8_t write[] = {0x02, 0x00, 0x42};
  const SerprogBus::Operation ops[] = {{wren, {}}, {write, {}}};
  b.MarkHandshake();
  const serial::Clock::Duration start = b.clock.Now();
  ASSERT_EQ(b.bus->Stream(ops), LinkResult::Ok);
  std::uint8_t status = 0xEE;
  ASSERT_EQ(b.bus->PollWhileBusy(&status, kBusyBound), LinkResult::Ok);
  EXPECT_EQ(status & kStatusBusy, 0);
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(b.clock.Now() - start);
  int polls = 0;
  for (const testing::Executed& e : b.Commands())
    if (e.command.back() == kRdsr) ++polls;
  EXPECT_GE(polls, 2);
  EXPECT_LE(polls, elapsed.count() / 1000 + 1);
  EXPECT_LE(elapsed, std::chrono::microseconds(6000));
  EXPECT_EQ(b.device.Chip().Contents()[0], 0x42);
  EXPECT_TRUE(b.device.Output().empty());
}

TEST(SerprogBusBatch, TheStreamedPollGivesUpOnAStuckChipWithinItsBound) {
  for (bool pollWip : {false, true}) {
    SCOPED_TRACE(pollWip);
    FakeConfig config;
    config.offerPollWip = pollWip;
    config.streamBuffer = 64;
    BusBench b(config);
    b.device.Chip().SetStuckBusy(true);
    const serial::Clock::Duration start = b.clock.Now();
    std::uint8_t status = 0;
    EXPECT_EQ(b.bus->PollWhileBusy(&status, std::chrono::milliseconds(30)), LinkResult::ChipBusy);
    EXPECT_EQ(b.bus->LastFailure().result, LinkResult::ChipBusy);
    EXPECT_EQ(status & kStatusBusy, kStatusBusy);
    EXPECT_LE(b.clock.Now() - start, std::chrono::milliseconds(32));
    // Nothing left in flight: the next transaction's answer is its own.
    b.device.Chip().SetStuckBusy(false);
    std::uint8_t rdsr[] = {0x05, 0xFF};
    EXPECT_EQ(b.bus->Transfer(rdsr, 2), LinkResult::Ok);
    EXPECT_EQ(rdsr[1], 0x00);
  }
}

}  // namespace
}  // namespace serprog

namespace serprog {
namespace {

TEST(SerprogBusFrames, AnAddressOf0xFFIsSentAsAddressAlsoWhenTheProgrammerClocksOut0x00) {
  FakeConfig config;
  config.readPhaseMosi = 0x00;
  BusBench b(config);
  sim::Eeprom::Memory contents{};
  for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i ^ 0x5A);
  b.device.Chip().SetContents(contents);
  b.MarkHandshake();
  std::uint8_t one = 0;
  ASSERT_EQ(ReadBlock(*b.bus, 0xFF, &one, 1), LinkResult::Ok);
  EXPECT_EQ(one, contents[0xFF]);
  EXPECT_EQ(b.Commands().back().command, (Bytes{0x13, 0x02, 0x00, 0x00, 0x01, 0x00, 0x00, 0x03, 0xFF}));
}

}  // namespace
}  // namespace serprog

namespace serprog {
namespace {

// The pages of a whole write of `image` as the batch streams them: WREN,
// WRITE and the firmware's poll for each, nothing waited for until Settle.
LinkResult StreamWrite(SerprogBus& bus, const Bytes& image, std::size_t page, std::vector<Bytes>& frames) {
  static const std::uint8_t wren[] = {kWren};
  frames.clear();
  for (std::size_t a = 0; a < image.size(); a += page) {
    Bytes write{kWrite, static_cast<std::uint8_t>(a)};
    write.insert(write.end(), image.begin() + static_cast<long>(a), image.begin() + static_cast<long>(a + page));
    frames.push_back(std::move(write));
  }
  for (const Bytes& write : frames) {
    const SerprogBus::Operation ops[] = {{wren, {}}, {write, {}}};
    if (const LinkResult r = bus.Stream(ops); r != LinkResult::Ok) return r;
    if (const LinkResult r = bus.StreamCycleWait(); r != LinkResult::Ok) return r;
  }
  return bus.Settle();
}

TEST(SerprogBusBatch, WithTheFirmwarePollAWholeWriteStreamsWithoutAWait) {
  FakeConfig config;
  config.offerPollWip = true;
  config.streamBuffer = 0xFFFF;
  const sim::ChipModel& model = *sim::FindChipModel("25x020");
  BusBench b(config, &model);
  b.device.Chip().SetPageSize(16);  // a maker's 25x020 with 16-byte pages
  const Bytes image = Pattern(model.size, 21);
  std::vector<Bytes> frames;
  ASSERT_EQ(StreamWrite(*b.bus, image, 16, frames), LinkResult::Ok);
  const auto held = b.device.Chip().Bytes();
  EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));
  // Every page's commands were in flight before the first answer was read:
  // WREN (8), WRITE (7 + 2 + 16) and the poll (3), sixteen times.
  EXPECT_EQ(b.port->MaxInFlight(), 16u * (8 + 25 + 3) + testing::kSettingsInFlight);
}

TEST(SerprogBusBatch, AStreamedWriteToAChipThatStaysBusyIsChipBusy) {
  FakeConfig config;
  config.offerPollWip = true;
  BusBench b(config);
  b.device.Chip().SetStuckBusy(true);
  std::vector<Bytes> frames;
  EXPECT_EQ(StreamWrite(*b.bus, Bytes(32, 0x11), 16, frames), LinkResult::ChipBusy);
  EXPECT_EQ(b.bus->LastFailure().result, LinkResult::ChipBusy);
  b.device.Chip().SetStuckBusy(false);
  std::uint8_t rdsr[] = {kRdsr, 0xFF};
  EXPECT_EQ(b.bus->Transfer(rdsr, 2), LinkResult::Ok);
}

TEST(SerprogBusBatch, WithoutTheFirmwarePollNothingIsQueuedForIt) {
  BusBench b;
  b.MarkHandshake();
  EXPECT_EQ(b.bus->StreamCycleWait(), LinkResult::WriteFailed);
  EXPECT_EQ(b.bus->Settle(), LinkResult::Ok);
  EXPECT_TRUE(b.Commands().empty());
}

}  // namespace
}  // namespace serprog

namespace serprog {
namespace {

// The engine's page write behind an adapter that holds every answer 16 ms.
class LatencyBench {
 public:
  explicit LatencyBench(FakeConfig config) : device(clock, config) {
    auto owned = std::make_unique<testing::TimedLine>(device, clock, testing::ByteTime(1000000), kLatency);
    HandshakeResult why;
    bus = OpenSerprogBus(std::move(owned), std::nullopt, clock, &why);
    EXPECT_EQ(why.failure, OpenFailure::None);
    handshake = device.Log().size();
  }
  int Polls() const {
    int polls = 0;
    for (std::size_t i = handshake; i < device.Log().size(); ++i)
      if (device.Log()[i].command == Bytes{0x13, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, kRdsr}) ++polls;
    return polls;
  }
  static constexpr std::chrono::milliseconds kLatency{16};
  serial::FakeClock clock;
  FakeProgrammer device;
  std::unique_ptr<SerprogBus> bus;
  std::size_t handshake = 0;
};

// The probe's five transactions are one stream: one round trip, unless the
// chip is busy at first, when it is waited for and asked again.
TEST(SerprogBusLatency, TheProbeIsOneRoundTrip) {
  for (const bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    LatencyBench b(FakeConfig{});
    b.device.Chip().SetWriteCycleTime(std::chrono::milliseconds(5));
    if (busy) {
      // A write cycle under way, as an interrupted run leaves it.
      std::uint8_t wren[] = {kWren};
      std::uint8_t write[] = {kWrite, 0x00, 0x5A};
      ASSERT_EQ(b.bus->Transfer(wren, 1), LinkResult::Ok);
      ASSERT_EQ(b.bus->Transfer(write, 3), LinkResult::Ok);
    }
    const serial::Clock::Duration start = b.clock.Now();
    const ProbeResult probe = ProbeChip(*b.bus);
    EXPECT_EQ(probe.answer, ProbeResult::Answer::Answered);
    EXPECT_EQ(probe.status & kStatusWel, 0);
    const serial::Clock::Duration took = b.clock.Now() - start;
    if (busy) {
      EXPECT_GT(took, 2 * LatencyBench::kLatency);
    } else {
      EXPECT_LT(took, LatencyBench::kLatency + std::chrono::milliseconds(1));
    }
  }
}

TEST(SerprogBusLatency, APageCostsItsCycleAndOneRoundTripNotOneRoundTripPerPoll) {
  for (bool pollWip : {false, true}) {
    SCOPED_TRACE(pollWip);
    FakeConfig config;
    config.offerPollWip = pollWip;
    // The buffer of eep25's firmware: room for WREN, the WRITE and some 27
    // polls, more than a round trip's worth at one a millisecond.
    config.streamBuffer = 255;
    LatencyBench b(config);
    const Bytes data = Pattern(16, 3);
    const serial::Clock::Duration start = b.clock.Now();
    ASSERT_EQ(WriteChipChunk(*b.bus, WindowChipGeometry(), 0x20, data.data(), 16), LinkResult::Ok);
    const serial::Clock::Duration took = b.clock.Now() - start;
    // The 5 ms cycle and one 16 ms round trip, with a little line time and
    // at most a millisecond of polling late.
    EXPECT_LE(took, std::chrono::milliseconds(5 + 16 + 2));
    if (!pollWip) {
      // Polled at most once a millisecond while the answers were on their way.
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(took).count();
      EXPECT_GE(b.Polls(), 2);
      EXPECT_LE(b.Polls(), ms + 1);
    } else {
      EXPECT_EQ(b.Polls(), 0);
    }
    // The polls still in flight do not shift the next transaction's answer.
    Bytes back(16);
    ASSERT_EQ(ReadChipRange(*b.bus, WindowChipGeometry(), 0x20, back.data(), 16), LinkResult::Ok);
    EXPECT_EQ(back, data);
    const auto held = b.device.Chip().Bytes();
    EXPECT_TRUE(std::equal(data.begin(), data.end(), held.begin() + 0x20));
  }
}

TEST(SerprogBusLatency, AChipThatStaysBusyIsStillTheEnginesChipBusy) {
  LatencyBench b(FakeConfig{});
  ASSERT_EQ(WriteEnable(*b.bus, true), LinkResult::Ok);
  b.device.Chip().SetStuckBusy(true);
  const std::uint8_t data[] = {0x42};
  EXPECT_EQ(WriteChipChunk(*b.bus, WindowChipGeometry(), 0, data, 1), LinkResult::ChipBusy);
  b.device.Chip().SetStuckBusy(false);
  std::uint8_t rdsr[] = {kRdsr, 0xFF};
  EXPECT_EQ(b.bus->Transfer(rdsr, 2), LinkResult::Ok);
  EXPECT_EQ(rdsr[1] & kStatusBusy, 0);
}

}  // namespace
}  // namespace serprog

// The engine's whole-chip work through the bus's hooks: a whole read and a
// comparison as one stream, and with the firmware's poll a whole write as
// one stream of pages whose failures still count the chunks exactly.
namespace serprog {
namespace {

TEST(SerprogBusEngine, AWholeReadAndAComparisonAreEachOneStream) {
  FakeConfig config;
  config.streamBuffer = 0xFFFF;
  const sim::ChipModel& model = *sim::FindChipModel("25x640");
  BusBench b(config, &model);
  const Bytes image = Pattern(model.size, 11);
  ASSERT_TRUE(b.device.Chip().SetBytes(image));
  const ChipProfile profile(GeometryOfModel(model));
  const auto chunk = static_cast<std::size_t>(ReadChunkBytes(profile, b.bus->FrameLimit()));
  const std::size_t reads = (model.size + chunk - 1) / chunk;
  b.MarkHandshake();
  Bytes back(model.size);
  ASSERT_EQ(ReadWholeChip(*b.bus, profile, back), LinkResult::Ok);
  EXPECT_EQ(back, image);
  EXPECT_EQ(b.Commands().size(), reads);
  // Every READ (7 + 3 bytes) was in flight before the first answer was read.
  EXPECT_EQ(b.port->MaxInFlight(), reads * 10 + testing::kSettingsInFlight);

  Bytes other = image;
  other[0x1234] ^= 0x40;
  const CompareResult compared = CompareWholeChip(*b.bus, profile, other);
  EXPECT_EQ(compared.link, LinkResult::Ok);
  EXPECT_FALSE(compared.equal);
  EXPECT_EQ(compared.address, 0x1234);
  EXPECT_EQ(compared.chipByte, image[0x1234]);
  EXPECT_TRUE(CompareWholeChip(*b.bus, profile, image).equal);
}

// The engine's frames grow to what the programmer's limits allow, and never
// past them: a whole read in fewer READs, a 256-byte page in one WRITE.
TEST(SerprogBusEngine, TheEnginesFramesAreAsLongAsTheProgrammersLimitsAllow) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> limit;  // both ways
    int reads;                           // READs of a whole 25x1024
    int writes;                          // WRITEs of its 512 pages
  };
  const Case cases[] = {
      {"none offered", {}, 2185, 4096},  // 60-byte READs, 32-byte chunks of each page
      {"300 bytes", 300, 443, 512},      // 296-byte READs, one WRITE a page
      {"4 KiB", 4096, 33, 512},
  };
  const sim::ChipModel& model = *sim::FindChipModel("25x1024");
  const ChipProfile profile(GeometryOf(*FindChipType("25x1024")));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConfig config;
    config.streamBuffer = 4096;
    config.offerPollWip = true;
    config.writeMax = c.limit;
    config.readMax = c.limit;
    BusBench b(config, &model);
    b.device.Chip().SetWriteCycleTime(std::chrono::milliseconds(0));
    const Bytes image = Pattern(model.size, 23);
    b.MarkHandshake();
    ASSERT_EQ(WritePlanned(*b.bus, profile, image, PlanWrite(profile, b.bus->FrameLimit(), image, std::nullopt)).link,
              LinkResult::Ok);
    Bytes back(model.size);
    ASSERT_EQ(ReadWholeChip(*b.bus, profile, back), LinkResult::Ok);
    EXPECT_EQ(back, image);
    EXPECT_EQ(b.device.RefusedLong(), 0);
    int reads = 0;
    int writes = 0;
    for (const testing::Executed& e : b.Commands()) {
      if (e.command[0] != kCmdSpiOp || e.command.size() < 8) continue;
      if (e.command[7] == kRead) ++reads;
      if (e.command[7] == kWrite) ++writes;
    }
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(writes, c.writes);
  }
}

TEST(SerprogBusEngine, AReadThatFailsInTheStreamIsTheEnginesFailureAndLeavesTheImage) {
  struct Case {
    const char* what;
    FakeConfig config;
    LinkResult result;
    Fault fault;
  };
  const auto with = [](auto change) {
    FakeConfig c;
    c.streamBuffer = 0xFFFF;
    change(c);
    return c;
  };
  // A NAK in the middle; the last answer cut short (a byte missing in the
  // middle shifts every answer after it, which reads as no answer at all).
  const Case cases[] = {
      {"a NAK", with([](FakeConfig& c) {
         c.nakCommand = kCmdSpiOp;
         c.faultsAfter = 40;
       }),
       LinkResult::WriteFailed, Fault::CommandRefused},
      {"a short answer", with([](FakeConfig& c) {
         c.cutCommand = kCmdSpiOp;
         c.faultsAfter = 8192 / 61;
       }),
       LinkResult::ShortReply, Fault::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const sim::ChipModel& model = *sim::FindChipModel("25x640");
    BusBench b(c.config, &model);
    Bytes back(model.size, 0x5C);
    EXPECT_EQ(ReadWholeChip(*b.bus, ChipProfile(GeometryOfModel(model)), back), c.result);
    EXPECT_EQ(b.bus->LastFailure().result, c.result);
    EXPECT_EQ(b.bus->LastFailure().fault.what, c.fault);
    EXPECT_EQ(back, Bytes(model.size, 0x5C));
  }
}

// A 25x020 with 16-byte pages: sixteen chunks of 16.
struct PageWrite {
  explicit PageWrite(FakeConfig config) : b((config.offerPollWip = true, config), sim::FindChipModel("25x020")) {
    b.device.Chip().SetPageSize(16);
    b.device.Chip().SetWriteCycleTime(std::chrono::milliseconds(5));
  }
  PlanResult Write(const Bytes& image, const ChipProgress& progress = {}) {
    return WritePlanned(*b.bus, profile, image, PlanWrite(profile, b.bus->FrameLimit(), image, std::nullopt), progress);
  }
  BusBench b;
  ChipProfile profile{GeometryOf(*FindChipType("25x020"), 16)};
};

TEST(SerprogBusEngine, WithTheFirmwarePollTheEnginesWriteStreamsItsPages) {
  FakeConfig config;
  config.streamBuffer = 0xFFFF;
  PageWrite w(config);
  const Bytes image = Pattern(256, 3);
  std::vector<int> progress;
  const PlanResult written = w.Write(image, [&progress](int done, int) { progress.push_back(done); });
  ASSERT_EQ(written.link, LinkResult::Ok);
  EXPECT_EQ(written.chunksWritten, 16);
  const auto held = w.b.device.Chip().Bytes();
  EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));
  // WREN (8), WRITE (7 + 2 + 16) and the poll (3) of every page were in
  // flight before the first answer was read.
  EXPECT_EQ(w.b.port->MaxInFlight(), 16u * (8 + 25 + 3) + testing::kSettingsInFlight);
  std::vector<int> ends;
  for (int a = 16; a <= 256; a += 16) ends.push_back(a);
  EXPECT_EQ(progress, ends);
}

TEST(SerprogBusEngine, AStreamedWriteThatFailsCountsTheChunksTheChipHolds) {
  struct Case {
    const char* what;
    FakeConfig config;
    LinkResult result;
    Fault fault;
    int chunks;  // chunks written, and the chip holds them
  };
  const auto with = [](auto change) {
    FakeConfig c;
    c.streamBuffer = 255;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"the sixth page's WREN refused", with([](FakeConfig& c) {
         c.nakCommand = kCmdSpiOp;
         c.faultsAfter = 10;
       }),
       LinkResult::WriteFailed, Fault::CommandRefused, 5},
      {"the sixth page's WRITE refused", with([](FakeConfig& c) {
         c.nakCommand = kCmdSpiOp;
         c.faultsAfter = 11;
       }),
       LinkResult::WriteFailed, Fault::CommandRefused, 5},
      {"the eighth poll's answer cut short", with([](FakeConfig& c) {
         c.cutCommand = kCmdPollWip;
         c.faultsAfter = 7;
       }),
       LinkResult::ShortReply, Fault::None, 7},
      {"the third page's cycle never ends", with([](FakeConfig& c) { c.stuckAfterWrites = 3; }), LinkResult::ChipBusy,
       Fault::None, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PageWrite w(c.config);
    const Bytes image = Pattern(256, 5);
    const serial::Clock::Duration start = w.b.clock.Now();
    const PlanResult written = w.Write(image);
    EXPECT_EQ(written.link, c.result);
    EXPECT_EQ(written.chunksWritten, c.chunks);
    EXPECT_EQ(w.b.bus->LastFailure().result, c.result);
    EXPECT_EQ(w.b.bus->LastFailure().fault.what, c.fault);
    const auto held = w.b.device.Chip().Bytes();
    const auto n = static_cast<std::ptrdiff_t>(16 * c.chunks);
    EXPECT_TRUE(std::equal(held.begin(), held.begin() + n, image.begin()));
    // The pages sent behind the failed one may have been written; none
    // after them.
    ASSERT_GE(written.chunksInDoubt, 1);
    // The failed page, those the stream buffer held behind it, and the one
    // whose commands made room by reading its answer.
    EXPECT_LE(written.chunksInDoubt, 255 / (8 + 25 + 3) + 2);
    const auto sent = static_cast<std::ptrdiff_t>(16 * std::min(16, c.chunks + written.chunksInDoubt));
    EXPECT_TRUE(std::all_of(held.begin() + sent, held.end(), [](std::uint8_t v) { return v == 0xFF; }));
    // Given up on within the engine's bound, the polls of the pages then in
    // flight, and the wait for a missing answer.
    EXPECT_LE(w.b.clock.Now() - start, kBusyBound + kAnswerBound + 8 * kFirmwarePoll);
  }
}

// A programmer that goes mute after its N-th WRITE: every page whose WRITE
// reached it must be among those the engine is told are written or in
// doubt, whatever the stream buffer lets through before the failure shows.
TEST(SerprogBusEngine, AWriteThatGoesMuteCountsEveryPageWhoseWriteWentAsSent) {
  struct Shape {
    const char* chip;
    int page;
    int pages;  // written in the test
  };
  for (const Shape shape : {Shape{"25x020", 16, 16}, Shape{"25x640", 32, 64}}) {
    for (const std::uint16_t buffer : std::initializer_list<std::uint16_t>{64, 100, 255, 256}) {
      for (int mute = 1; mute <= shape.pages; ++mute) {
        SCOPED_TRACE(::testing::Message() << shape.chip << ", stream buffer " << buffer << ", mute after WRITE "
                                          << mute);
        FakeConfig config;
        config.streamBuffer = buffer;
        config.offerPollWip = true;
        config.muteAfterWrites = mute;
        BusBench b(config, sim::FindChipModel(shape.chip));
        b.device.Chip().SetPageSize(shape.page);
        b.device.Chip().SetWriteCycleTime(std::chrono::milliseconds(5));
        const ChipProfile profile{GeometryOf(*FindChipType(shape.chip), shape.page)};
        const int bytes = shape.page * shape.pages;
        Bytes image = Pattern(static_cast<std::size_t>(profile.chip.size), 17);
        std::fill(image.begin() + bytes, image.end(), 0xFF);
        const Bytes erased(image.size(), 0xFF);
        const PlanResult written =
            WritePlanned(*b.bus, profile, image, PlanWrite(profile, b.bus->FrameLimit(), image, erased));
        ASSERT_EQ(written.link, LinkResult::NoReply);
        int reached = 0;  // pages the chip took a WRITE for
        for (const testing::Executed& e : b.device.Log())
          if (e.command.size() > 7 && e.command[0] == kCmdSpiOp && (e.command[7] & ~0x08) == kWrite) ++reached;
        EXPECT_GE(reached, mute);
        EXPECT_LT(written.chunksWritten, mute);
        EXPECT_GE(written.chunksWritten + written.chunksInDoubt, reached);
        const auto held = b.device.Chip().Bytes();
        const auto told = static_cast<std::ptrdiff_t>(shape.page * (written.chunksWritten + written.chunksInDoubt));
        EXPECT_TRUE(std::all_of(held.begin() + std::min<std::ptrdiff_t>(told, bytes), held.end(),
                                [](std::uint8_t v) { return v == 0xFF; }));
        EXPECT_TRUE(std::equal(held.begin(), held.begin() + shape.page * written.chunksWritten, image.begin()));
      }
    }
  }
}

TEST(SerprogBusEngine, ACycleLongerThanTheFirmwarePollIsWaitedForAndThePagesAfterItGoAgain) {
  FakeConfig config;
  config.streamBuffer = 255;
  PageWrite w(config);
  w.b.device.Chip().SetWriteCycleTime(kFirmwarePoll + std::chrono::milliseconds(10));
  const Bytes image = Pattern(256, 9);
  const PlanResult written = w.Write(image);
  ASSERT_EQ(written.link, LinkResult::Ok);
  EXPECT_EQ(written.chunksWritten, 16);
  const auto held = w.b.device.Chip().Bytes();
  EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));
}

TEST(SerprogBusEngine, AStopEndsAStreamedWriteAfterThePagesInFlight) {
  FakeConfig config;
  config.streamBuffer = 255;
  PageWrite w(config);
  bool stop = false;
  w.b.bus->SetStopRequest([&stop] { return stop; });
  const Bytes image = Pattern(256, 13);
  const PlanResult written = w.Write(image, [&stop](int done, int) { stop = stop || done >= 48; });
  EXPECT_EQ(written.link, LinkResult::Stopped);
  EXPECT_EQ(w.b.bus->LastFailure().result, LinkResult::Stopped);
  // Every page sent was waited for and counted; none after the stop went.
  ASSERT_GE(written.chunksWritten, 3);
  ASSERT_LT(written.chunksWritten, 16);
  const auto held = w.b.device.Chip().Bytes();
  const auto n = static_cast<std::ptrdiff_t>(16 * written.chunksWritten);
  EXPECT_TRUE(std::equal(held.begin(), held.begin() + n, image.begin()));
  EXPECT_TRUE(std::all_of(held.begin() + n, held.end(), [](std::uint8_t v) { return v == 0xFF; }));
  EXPECT_TRUE(w.b.device.Output().empty());
}

}  // namespace
}  // namespace serprog

// ---- Conformance ----

namespace serprog {
namespace {

// A programmer that offers no limits (frames of 64 bytes), and one that
// offers 4 KiB each way and the firmware's poll.
template <bool kLimits>
class SerprogRig final : public bus_conformance::Rig {
 public:
  SerprogRig() : device_(clock_, Config()) {
    HandshakeResult why;
    bus_ = OpenSerprogBus(std::make_unique<FakeProgrammerPort>(device_, clock_), std::nullopt, clock_, &why);
  }
  SpiBus& Bus() override { return *bus_; }
  sim::Eeprom& Chip() override { return device_.Chip(); }
  serial::FakeClock& Clock() override { return clock_; }
  int Selections() override { return device_.Selections(); }

 private:
  static FakeConfig Config() {
    FakeConfig config;
    if (kLimits) {
      config.streamBuffer = 255;
      config.writeMax = 4096;
      config.readMax = 4096;
      config.offerPollWip = true;
    }
    return config;
  }
  serial::FakeClock clock_;
  FakeProgrammer device_;
  std::unique_ptr<SerprogBus> bus_;
};

template <bool kLimits>
struct SerprogFactory {
  static std::unique_ptr<bus_conformance::Rig> Make() { return std::make_unique<SerprogRig<kLimits>>(); }
};

}  // namespace
}  // namespace serprog

namespace bus_conformance {
using SerprogFactories = ::testing::Types<serprog::SerprogFactory<false>, serprog::SerprogFactory<true>>;
INSTANTIATE_TYPED_TEST_SUITE_P(Serprog, SpiBusConformance, SerprogFactories);
}  // namespace bus_conformance
