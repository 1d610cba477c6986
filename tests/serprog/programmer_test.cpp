// The conversation with a serprog programmer: the handshake and its
// failures, and the stream of commands, against a programmer written in the
// test with the project's chip model behind it.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "serial/clock.h"
#include "serprog/programmer.h"
#include "serprog/protocol.h"
#include "tests/serprog/fake_programmer.h"
#include "tests/serprog/timed_line.h"

namespace serprog {
namespace {

using testing::FakeConfig;
using testing::FakeProgrammer;
using testing::FakeProgrammerPort;
using Bytes = std::vector<std::uint8_t>;

// A programmer and the client that talks to it.
class Bench {
 public:
  explicit Bench(FakeConfig config = {}) : device(clock, config) {
    auto owned = std::make_unique<FakeProgrammerPort>(device, clock);
    port = owned.get();
    client = std::make_unique<Programmer>(std::move(owned));
  }
  serial::FakeClock clock;
  FakeProgrammer device;
  FakeProgrammerPort* port = nullptr;
  std::unique_ptr<Programmer> client;
};

TEST(SerprogHandshake, AsksWhatItNeedsInOrderAndTurnsThePinsOn) {
  Bench b;
  const HandshakeResult r = b.client->Handshake(std::nullopt);
  ASSERT_EQ(r.failure, OpenFailure::None);
  EXPECT_EQ(r.version, 1);
  // SYNCNOP and its confirmation, Q_IFACE, Q_CMDMAP, Q_PGMNAME, Q_SERBUF,
  // Q_BUSTYPE, Q_WRNMAXLEN, Q_RDNMAXLEN, Q_OPBUF (this one answers the last
  // three NAK), S_BUSTYPE SPI, S_PIN_STATE on: exactly these bytes.
  EXPECT_EQ(b.port->Written(),
            (Bytes{0x10, 0x10, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x11, 0x07, 0x12, 0x08, 0x15, 0x01}));
  EXPECT_FALSE(b.client->Info().writeMax.has_value());
  EXPECT_EQ(b.client->Info().name, "fake-serprog");
  EXPECT_EQ(b.client->Info().streamBuffer, 64);
  EXPECT_FALSE(b.client->Info().spiHz.has_value());
  EXPECT_TRUE(b.device.PinsOn());
  b.client->Close();
  EXPECT_FALSE(b.device.PinsOn());
}

// The limits of a programmer's transactions, where it gives them, make the
// longest frame the bus offers; what it does not say is the 64 bytes every
// bus takes.
TEST(SerprogHandshake, TheLimitsItGivesMakeTheLongestFrame) {
  struct Case {
    const char* what;
    std::optional<std::uint32_t> writeMax;
    std::optional<std::uint32_t> readMax;
    std::optional<std::uint16_t> opBuffer;
    int frame;
  };
  const Case cases[] = {
      {"none", {}, {}, {}, 64},
      {"only a write limit", 4096, {}, {}, 64},
      {"only a read limit", {}, 4096, {}, 64},
      {"both", 300, 1000, {}, 300},
      {"both, the read shorter", 2000, 1000, {}, 1000},
      {"2^24 each (answered 0)", 0, 0, {}, kMaxSerprogFrame},
      {"an operation buffer below them", 0, 0, 700, 700},
      {"limits below every bus's frame", 16, 16, {}, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeConfig config;
    config.writeMax = c.writeMax;
    config.readMax = c.readMax;
    config.opBuffer = c.opBuffer;
    Bench b(config);
    ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
    const ProgrammerInfo& info = b.client->Info();
    EXPECT_EQ(info.writeMax.has_value(), c.writeMax.has_value());
    if (c.writeMax) {
      EXPECT_EQ(*info.writeMax, *c.writeMax == 0 ? 1u << 24 : *c.writeMax);
    }
    EXPECT_EQ(info.opBuffer, c.opBuffer);
    EXPECT_EQ(FrameLimitOf(info), c.frame);
  }
}

// After the sync, the queries go together: two round trips in all on a
// line with an adapter's latency, whatever the programmer offers, and a
// third for a clock asked for, whose answer the open waits for.
TEST(SerprogHandshake, TakesTwoRoundTripsAndAThirdForAClock) {
  constexpr auto kLatency = std::chrono::milliseconds(16);
  for (const bool everything : {false, true}) {
    SCOPED_TRACE(everything);
    const int trips = everything ? 3 : 2;
    serial::FakeClock clock;
    FakeConfig config;
    if (everything) {
      config.writeMax = 1024;
      config.readMax = 1024;
      config.opBuffer = 1024;
      config.offerPollWip = true;
    }
    FakeProgrammer device(clock, config);
    Programmer client(std::make_unique<testing::TimedLine>(device, clock, testing::ByteTime(1000000), kLatency),
                      clock);
    ASSERT_EQ(client.Handshake(everything ? std::optional<std::uint32_t>(1000000) : std::nullopt).failure,
              OpenFailure::None);
    EXPECT_GE(clock.Now(), trips * kLatency);
    EXPECT_LT(clock.Now(), trips * kLatency + std::chrono::milliseconds(2));
    EXPECT_TRUE(device.PinsOn());
  }
}

TEST(SerprogHandshake, SetsTheClockOnlyWhenAskedAndKeepsWhatWasSet) {
  FakeConfig config;
  config.fastestSpiHz = 2000000;
  Bench b(config);
  ASSERT_EQ(b.client->Handshake(8000000).failure, OpenFailure::None);
  EXPECT_EQ(b.client->Info().spiHz, 2000000u);
  EXPECT_EQ(b.device.SpiHz(), 2000000u);
  const Bytes& w = b.port->Written();
  const Bytes freq = {0x14, 0x00, 0x12, 0x7A, 0x00};  // 8 000 000 Hz
  EXPECT_NE(std::search(w.begin(), w.end(), freq.begin(), freq.end()), w.end());
}

TEST(SerprogHandshake, UsesOnlyWhatTheMapOffers) {
  FakeConfig config;
  config.offerPinState = false;
  Bench b(config);
  ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
  b.client->Close();
  for (const testing::Executed& e : b.device.Log()) EXPECT_NE(e.command[0], kCmdSetPinState);
}

TEST(SerprogHandshake, EachFailureHasItsCause) {
  struct Case {
    const char* what;
    FakeConfig config;
    std::optional<std::uint32_t> spiHz;
    OpenFailure failure;
  };
  const auto with = [](auto change) {
    FakeConfig c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"a programmer that never answers", with([](FakeConfig& c) { c.silent = true; }), {}, OpenFailure::NoAnswer},
      {"a device that echoes (the DTR bridge's firmware)", with([](FakeConfig& c) { c.echo = true; }), {},
       OpenFailure::NotSerprog},
      {"Q_IFACE answered NAK", with([](FakeConfig& c) { c.nakCommand = kCmdQueryIface; }), {},
       OpenFailure::NotSerprog},
      {"another protocol version", with([](FakeConfig& c) { c.version = 2; }), {}, OpenFailure::Version},
      {"a map without O_SPIOP", with([](FakeConfig& c) { c.offerSpiOp = false; }), {}, OpenFailure::NoSpi},
      {"a parallel-only programmer", with([](FakeConfig& c) { c.buses = 0x01; }), {}, OpenFailure::NoSpi},
      {"a short command map", with([](FakeConfig& c) { c.cutCommand = kCmdQueryCmdMap; }), {},
       OpenFailure::NotSerprog},
      {"a programmer that answers its sync, then not its last query",
       with([](FakeConfig& c) { c.unansweredCommand = kCmdQueryOpBuf; }), {}, OpenFailure::Slow},
      {"a clock asked of a programmer without S_SPI_FREQ", with([](FakeConfig& c) { c.offerSpiFreq = false; }),
       1000000u, OpenFailure::SpiFreqRefused},
      {"a clock the programmer refuses", with([](FakeConfig& c) { c.nakCommand = kCmdSetSpiFreq; }), 1000000u,
       OpenFailure::SpiFreqRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.config);
    const HandshakeResult r = b.client->Handshake(c.spiHz);
    EXPECT_EQ(r.failure, c.failure);
    if (c.failure == OpenFailure::Version) {
      EXPECT_EQ(r.version, 2);
    }
    if (c.failure == OpenFailure::Slow) {
      EXPECT_EQ(r.command, kCmdQueryOpBuf);
    }
    EXPECT_FALSE(b.device.PinsOn());
    // Bounded: a silent programmer is given up after the tries' waits.
    EXPECT_LE(b.clock.Now(), kSyncWait * (kSyncAttempts + 1) + kAnswerBound * 4);
  }
}

// A device that is no programmer and sends one junk byte every 200 ms: each
// byte comes within the wait for the next, so only a bound on the whole
// synchronisation ends it.
class TricklePort final : public serial::Port {
 public:
  explicit TricklePort(serial::FakeClock& clock) : clock_(clock) {}
  bool SetDtr(bool) override { return true; }
  bool Write(const std::uint8_t*, std::size_t) override { return true; }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    std::size_t got = 0;
    const serial::Clock::Duration end = clock_.Now() + bound;
    while (got < n && next_ <= end) {
      if (next_ > clock_.Now()) clock_.Advance(next_ - clock_.Now());
      data[got++] = 'x';
      next_ += std::chrono::milliseconds(200);
    }
    if (got == n) return {serial::ReadResult::Status::Ok, got, 0};
    clock_.Advance(end - clock_.Now());
    return {serial::ReadResult::Status::Timeout, got, 0};
  }
  bool DiscardInput() override { return true; }
  std::size_t PendingInput() override { return 0; }
  int LastSystemCode() const override { return 0; }

 private:
  serial::FakeClock& clock_;
  serial::Clock::Duration next_ = std::chrono::milliseconds(200);
};

TEST(SerprogHandshake, ADeviceThatTricklesJunkIsGivenUpWithinTheSynchronisationsBound) {
  serial::FakeClock clock;
  Programmer client(std::make_unique<TricklePort>(clock), clock);
  EXPECT_EQ(client.Handshake(std::nullopt).failure, OpenFailure::NotSerprog);
  EXPECT_LE(clock.Now(), std::chrono::seconds(3));
}

// The stop request ends the handshake between two bytes and within a slice
// of a wait, whatever the far end does.
TEST(SerprogHandshake, AStopRequestEndsTheHandshakeWithinATenthOfASecond) {
  struct Case {
    const char* what;
    FakeConfig config;
    bool trickle;
  };
  const auto with = [](auto change) {
    FakeConfig c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"a device that trickles junk", {}, true},
      {"a programmer that never answers", with([](FakeConfig& c) { c.silent = true; }), false},
      {"a programmer that answers nothing after its sync", with([](FakeConfig& c) { c.onlySync = true; }), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    serial::FakeClock clock;
    FakeProgrammer device(clock, c.config);
    std::unique_ptr<serial::Port> port;
    if (c.trickle)
      port = std::make_unique<TricklePort>(clock);
    else
      port = std::make_unique<FakeProgrammerPort>(device, clock);
    Programmer client(std::move(port), clock);
    const serial::Clock::Duration signal = std::chrono::milliseconds(300);
    const HandshakeResult r = client.Handshake(std::nullopt, [&] { return clock.Now() >= signal; });
    EXPECT_EQ(r.failure, OpenFailure::Stopped);
    EXPECT_LE(clock.Now(), signal + std::chrono::milliseconds(100));
  }
}

TEST(SerprogHandshake, APortThatRefusesWritesIsTheLinesFailure) {
  Bench b;
  b.port->writeFails = true;
  const HandshakeResult r = b.client->Handshake(std::nullopt);
  EXPECT_EQ(r.failure, OpenFailure::LineFailed);
  EXPECT_EQ(r.systemCode, 5);
}

TEST(SerprogHandshake, ABannerBeforeTheFirstAnswerDoesNotShiftTheAnswers) {
  FakeConfig config;
  // A board's banner after its reset, with an ACK and a NAK in it.
  config.greeting = {'H', 'i', kAck, kNak, '\n'};
  Bench b(config);
  b.device.Output().insert(b.device.Output().end(), {kNak, kAck, kAck});  // before the open: thrown away
  ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
  EXPECT_EQ(b.client->Info().name, "fake-serprog");
  EXPECT_EQ(b.client->Info().streamBuffer, 64);
}

// The answer of one READ of 16 bytes from `address` on the chip.
struct ReadSlot {
  std::array<std::uint8_t, 16> data{};
};

TEST(SerprogStream, KeepsNoMoreThanTheStreamBufferInFlightAndReadsInOrder) {
  for (int size : {1, 9, 16, 64, 0xFFFF}) {
    const auto serbuf = static_cast<std::uint16_t>(size);
    SCOPED_TRACE(serbuf);
    FakeConfig config;
    config.streamBuffer = serbuf;
    Bench b(config);
    sim::Eeprom::Memory contents;
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<std::uint8_t>(i * 7 + 3);
    b.device.Chip().SetContents(contents);
    ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
    EXPECT_EQ(b.client->Info().streamBuffer, serbuf);
    std::vector<ReadSlot> slots(16);
    for (int block = 0; block < 16; ++block) {
      const std::uint8_t read[] = {0x03, static_cast<std::uint8_t>(block * 16)};
      ASSERT_TRUE(b.client->Queue(EncodeSpiOp(read, 16), 16, slots[block].data.data()));
    }
    ASSERT_TRUE(b.client->Collect());
    for (int block = 0; block < 16; ++block)
      for (int i = 0; i < 16; ++i) ASSERT_EQ(slots[block].data[i], contents[block * 16 + i]);
    // A 9-byte READ command is larger than a buffer of 1: it goes alone.
    EXPECT_LE(b.port->MaxInFlight(), std::max<std::size_t>(serbuf, 9));
    if (serbuf >= 9 * 16) {
      EXPECT_EQ(b.port->MaxInFlight(), 9u * 16 + testing::kSettingsInFlight);
    }
  }
}

TEST(SerprogStream, TheBytesAProgrammerReceivesForAWrite) {
  Bench b;
  ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
  b.port->ForgetWritten();
  const std::uint8_t wren[] = {0x06};
  const std::uint8_t write[] = {0x02, 0x10, 0xAB, 0xCD};
  const std::uint8_t rdsr[] = {0x05};
  std::uint8_t status = 0xEE;
  ASSERT_TRUE(b.client->Queue(EncodeSpiOp(wren, 0), 0, nullptr));
  ASSERT_TRUE(b.client->Queue(EncodeSpiOp(write, 0), 0, nullptr));
  ASSERT_TRUE(b.client->Queue(EncodeSpiOp(rdsr, 1), 1, &status));
  // All three went before any answer was read.
  EXPECT_EQ(b.port->MaxInFlight(), 8u + 11u + 8u + testing::kSettingsInFlight);
  ASSERT_TRUE(b.client->Collect());
  EXPECT_EQ(b.port->Written(), (Bytes{0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06,                          //
                                      0x13, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x10, 0xAB, 0xCD,  //
                                      0x13, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05}));
  EXPECT_EQ(status & kStatusBusy, kStatusBusy);
  b.clock.Advance(std::chrono::milliseconds(6));
  EXPECT_EQ(b.device.Chip().Contents()[0x10], 0xAB);
  EXPECT_EQ(b.device.Chip().Contents()[0x11], 0xCD);
}

TEST(SerprogStream, FailuresBreakTheStreamAndTheNextCommandSynchronisesFirst) {
  struct Case {
    const char* what;
    FakeConfig config;
    Result result;
    int received;
  };
  const auto with = [](auto change) {
    FakeConfig c;
    change(c);
    return c;
  };
  const Case cases[] = {
      {"NAK", with([](FakeConfig& c) { c.nakCommand = kCmdSpiOp; }), Result::Refused, 1},
      {"a short answer", with([](FakeConfig& c) { c.cutCommand = kCmdSpiOp; }), Result::ShortAnswer, 2},
      {"surplus bytes", with([](FakeConfig& c) { c.surplus = 2; }), Result::Surplus, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b;
    ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
    b.device.Config() = c.config;
    const std::uint8_t rdsr[] = {0x05};
    std::array<std::uint8_t, 2> status{};
    ASSERT_TRUE(b.client->Queue(EncodeSpiOp(rdsr, 2), 2, status.data()));
    EXPECT_FALSE(b.client->Collect());
    EXPECT_EQ(b.client->LastFailure().result, c.result);
    EXPECT_EQ(b.client->LastFailure().received, c.received);
    if (c.result != Result::Surplus) {
      EXPECT_EQ(b.client->LastFailure().command, kCmdSpiOp);
    }
    // The programmer behaves again; the stream finds its step.
    b.device.Config() = FakeConfig{};
    b.port->ForgetWritten();
    ASSERT_TRUE(b.client->Queue(EncodeSpiOp(rdsr, 1), 1, status.data()));
    ASSERT_TRUE(b.client->Collect());
    EXPECT_EQ(b.port->Written().front(), kCmdSyncNop);
    EXPECT_EQ(status[0], 0x00);
  }
}

TEST(SerprogStream, AProgrammerThatFallsSilentIsNoAnswerWithinTheBound) {
  Bench b;
  ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
  b.device.Config().silent = true;
  const serial::Clock::Duration before = b.clock.Now();
  const std::uint8_t rdsr[] = {0x05};
  std::uint8_t status = 0;
  ASSERT_TRUE(b.client->Queue(EncodeSpiOp(rdsr, 1), 1, &status));
  EXPECT_FALSE(b.client->Collect());
  EXPECT_EQ(b.client->LastFailure().result, Result::NoAnswer);
  EXPECT_EQ(b.client->LastFailure().expected, 2);
  EXPECT_LE(b.clock.Now() - before, kAnswerBound);
  // Still silent: the synchronisation before the next command gives up too.
  EXPECT_FALSE(b.client->Queue(EncodeSpiOp(rdsr, 1), 1, &status));
  EXPECT_EQ(b.client->LastFailure().result, Result::NoAnswer);
}

TEST(SerprogStream, TheFirmwarePollAnswersTheStatusOnceTheCycleHasEnded) {
  FakeConfig config;
  config.offerPollWip = true;
  Bench b(config);
  ASSERT_EQ(b.client->Handshake(std::nullopt).failure, OpenFailure::None);
  ASSERT_TRUE(b.client->Offers(kCmdPollWip));
  const std::uint8_t wren[] = {0x06};
  const std::uint8_t write[] = {0x02, 0x00, 0x5A};
  std::uint8_t status = 0xEE;
  bool busy = true;
  ASSERT_TRUE(b.client->Queue(EncodeSpiOp(wren, 0), 0, nullptr));
  ASSERT_TRUE(b.client->Queue(EncodeSpiOp(write, 0), 0, nullptr));
  ASSERT_TRUE(b.client->Queue(EncodePollWip(100), 1, &status, &busy));
  ASSERT_TRUE(b.client->Collect());
  EXPECT_FALSE(busy);
  EXPECT_EQ(status & kStatusBusy, 0);
  EXPECT_EQ(b.device.Chip().Contents()[0], 0x5A);
  // A chip that stays busy: NAK after the time given, which is not a failure.
  b.device.Chip().SetStuckBusy(true);
  ASSERT_TRUE(b.client->Queue(EncodePollWip(20), 1, &status, &busy));
  ASSERT_TRUE(b.client->Collect());
  EXPECT_TRUE(busy);
}

}  // namespace
}  // namespace serprog
