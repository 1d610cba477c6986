// The spidev bus against a fake of the kernel's spidev at the system's
// boundary (tests/spidev/fake_spidev.h) with the project's chip model on
// the controller's pins: the settings made at open, one ioctl per
// transaction with the frame as the chip receives it, the refusals of open
// with their typed causes, a controller that goes away, a short transfer,
// and the bus conformance suite.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/family_ops.h"
#include "serial/clock.h"
#include "spidev/spidev_bus.h"
#include "tests/device/spi_bus_conformance.h"
#include "tests/spidev/fake_spidev.h"

namespace {

using spidev_fake::Bytes;

class SpidevBusTest : public ::testing::Test {
 protected:
  SpidevBusTest() { system_.devices["/dev/spidev0.0"] = &model_; }

  std::unique_ptr<spidev::SpidevBus> Open(const std::string& path = "/dev/spidev0.0",
                                          std::optional<std::uint32_t> hz = {}) {
    return spidev::OpenSpidevBus(path, hz, &system_, clock_, &why_);
  }

  serial::FakeClock clock_;
  spidev_fake::SpidevModel model_{clock_};
  spidev_fake::FakeSpidevSystem system_;
  serial::OpenError why_;
};

TEST_F(SpidevBusTest, OpeningSetsMode0EightBitsAndTheSpeed) {
  struct Case {
    std::optional<std::uint32_t> asked;
    std::uint32_t set;
  };
  for (const Case& k : {Case{{}, spidev::kSpidevDefaultHz}, Case{250'000, 250'000}, Case{8'000'000, 8'000'000}}) {
    SCOPED_TRACE(k.set);
    auto bus = Open("/dev/spidev0.0", k.asked);
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(model_.mode, 0);
    EXPECT_EQ(model_.bits, 8);
    EXPECT_EQ(model_.hz, k.set);
    EXPECT_EQ(bus->Hz(), k.set);
  }
  EXPECT_EQ(model_.transfers, 0);  // opening sends nothing to the chip
}

TEST_F(SpidevBusTest, EachTransactionIsOneIoctlCarryingTheFrameAsItIs) {
  auto bus = Open("/dev/spidev0.0", 2'000'000);
  ASSERT_NE(bus, nullptr);
  ASSERT_TRUE(model_.chip.SetBytes(bus_conformance::Pattern(256)));
  struct Case {
    const char* name;
    Bytes frame;
    Bytes answer;
  };
  const Case cases[] = {
      {"WREN", {0x06}, {0xFF}},
      {"RDSR after WREN", {0x05, 0xFF}, {0xFF, 0x02}},
      {"WRDI", {0x04}, {0xFF}},
      {"READ of three bytes at 0x10", {0x03, 0x10, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0x73, 0x7A, 0x81}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int before = model_.transfers;
    Bytes frame = k.frame;
    ASSERT_EQ(bus->Transfer(frame.data(), static_cast<int>(frame.size())), LinkResult::Ok);
    EXPECT_EQ(model_.transfers, before + 1);
    EXPECT_EQ(model_.sent.back(), k.frame);
    EXPECT_EQ(model_.transferHz.back(), 2'000'000u);
    EXPECT_EQ(frame, k.answer);
  }
}

// The engine's READs grow to the driver's buffer, each still one ioctl.
TEST_F(SpidevBusTest, AWholeChipReadIsOneIoctlPerRead) {
  struct Case {
    const char* chip;
    int reads;  // READs of up to kMaxTransaction bytes, header included
  };
  for (const Case& k : {Case{"25x020", 1}, Case{"25x640", 3}, Case{"25x1024", 33}}) {
    SCOPED_TRACE(k.chip);
    const sim::ChipModel& model = *sim::FindChipModel(k.chip);
    model_.chip.SetModel(model);
    const Bytes contents = bus_conformance::Pattern(model.size);
    ASSERT_TRUE(model_.chip.SetBytes(contents));
    auto bus = Open();
    ASSERT_NE(bus, nullptr);
    const int before = model_.transfers;
    const std::size_t sentBefore = model_.sent.size();
    std::vector<std::uint8_t> read(model.size);
    ASSERT_EQ(ReadWholeChip(*bus, ChipProfile(GeometryOf(*FindChipType(k.chip))), read), LinkResult::Ok);
    EXPECT_EQ(read, contents);
    EXPECT_EQ(model_.transfers - before, k.reads);
    for (std::size_t i = sentBefore; i < model_.sent.size(); ++i)
      EXPECT_LE(model_.sent[i].size(), static_cast<std::size_t>(spidev::kMaxTransaction));
  }
}

// A system that sets the driver's buffer below 4096 bytes (spidev.bufsiz):
// the frames are as long as the parameter says, and a transfer the driver
// still refuses names the buffer as its cause, not an unplugged device.
TEST_F(SpidevBusTest, TheFramesFollowTheDriversBufferAndATransferTooLongSaysSo) {
  struct Case {
    const char* what;
    std::uint32_t kernel;     // what the driver takes
    std::uint32_t parameter;  // what its parameter says
    int parameterErrno;
    int frameLimit;
    LinkResult result;
  };
  const Case cases[] = {
      {"the default", 4096, 4096, 0, 4096, LinkResult::Ok},
      {"a larger buffer", 65536, 65536, 0, 4096, LinkResult::Ok},
      {"1 KiB", 1024, 1024, 0, 1024, LinkResult::Ok},
      {"an odd size", 100, 100, 0, 100, LinkResult::Ok},
      {"the smallest frame", 64, 64, 0, 64, LinkResult::Ok},
      {"below every bus's frame", 32, 32, 0, 64, LinkResult::ReadFailed},
      {"a parameter that cannot be read", 1024, 0, ENOENT, 4096, LinkResult::ReadFailed},
  };
  const sim::ChipModel& model = *sim::FindChipModel("25x640");
  const Bytes contents = bus_conformance::Pattern(model.size);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    model_.chip.SetModel(model);
    ASSERT_TRUE(model_.chip.SetBytes(contents));
    model_.bufsiz = k.kernel;
    system_.bufsizParameter = k.parameter;
    system_.bufsizErrno = k.parameterErrno;
    auto bus = Open();
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(bus->FrameLimit(), k.frameLimit);
    const std::size_t sentBefore = model_.sent.size();
    std::vector<std::uint8_t> read(model.size);
    ASSERT_EQ(ReadWholeChip(*bus, ChipProfile(GeometryOf(*FindChipType("25x640"))), read), k.result);
    if (k.result == LinkResult::Ok) {
      EXPECT_EQ(read, contents);
      const int perRead = k.frameLimit - 3;
      EXPECT_EQ(model_.sent.size() - sentBefore, static_cast<std::size_t>((model.size + perRead - 1) / perRead));
      for (std::size_t i = sentBefore; i < model_.sent.size(); ++i)
        EXPECT_LE(model_.sent[i].size(), static_cast<std::size_t>(k.frameLimit));
    } else {
      EXPECT_EQ(bus->LastFailure().systemCode, EMSGSIZE);
      EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::TransferTooLong);
      EXPECT_EQ(bus->LastFailure().expected, k.frameLimit);
    }
  }
}

TEST_F(SpidevBusTest, OpeningIsRefusedWithATypedCause) {
  using Kind = serial::OpenError::Kind;
  struct Case {
    const char* name;
    std::string path;
    int openErrno;
    int settingsErrno;  // the settings ioctls fail so: not an SPI device
    std::optional<std::uint32_t> hz;
    Kind kind;
    serial::OpenCause::What cause;
  };
  const Case cases[] = {
      {"no such device (SPI not turned on)", "/dev/spidev0.1", 0, 0, {}, Kind::NotFound, serial::OpenCause::What::None},
      {"not in the spi group", "/dev/spidev0.0", EACCES, 0, {}, Kind::AccessDenied, serial::OpenCause::What::None},
      {"busy", "/dev/spidev0.0", EBUSY, 0, {}, Kind::Busy, serial::OpenCause::What::None},
      {"a speed the controller refuses", "/dev/spidev0.0", 0, 0, 500'000'000, Kind::BadName,
       serial::OpenCause::What::SpiClockRefused},
      {"another error", "/dev/spidev0.0", EIO, 0, {}, Kind::Other, serial::OpenCause::What::None},
      {"not an SPI device", "/dev/spidev0.0", 0, ENOTTY, {}, Kind::Other, serial::OpenCause::What::SetupFailed},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    model_.openErrno = k.openErrno;
    model_.settingsErrno = k.settingsErrno;
    serial::OpenError why;
    EXPECT_EQ(spidev::OpenSpidevBus(k.path, k.hz, &system_, clock_, &why), nullptr);
    EXPECT_EQ(why.backend, serial::Backend::Spidev);
    EXPECT_EQ(why.kind, k.kind);
    EXPECT_EQ(why.cause.what, k.cause);
    EXPECT_FALSE(model_.open);  // nothing is left open
    if (k.cause == serial::OpenCause::What::SpiClockRefused) {
      EXPECT_EQ(why.cause.speed, 500'000'000u);
    }
  }
  serial::OpenError why;
  EXPECT_EQ(spidev::OpenSpidevBus("/dev/spidev0.0", {}, nullptr, clock_, &why), nullptr);
  EXPECT_EQ(why.cause.what, serial::OpenCause::What::NotAvailable);
  EXPECT_EQ(why.kind, Kind::BadName);
}

TEST_F(SpidevBusTest, AControllerThatGoesAwayOrCountsShortFailsTheTransaction) {
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  ASSERT_TRUE(model_.chip.SetBytes(bus_conformance::Pattern(256)));
  Bytes frame = {0x03, 0x00, 0xFF, 0xFF};
  model_.shortenNextBy = 1;
  EXPECT_EQ(bus->Transfer(frame.data(), 4), LinkResult::ShortReply);
  EXPECT_EQ(bus->LastFailure().received, 3);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceNoAnswer);
  EXPECT_EQ(frame, (Bytes{0x03, 0x00, 0xFF, 0xFF}));  // nothing of a short answer is taken

  model_.goneAfterTransfers = model_.transfers;
  EXPECT_EQ(bus->Transfer(frame.data(), 4), LinkResult::ReadFailed);
  EXPECT_TRUE(bus->LastFailure().fault.what == serial::PortFault::What::DeviceGone);
  EXPECT_EQ(bus->LastFailure().systemCode, ENODEV);
}

class SpidevRig final : public bus_conformance::Rig {
 public:
  SpidevRig() : model_(clock_) {
    system_.devices["/dev/spidev1.0"] = &model_;
    bus_ = spidev::OpenSpidevBus("/dev/spidev1.0", {}, &system_, clock_, nullptr);
  }
  SpiBus& Bus() override { return *bus_; }
  sim::Eeprom& Chip() override { return model_.chip; }
  serial::FakeClock& Clock() override { return clock_; }
  int Selections() override { return model_.transfers; }

 private:
  serial::FakeClock clock_;
  spidev_fake::SpidevModel model_;
  spidev_fake::FakeSpidevSystem system_;
  std::unique_ptr<spidev::SpidevBus> bus_;
};

struct SpidevFactory {
  static std::unique_ptr<bus_conformance::Rig> Make() { return std::make_unique<SpidevRig>(); }
};

}  // namespace

namespace bus_conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(Spidev, SpiBusConformance, SpidevFactory);
}  // namespace bus_conformance
