// The CH341A bus against a model of the programmer at the USB library's
// boundary (tests/usb/fake_ch341a.h) with the project's chip model behind
// it: the packets a real CH341A would receive, byte by byte; bit order,
// chip select edges, packet boundaries inside a transaction, a programmer
// that unplugs, answers short or long or not at all; opening and its
// refusals; the USB round trips of reads and writes; and the bus
// conformance suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/family_ops.h"
#include "serial/clock.h"
#include "sim/chip_models.h"
#include "tests/device/spi_bus_conformance.h"
#include "tests/usb/fake_ch341a.h"
#include "usb/ch341a_bus.h"
#include "usb/ch341a_stream.h"

namespace {

using usb_fake::Bytes;
namespace c = usb::ch341a;

// ---- The stream, byte by byte ----

TEST(Ch341aStream, EveryByteIsSentWithItsBitsReversed) {
  struct Case {
    std::uint8_t in, out;
  };
  const Case cases[] = {{0x00, 0x00}, {0x01, 0x80}, {0x03, 0xC0}, {0x05, 0xA0}, {0x06, 0x60},
                        {0x12, 0x48}, {0xA5, 0xA5}, {0xF0, 0x0F}, {0xFF, 0xFF}};
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.in));
    EXPECT_EQ(c::Reverse(k.in), k.out);
    EXPECT_EQ(c::Reverse(k.out), k.in);
  }
}

TEST(Ch341aStream, TransactionsArePacketsAsTheProgrammerReceivesThem) {
  struct Case {
    const char* name;
    Bytes frame;
    std::vector<Bytes> packets;
  };
  const Bytes select = {0xAB, 0xB6, 0x20};   // UIO: D5:D0 = 110110, CS# low; end
  const Bytes deselect = {0xAB, 0xB7, 0x20}; // UIO: D5:D0 = 110111, CS# high; end
  Bytes write40 = {0x02, 0x00};
  for (int i = 0; i < 38; ++i) write40.push_back(static_cast<std::uint8_t>(0x80 | i));
  Bytes first = {0xA8};
  for (int i = 0; i < 31; ++i) first.push_back(c::Reverse(write40[static_cast<std::size_t>(i)]));
  Bytes second = {0xA8};
  for (int i = 31; i < 40; ++i) second.push_back(c::Reverse(write40[static_cast<std::size_t>(i)]));
  const Case cases[] = {
      {"WREN", {0x06}, {select, {0xA8, 0x60}, deselect}},
      {"RDSR", {0x05, 0xFF}, {select, {0xA8, 0xA0, 0xFF}, deselect}},
      {"READ of two bytes at 0x10", {0x03, 0x10, 0xFF, 0xFF}, {select, {0xA8, 0xC0, 0x08, 0xFF, 0xFF}, deselect}},
      {"READ at 0x1234, two address bytes", {0x03, 0x12, 0x34, 0xFF}, {select, {0xA8, 0xC0, 0x48, 0x2C, 0xFF}, deselect}},
      {"WRITE of 38 bytes: two SPI packets", write40, {select, first, second, deselect}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(c::TransactionPackets(k.frame), k.packets);
  }
  EXPECT_TRUE(c::TransactionPackets({}).empty());
}

TEST(Ch341aStream, OpeningSetsTheStreamAndDrivesThePinsIdleAndClosingLetsThemGo) {
  // I2C stream: settings 100 kHz, single SPI I/O; end. UIO: levels idle,
  // D5:D0 outputs; end.
  EXPECT_EQ(c::OpenPackets(), (std::vector<Bytes>{{0xAA, 0x61, 0x00}, {0xAB, 0xB7, 0x7F, 0x20}}));
  // UIO: levels idle, every pin an input; end.
  EXPECT_EQ(c::ClosePacket(), (Bytes{0xAB, 0xB7, 0x40, 0x20}));
}

TEST(Ch341aStream, EachSpiPacketIsAnsweredWithAsManyBytes) {
  EXPECT_EQ(c::AnswerSizes(1), (std::vector<int>{1}));
  EXPECT_EQ(c::AnswerSizes(31), (std::vector<int>{31}));
  EXPECT_EQ(c::AnswerSizes(32), (std::vector<int>{31, 1}));
  EXPECT_EQ(c::AnswerSizes(64), (std::vector<int>{31, 31, 2}));
}

TEST(Ch341aSelector, TheFirstAnIndexOrOneAtBusAndAddress) {
  struct Case {
    const char* text;
    bool valid;
    bool first;
    int bus, address;
    int index = -1;
  };
  const Case cases[] = {{"", true, true, 0, 0},        {"1-4", true, false, 1, 4},   {"255-127", true, false, 255, 127},
                        {"3", true, false, 0, 0, 3},   {"0", true, false, 0, 0, 0},  {"15", true, false, 0, 0, 15},
                        {"16", false, false, 0, 0},    {"03", false, false, 0, 0},   {"x", false, false, 0, 0},
                        {"1-", false, false, 0, 0},   {"-4", false, false, 0, 0},
                        {"0-4", false, false, 0, 0},   {"1-128", false, false, 0, 0}, {"01-4", false, false, 0, 0},
                        {"1-4-5", false, false, 0, 0}, {"a-b", false, false, 0, 0},  {"256-1", false, false, 0, 0},
                        {"1-0", false, false, 0, 0},   {"+1-4", false, false, 0, 0}, {"1000-1", false, false, 0, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    const auto selector = usb::ParseCh341aSelector(k.text);
    ASSERT_EQ(selector.has_value(), k.valid);
    if (!selector) continue;
    EXPECT_EQ(selector->first, k.first);
    EXPECT_EQ(selector->bus, k.bus);
    EXPECT_EQ(selector->address, k.address);
    EXPECT_EQ(selector->index.has_value(), k.index >= 0);
    if (selector->index) {
      EXPECT_EQ(static_cast<int>(*selector->index), k.index);
    }
  }
}

// ---- The bus over the model ----

class Ch341aBusTest : public ::testing::Test {
 protected:
  std::unique_ptr<usb::Ch341aBus> Open(const std::string& selector = "", std::optional<std::uint32_t> hz = {}) {
    return usb::OpenCh341aBus(selector, hz, &library_, clock_, &why_);
  }
  // The SPI packets the programmer received since `from`.
  std::vector<Bytes> SpiPackets(std::size_t from = 0) const {
    std::vector<Bytes> spi;
    for (std::size_t i = from; i < model_.outPackets.size(); ++i)
      if (model_.outPackets[i].at(0) == c::kCmdSpiStream) spi.push_back(model_.outPackets[i]);
    return spi;
  }

  serial::FakeClock clock_;
  usb_fake::Ch341aModel model_{clock_};
  usb_fake::FakeUsbLibrary library_{&model_};
  serial::OpenError why_;
};

TEST_F(Ch341aBusTest, OpeningClaimsTheInterfacePreparesThePinsAndClosingLetsGo) {
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  EXPECT_TRUE(model_.claimed);
  EXPECT_EQ(model_.outPackets, c::OpenPackets());
  EXPECT_TRUE(model_.settingsSeen);
  EXPECT_FALSE(model_.Selected());
  EXPECT_EQ(model_.direction, c::kPinsOutput);
  bus.reset();
  EXPECT_TRUE(model_.released);
  EXPECT_EQ(model_.outPackets.back(), c::ClosePacket());
  EXPECT_EQ(model_.direction, 0);
  EXPECT_FALSE(model_.reattached);
  EXPECT_TRUE(model_.errors.empty()) << model_.errors.front();
}

TEST_F(Ch341aBusTest, ChipSelectFallsBeforeTheFirstByteAndRisesAfterTheLast) {
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  for (int length : {1, 2, 31, 32, 62, 64}) {
    SCOPED_TRACE(length);
    model_.edges.clear();
    const int before = model_.spiBytes;
    std::vector<std::uint8_t> frame(static_cast<std::size_t>(length), 0xFF);
    frame[0] = 0x05;
    ASSERT_EQ(bus->Transfer(frame.data(), length), LinkResult::Ok);
    ASSERT_EQ(model_.edges.size(), 2u);
    EXPECT_TRUE(model_.edges[0].select);
    EXPECT_EQ(model_.edges[0].bytesBefore, before);
    EXPECT_FALSE(model_.edges[1].select);
    EXPECT_EQ(model_.edges[1].bytesBefore, before + length);
  }
  EXPECT_TRUE(model_.errors.empty());
}

TEST_F(Ch341aBusTest, AReadAcrossPacketBoundariesComesBackInOrder) {
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  const Bytes contents = bus_conformance::Pattern(256);
  ASSERT_TRUE(model_.chip.SetBytes(contents));
  const std::size_t from = model_.outPackets.size();
  std::vector<std::uint8_t> frame(64, 0xFF);
  frame[0] = 0x03;
  frame[1] = 0x40;
  ASSERT_EQ(bus->Transfer(frame.data(), 64), LinkResult::Ok);
  // Select, three SPI packets of 31, 31 and 2 bytes, deselect.
  ASSERT_EQ(model_.outPackets.size() - from, 5u);
  const std::vector<Bytes> spi = SpiPackets(from);
  ASSERT_EQ(spi.size(), 3u);
  EXPECT_EQ(spi[0].size(), 32u);
  EXPECT_EQ(spi[1].size(), 32u);
  EXPECT_EQ(spi[2].size(), 3u);
  for (int i = 2; i < 64; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frame[static_cast<std::size_t>(i)], contents[static_cast<std::size_t>(0x40 + i - 2)]);
  }
}

TEST_F(Ch341aBusTest, AWriteThatSpansPacketsProgramsEveryByteInOneSelection) {
  model_.chip.SetModel(*sim::FindChipModel("25x640"));
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  std::uint8_t wren[] = {0x06};
  ASSERT_EQ(bus->Transfer(wren, 1), LinkResult::Ok);
  ASSERT_EQ(model_.chip.Status(), 0x02);
  std::vector<std::uint8_t> frame = {0x02, 0x01, 0x00};
  for (int i = 0; i < 32; ++i) frame.push_back(static_cast<std::uint8_t>(0xC0 + i));
  const Bytes data(frame.begin() + 3, frame.end());  // the frame takes the answer
  model_.edges.clear();
  ASSERT_EQ(bus->Transfer(frame.data(), static_cast<int>(frame.size())), LinkResult::Ok);
  EXPECT_EQ(model_.edges.size(), 2u);
  EXPECT_EQ(model_.chip.Status() & 0x01, 0x01);  // the cycle runs
  ASSERT_EQ(WaitWhileBusy(*bus), LinkResult::Ok);
  const auto bytes = model_.chip.Bytes();
  EXPECT_EQ(Bytes(bytes.begin() + 0x100, bytes.begin() + 0x120), data);
}

TEST_F(Ch341aBusTest, AProgrammerUnpluggedMidTransferIsALinkFailureAndStaysOne) {
  struct Case {
    const char* name;
    int packetsIntoTheTransaction;  // OUT packets read before it goes
  };
  const Case cases[] = {{"before chip select", 0}, {"after chip select", 1}, {"between SPI packets", 2},
                        {"before deselect", 4}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    serial::FakeClock clock;
    usb_fake::Ch341aModel model(clock);
    usb_fake::FakeUsbLibrary library(&model);
    auto bus = usb::OpenCh341aBus("", {}, &library, clock, nullptr);
    ASSERT_NE(bus, nullptr);
    model.unplugAfterPackets = static_cast<int>(model.outPackets.size()) + k.packetsIntoTheTransaction;
    std::vector<std::uint8_t> frame(64, 0xFF);
    frame[0] = 0x03;
    const LinkResult result = bus->Transfer(frame.data(), 64);
    EXPECT_TRUE(result == LinkResult::WriteFailed || result == LinkResult::ReadFailed);
    EXPECT_TRUE(bus->LastFailure().fault.what == serial::PortFault::What::DeviceGone);
    EXPECT_LT(bus->LastFailure().received, 64);
    // The next one finds it gone at once, without waiting out the bound.
    const auto before = clock.Now();
    std::uint8_t status[] = {0x05, 0xFF};
    EXPECT_EQ(bus->Transfer(status, 2), LinkResult::WriteFailed);
    EXPECT_TRUE(bus->LastFailure().fault.what == serial::PortFault::What::DeviceGone);
    EXPECT_LT(clock.Now() - before, usb::kCh341aBound);
    bus.reset();  // closing a programmer that is gone neither hangs nor crashes
    EXPECT_TRUE(model.errors.empty()) << model.errors.front();
  }
}

TEST_F(Ch341aBusTest, AnswersThatAreShortLongOrMissingAreRefused) {
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  std::vector<std::uint8_t> frame(64, 0xFF);
  frame[0] = 0x03;

  model_.shortenNextAnswerBy = 3;
  EXPECT_EQ(bus->Transfer(frame.data(), 64), LinkResult::ShortReply);
  EXPECT_EQ(bus->LastFailure().received, 28);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceNoAnswer);

  model_.answers.clear();
  model_.lengthenNextAnswerBy = 1;
  EXPECT_EQ(bus->Transfer(frame.data(), 64), LinkResult::SurplusReply);

  model_.answers.clear();
  model_.silent = true;
  const auto before = clock_.Now();
  EXPECT_EQ(bus->Transfer(frame.data(), 64), LinkResult::NoReply);
  EXPECT_EQ(bus->LastFailure().received, 0);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceNoAnswer);
  // Given up after the bound, with every queued transfer cancelled and back.
  EXPECT_GE(clock_.Now() - before, usb::kCh341aBound);
  EXPECT_LT(clock_.Now() - before, usb::kCh341aBound + usb::kCancelBound + std::chrono::milliseconds(2));
  bus.reset();
  EXPECT_TRUE(model_.errors.empty()) << model_.errors.front();
}

TEST_F(Ch341aBusTest, OpeningIsRefusedWithATypedCause) {
  using Kind = serial::OpenError::Kind;
  struct Case {
    const char* name;
    std::string selector;
    std::optional<std::uint32_t> hz;
    std::function<void(usb_fake::Ch341aModel&, usb_fake::FakeUsbLibrary&)> setUp;
    Kind kind;
    serial::OpenCause::What cause;
  };
  const Case cases[] = {
      {"no programmer on the bus", "", {}, [](auto& m, auto&) { m.gone = true; }, Kind::NotFound,
       serial::OpenCause::What::None},
      {"none at that address", "1-9", {}, nullptr, Kind::NotFound, serial::OpenCause::What::None},
      {"another bus", "2-4", {}, nullptr, Kind::NotFound, serial::OpenCause::What::None},
      {"no permission", "", {}, [](auto& m, auto&) { m.openResult = usb::Status::Access; }, Kind::AccessDenied,
       serial::OpenCause::What::None},
      {"claimed by another program", "", {}, [](auto& m, auto&) { m.claimResult = usb::Status::Busy; }, Kind::Busy,
       serial::OpenCause::What::None},
      {"bound to a driver libusb cannot use", "", {}, [](auto& m, auto&) { m.openResult = usb::Status::NotSupported; },
       Kind::Other, serial::OpenCause::What::WrongDriver},
      {"a kernel driver that will not let go", "", {},
       [](auto& m, auto&) {
         m.kernelDriver = true;
         m.detachResult = usb::Status::NotSupported;
       },
       Kind::Busy, serial::OpenCause::What::KernelDriver},
      {"a speed below the chip's clock", "", 1'000'000, nullptr, Kind::BadName, serial::OpenCause::What::SpiClockRefused},
      {"neither INDEX nor BUS-ADDRESS", "x4", {}, nullptr, Kind::BadName, serial::OpenCause::What::ProgrammerName},
      {"no second programmer", "1", {}, nullptr, Kind::NotFound, serial::OpenCause::What::None},
      {"the USB library fails", "", {}, [](auto&, auto& l) { l.listResult = usb::Status::NoMemory; }, Kind::Other,
       serial::OpenCause::What::SetupFailed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    serial::FakeClock clock;
    usb_fake::Ch341aModel model(clock);
    usb_fake::FakeUsbLibrary library(&model);
    if (k.setUp) k.setUp(model, library);
    serial::OpenError why;
    EXPECT_EQ(usb::OpenCh341aBus(k.selector, k.hz, &library, clock, &why), nullptr);
    EXPECT_EQ(why.backend, serial::Backend::Ch341a);
    EXPECT_EQ(why.kind, k.kind);
    EXPECT_EQ(why.cause.what, k.cause);
    EXPECT_FALSE(model.claimed);
    if (k.cause == serial::OpenCause::What::SpiClockRefused) {
      EXPECT_EQ(why.cause.speed, 1'000'000u);
      EXPECT_EQ(why.cause.limit, usb::kCh341aSpiHz);
    }
  }
  serial::OpenError why;
  EXPECT_EQ(usb::OpenCh341aBus("", {}, nullptr, clock_, &why), nullptr);
  EXPECT_EQ(why.cause.what, serial::OpenCause::What::NotAvailable);
}

TEST_F(Ch341aBusTest, TheProgrammerAtItsAddressOrAtTheChipsClockOpens) {
  EXPECT_NE(Open("1-4"), nullptr);
  EXPECT_NE(Open("0"), nullptr);
  EXPECT_NE(Open("", usb::kCh341aSpiHz), nullptr);
  EXPECT_NE(Open("", 20'000'000), nullptr);
}

TEST_F(Ch341aBusTest, AKernelDriverIsDetachedAndGivenBackOnClose) {
  model_.kernelDriver = true;
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  EXPECT_FALSE(model_.kernelDriver);
  bus.reset();
  EXPECT_TRUE(model_.reattached);
}

// ---- Round trips ----

// One USB round trip per transaction, whatever its packets, and the
// engine's READs as long as the bus takes: a whole chip read, compared or
// read twice in a few round trips (the goals: 3 for 256 bytes, 16 for 8 KiB).
TEST_F(Ch341aBusTest, AWholeChipIsReadInAFewRoundTrips) {
  struct Case {
    const char* chip;
    int roundTrips;  // READs of up to kCh341aMaxTransaction bytes, header included
    int goal;
  };
  const Case cases[] = {{"25x020", 1, 3}, {"25x640", 3, 16}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chip);
    const sim::ChipModel& model = *sim::FindChipModel(k.chip);
    model_.chip.SetModel(model);
    const Bytes contents = bus_conformance::Pattern(model.size);
    ASSERT_TRUE(model_.chip.SetBytes(contents));
    auto bus = Open();
    ASSERT_NE(bus, nullptr);
    const ChipProfile profile(GeometryOf(*FindChipType(k.chip)));

    int before = model_.roundTrips;
    std::vector<std::uint8_t> read(model.size);
    ASSERT_EQ(ReadWholeChip(*bus, profile, read), LinkResult::Ok);
    EXPECT_EQ(read, contents);
    EXPECT_EQ(model_.roundTrips - before, k.roundTrips);
    EXPECT_LE(model_.roundTrips - before, k.goal);

    before = model_.roundTrips;
    EXPECT_TRUE(CompareWholeChip(*bus, profile, contents).equal);
    EXPECT_EQ(model_.roundTrips - before, k.roundTrips);

    before = model_.roundTrips;
    std::vector<std::uint8_t> twice(model.size);
    const StableReadResult stable = ReadWholeChipTwice(*bus, profile, twice);
    ASSERT_EQ(stable.link, LinkResult::Ok);
    EXPECT_FALSE(stable.unstable.has_value());
    EXPECT_EQ(twice, contents);
    EXPECT_EQ(model_.roundTrips - before, 2 * k.roundTrips);
  }
}

// Transact alone, without the engine: a whole 256-byte chip in one round
// trip, 8 KiB in 512-byte transactions in 16.
TEST_F(Ch341aBusTest, LongTransactionsReadAWholeChipInOneRoundTripEach) {
  model_.chip.SetModel(*sim::FindChipModel("25x640"));
  const Bytes contents = bus_conformance::Pattern(8192);
  ASSERT_TRUE(model_.chip.SetBytes(contents));
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  int before = model_.roundTrips;
  std::vector<std::uint8_t> frame(3 + 256, 0xFF);
  frame[0] = 0x03;
  frame[1] = 0x00;
  frame[2] = 0x00;
  LinkFailure failure;
  ASSERT_EQ(bus->Transact(frame, failure), LinkResult::Ok);
  EXPECT_EQ(model_.roundTrips - before, 1);
  EXPECT_EQ(Bytes(frame.begin() + 3, frame.end()), Bytes(contents.begin(), contents.begin() + 256));

  before = model_.roundTrips;
  Bytes all;
  for (int address = 0; address < 8192; address += 512) {
    std::vector<std::uint8_t> block(3 + 512, 0xFF);
    block[0] = 0x03;
    block[1] = static_cast<std::uint8_t>(address >> 8);
    block[2] = static_cast<std::uint8_t>(address);
    ASSERT_EQ(bus->Transact(block, failure), LinkResult::Ok);
    all.insert(all.end(), block.begin() + 3, block.end());
  }
  EXPECT_EQ(model_.roundTrips - before, 16);
  EXPECT_EQ(all, contents);
}

TEST_F(Ch341aBusTest, APageWriteIsTwoRoundTripsPlusItsPollsAtMostOnePerMillisecond) {
  model_.chip.SetModel(*sim::FindChipModel("25x640"));
  model_.chip.SetWriteCycleTime(std::chrono::milliseconds(5));
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  const ChipProfile profile(GeometryOf(bus_conformance::Chip25x640()));
  const Bytes data = bus_conformance::Pattern(32);
  const std::size_t from = model_.outPackets.size();
  const int before = model_.roundTrips;
  const auto start = clock_.Now();
  ASSERT_EQ(WriteChipChunk(*bus, profile, 0x40, data.data(), 32), LinkResult::Ok);
  int polls = 0;
  for (const Bytes& packet : SpiPackets(from))
    if (packet[1] == c::Reverse(0x05)) ++polls;
  EXPECT_EQ(model_.roundTrips - before, 2 + polls);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - start);
  EXPECT_LE(polls, elapsed.count() + 1);
  EXPECT_GE(polls, 2);  // the cycle was seen running, then ended
  ::testing::Test::RecordProperty("page_write_polls", polls);
}

// The engine's planned write: each page's WREN and WRITE in one list of
// packets, one round trip, then its polls.
TEST_F(Ch341aBusTest, APlannedPageWriteIsOneRoundTripPlusItsPolls) {
  model_.chip.SetWriteCycleTime(std::chrono::milliseconds(5));
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  const ChipProfile profile(GeometryOf(*FindChipType("25x020"), 16));
  Bytes image(256);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 3 + 1);
  const std::size_t from = model_.outPackets.size();
  const int before = model_.roundTrips;
  const PlanResult written = WritePlanned(*bus, profile, image, PlanWrite(profile, bus->FrameLimit(), image, std::nullopt));
  ASSERT_EQ(written.link, LinkResult::Ok);
  EXPECT_EQ(written.chunksWritten, 16);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), model_.chip.Bytes().begin()));
  int polls = 0;
  for (const Bytes& packet : SpiPackets(from))
    if (packet[1] == c::Reverse(0x05)) ++polls;
  EXPECT_EQ(model_.roundTrips - before, 16 + polls);
  EXPECT_GE(polls, 16 * 2);  // each cycle seen running, then ended
  ::testing::Test::RecordProperty("planned_page_write_polls", polls);
}

// ---- Conformance ----

class Ch341aRig final : public bus_conformance::Rig {
 public:
  Ch341aRig() : model_(clock_), library_(&model_) { bus_ = usb::OpenCh341aBus("", {}, &library_, clock_, nullptr); }
  SpiBus& Bus() override { return *bus_; }
  sim::Eeprom& Chip() override { return model_.chip; }
  serial::FakeClock& Clock() override { return clock_; }
  int Selections() override {
    return static_cast<int>(std::count_if(model_.edges.begin(), model_.edges.end(), [](const auto& e) { return e.select; }));
  }

 private:
  serial::FakeClock clock_;
  usb_fake::Ch341aModel model_;
  usb_fake::FakeUsbLibrary library_;
  std::unique_ptr<usb::Ch341aBus> bus_;
};

struct Ch341aFactory {
  static std::unique_ptr<bus_conformance::Rig> Make() { return std::make_unique<Ch341aRig>(); }
};

}  // namespace

namespace bus_conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(Ch341a, SpiBusConformance, Ch341aFactory);
}  // namespace bus_conformance
