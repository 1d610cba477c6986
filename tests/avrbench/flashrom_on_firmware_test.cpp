// Debian's flashrom as a client of the serprog firmware, written by others
// from the same protocol text: the bench serves a pseudo-terminal on the
// wall clock (avrbench/pty_bench.h) and flashrom opens it as it would open
// /dev/ttyUSB0. Its programmer initialisation must succeed and name our
// programmer; it then finds no flash chip, which is right for an EEPROM
// (25-series EEPROMs have no JEDEC ID). Skipped when flashrom is not
// installed (tools/deps.sh test installs it).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "avrbench/pty_bench.h"
#include "tests/avrbench/bench_fixture.h"

namespace avrbench::testing {
namespace {

// flashrom lives in /usr/sbin, which is not on every user's PATH.
std::filesystem::path FindFlashrom() {
  std::vector<std::filesystem::path> dirs;
  if (const char* path = std::getenv("PATH")) {
    std::string rest = path;
    for (std::size_t colon; (colon = rest.find(':')) != std::string::npos; rest.erase(0, colon + 1))
      dirs.emplace_back(rest.substr(0, colon));
    dirs.emplace_back(rest);
  }
  dirs.emplace_back("/usr/sbin");
  dirs.emplace_back("/sbin");
  for (const auto& dir : dirs) {
    const std::filesystem::path candidate = dir / "flashrom";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

struct ToolRun {
  int exitCode = -1;
  std::string output;  // standard output and error together
};

// Runs `command` through the shell under coreutils' timeout, so that a
// flashrom that hangs on the firmware ends the test instead of blocking it.
ToolRun RunBounded(const std::string& command, int seconds) {
  ToolRun run;
  const std::string line = "timeout " + std::to_string(seconds) + " " + command + " 2>&1";
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> chunk;
  for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) run.output.append(chunk.data(), n);
  const int status = ::pclose(pipe);
  if (status != -1 && WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
  return run;
}

class FlashromOnFirmware : public ::testing::TestWithParam<Board> {};

TEST_P(FlashromOnFirmware, InitialisesAndNamesTheProgrammer) {
  const std::filesystem::path flashrom = FindFlashrom();
  if (flashrom.empty()) GTEST_SKIP() << "flashrom is not installed (tools/deps.sh test installs it)";
  const Board& b = GetParam();
  const std::filesystem::path image = FirmwareImage(b.image);
  ASSERT_FALSE(image.empty()) << "firmware image " << b.image << " was not built";
  PtyBench pty(BenchConfig{image, b.clockHz, b.wiring, b.lineBaud});
  ASSERT_TRUE(pty.Ok()) << pty.Error();
  std::vector<std::uint8_t> contents;
  pty.With([&](FirmwareBench& bench) {
    for (std::size_t i = 0; i < bench.Chip().Size(); ++i) contents.push_back(static_cast<std::uint8_t>(i * 7 + 1));
    bench.Chip().SetBytes(contents);
  });

  const ToolRun run = RunBounded(flashrom.string() + " -p serprog:dev=" + pty.SlavePath() + ":" + std::to_string(b.lineBaud), 120);
  SCOPED_TRACE(run.output);
  EXPECT_NE(run.exitCode, 124) << "flashrom did not finish within its bound";
  EXPECT_NE(run.output.find("Programmer name is \"eep25-serprog\""), std::string::npos);
  EXPECT_EQ(run.output.find("initialization failed"), std::string::npos);
  EXPECT_NE(run.output.find("No EEPROM/flash device found"), std::string::npos)
      << "flashrom went on to probe for a flash chip, and found none";
  pty.With([&](FirmwareBench& bench) {
    EXPECT_EQ(bench.Overruns(), 0);
    EXPECT_EQ(bench.FramingErrors(), 0);
    EXPECT_FALSE(bench.ChipSelected()) << "every operation ended with chip select high";
    const auto bytes = bench.Chip().Bytes();
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), contents.begin(), contents.end()))
        << "probing changed nothing in the EEPROM";
  });
}

constexpr Board kBoards[] = {
    {"eep25-serprog-16mhz-1000000", 16000000, Wiring::InBand, 1000000},
    {"eep25-serprog-8mhz-115200", 8000000, Wiring::InBand, 115200},
};

INSTANTIATE_TEST_SUITE_P(Boards, FlashromOnFirmware, ::testing::ValuesIn(kBoards), BoardName);

}  // namespace
}  // namespace avrbench::testing
