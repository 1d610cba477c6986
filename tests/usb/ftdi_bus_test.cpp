// The FTDI bus against a fake FT232H at libftdi's boundary (fake_ftdi.h),
// with the simulated chip on its pins: what the chip receives byte by byte,
// its clock, chip select, failures while opening and during use, the whole
// family through the chip engine, and the round trips a read or a write
// costs.
#include "usb/ftdi_bus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "chips/chip_table.h"
#include "chips/instructions.h"
#include "device/family_ops.h"
#include "fake_ftdi.h"
#include "tests/device/spi_bus_conformance.h"
#include "serial/clock.h"
#include "sim/chip_models.h"
#include "sim/eeprom.h"

namespace usb::ftdi {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FtdiSelector, NamesTheFirstFt232hAVendorProductAndIndexOrASerialNumber) {
  struct Case {
    const char* text;
    std::optional<FtdiSelector> want;
  };
  const Case cases[] = {
      {"", FtdiSelector{0x0403, 0x6014, 0, ""}},
      {"0403:6010", FtdiSelector{0x0403, 0x6010, 0, ""}},
      {"0403:6014:1", FtdiSelector{0x0403, 0x6014, 1, ""}},
      {"403:6014:127", FtdiSelector{0x0403, 0x6014, 127, ""}},
      {"abcd:EF01", FtdiSelector{0xABCD, 0xEF01, 0, ""}},
      // Without a colon: a serial number, as the library lists it.
      {"FT1ZX9QB", FtdiSelector{0x0403, 0x6014, 0, "FT1ZX9QB"}},
      {"0403", FtdiSelector{0x0403, 0x6014, 0, "0403"}},
      {"FT1234567890ABCD", FtdiSelector{0x0403, 0x6014, 0, "FT1234567890ABCD"}},
      {"FT1234567890ABCDE", std::nullopt},
      {"FT1-ZX9", std::nullopt},
      {"FT1 ZX9", std::nullopt},
      {"0403:", std::nullopt},
      {":6014", std::nullopt},
      {"04031:6014", std::nullopt},
      {"0403:6014:", std::nullopt},
      {"0403:6014:0", FtdiSelector{0x0403, 0x6014, 0, ""}},
      {"0403:6014:128", std::nullopt},
      {"0403:6014:1000", std::nullopt},
      {"0403:6014:00", std::nullopt},
      {"0403:6014:+1", std::nullopt},
      {"0403:6014:01", std::nullopt},
      {"0403:6014:1:2", std::nullopt},
      {"0403:601g", std::nullopt},
      {"0x403:6014", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseFtdiSelector(c.text), c.want);
  }
}

class FtdiBusTest : public ::testing::Test {
 protected:
  // Each call makes a new context on the same fixture device, so what one open leaves in the
  // device is still there for the next.
  FtdiOpened Open(const FtdiSettings& settings = {}) { return OpenFtdiBus(settings, device.NewContext(), clock); }

  // A bus that opened, with the records of the open cleared.
  std::unique_ptr<FtdiBus> OpenBus(const FtdiSettings& settings = {}) {
    FtdiOpened opened = Open(settings);
    // ASSERT_NE would not compile in a function that returns a value, so a failed open is only
    // recorded here and the caller receives a null pointer.
    EXPECT_NE(opened.bus, nullptr) << static_cast<int>(opened.failure.cause);
    device.ClearRecords();
    return std::move(opened.bus);
  }

  // The order of these members matters: the chip takes a reference to the clock, and the device
  // takes references to both.
  serial::FakeClock clock;
  sim::Eeprom chip{clock};
  FakeFtdi device{chip, clock};
};

TEST_F(FtdiBusTest, OpeningSetsTheChipUpAsTheMpsseDocumentsAsk) {
  FtdiOpened opened = Open();
  ASSERT_NE(opened.bus, nullptr);
  EXPECT_TRUE(device.open);
  EXPECT_TRUE(device.mpsse);
  EXPECT_EQ(device.latency, kLatencyMs);
  EXPECT_EQ(device.interfaceSet, Interface::A);
  EXPECT_EQ(device.purges, 1);  // before the probe
  // The probe sends a command the engine does not know, so Run answers 0xFA and the byte itself,
  // and 0x87 hands both to USB. In the second write 0x1D 0x00 is divisor 29, which gives 60 MHz /
  // (2 * (29 + 1)) = 1 MHz.
  const std::vector<Bytes> want = {
      {0xAA, 0x87},                                                // the probe, answered 0xFA 0xAA
      {0x8A, 0x97, 0x8D, 0x85, 0x86, 0x1D, 0x00, 0x80, 0x08, 0x0B},  // 60 MHz / 60, pins idle
  };
  EXPECT_EQ(device.writes, want);
  EXPECT_EQ(device.SckHz(), 1'000'000u);
  // Setting the bit mode switched divide-by-5 on, so finding it off proves that the setup batch
  // was executed and not merely sent.
  EXPECT_FALSE(device.divideBy5 || device.loopback || device.threePhase || device.adaptive);
  EXPECT_EQ(device.pins, kPinsIdle);
  EXPECT_EQ(device.direction, kOutputPins);
  EXPECT_FALSE(device.Selected());
  EXPECT_TRUE(device.edges.empty());  // CS# was never low: pulled up, then driven high
}

TEST_F(FtdiBusTest, WhatAnEarlierSessionLeftUnreadDoesNotSpoilTheProbe) {
  // These bytes go straight to ready_, ahead of any real answer, and the model's reset does not
  // remove them. Without the purge the probe would accept the stale 0xFA 0xAA, and its true answer
  // would be read as part of a later reply.
  device.LeaveUnread({0xFA, 0xAA, 0x5A});  // even a probe's answer among it
  FtdiOpened opened = Open();
  ASSERT_NE(opened.bus, nullptr);
  Bytes status = {kRdsr, 0xFF};
  ASSERT_EQ(opened.bus->Transfer(status.data(), 2), LinkResult::Ok);
  // The first byte is what the host samples while the chip is still taking the instruction, with
  // the output undriven; the status follows it. A leftover byte would shift both.
  EXPECT_EQ(status, (Bytes{0xFF, 0x00}));
}

TEST_F(FtdiBusTest, TheChipReceivesEachTransactionAsOneBatch) {
  chip.SetStatus(0x02);
  Bytes contents(sim::Eeprom::kSize);
  // The values wrap at 256, so within the first 256 bytes each cell holds its own address. A READ
  // at 0x41 must therefore return 0x41, 0x42, 0x43, and a wrong address shows at once.
  std::iota(contents.begin(), contents.end(), std::uint8_t{0});
  chip.SetBytes(contents);
  std::unique_ptr<FtdiBus> bus = OpenBus();
  ASSERT_NE(bus, nullptr);
  struct Case {
    const char* what;
    Bytes frame;
    Bytes sent;   // the one write the chip receives
    Bytes reply;  // the frame afterwards
  };
  // Every batch has the same shape: chip select low, 0x31 with the frame length less one, the
  // frame, chip select high, send immediate. A frame of 5 bytes thus carries 0x04 0x00 and makes a
  // write of 15. RDSR has to come before WRDI, as it expects the write enable bit that WRDI
  // clears.
  const Case cases[] = {
      {"RDSR", {0x05, 0xFF}, {0x80, 0x00, 0x0B, 0x31, 0x01, 0x00, 0x05, 0xFF, 0x80, 0x08, 0x0B, 0x87}, {0xFF, 0x02}},
      {"READ 3 at 0x41", {0x03, 0x41, 0xFF, 0xFF, 0xFF},
       {0x80, 0x00, 0x0B, 0x31, 0x04, 0x00, 0x03, 0x41, 0xFF, 0xFF, 0xFF, 0x80, 0x08, 0x0B, 0x87},
       {0xFF, 0xFF, 0x41, 0x42, 0x43}},
      {"WRDI", {0x04}, {0x80, 0x00, 0x0B, 0x31, 0x00, 0x00, 0x04, 0x80, 0x08, 0x0B, 0x87}, {0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared for each case, so that the comparison below sees one transaction's write and the
    // read count starts from zero.
    device.ClearRecords();
    Bytes frame = c.frame;
    ASSERT_EQ(bus->Transfer(frame.data(), static_cast<int>(frame.size())), LinkResult::Ok);
    EXPECT_EQ(device.writes, std::vector<Bytes>{c.sent});
    EXPECT_EQ(frame, c.reply);
    EXPECT_EQ(device.reads, 1);
  }
  EXPECT_EQ(chip.Status() & kStatusWel, 0);  // the WRDI reached the chip as one selection
}

TEST_F(FtdiBusTest, ChipSelectFallsAndRisesOnceAroundEachTransactionWithTheClockLow) {
  std::unique_ptr<FtdiBus> bus = OpenBus();
  ASSERT_NE(bus, nullptr);
  Bytes wren = {kWren};
  Bytes rdsr = {kRdsr, 0xFF};
  ASSERT_EQ(bus->Transfer(wren.data(), 1), LinkResult::Ok);
  ASSERT_EQ(bus->Transfer(rdsr.data(), 2), LinkResult::Ok);
  // WREN acts only when chip select rises after its one byte: WEL shows.
  EXPECT_EQ(rdsr[1] & kStatusWel, kStatusWel);
  // Two transactions make four edges. With the strict alternation checked below, this rules out a
  // chip select that drops or rises in the middle of a frame.
  ASSERT_EQ(device.edges.size(), 4u);
  for (std::size_t i = 0; i < device.edges.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(device.edges[i].falling, i % 2 == 0);
    EXPECT_FALSE(device.edges[i].sckHigh);  // mode 0: SCK idles low at both edges
  }
  EXPECT_EQ(device.clockedDeselected, 0);
  EXPECT_FALSE(device.Selected());
}

TEST_F(FtdiBusTest, TheSpeedOptionSetsTheDivisorTheChipClocksAt) {
  struct Case {
    std::uint32_t hz;
    bool divideBy5;
    std::uint16_t divisor;
    std::uint32_t sck;
  };
  // SCK is the base clock / (2 * (divisor + 1)), with a base of 60 MHz, or 12 MHz with divide-by-5
  // on. Divisor 4 gives 60 MHz / 10 = 6 MHz. The 16-bit divisor cannot go below about 458 Hz from
  // 60 MHz, so 300 Hz needs the slow base: 12 MHz / 40000.
  const Case cases[] = {
      {1'000'000, false, 29, 1'000'000},
      {6'000'000, false, 4, 6'000'000},
      {30'000'000, false, 0, 30'000'000},
      {300, true, 19999, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hz);
    // A new device for each speed, so that no divisor is left over from the case before. It is
    // declared ahead of the opened bus and so destroyed after it, which matters because the
    // context's destructor still reads the device.
    FakeFtdi fresh{chip, clock};
    FtdiSettings settings;
    settings.spiHz = c.hz;
    FtdiOpened opened = OpenFtdiBus(settings, fresh.NewContext(), clock);
    ASSERT_NE(opened.bus, nullptr);
    EXPECT_EQ(fresh.divideBy5, c.divideBy5);
    EXPECT_EQ(fresh.divisor, c.divisor);
    EXPECT_EQ(fresh.SckHz(), c.sck);
    EXPECT_EQ(opened.bus->Sck().hz, c.sck);
  }
}

TEST_F(FtdiBusTest, ASpeedOutOfReachIsRefusedBeforeTheDeviceIsOpened) {
  // One value on each side of the range: the divisor reaches at most 30 MHz, and at least 12 MHz /
  // (2 * 65536), about 92 Hz.
  for (const std::uint32_t hz : {50'000'000u, 40u}) {
    SCOPED_TRACE(hz);
    FtdiSettings settings;
    settings.spiHz = hz;
    FtdiOpened opened = Open(settings);
    EXPECT_EQ(opened.bus, nullptr);
    EXPECT_EQ(opened.failure.cause, OpenCause::SpeedRefused);
    EXPECT_EQ(opened.failure.requestedHz, hz);
    EXPECT_FALSE(device.open);
    EXPECT_TRUE(device.writes.empty());
  }
}

TEST_F(FtdiBusTest, OpenFailuresAreTypedAndLeaveTheDeviceClosed) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each changes either
    // the device or the settings.
    void (*arrange)(FakeFtdi&, FtdiSettings&);
    OpenCause cause;
    int code;
    SetupStep step;
  };
  // A refusal by the open call itself has step None; later ones name the step that failed. The
  // chip without MPSSE has code 0, since no library call fails: the bit mode is accepted and the
  // probe simply gets no answer. In the last case a limit of 1 lets the probe through, and the
  // write that sets up the clock and the pins fails.
  const Case cases[] = {
      {"nothing plugged in", [](FakeFtdi& d, FtdiSettings&) { d.devices = 0; }, OpenCause::NotFound, kNotFound,
       SetupStep::None},
      {"the second of one", [](FakeFtdi&, FtdiSettings& s) { s.index = 1; }, OpenCause::NotFound, kNotFound,
       SetupStep::None},
      {"another product", [](FakeFtdi& d, FtdiSettings&) { d.product = 0x6010; }, OpenCause::NotFound, kNotFound,
       SetupStep::None},
      {"no right to the device node", [](FakeFtdi& d, FtdiSettings&) { d.openResult = kCannotOpen; },
       OpenCause::NoPermission, kCannotOpen, SetupStep::None},
      {"claimed by another program", [](FakeFtdi& d, FtdiSettings&) { d.openResult = kCannotClaim; },
       OpenCause::Busy, kCannotClaim, SetupStep::None},
      {"ftdi_sio may not be detached", [](FakeFtdi& d, FtdiSettings&) { d.openResult = kNoPermission; },
       OpenCause::DriverNotDetached, kNoPermission, SetupStep::None},
      {"interface B of an FT232H", [](FakeFtdi&, FtdiSettings& s) { s.channel = Interface::B; }, OpenCause::Busy,
       kCannotClaim, SetupStep::None},
      {"another refusal", [](FakeFtdi& d, FtdiSettings&) { d.openResult = -12; }, OpenCause::OpenFailed, -12,
       SetupStep::None},
      {"reset refused", [](FakeFtdi& d, FtdiSettings&) { d.resetResult = -1; }, OpenCause::SetupFailed, -1,
       SetupStep::Reset},
      {"latency timer refused", [](FakeFtdi& d, FtdiSettings&) { d.latencyResult = -2; }, OpenCause::SetupFailed,
       -2, SetupStep::LatencyTimer},
      {"bit mode refused", [](FakeFtdi& d, FtdiSettings&) { d.bitmodeResult = -1; }, OpenCause::SetupFailed, -1,
       SetupStep::BitmodeReset},
      {"a chip without MPSSE", [](FakeFtdi& d, FtdiSettings&) { d.hasMpsse = false; }, OpenCause::NoMpsse, 0,
       SetupStep::Read},
      {"unplugged while set up", [](FakeFtdi& d, FtdiSettings&) { d.unplugAfterWrites = 1; },
       OpenCause::SetupFailed, kTransferFailed, SetupStep::Write},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtdi fresh{chip, clock};
    FtdiSettings settings;
    c.arrange(fresh, settings);
    FtdiOpened opened = OpenFtdiBus(settings, fresh.NewContext(), clock);
    EXPECT_EQ(opened.bus, nullptr);
    EXPECT_EQ(opened.failure.cause, c.cause);
    EXPECT_EQ(opened.failure.libraryCode, c.code);
    EXPECT_EQ(opened.failure.step, c.step);
    // In the setup cases the device had been opened by the time of the failure, so this checks
    // that the failed open gave it back.
    EXPECT_FALSE(fresh.open);
  }
}

TEST_F(FtdiBusTest, NoContextIsItsOwnCause) {
  // The cause must be one of its own, so that a missing context is not mistaken for a device that
  // was not found.
  FtdiOpened opened = OpenFtdiBus(FtdiSettings{}, nullptr, clock);
  EXPECT_EQ(opened.bus, nullptr);
  EXPECT_EQ(opened.failure.cause, OpenCause::NoContext);
}

TEST_F(FtdiBusTest, TheSecondInterfaceOfAnFt2232h) {
  device.product = kFt2232hProductId;
  // Both sides have to change: with one interface the model refuses to claim B, and with a
  // different product it finds no device at all.
  device.interfaces = 2;
  FtdiSettings settings;
  settings.product = kFt2232hProductId;
  settings.channel = Interface::B;
  FtdiOpened opened = Open(settings);
  ASSERT_NE(opened.bus, nullptr);
  EXPECT_EQ(device.interfaceSet, Interface::B);
}

TEST_F(FtdiBusTest, ClosingTheBusClosesTheDevice) {
  std::unique_ptr<FtdiBus> bus = OpenBus();
  ASSERT_TRUE(device.open);
  bus.reset();
  EXPECT_FALSE(device.open);
  // Exactly one: the bus and its context go away together, and the device must not be closed twice
  // or left open.
  EXPECT_EQ(device.closes, 1);
}

// What the programs get (ports::OpenBus): the backend, the kind and the
// cause of a refusal, with libftdi's code beside it.
TEST_F(FtdiBusTest, ByNameTheRefusalIsTypedData) {
  using Kind = serial::OpenError::Kind;
  using What = serial::OpenCause::What;
  struct Case {
    const char* what;
    std::string_view selector;
    std::optional<std::uint32_t> spiHz;
    std::optional<Interface> channel;
    void (*arrange)(FakeFtdi&);
    Kind kind;
    What cause;
    int libraryCode;
    std::uint32_t limit;
  };
  const auto nothing = [](FakeFtdi&) {};
  const Case cases[] = {
      {"opens", "", std::nullopt, std::nullopt, nothing, Kind::None, What::None, 0, 0},
      {"opens by its serial number", "FT0TEST0", std::nullopt, std::nullopt, nothing, Kind::None, What::None, 0, 0},
      {"another serial number", "FT0OTHER", std::nullopt, std::nullopt, nothing, Kind::NotFound, What::None, kNotFound,
       0},
      {"a selector of nothing", "04-03", std::nullopt, std::nullopt, nothing, Kind::BadName, What::ProgrammerName, 0,
       0},
      {"nothing plugged in", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.devices = 0; }, Kind::NotFound,
       What::None, kNotFound, 0},
      {"the second of one", "0403:6014:1", std::nullopt, std::nullopt, nothing, Kind::NotFound, What::None,
       kNotFound, 0},
      {"no udev rule", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.openResult = kCannotOpen; },
       Kind::AccessDenied, What::None, kCannotOpen, 0},
      {"claimed", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.openResult = kCannotClaim; }, Kind::Busy,
       What::None, kCannotClaim, 0},
      {"ftdi_sio kept", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.openResult = kNoPermission; },
       Kind::Busy, What::KernelDriver, kNoPermission, 0},
      {"interface B of an FT232H", "", std::nullopt, Interface::B, nothing, Kind::BadName, What::NoSuchInterface, 0,
       0},
      {"too fast", "", 40'000'000u, std::nullopt, nothing, Kind::BadName, What::SpiClockRefused, 0, kFastestSckHz},
      {"too slow", "", 50u, std::nullopt, nothing, Kind::BadName, What::SpiClockRefused, 0, kSlowestSckHz},
      {"no MPSSE", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.hasMpsse = false; }, Kind::Other,
       What::SetupFailed, 0, 0},
      {"no D2XX library", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.openResult = kNoLibrary; },
       Kind::NotFound, What::NoDriver, 0, 0},
      {"a D2XX library too old", "", std::nullopt, std::nullopt, [](FakeFtdi& d) { d.openResult = kLibraryTooOld; },
       Kind::Other, What::DriverTooOld, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeFtdi fresh{chip, clock};
    fresh.library = "ftd2xx.dll";
    fresh.missingFunction = "FT_SetLatencyTimer";
    c.arrange(fresh);
    serial::OpenError why;
    const std::unique_ptr<FtdiBus> bus =
        OpenFtdiBus(c.selector, c.spiHz, c.channel, [&fresh] { return fresh.NewContext(); }, clock, &why);
    EXPECT_EQ(bus != nullptr, c.kind == Kind::None);
    EXPECT_EQ(why.backend, serial::Backend::Ftdi);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.cause.what, c.cause);
    EXPECT_EQ(why.cause.item, c.selector);
    EXPECT_EQ(why.cause.libraryCode, c.libraryCode);
    EXPECT_EQ(why.cause.limit, c.limit);
    // Which library looked travels with every refusal of the open; the
    // missing function with the one that names it.
    if (c.kind != Kind::BadName && c.kind != Kind::None) {
      EXPECT_EQ(why.cause.library, "ftd2xx.dll");
    }
    EXPECT_EQ(why.cause.function, c.cause == What::DriverTooOld ? "FT_SetLatencyTimer" : "");
    if (c.cause == What::SpiClockRefused) {
      EXPECT_EQ(why.cause.speed, *c.spiHz);
      // The message words the whole range from the cause alone.
      EXPECT_EQ(why.cause.slowest, kSlowestSckHz);
      EXPECT_EQ(why.cause.fastest, kFastestSckHz);
    }
    EXPECT_EQ(fresh.open, bus != nullptr);
    if (c.cause == What::NoSuchInterface || c.kind == Kind::BadName) {
      EXPECT_TRUE(fresh.writes.empty());
    }
  }
}

TEST_F(FtdiBusTest, ABuildWithoutLibftdiSaysSo) {
  serial::OpenError why;
  // The factory is empty, so its absence has to be noticed and reported before any attempt to get
  // a context from it.
  EXPECT_EQ(OpenFtdiBus("", std::nullopt, std::nullopt, ContextFactory{}, clock, &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::BadName);
  EXPECT_EQ(why.cause.what, serial::OpenCause::What::NotAvailable);
}

TEST_F(FtdiBusTest, UnpluggedBetweenTransactionsTheWriteFails) {
  std::unique_ptr<FtdiBus> bus = OpenBus();
  // The fixture's OpenBus cleared the records but not the model's count of accepted writes, which
  // is why the two writes of the open have to be included.
  device.unplugAfterWrites = 2;  // the two writes of the open, then no more
  Bytes frame = {kRdsr, 0xFF};
  EXPECT_EQ(bus->Transfer(frame.data(), 2), LinkResult::WriteFailed);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceGone);
  EXPECT_EQ(bus->LastFailure().systemCode, 0);
  EXPECT_EQ(bus->LastFailure().expected, 2);
  EXPECT_EQ(bus->LastFailure().received, 0);
  // After a failed write no reply can come, so the bus must return at once instead of waiting out
  // its bound.
  EXPECT_EQ(device.reads, 0);
}

TEST_F(FtdiBusTest, UnpluggedMidTransferTheReadFails) {
  std::unique_ptr<FtdiBus> bus = OpenBus();
  device.unplugAfterWrites = 2;  // the two writes of the open, then this one
  // Makes the model take the write without running it, so the loss shows only at the read.
  device.midTransfer = true;
  Bytes frame = {kRead, 0x00, 0xFF, 0xFF, 0xFF};
  const Bytes sent = frame;
  EXPECT_EQ(bus->Transfer(frame.data(), 5), LinkResult::ReadFailed);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceGone);
  EXPECT_EQ(bus->LastFailure().systemCode, 0);
  EXPECT_EQ(bus->LastFailure().received, 0);
  EXPECT_EQ(frame, sent);  // nothing came: the frame holds what was sent
  EXPECT_EQ(device.reads, 1);
  // And every later transaction fails at once.
  EXPECT_EQ(bus->Transfer(frame.data(), 5), LinkResult::WriteFailed);
}

TEST_F(FtdiBusTest, AShortReplyEndsWithinItsBound) {
  // The cells differ from the 0xFF filler in the frame, so received bytes can be told from bytes
  // that were only sent.
  Bytes contents(sim::Eeprom::kSize, 0x5A);
  chip.SetBytes(contents);
  std::unique_ptr<FtdiBus> bus = OpenBus();
  // The READ clocks six bytes in and the model cuts the last two at send immediate, which leaves
  // the four expected below: two from the instruction and address, two of data.
  device.dropReplyBytes = 2;
  Bytes frame = {kRead, 0x00, 0xFF, 0xFF, 0xFF, 0xFF};
  const serial::Clock::Duration start = clock.Now();
  EXPECT_EQ(bus->Transfer(frame.data(), 6), LinkResult::ShortReply);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceNoAnswer);
  EXPECT_EQ(bus->LastFailure().received, 4);
  EXPECT_EQ(bus->LastFailure().expected, 6);
  EXPECT_EQ(frame, (Bytes{0xFF, 0xFF, 0x5A, 0x5A, 0xFF, 0xFF}));  // what came, then what was sent
  const serial::Clock::Duration waited = clock.Now() - start;
  EXPECT_GE(waited, kReplyMargin);
  // The allowance covers the frame's own time, 48 bits or 48 microseconds at 1 MHz, and the
  // overshoot of the last empty read, since each of those moves the clock by a whole latency
  // period.
  EXPECT_LE(waited, kReplyMargin + std::chrono::milliseconds(5));
}

TEST_F(FtdiBusTest, AReplyThatComesTooLateIsNotTakenForTheNextOne) {
  chip.SetStatus(0x02);
  Bytes contents(sim::Eeprom::kSize, 0x5A);
  chip.SetBytes(contents);
  std::unique_ptr<FtdiBus> bus = OpenBus();
  device.lateReplyMs = 600;  // past the bound of 500 ms and the bits' time
  Bytes read = {kRead, 0x00, 0xFF, 0xFF};
  EXPECT_EQ(bus->Transfer(read.data(), 4), LinkResult::NoReply);
  // The purge is put off until the next transaction: one made now could miss bytes that arrive
  // later on a real device.
  EXPECT_EQ(device.purges, 0);
  // At least 500 ms have passed in the failed transfer, so this brings the total to 700 ms or
  // more, past the 600 ms at which the reply falls due. Without a purge the next read would return
  // it first.
  clock.Advance(std::chrono::milliseconds(200));  // the late reply is there now
  Bytes status = {kRdsr, 0xFF};
  ASSERT_EQ(bus->Transfer(status.data(), 2), LinkResult::Ok);
  EXPECT_EQ(status, (Bytes{0xFF, 0x02}));  // not the READ's 0xFF 0xFF 0x5A 0x5A
  EXPECT_EQ(device.purges, 1);
  ASSERT_EQ(bus->Transfer(status.data(), 2), LinkResult::Ok);
  EXPECT_EQ(device.purges, 1);  // only after a reply that did not all come
}

TEST_F(FtdiBusTest, NoReplyAtAllIsNoReply) {
  std::unique_ptr<FtdiBus> bus = OpenBus();
  // Both bytes of the two-byte reply are lost, so nothing arrives. The fault clears itself once
  // used, and the second transfer gets its whole reply.
  device.dropReplyBytes = 2;
  Bytes frame = {kRdsr, 0xFF};
  EXPECT_EQ(bus->Transfer(frame.data(), 2), LinkResult::NoReply);
  EXPECT_EQ(bus->LastFailure().received, 0);
  // The bus is not stuck: the next transaction works.
  EXPECT_EQ(bus->Transfer(frame.data(), 2), LinkResult::Ok);
}

TEST_F(FtdiBusTest, TheWholeFamilyReadsWritesAndCompares) {
  for (const ChipType& type : ChipTypes()) {
    SCOPED_TRACE(type.name);
    // Each chip type gets its own clock, chip and device, so no contents, time or selection pass
    // from one type to the next.
    serial::FakeClock familyClock;
    sim::Eeprom familyChip{*sim::FindChipModel(type.name), familyClock};
    FakeFtdi familyDevice{familyChip, familyClock};
    FtdiOpened opened = OpenFtdiBus(FtdiSettings{}, familyDevice.NewContext(), familyClock);
    ASSERT_NE(opened.bus, nullptr);
    SpiBus& bus = *opened.bus;
    const ChipProfile profile(GeometryOf(type));

    ASSERT_EQ(ProbeChip(bus).answer, ProbeResult::Answer::Answered);
    Bytes image(static_cast<std::size_t>(type.size));
    // Multiplying by 7 gives 256 different values in each block of 256, and i / 256 shifts every
    // block. Cells 0 and 256 hold 0x00 and 0x01, so an access that loses the high address byte is
    // caught.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    const WritePlan plan = PlanWrite(profile, bus.FrameLimit(), image, std::nullopt);
    ASSERT_EQ(WritePlanned(bus, profile, image, plan).link, LinkResult::Ok);
    // Looks into the simulated memory directly, because an address error made alike in writing and
    // reading would cancel out in the read-back.
    const std::span<const std::uint8_t> held = familyChip.Bytes();
    EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));

    Bytes read(image.size());
    ASSERT_EQ(ReadWholeChip(bus, profile, read), LinkResult::Ok);
    EXPECT_EQ(read, image);
    const CompareResult same = CompareWholeChip(bus, profile, image);
    EXPECT_EQ(same.link, LinkResult::Ok);
    EXPECT_TRUE(same.equal);
    // One bit in the very last byte: the comparison must run to the end of the chip to find it and
    // must report that address.
    image.back() ^= 0x01;
    const CompareResult differs = CompareWholeChip(bus, profile, image);
    EXPECT_FALSE(differs.equal);
    EXPECT_EQ(differs.address, type.size - 1);
    EXPECT_EQ(familyDevice.clockedDeselected, 0);
  }
}

// A transaction costs one write and one read, and the engine's READs are
// as long as the bus takes; the figures the README gives (the goals: 3
// round trips for a whole 256-byte chip, 16 for 8 KiB).
TEST_F(FtdiBusTest, RoundTripsOfAReadAndAPageWrite) {
  struct Case {
    const char* chipName;
    int transactions;  // = writes = reads, for a whole read
    int goal;
  };
  // A frame of 1024 less one instruction and two address bytes carries 1021 data bytes. Eight of
  // them cover 8168 of the 8192, and a ninth fetches the remaining 24. The small chip needs 256 +
  // 2 bytes, which fit in one frame.
  const Case reads[] = {
      {"25x020", 1, 3},   // 256 bytes in one frame
      {"25x640", 9, 16},  // 8 KiB, 1021 data bytes per frame of 1024 (two address bytes)
  };
  for (const Case& c : reads) {
    SCOPED_TRACE(c.chipName);
    serial::FakeClock readClock;
    sim::Eeprom readChip{*sim::FindChipModel(c.chipName), readClock};
    FakeFtdi readDevice{readChip, readClock};
    FtdiOpened opened = OpenFtdiBus(FtdiSettings{}, readDevice.NewContext(), readClock);
    ASSERT_NE(opened.bus, nullptr);
    // Removes the writes and reads of the open, so the counts below belong to the chip read alone.
    readDevice.ClearRecords();
    const ChipProfile profile(GeometryOf(*FindChipType(c.chipName)));
    Bytes read(readChip.Size());
    ASSERT_EQ(ReadWholeChip(*opened.bus, profile, read), LinkResult::Ok);
    EXPECT_EQ(static_cast<int>(readDevice.writes.size()), c.transactions);
    EXPECT_LE(static_cast<int>(readDevice.writes.size()), c.goal);
    EXPECT_EQ(readDevice.reads, c.transactions);
    // Equal to the number of reads, so each reply came with the first read and no latency period
    // was spent waiting.
    EXPECT_EQ(readDevice.readsWithData, c.transactions);
    EXPECT_EQ(readDevice.overflows, 0);
  }

  // A page write: WREN, WRITE, then RDSR until the 5 ms cycle ends, at most
  // once per millisecond.
  std::unique_ptr<FtdiBus> bus = OpenBus();
  const ChipProfile profile(GeometryOf(*FindChipType("25x020")));
  const Bytes page(16, 0x00);
  const serial::Clock::Duration start = clock.Now();
  ASSERT_EQ(WriteChipChunk(*bus, profile, 0x20, page.data(), 16), LinkResult::Ok);
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock.Now() - start);
  // All writes but two are status polls; the two are WREN and the WRITE itself.
  const int polls = static_cast<int>(device.writes.size()) - 2;
  EXPECT_EQ(device.reads, static_cast<int>(device.writes.size()));
  EXPECT_GE(polls, 1);
  // The extra one is the poll made at once, before any millisecond has passed.
  EXPECT_LE(polls, elapsed.count() + 1);  // at most once per millisecond
  EXPECT_LE(polls, 7);                    // 5 ms of cycle, polled at once and then each millisecond
  ::testing::Test::RecordProperty("page_write_polls", polls);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(chip.Bytes()[static_cast<std::size_t>(0x20 + i)], 0x00);
}

// The engine's page writes: each page one batch (WREN, WRITE, the cycle's
// wait as clock with the chip deselected, RDSR) and one round trip, as long
// as the cycle ends within the wait; a longer one is polled after it.
TEST_F(FtdiBusTest, APageWriteIsOneRoundTripWithTheCyclesWaitInsideTheBatch) {
  struct Case {
    const char* what;
    int cycleMs;
    int writesPerPage;  // round trips, the batch and the polls after it
  };
  const Case cases[] = {{"a 5 ms cycle", 5, 1}, {"a 3 ms cycle", 3, 1}, {"an 8 ms cycle", 8, 0}};
  constexpr auto kRoundTrip = std::chrono::milliseconds(1);  // what a real FT232H's USB round trip takes
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    chip.SetWriteCycleTime(std::chrono::milliseconds(c.cycleMs));
    std::unique_ptr<FtdiBus> bus = OpenBus();
    const ChipProfile profile(GeometryOf(*FindChipType("25x020"), 16));
    Bytes image(256);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 5 + 3);
    const serial::Clock::Duration start = clock.Now();
    std::vector<int> progress;
    const PlanResult written =
        WritePlanned(*bus, profile, image, PlanWrite(profile, bus->FrameLimit(), image, std::nullopt),
                     [&progress](int done, int) { progress.push_back(done); });
    ASSERT_EQ(written.link, LinkResult::Ok);
    EXPECT_EQ(written.chunksWritten, 16);
    EXPECT_EQ(progress.size(), 16u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), chip.Bytes().begin()));
    const int roundTrips = static_cast<int>(device.writes.size());
    if (c.writesPerPage > 0) {
      EXPECT_EQ(roundTrips, 16 * c.writesPerPage);
    } else {
      // 3 ms more than the wait, polled at most once per millisecond.
      EXPECT_GT(roundTrips, 16);
      EXPECT_LE(roundTrips, 16 * 5);
    }
    EXPECT_EQ(device.reads, device.readsWithData) << "every reply came with its first read";
    EXPECT_EQ(device.clockedSelectedWithoutData, 0);
    EXPECT_GT(device.waitedBytes, 0);
    const auto took = clock.Now() - start + roundTrips * kRoundTrip;
    if (c.cycleMs == 5) {
      // The goal: within 1.3 x the chip's floor of 16 cycles.
      EXPECT_LE(took, 13 * 16 * std::chrono::milliseconds(5) / 10);
      ::testing::Test::RecordProperty("page_write_round_trips", roundTrips);
    }
    bus.reset();
  }
}

TEST_F(FtdiBusTest, AStreamedPageWriteStopsBeforeAPage) {
  chip.SetWriteCycleTime(std::chrono::milliseconds(5));
  const ChipProfile profile(GeometryOf(*FindChipType("25x020"), 16));
  const Bytes image(256, 0x42);
  {
    std::unique_ptr<FtdiBus> bus = OpenBus();
    bool stop = false;
    bus->SetStopRequest([&stop] { return stop; });
    const PlanResult written = WritePlanned(*bus, profile, image, PlanWrite(profile, bus->FrameLimit(), image, std::nullopt),
                                            [&stop](int done, int) { stop = done >= 64; });
    EXPECT_EQ(written.link, LinkResult::Stopped);
    EXPECT_EQ(written.chunksWritten, 4);
    EXPECT_EQ(device.writes.size(), 4u);
  }
}

TEST_F(FtdiBusTest, AStreamedPageWriteUnpluggedCountsThePageItsBatchCarried) {
  chip.SetWriteCycleTime(std::chrono::milliseconds(5));
  const ChipProfile profile(GeometryOf(*FindChipType("25x020"), 16));
  const Bytes image(256, 0x42);
  {
    std::unique_ptr<FtdiBus> bus = OpenBus();
    device.unplugAfterWrites = 2 + 6;  // the two writes of the open, six pages, then the seventh's
    device.midTransfer = true;
    const PlanResult written =
        WritePlanned(*bus, profile, image, PlanWrite(profile, bus->FrameLimit(), image, std::nullopt));
    EXPECT_EQ(written.link, LinkResult::ReadFailed);
    EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceGone);
    EXPECT_EQ(written.chunksWritten, 6);
    EXPECT_GE(written.chunksWritten + written.chunksInDoubt, static_cast<int>(device.writes.size()));
  }
}

// The longest transaction is written whole before its reply is read: the
// reply must fit the FT232H's buffer towards the host, or the engine would
// stop with the rest of the batch unwritten. The model refuses one byte
// more than the bus ever sends.
TEST_F(FtdiBusTest, TheLongestTransactionsReplyFitsTheChipsBuffer) {
  // Talks to the context directly, without a bus, so that a batch longer than the bus's own limit
  // can be sent.
  std::unique_ptr<Context> context = device.NewContext();
  ASSERT_EQ(context->OpenIndex(kVendorId, kFt232hProductId, 0), 0);
  // Needed even though no bus is involved: outside the MPSSE mode the model drops the bytes, no
  // reply would build up and nothing could overflow.
  ASSERT_EQ(context->SetBitmode(kOutputPins, kBitmodeMpsse), 0);
  for (const int length : {kMaxTransaction, kMaxTransaction + 1}) {
    SCOPED_TRACE(length);
    device.ClearRecords();
    const Bytes frame(static_cast<std::size_t>(length), 0xFF);
    const Bytes batch = TransactionCommands(frame);
    const int written = context->WriteData(batch.data(), static_cast<int>(batch.size()));
    EXPECT_EQ(written, length <= kMaxTransaction ? static_cast<int>(batch.size()) : kTransferFailed);
    EXPECT_EQ(device.overflows, length <= kMaxTransaction ? 0 : 1);
    // The replies are never read here. Left in place, those of the first batch would fill the
    // buffer, and the second would be refused whatever its length.
    ASSERT_EQ(context->PurgeReplies(), 0);
  }
}

// The contract of every SPI bus, on the FT232H.
class FtdiRig final : public bus_conformance::Rig {
 public:
  FtdiRig() {
    FtdiOpened opened = OpenFtdiBus(FtdiSettings{}, device_.NewContext(), clock_);
    // A constructor cannot use the ASSERT macros, which return from the function, so a failed open
    // is recorded and bus_ stays null.
    EXPECT_NE(opened.bus, nullptr);
    bus_ = std::move(opened.bus);
  }
  SpiBus& Bus() override { return *bus_; }
  sim::Eeprom& Chip() override { return chip_; }
  serial::FakeClock& Clock() override { return clock_; }
  // Counts falling edges since the rig was made. Opening the bus adds none, because chip select is
  // never driven low during setup.
  int Selections() override {
    return static_cast<int>(
        std::count_if(device_.edges.begin(), device_.edges.end(), [](const FakeFtdi::Edge& e) { return e.falling; }));
  }

 private:
  serial::FakeClock clock_;
  sim::Eeprom chip_{clock_};  // the window's chip; the suite changes it where it needs another
  FakeFtdi device_{chip_, clock_};
  // Declared last and so destroyed first: closing the bus still uses the device, which refers to
  // the chip and the clock above.
  std::unique_ptr<FtdiBus> bus_;
};

struct FtdiFactory {
  // A new rig for every call, so the suite's tests share no chip contents, clock or edge records.
  static std::unique_ptr<bus_conformance::Rig> Make() { return std::make_unique<FtdiRig>(); }
};

}  // namespace
}  // namespace usb::ftdi

namespace bus_conformance {
// The macro uses names that the suite's registration declared in its own namespace without
// qualifying them, so it has to stand in bus_conformance and cannot move up beside the factory.
INSTANTIATE_TYPED_TEST_SUITE_P(Ftdi, SpiBusConformance, usb::ftdi::FtdiFactory);
}  // namespace bus_conformance
