// What the in-process eep25-cli tests share: a temporary folder, whole
// files read and written, the images they put on chips and in files, an
// environment variable set for one test, and the fixture that runs the
// command line against simulated chips on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/cli.h"
#include "device/dtr_bridge.h"
#include "image/image.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/support/file_bytes.h"
#include "tests/support/images.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

namespace cli_fixture {

namespace fs = std::filesystem;
using Image = std::array<std::uint8_t, ImageSize>;
using Bytes = std::vector<std::uint8_t>;

using support::ScopedEnv;
using support::TempDir;

using support::FileText;

inline void WriteWhole(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

using support::FileBytes;

inline void PutFile(const fs::path& p, const Bytes& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// No two neighbours alike and hardly a byte 0xFF, so that any misplaced or
// missing block shows.
inline Image Pattern() { return support::Steps<Image>(3, 7); }

inline Image Erased() { return support::Erased<Image>(); }

inline Bytes RandomImage(std::size_t n, unsigned seed) { return support::RandomBytes(n, seed); }

inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The link and every simulated chip on a fake clock, a temporary folder
// named after `prefix`, and what the last run said in out_ and err_. The
// port is closed and the simulators forgotten after each test.
class CliFixture : public ::testing::Test {
 protected:
  explicit CliFixture(const std::string& prefix) : dir_(prefix) {}

  void TearDown() override { sim::ResetSimulators(); }

  // One run of the command line, with what it said so far forgotten.
  int RunWith(const std::vector<std::string>& args, bool errIsTerminal = false, std::istream* in = nullptr,
              const cli::StopRequest& stop = {}, bool outIsTerminal = false) {
    out_.str("");
    err_.str("");
    return cli::RunCli(args, out_, err_, errIsTerminal, in, stop, outIsTerminal, access_);
  }

  serial::FakeClock clock_;
  // How the runs open their ports: through ports/, on the test's clock,
  // unless a test hands in an opener of its own.
  cli::PortAccess access_{nullptr, &clock_, nullptr};
  TempDir dir_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// The 256-byte chip simulated in a file of the folder (chip.bin), as
// separate runs of the program see it; port_ names it.
class CliFileChipFixture : public CliFixture {
 protected:
  using CliFixture::CliFixture;

  void SetUp() override {
    CliFixture::SetUp();
    chipFile_ = dir_ / "chip.bin";
    port_ = "sim:" + chipFile_.string();
    bridge_ = sim::BridgeNamed(port_);
    ASSERT_NE(bridge_, nullptr);
    bridge_->SetClock(clock_);
  }

  // The chip as the simulator keeps it between runs.
  void PutChip(const Image& image) { WriteWhole(chipFile_, std::string(image.begin(), image.end())); }
  Image ChipNow() {
    const std::string bytes = FileText(chipFile_);
    Image image{};
    EXPECT_EQ(bytes.size(), image.size());
    std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
    return image;
  }

  fs::path chipFile_;
  std::string port_;
  sim::Bridge* bridge_ = nullptr;
};

}  // namespace cli_fixture
