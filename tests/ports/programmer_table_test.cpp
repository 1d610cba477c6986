// A port name read once against the table of programmers: prefixes in any
// case, the name as it is mapped, the prefixes one edit away from a
// backend's, and which --port values are port names at all.
#include <gtest/gtest.h>

#include <string>

#include "ports/ports.h"
#include "serial/clock.h"
#include "ports/bus.h"
#include "tests/support/scoped_env.h"

namespace {

using ports::Backend;
using ports::NameProblem;

TEST(ProgrammerTable, PrefixesAreReadInAnyCaseAndHandedOnInTheirOwn) {
  struct Case {
    const char* name;
    Backend backend;
    const char* bare;   // the name as the backend is handed it
    const char* field;  // what follows the prefix
    bool network;
    bool port;
  };
  const Case cases[] = {
      {"CH341A:1-4?spi=1400000", Backend::Ch341a, "ch341a:1-4", "1-4", false, false},
      {"Ch341A", Backend::Ch341a, "ch341a", "", false, false},
      {"SPIDEV:/dev/spidev0.0", Backend::Spidev, "spidev:/dev/spidev0.0", "/dev/spidev0.0", false, false},
      {"FTDI?spi=6000000", Backend::Ftdi, "ftdi", "", false, false},
      {"Ftdi:0403:6010?interface=b", Backend::Ftdi, "ftdi:0403:6010", "0403:6010", false, false},
      {"SERPROG://pi:5000", Backend::Serprog, "serprog://pi:5000", "pi:5000", true, false},
      {"Serprog:/dev/ttyACM0?baud=115200", Backend::Serprog, "serprog:/dev/ttyACM0", "/dev/ttyACM0", false, false},
      {"RFC2217://pi:2217", Backend::Rfc2217, "rfc2217://pi:2217", "pi:2217", true, true},
      {"SIM", Backend::Simulator, "sim", "", false, true},
      {"Sim:25X640:Chip.bin", Backend::Simulator, "sim:25X640:Chip.bin", "25X640:Chip.bin", false, true},
      // A path keeps its case: only a backend's prefix is folded.
      {"/dev/ttyUSB0?baud=9600", Backend::Device, "/dev/ttyUSB0", "/dev/ttyUSB0", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ports::ResolvedName resolved = ports::Resolve(c.name);
    EXPECT_EQ(resolved.problem, NameProblem::None);
    EXPECT_EQ(resolved.backend, c.backend);
    EXPECT_EQ(resolved.name, c.bare);
    EXPECT_EQ(resolved.field, c.field);
    EXPECT_EQ(resolved.device, c.name);
    EXPECT_EQ(resolved.network, c.network);
    EXPECT_EQ(resolved.port, c.port);
    EXPECT_TRUE(ports::IsPortName(c.name));
  }
  // The simulator opens a name in capitals as it opens its own.
  serial::OpenError why;
  EXPECT_NE(ports::OpenSerialPort("SIM?latency=0", &why), nullptr) << why.device;
}

TEST(ProgrammerTable, AMappedNameIsReadOnceWithItsOptionsAndProblems) {
  support::ScopedEnv mapping("EEP25_COM3", "Ch341a:1-4?spi=1400000");
  const ports::ResolvedName resolved = ports::Resolve(ports::ComPortPath(3));
  EXPECT_EQ(resolved.device, "Ch341a:1-4?spi=1400000");
  EXPECT_EQ(resolved.backend, Backend::Ch341a);
  EXPECT_EQ(resolved.name, "ch341a:1-4");
  EXPECT_EQ(resolved.options.spiHz, 1'400'000u);
  EXPECT_EQ(resolved.problem, NameProblem::None);

  support::ScopedEnv refused("EEP25_COM4", "ch341a:1-4?baud=9600");
  const ports::ResolvedName wrong = ports::Resolve(ports::ComPortPath(4));
  EXPECT_EQ(wrong.problem, NameProblem::OptionNotSupported);
  EXPECT_EQ(wrong.cause.what, serial::OpenCause::What::OptionNotSupported);
  EXPECT_EQ(wrong.cause.option, "baud");
  // The open refuses it with that cause, naming the name as mapped.
  serial::OpenError why;
  EXPECT_EQ(ports::OpenBus(ports::ComPortPath(4), serial::SystemClock(), &why, {}, ports::ProgrammerLibraries{nullptr, nullptr, {}, {}}), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::BadName);
  EXPECT_EQ(why.backend, Backend::Ch341a);
  EXPECT_EQ(why.device, "ch341a:1-4?baud=9600");
  EXPECT_EQ(why.cause.option, "baud");
}

TEST(ProgrammerTable, APrefixOneEditAwayIsRefusedWithTheBackendsPrefix) {
  struct Case {
    const char* name;
    const char* nearest;  // empty: no hint
  };
  const Case cases[] = {
      {"ch341:", "ch341a:"},
      {"CH341:1-4", "ch341a:"},
      {"ch3411a:", "ch341a:"},
      {"serprg:/dev/ttyACM0", "serprog:"},
      {"serprg://pi:5000", "serprog://"},
      {"spdev:/dev/spidev0.0?spi=1", "spidev:"},
      {"ftd:", "ftdi:"},
      {"rfc217://pi:2217", "rfc2217://"},
      {"sin:chip.bin", "sim:"},
      // Not a prefix one edit away: a path, a drive, a word without a colon,
      // two edits, a backend's own prefix.
      {"/dev/ch341:", ""},
      {"C:\\chip", ""},
      {"ch341", ""},
      {"ch34:", ""},
      {"ch341a:", ""},
      {"sim:", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ports::NearestPrefix(c.name), c.nearest);
    const ports::ResolvedName resolved = ports::Resolve(c.name);
    if (std::string(c.nearest).empty()) {
      EXPECT_NE(resolved.problem, NameProblem::UnknownPrefix);
      continue;
    }
    EXPECT_FALSE(ports::IsPortName(c.name));
    EXPECT_EQ(resolved.problem, NameProblem::UnknownPrefix);
    EXPECT_EQ(resolved.cause.what, serial::OpenCause::What::UnknownPrefix);
    EXPECT_EQ(resolved.cause.option, c.nearest);
    serial::OpenError why;
    EXPECT_EQ(ports::OpenSerialPort(c.name, &why), nullptr);
    EXPECT_EQ(why.kind, serial::OpenError::Kind::BadName);
    EXPECT_EQ(why.cause.option, c.nearest);
  }
}

TEST(ProgrammerTable, OnlyNamesABackendSelectsOrPathsArePortNames) {
  struct Case {
    const char* text;
    bool name;
  };
  const Case cases[] = {
      {"sim", true},       {"sim?latency=16", true}, {"sim:", false},        {"sim:chip.bin", true},
      {"serprog:", false}, {"serprog:/dev/ttyACM0", true}, {"ch341a", true}, {"ch341a?spi=2000000", true},
      {"spidev:", true},  // refused when opened, with what spidev: needs
      {"ftdi?spi=6000000", true}, {"rfc2217://pi:2217", true}, {"/dev/ttyUSB0", true}, {"\\\\.\\COM12", true},
      {"ttyUSB0", false},  {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ports::IsPortName(c.text), c.name) << c.text;
}

}  // namespace
