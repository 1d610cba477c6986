// eep25-cli against the real bridge firmware: write, read, compare and dump
// as a user runs them, on both wirings and both line speeds.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "tests/avrbench/bench_fixture.h"
#include "tests/support/temp_dir.h"

namespace avrbench::testing {
namespace {

class CliOnFirmware : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(link_.Start(GetParam()));
  }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    return cli::RunCli(args, out_, err_, false, nullptr, {}, false, cli::PortAccess{link_.Opener(), &link_.Bench(), nullptr});
  }

  BenchLink link_;
  support::TempDir tmp_{"eep25-cli-firmware-"};
  std::filesystem::path dir_ = tmp_.path();
  std::ostringstream out_, err_;
};

TEST_P(CliOnFirmware, WriteReadCompareAndDump) {
  std::array<std::uint8_t, ImageSize> image;
  for (int i = 0; i < ImageSize; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 37 + 11);
  const std::filesystem::path in = dir_ / "in.hex";
  ASSERT_EQ(SaveHexFile(in, image.data(), ImageSize), 1);

  EXPECT_EQ(Run({"write", in.string()}), cli::kExitOk) << err_.str();
  sim::Eeprom::Memory expected;
  std::copy(image.begin(), image.end(), expected.begin());
  EXPECT_EQ(link_.Bench().Chip().Contents(), expected);

  const std::filesystem::path out = dir_ / "out.hex";
  EXPECT_EQ(Run({"read", out.string()}), cli::kExitOk) << err_.str();
  std::array<std::uint8_t, ImageSize> back;
  back.fill(0);
  HexLoadReport report;
  EXPECT_EQ(LoadHexFile(out, back.data(), ImageSize, &report), 1);
  EXPECT_EQ(back, image);

  EXPECT_EQ(Run({"compare", in.string()}), cli::kExitOk) << err_.str();

  std::array<std::uint8_t, ImageSize> other = image;
  other[0x42] = static_cast<std::uint8_t>(other[0x42] + 1);
  const std::filesystem::path changed = dir_ / "changed.hex";
  ASSERT_EQ(SaveHexFile(changed, other.data(), ImageSize), 1);
  EXPECT_EQ(Run({"compare", changed.string()}), cli::kExitDiffers);

  EXPECT_EQ(Run({"dump"}), cli::kExitOk) << err_.str();
  const Listing listing = FormatListing(image);
  std::string expectedDump;
  for (const std::string& line : listing) expectedDump += line + "\n";
  EXPECT_EQ(out_.str(), expectedDump);
}

INSTANTIATE_TEST_SUITE_P(Boards, CliOnFirmware, ::testing::ValuesIn(kBoards),
                         BoardName);

}  // namespace
}  // namespace avrbench::testing
