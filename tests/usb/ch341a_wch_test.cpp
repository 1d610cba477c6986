// The CH341A through WCH's library (usb/ch341a_wch_bus.h) against the fake
// library of fake_wch.h, whose calls reach the model of the programmer's
// command stream with the simulated chip behind it: what the programmer
// receives (the stream mode, the pins, one chip select per transaction),
// the bit order, unplugging, the calls of a whole-chip read; and the choice
// between WCH's library and libusb for a "ch341a:" name, with the causes
// when neither finds the programmer.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "chips/chip_table.h"
#include "device/family_ops.h"
#include "fake_ch341a.h"
#include "fake_wch.h"
#include "serial/clock.h"
#include "sim/chip_models.h"
#include "tests/device/spi_bus_conformance.h"
#include "usb/ch341a_bus.h"
#include "usb/ch341a_stream.h"
#include "usb/ch341a_wch_bus.h"

namespace {

namespace c = usb::ch341a;
using Bytes = std::vector<std::uint8_t>;
using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;

int Selections(const usb_fake::Ch341aModel& model) {
  return static_cast<int>(std::count_if(model.edges.begin(), model.edges.end(), [](const auto& e) { return e.select; }));
}

class Ch341aWchTest : public ::testing::Test {
 protected:
  Ch341aWchTest() { library_.programmers = {&model_}; }

  usb::wch::Loader Ready() {
    return [this] {
      ++loads_;
      usb::wch::Loaded loaded;
      loaded.state = usb::wch::Loaded::State::Ready;
      loaded.name = "CH341DLLA64.DLL";
      loaded.library = &library_;
      return loaded;
    };
  }
  std::unique_ptr<SpiBus> Open(const std::string& selector = "", usb::Library* usb = nullptr) {
    return usb::OpenCh341aProgrammer(selector, {}, Ready(), usb, clock_, &why_);
  }

  serial::FakeClock clock_;
  usb_fake::Ch341aModel model_{clock_};
  usb_fake::FakeWchLibrary library_;
  serial::OpenError why_;
  int loads_ = 0;
};

TEST_F(Ch341aWchTest, OpeningSetsTheStreamAndThePinsAndClosingLetsGo) {
  {
    auto bus = Open();
    ASSERT_NE(bus, nullptr);
    EXPECT_NE(dynamic_cast<usb::Ch341aWchBus*>(bus.get()), nullptr);
    EXPECT_TRUE(model_.settingsSeen);
    EXPECT_EQ(model_.direction, c::kPinsOutput);
    EXPECT_EQ(model_.levels, c::kPinsIdle);
    EXPECT_FALSE(model_.Selected());
    EXPECT_TRUE(library_.IsOpen(0));
  }
  EXPECT_FALSE(library_.IsOpen(0));
  EXPECT_EQ(model_.direction, c::kPinsReleased);
  EXPECT_TRUE(model_.errors.empty()) << model_.errors.front();
}

// Bit order and chip select are the library's to do: one call per
// transaction, with D0 as CS#, in the stream mode that sends the most
// significant bit first; a chip on a bus with the bits reversed would answer
// nothing a read could use.
TEST_F(Ch341aWchTest, EachTransactionIsOneCallWithChipSelectOnD0AndTheBitsInTheChipsOrder) {
  Bytes contents = bus_conformance::Pattern(256);
  ASSERT_TRUE(model_.chip.SetBytes(contents));
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  const int before = Selections(model_);
  Bytes frame = {0x03, 0x10};
  frame.resize(2 + 40, 0x00);
  ASSERT_EQ(bus->Transfer(frame.data(), static_cast<int>(frame.size())), LinkResult::Ok);
  EXPECT_EQ(Bytes(frame.begin() + 2, frame.end()), Bytes(contents.begin() + 0x10, contents.begin() + 0x10 + 40));
  EXPECT_EQ(Selections(model_) - before, 1);
  ASSERT_EQ(library_.streamLengths.size(), 1u);
  EXPECT_EQ(library_.streamLengths[0], 42u);
  EXPECT_EQ(library_.chipSelects[0], usb::wch::kChipSelectD0);
  EXPECT_TRUE(model_.errors.empty()) << model_.errors.front();
}

TEST_F(Ch341aWchTest, AProgrammerUnpluggedIsALinkFailureThatSaysSo) {
  auto bus = Open();
  ASSERT_NE(bus, nullptr);
  library_.unplugAfterStreams = 1;
  Bytes frame = {0x05, 0x00};
  ASSERT_EQ(bus->Transfer(frame.data(), 2), LinkResult::Ok);
  EXPECT_EQ(bus->Transfer(frame.data(), 2), LinkResult::WriteFailed);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::DeviceGone);
  EXPECT_EQ(bus->LastFailure().expected, 2);
  EXPECT_EQ(bus->Transfer(frame.data(), 2), LinkResult::WriteFailed);
}

// The library takes 4096 bytes a call: a whole 256-byte chip is one READ,
// 8 KiB three (the goal: nine at most).
TEST_F(Ch341aWchTest, AWholeChipIsReadInFewCalls) {
  struct Case {
    const char* chip;
    std::size_t calls;
  };
  for (const Case& k : {Case{"25x020", 1}, Case{"25x640", 3}}) {
    SCOPED_TRACE(k.chip);
    const sim::ChipModel& model = *sim::FindChipModel(k.chip);
    model_.chip.SetModel(model);
    const Bytes contents = bus_conformance::Pattern(model.size);
    ASSERT_TRUE(model_.chip.SetBytes(contents));
    auto bus = Open();
    ASSERT_NE(bus, nullptr);
    library_.streamLengths.clear();
    const ChipProfile profile(GeometryOf(*FindChipType(k.chip)));
    Bytes read(model.size);
    ASSERT_EQ(ReadWholeChip(*bus, profile, read), LinkResult::Ok);
    EXPECT_EQ(read, contents);
    EXPECT_EQ(library_.streamLengths.size(), k.calls);
    for (const std::uint32_t length : library_.streamLengths) EXPECT_LE(length, 4096u);
  }
}

// Which way a name goes, and what is said when neither way finds the
// programmer.
TEST_F(Ch341aWchTest, WchsLibraryFirstThenLibusbAndTheCauseNamesTheDriversThereAre) {
  enum class Dll { None, Absent, TooOld, NoDevice, Ready };
  enum class Got { Nothing, Wch, Libusb };
  struct Case {
    const char* name;
    Dll dll;
    bool libusb;        // the build has libusb
    bool libusbDevice;  // and it finds the programmer (bound to WinUSB)
    bool otherDriver;   // which is bound to another driver instead
    std::string selector;
    Got got;
    Kind kind;
    What what;
    std::vector<std::string> drivers;
  };
  const Case cases[] = {
      {"the library finds it", Dll::Ready, true, true, false, "", Got::Wch, Kind::None, What::None, {}},
      {"by index", Dll::Ready, false, false, false, "0", Got::Wch, Kind::None, What::None, {}},
      {"the library finds none, libusb does", Dll::NoDevice, true, true, false, "", Got::Libusb, Kind::None, What::None, {}},
      {"no library, libusb finds it", Dll::Absent, true, true, false, "", Got::Libusb, Kind::None, What::None, {}},
      {"a library too old, libusb finds it", Dll::TooOld, true, true, false, "", Got::Libusb, Kind::None, What::None, {}},
      {"BUS-ADDRESS is libusb's", Dll::Ready, true, true, false, "1-4", Got::Libusb, Kind::None, What::None, {}},
      {"no library and no libusb", Dll::Absent, false, false, false, "", Got::Nothing, Kind::NotFound, What::NoDriver,
       {"CH341PAR"}},
      {"no library, libusb finds none", Dll::Absent, true, false, false, "", Got::Nothing, Kind::NotFound, What::NoDriver,
       {"CH341PAR", "WinUSB"}},
      {"the library finds none, no libusb", Dll::NoDevice, false, false, false, "", Got::Nothing, Kind::NotFound,
       What::None, {"CH341PAR"}},
      {"neither finds one", Dll::NoDevice, true, false, false, "", Got::Nothing, Kind::NotFound, What::None,
       {"CH341PAR", "WinUSB"}},
      {"a library too old, no libusb", Dll::TooOld, false, false, false, "", Got::Nothing, Kind::Other, What::DriverTooOld,
       {"CH341PAR"}},
      {"no second programmer", Dll::Ready, false, false, false, "1", Got::Nothing, Kind::NotFound, What::None,
       {"CH341PAR"}},
      {"a system without the library", Dll::None, false, false, false, "", Got::Nothing, Kind::BadName,
       What::NotAvailable, {}},
      // WCH's library is there but opens nothing, and libusb sees the
      // programmer bound to another driver: another program has it.
      {"the library cannot open the one libusb sees bound to another driver", Dll::NoDevice, true, true, true, "",
       Got::Nothing, Kind::Busy, What::None, {}},
      {"libusb alone sees one bound to another driver", Dll::Absent, true, true, true, "", Got::Nothing, Kind::Other,
       What::WrongDriver, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    serial::FakeClock clock;
    usb_fake::Ch341aModel model(clock);
    usb_fake::FakeWchLibrary wch;
    if (k.dll == Dll::Ready || k.dll == Dll::TooOld) wch.programmers = {&model};
    usb_fake::Ch341aModel wired(clock);
    if (k.otherDriver) wired.openResult = usb::Status::NotSupported;
    usb_fake::FakeUsbLibrary usbLibrary(k.libusbDevice ? &wired : nullptr);
    int loads = 0;
    usb::wch::Loader loader;
    if (k.dll != Dll::None) {
      loader = [&] {
        ++loads;
        usb::wch::Loaded loaded;
        loaded.name = "CH341DLLA64.DLL";
        if (k.dll == Dll::TooOld) {
          loaded.state = usb::wch::Loaded::State::TooOld;
          loaded.function = "CH341StreamSPI4";
        } else if (k.dll != Dll::Absent) {
          loaded.state = usb::wch::Loaded::State::Ready;
          loaded.library = &wch;
        }
        return loaded;
      };
    }
    serial::OpenError why;
    auto bus = usb::OpenCh341aProgrammer(k.selector, {}, loader, k.libusb ? &usbLibrary : nullptr, clock, &why);
    EXPECT_EQ(dynamic_cast<usb::Ch341aWchBus*>(bus.get()) != nullptr, k.got == Got::Wch);
    EXPECT_EQ(dynamic_cast<usb::Ch341aBus*>(bus.get()) != nullptr, k.got == Got::Libusb);
    EXPECT_EQ(why.backend, serial::Backend::Ch341a);
    EXPECT_EQ(why.kind, k.kind);
    EXPECT_EQ(why.cause.what, k.what);
    if (k.got == Got::Nothing && k.dll != Dll::None && k.what != What::WrongDriver) {
      EXPECT_EQ(why.cause.library, "CH341DLLA64.DLL");
      EXPECT_EQ(why.cause.known, k.drivers);
      EXPECT_EQ(why.cause.item, k.selector);
    }
    EXPECT_EQ(why.cause.function, k.what == What::DriverTooOld ? "CH341StreamSPI4" : "");
    if (k.selector == "1-4") {
      EXPECT_EQ(loads, 0);
    }
    // The library is let go of when libusb serves instead.
    EXPECT_EQ(wch.opens, wch.closes + (k.got == Got::Wch ? 1 : 0));
  }
}

TEST_F(Ch341aWchTest, ASpeedBelowTheChipsClockIsRefusedWhicheverWay) {
  auto bus = usb::OpenCh341aProgrammer("", 1'000'000u, Ready(), nullptr, clock_, &why_);
  EXPECT_EQ(bus, nullptr);
  EXPECT_EQ(why_.kind, Kind::BadName);
  EXPECT_EQ(why_.cause.what, What::SpiClockRefused);
  EXPECT_EQ(why_.cause.limit, usb::kCh341aSpiHz);
  EXPECT_EQ(loads_, 0);
}

// ---- Conformance ----

class WchRig final : public bus_conformance::Rig {
 public:
  WchRig() : model_(clock_) {
    library_.programmers = {&model_};
    usb::wch::Loader loader = [this] {
      usb::wch::Loaded loaded;
      loaded.state = usb::wch::Loaded::State::Ready;
      loaded.library = &library_;
      return loaded;
    };
    bus_ = usb::OpenCh341aProgrammer("", {}, loader, nullptr, clock_, nullptr);
  }
  SpiBus& Bus() override { return *bus_; }
  sim::Eeprom& Chip() override { return model_.chip; }
  serial::FakeClock& Clock() override { return clock_; }
  int Selections() override { return ::Selections(model_); }

 private:
  serial::FakeClock clock_;
  usb_fake::Ch341aModel model_;
  usb_fake::FakeWchLibrary library_;
  std::unique_ptr<SpiBus> bus_;
};

struct WchFactory {
  static std::unique_ptr<bus_conformance::Rig> Make() { return std::make_unique<WchRig>(); }
};

}  // namespace

namespace bus_conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(Ch341aWch, SpiBusConformance, WchFactory);
}  // namespace bus_conformance
