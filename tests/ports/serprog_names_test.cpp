// serprog names among the port names: which backend serves them, the spi
// option and who takes it, and that only OpenBus opens them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "ports/bus.h"
#include "ports/ports.h"
#include "serial/clock.h"

namespace ports {
namespace {

using Problem = SplitName::Problem;

TEST(SerprogNames, TheSpiOptionIsAClockInHz) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> spiHz;
    std::optional<std::uint32_t> baud;
    Problem problem;
  };
  const Case cases[] = {
      {"serprog:/dev/ttyACM0?spi=1000000", 1000000u, std::nullopt, Problem::None},
      {"serprog:/dev/ttyUSB0?baud=1000000&spi=250000", 250000u, 1000000u, Problem::None},
      {"serprog://pi.local:5000?spi=4294967295", 4294967295u, std::nullopt, Problem::None},
      {"serprog:COM5?spi=0", std::nullopt, std::nullopt, Problem::BadValue},
      {"serprog:COM5?spi=1MHz", std::nullopt, std::nullopt, Problem::BadValue},
      {"serprog:COM5?spi=01", std::nullopt, std::nullopt, Problem::BadValue},
      {"serprog:COM5?spi=4294967296", std::nullopt, std::nullopt, Problem::BadValue},
      {"serprog:COM5?spi=1&spi=1", std::nullopt, std::nullopt, Problem::Repeated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitName split = SplitPortOptions(c.text);
    EXPECT_EQ(split.options.spiHz, c.spiHz);
    EXPECT_EQ(split.options.baud, c.baud);
    EXPECT_EQ(split.problem, c.problem);
  }
}

TEST(SerprogNames, OnlySerprogTakesTheClockAndOnlyALocalLineASpeed) {
  struct Case {
    const char* name;
    Backend backend;
    NameProblem problem;
  };
  const Case cases[] = {
      {"serprog:/dev/ttyACM0", Backend::Serprog, NameProblem::None},
      {"serprog:COM5?baud=115200&spi=1000000", Backend::Serprog, NameProblem::None},
      {"serprog://127.0.0.1:5000?spi=1000000", Backend::Serprog, NameProblem::None},
      {"serprog://127.0.0.1:5000?baud=115200", Backend::Serprog, NameProblem::OptionNotSupported},
      {"serprog:/dev/ttyACM0?latency=16", Backend::Serprog, NameProblem::OptionNotSupported},
      {"/dev/ttyUSB0?spi=1000000", Backend::Device, NameProblem::OptionNotSupported},
      {"sim?spi=1000000", Backend::Simulator, NameProblem::OptionNotSupported},
      {"rfc2217://pi:2217?spi=1000000", Backend::Rfc2217, NameProblem::OptionNotSupported},
      {"serprogx", Backend::Device, NameProblem::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BackendOf(SplitPortOptions(c.name).name), c.backend);
    EXPECT_EQ(CheckPortName(c.name), c.problem);
  }
}

TEST(SerprogNames, AProgrammerIsABusNotASerialPort) {
  serial::OpenError error;
  EXPECT_EQ(OpenSerialPort("serprog:/dev/ttyACM0", &error), nullptr);
  EXPECT_EQ(error.kind, serial::OpenError::Kind::BadName);
  EXPECT_EQ(error.device, "serprog:/dev/ttyACM0");
  // Through OpenBus a bad option is refused before any device is opened.
  serial::FakeClock clock;
  bool asked = false;
  const PortOpener opener = [&asked](const std::string&, serial::OpenError*) -> std::unique_ptr<serial::Port> {
    asked = true;
    return nullptr;
  };
  EXPECT_EQ(OpenBus("serprog:fake?spi=0", clock, &error, opener), nullptr);
  EXPECT_EQ(error.kind, serial::OpenError::Kind::BadName);
  EXPECT_EQ(error.device, "serprog:fake?spi=0");
  EXPECT_FALSE(asked);
  // A device that is not there is the device's failure, named as the user wrote it.
  EXPECT_EQ(OpenBus("serprog:fake?spi=1000", clock, &error, opener), nullptr);
  EXPECT_TRUE(asked);
  EXPECT_EQ(error.kind, serial::OpenError::Kind::Other);
  EXPECT_EQ(error.device, "serprog:fake?spi=1000");
}

}  // namespace
}  // namespace ports
