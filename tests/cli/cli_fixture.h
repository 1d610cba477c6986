// What the in-process eep25-cli tests share: a temporary folder, whole
// files read and written, the images they put on chips and in files, an
// environment variable set for one test, and the fixture that runs the
// command line against simulated chips on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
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

namespace cli_fixture {

namespace fs = std::filesystem;
using Image = std::array<std::uint8_t, ImageSize>;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed with all it
// holds when the test ends, also where a test took the owner's rights away.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix) {
    static std::atomic<int> serial{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = fs::temp_directory_path() / (prefix + std::to_string(stamp) + "-" + std::to_string(serial++));
    fs::create_directories(path_);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& entry : fs::recursive_directory_iterator(path_, ec))
      fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const fs::path& leaf) const { return path_ / leaf; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Sets an environment variable for one test (nullptr: removes it) and puts
// the old value back.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const char* value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ScopedEnv(std::string name, const std::string& value) : ScopedEnv(std::move(name), value.c_str()) {}
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() { Set(old_ ? old_->c_str() : nullptr); }

 private:
  void Set(const char* value) {
#ifdef _WIN32
    // Windows keeps no empty variable: "" removes it, so an empty value
    // cannot be set there and reads as unset.
    _putenv_s(name_.c_str(), value != nullptr ? value : "");
#else
    if (value != nullptr)
      setenv(name_.c_str(), value, 1);
    else
      unsetenv(name_.c_str());
#endif
  }
  std::string name_;
  std::optional<std::string> old_;
};

inline std::string ReadWhole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteWhole(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << file;
}

inline Bytes FileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void PutFile(const fs::path& p, const Bytes& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// No two neighbours alike and hardly a byte 0xFF, so that any misplaced or
// missing block shows.
inline Image Pattern() {
  Image image;
  for (int i = 0; i < ImageSize; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

inline Image Erased() {
  Image image;
  image.fill(ErasedByte);
  return image;
}

inline Bytes RandomImage(std::size_t n, unsigned seed) {
  std::mt19937 random(seed);
  Bytes b(n);
  for (std::uint8_t& x : b) x = static_cast<std::uint8_t>(random());
  return b;
}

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
  cli::PortAccess access_{nullptr, &clock_};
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
    const std::string bytes = ReadWhole(chipFile_);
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
