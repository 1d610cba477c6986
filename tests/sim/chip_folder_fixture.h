// A test of the named simulated bridges and their chip files: a folder of its
// own for the files, the test's fake clock, and the process-wide bridges reset
// before and after, since every test of the process shares them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace sim::testing {

class ChipFolderTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  void SetUp() override {
    ResetSimulators();
  }
  void TearDown() override { ResetSimulators(); }
  static Bytes FileBytes(const std::filesystem::path& p) { return support::FileBytes(p); }
  static void WriteFile(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  serial::FakeClock clock_;
  support::TempDir tmp_{"eep25-sim-"};
  std::filesystem::path dir_ = tmp_.path();
};

}  // namespace sim::testing
