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

namespace sim::testing {

class ChipFolderTest : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  void SetUp() override {
    ResetSimulators();
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = std::filesystem::temp_directory_path() /
           ("eep25-sim-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            test->test_suite_name() + "-" + test->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    ResetSimulators();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  static Bytes FileBytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static void WriteFile(const std::filesystem::path& p, const Bytes& bytes) {
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  serial::FakeClock clock_;
  std::filesystem::path dir_;
};

}  // namespace sim::testing
