// Options on port names ("NAME?baud=N"): how a name splits, what is refused,
// and which backends take which options.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ports/bus.h"
#include "ports/ports.h"

namespace ports {
namespace {

using Problem = SplitName::Problem;

TEST(SplitPortOptions, SplitsTheNameAndReadsTheOptions) {
  struct Case {
    const char* text;
    std::string name;
    std::optional<std::uint32_t> baud;
    Problem problem;
    std::string item;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", "/dev/ttyUSB0", std::nullopt, Problem::None, ""},
      {"/dev/ttyUSB0?baud=115200", "/dev/ttyUSB0", 115200, Problem::None, ""},
      {"rfc2217://pi.local:2217?baud=9600", "rfc2217://pi.local:2217", 9600, Problem::None, ""},
      {"rfc2217://[::1]:2217?baud=1", "rfc2217://[::1]:2217", 1, Problem::None, ""},
      {"\\\\.\\COM3?baud=4294967295", "\\\\.\\COM3", 4294967295u, Problem::None, ""},
      {"sim:/tmp/chip.bin", "sim:/tmp/chip.bin", std::nullopt, Problem::None, ""},
      {"", "", std::nullopt, Problem::None, ""},
      // The first '?' starts the options, so a second one is part of a value.
      {"/dev/ttyUSB0?baud=9600?baud=1", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=9600?baud=1"},
      {"/dev/ttyUSB0?", "/dev/ttyUSB0", std::nullopt, Problem::Malformed, "?"},
      {"/dev/ttyUSB0?baud", "/dev/ttyUSB0", std::nullopt, Problem::Malformed, "baud"},
      {"/dev/ttyUSB0?=9600", "/dev/ttyUSB0", std::nullopt, Problem::Malformed, "=9600"},
      {"/dev/ttyUSB0?baud=9600&", "/dev/ttyUSB0", std::nullopt, Problem::Malformed, ""},
      {"/dev/ttyUSB0?&baud=9600", "/dev/ttyUSB0", std::nullopt, Problem::Malformed, ""},
      {"/dev/ttyUSB0?baud=", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud="},
      {"/dev/ttyUSB0?baud=0", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=0"},
      {"/dev/ttyUSB0?baud=09600", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=09600"},
      {"/dev/ttyUSB0?baud=-9600", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=-9600"},
      {"/dev/ttyUSB0?baud=+9600", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=+9600"},
      {"/dev/ttyUSB0?baud=9600 ", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=9600 "},
      {"/dev/ttyUSB0?baud=4294967296", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=4294967296"},
      {"/dev/ttyUSB0?baud=99999999999", "/dev/ttyUSB0", std::nullopt, Problem::BadValue, "baud=99999999999"},
      {"/dev/ttyUSB0?baud=9600&baud=9600", "/dev/ttyUSB0", std::nullopt, Problem::Repeated, "baud=9600"},
      {"/dev/ttyUSB0?BAUD=9600", "/dev/ttyUSB0", std::nullopt, Problem::UnknownKey, "BAUD=9600"},
      {"/dev/ttyUSB0?baud=9600&parity=even", "/dev/ttyUSB0", std::nullopt, Problem::UnknownKey, "parity=even"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitName split = SplitPortOptions(c.text);
    EXPECT_EQ(split.name, c.name);
    EXPECT_EQ(split.options.baud, c.baud);
    EXPECT_EQ(split.problem, c.problem);
    EXPECT_EQ(split.item, c.item);
  }
}

TEST(CheckPortName, BackendsRefuseOptionsTheyCannotHonour) {
  struct Case {
    const char* name;
    Backend backend;
    NameProblem problem;
  };
  const Case cases[] = {
      {"/dev/ttyUSB0", Backend::Device, NameProblem::None},
      {"sim", Backend::Simulator, NameProblem::None},
      {"sim:/tmp/chip.bin", Backend::Simulator, NameProblem::None},
      {"simulator", Backend::Device, NameProblem::None},
      {"/dev/ttyUSB0?baud=9600", Backend::Device, NameProblem::None},
      {"\\\\.\\COM3?baud=115200", Backend::Device, NameProblem::None},
      {"/dev/ttyUSB0?latency=16", Backend::Device, NameProblem::OptionNotSupported},
      {"sim?baud=9600", Backend::Simulator, NameProblem::OptionNotSupported},
      {"sim:/tmp/chip.bin?baud", Backend::Simulator, NameProblem::BadOptions},
      {"/dev/ttyUSB0?speed=9600", Backend::Device, NameProblem::BadOptions},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BackendOf(SplitPortOptions(c.name).name), c.backend);
    EXPECT_EQ(CheckPortName(c.name), c.problem);
  }
}

TEST(OpenSerialPort, NameWithUnusableOptionsIsABadNameBeforeAnyBackendIsAsked) {
  // An in-memory simulator would open at once; the option stops it first.
  // The refusal carries the backend and what exactly was wrong.
  using What = serial::OpenCause::What;
  struct Case {
    const char* name;
    Backend backend;
    What what;
    std::string item;
    std::string option;
  };
  const Case cases[] = {
      {"sim?baud=9600", Backend::Simulator, What::OptionNotSupported, "", "baud"},
      {"sim?", Backend::Simulator, What::OptionsMalformed, "?", ""},
      {"sim?speed=1", Backend::Simulator, What::OptionUnknown, "speed=1", ""},
      {"/dev/ttyUSB0?latency=16", Backend::Device, What::OptionNotSupported, "", "latency"},
      {"/dev/ttyUSB0?baud=fast", Backend::Device, What::OptionBadValue, "baud=fast", "baud"},
      {"sim?latency=2000", Backend::Simulator, What::OptionBadValue, "latency=2000", "latency"},
      {"rfc2217://h:1?baud=1&baud=2", Backend::Rfc2217, What::OptionRepeated, "baud=2", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial::OpenError error;
    EXPECT_EQ(OpenSerialPort(c.name, &error), nullptr);
    EXPECT_EQ(error.kind, serial::OpenError::Kind::BadName);
    EXPECT_EQ(error.device, c.name);
    EXPECT_EQ(error.systemCode, 0);
    EXPECT_EQ(error.backend, c.backend);
    EXPECT_EQ(error.cause.what, c.what);
    EXPECT_EQ(error.cause.item, c.item);
    EXPECT_EQ(error.cause.option, c.option);
  }
  serial::OpenError error;
  EXPECT_NE(OpenSerialPort("sim", &error), nullptr);
  EXPECT_EQ(error.kind, serial::OpenError::Kind::None);
}

// The FTDI boards' names: "ftdi:" with a selector or none, its two options,
// and the refusals ports/ makes before libftdi is asked.
TEST(FtdiNames, TheSelectorAndTheOptionsOfAnFtdiBoard) {
  struct Case {
    const char* name;
    Backend backend;
    NameProblem problem;
    std::optional<std::uint32_t> spiHz;
    std::optional<char> channel;
  };
  const Case cases[] = {
      {"ftdi:", Backend::Ftdi, NameProblem::None, std::nullopt, std::nullopt},
      {"ftdi", Backend::Ftdi, NameProblem::None, std::nullopt, std::nullopt},
      {"ftdi:0403:6010?interface=B", Backend::Ftdi, NameProblem::None, std::nullopt, 'B'},
      {"ftdi:0403:6010?interface=a&spi=6000000", Backend::Ftdi, NameProblem::None, 6'000'000u, 'A'},
      {"ftdi:0403:6014:2?spi=30000000", Backend::Ftdi, NameProblem::None, 30'000'000u, std::nullopt},
      {"ftdi:0403-1", Backend::Ftdi, NameProblem::BadProgrammer, std::nullopt, std::nullopt},
      {"ftdi:FT1ZX9QB", Backend::Ftdi, NameProblem::None, std::nullopt, std::nullopt},
      {"ftdi:0403:6014:x", Backend::Ftdi, NameProblem::BadProgrammer, std::nullopt, std::nullopt},
      {"ftdi:?interface=C", Backend::Ftdi, NameProblem::BadOptions, std::nullopt, std::nullopt},
      {"ftdi:?interface=A&interface=B", Backend::Ftdi, NameProblem::BadOptions, std::nullopt, std::nullopt},
      {"ftdi:?baud=9600", Backend::Ftdi, NameProblem::OptionNotSupported, std::nullopt, std::nullopt},
      {"ftdi:?latency=1", Backend::Ftdi, NameProblem::OptionNotSupported, std::nullopt, std::nullopt},
      {"/dev/ttyUSB0?interface=A", Backend::Device, NameProblem::OptionNotSupported, std::nullopt, 'A'},
      {"ch341a:?interface=A", Backend::Ch341a, NameProblem::OptionNotSupported, std::nullopt, 'A'},
      {"sim?interface=B", Backend::Simulator, NameProblem::OptionNotSupported, std::nullopt, 'B'},
      {"ftdiboard", Backend::Device, NameProblem::None, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SplitName split = SplitPortOptions(c.name);
    EXPECT_EQ(BackendOf(split.name), c.backend);
    EXPECT_EQ(CheckPortName(c.name), c.problem);
    if (c.problem != NameProblem::BadOptions) {
      EXPECT_EQ(split.options.spiHz, c.spiHz);
      EXPECT_EQ(split.options.ftdiInterface, c.channel);
    }
  }
}

TEST(FtdiNames, ARefusedNameSaysWhatWasWrongBeforeLibftdiIsAsked) {
  using What = serial::OpenCause::What;
  struct Case {
    const char* name;
    What what;
    std::string item;
    std::string option;
  };
  const Case cases[] = {
      {"ftdi:60-14", What::ProgrammerName, "60-14", ""},
      {"ftdi:?baud=9600", What::OptionNotSupported, "", "baud"},
      {"ftdi:?interface=2", What::OptionBadValue, "interface=2", "interface"},
      {"/dev/ttyUSB0?interface=B", What::OptionNotSupported, "", "interface"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serial::FakeClock clock;
    ProgrammerLibraries libraries;
    libraries.usb = nullptr;
    libraries.spidev = nullptr;
    bool asked = false;
    libraries.ftdi = [&asked] {
      asked = true;
      return std::unique_ptr<usb::ftdi::Context>();
    };
    serial::OpenError error;
    EXPECT_EQ(OpenBus(c.name, clock, &error, {}, libraries), nullptr);
    EXPECT_FALSE(asked);
    EXPECT_EQ(error.kind, serial::OpenError::Kind::BadName);
    EXPECT_EQ(error.device, c.name);
    EXPECT_EQ(error.cause.what, c.what);
    EXPECT_EQ(error.cause.item, c.item);
    EXPECT_EQ(error.cause.option, c.option);
  }
}

}  // namespace
}  // namespace ports
