// The simulator's adapter latency as an option of its name
// ("sim:25x640?latency=16"): how it is read, who takes it, and that replies
// through such a port come late by it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "ports/ports.h"
#include "serial/clock.h"
#include "sim/bridge.h"

namespace ports {
namespace {

using namespace std::chrono_literals;
using Problem = SplitName::Problem;

TEST(LatencyOption, IsReadInMillisecondsUpToTheReplyBound) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> latency;
    Problem problem;
  };
  const Case cases[] = {
      {"sim?latency=16", 16, Problem::None},
      {"sim:25x640?latency=0", 0, Problem::None},
      {"sim:25x640:/tmp/c.bin?latency=500", 500, Problem::None},
      {"sim?latency=501", std::nullopt, Problem::BadValue},
      {"sim?latency=1000", std::nullopt, Problem::BadValue},
      {"sim?latency=016", std::nullopt, Problem::BadValue},
      {"sim?latency=-1", std::nullopt, Problem::BadValue},
      {"sim?latency=+1", std::nullopt, Problem::BadValue},
      {"sim?latency=00", std::nullopt, Problem::BadValue},
      {"sim?latency=", std::nullopt, Problem::BadValue},
      {"sim?latency=4&latency=4", std::nullopt, Problem::Repeated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const SplitName split = SplitPortOptions(c.text);
    EXPECT_EQ(split.options.latencyMs, c.latency);
    EXPECT_EQ(split.problem, c.problem);
  }
}

TEST(LatencyOption, OnlyTheSimulatorTakesIt) {
  EXPECT_EQ(CheckPortName("sim:25x020?latency=16"), NameProblem::None);
  EXPECT_EQ(CheckPortName("/dev/ttyUSB0?latency=16"), NameProblem::OptionNotSupported);
  EXPECT_EQ(CheckPortName("sim?latency=16&baud=9600"), NameProblem::OptionNotSupported);
}

TEST(LatencyOption, RepliesThroughThePortComeThatLate) {
  serial::FakeClock clock;
  sim::BridgeNamed("sim:25x080")->SetClock(clock);
  struct Case {
    const char* name;
    serial::Clock::Duration latency;
  };
  for (const Case& c : {Case{"sim:25x080", 0ms}, Case{"sim:25x080?latency=4", 4ms}, Case{"sim:25x080?latency=16", 16ms}}) {
    SCOPED_TRACE(c.name);
    serial::OpenError why;
    auto port = OpenSerialPort(c.name, &why);
    ASSERT_NE(port, nullptr) << why.message;
    EXPECT_EQ(why.device, c.name);
    std::uint8_t frame[2] = {0x05, 0xFF};
    const auto before = clock.Now();
    port->SetDtr(true);
    ASSERT_TRUE(port->Write(frame, 2));
    EXPECT_EQ(port->Read(frame, 2, 500ms).status, serial::ReadResult::Status::Ok);
    port->SetDtr(false);
    EXPECT_EQ(clock.Now() - before, c.latency);
  }
  sim::ResetSimulators();
}

}  // namespace
}  // namespace ports
