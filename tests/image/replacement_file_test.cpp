// A file replaced as a whole (image/replacement_file.h): the new file takes
// the target's place in one step, a new file meant for a name that is taken
// is refused and the file there kept, and no new file stays behind whatever
// becomes of the save.
#include "image/replacement_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "image/file_access.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

namespace image_file {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void WriteFile(const fs::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

using support::FileBytes;

// A replacement of `target` holding `bytes`, written and closed, ready to be
// placed.
void Fill(ReplacementFile& replacement, const fs::path& target, const Bytes& bytes) {
  ASSERT_EQ(replacement.Create(target), OutputFile::CreateResult::Created);
  ASSERT_EQ(replacement.Path().parent_path(), target.parent_path()) << "beside the target, for an atomic rename";
  ASSERT_TRUE(replacement.File().Write(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(replacement.File().Close());
}

class ReplacementFileTest : public ::testing::Test {
 protected:
  support::TempDir dir_{"eep25-replace-"};
};

// The step that keeps two programs from both creating one file: the first
// file is renamed into place, a second one is refused and the first kept.
TEST_F(ReplacementFileTest, RenamingWithoutReplacingPlacesOnlyWhereNoFileIs) {
  const fs::path chip = dir_ / "chip.bin";
  const fs::path first = dir_ / "first.tmp";
  const fs::path second = dir_ / "second.tmp";
  WriteFile(first, Bytes(4, 0x11));
  WriteFile(second, Bytes(4, 0x22));
  EXPECT_EQ(RenameWithoutReplacing(first, chip), RenameResult::Renamed);
  EXPECT_FALSE(fs::exists(first));
  FileError error;
  EXPECT_EQ(RenameWithoutReplacing(second, chip, &error), RenameResult::Exists);
  EXPECT_NE(error.systemCode, 0);
  EXPECT_EQ(FileBytes(chip), Bytes(4, 0x11));
  EXPECT_EQ(FileBytes(second), Bytes(4, 0x22)) << "the refused file is left to its maker";
  EXPECT_EQ(dir_.Entries(), (std::vector<std::string>{"chip.bin", "second.tmp"}));
}

TEST_F(ReplacementFileTest, ReplacingPutsTheNewFileInTheOldOnesPlace) {
  const fs::path target = dir_ / "image.hex";
  WriteFile(target, Bytes(8, 0xAA));
  {
    ReplacementFile replacement;
    Fill(replacement, target, Bytes(3, 0x55));
    EXPECT_EQ(FileBytes(target), Bytes(8, 0xAA)) << "the old file until the rename";
    ASSERT_TRUE(replacement.Replace());
  }
  EXPECT_EQ(FileBytes(target), Bytes(3, 0x55));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"image.hex"});
}

TEST_F(ReplacementFileTest, OfTwoNewFilesForOneNameTheFirstIsPlacedAndTheSecondGoes) {
  const fs::path target = dir_ / "chip.bin";
  ReplacementFile first;
  ReplacementFile second;
  Fill(first, target, Bytes(4, 0x11));
  Fill(second, target, Bytes(4, 0x22));
  EXPECT_NE(first.Path(), second.Path());
  EXPECT_EQ(first.PlaceNew(), RenameResult::Renamed);
  EXPECT_EQ(second.PlaceNew(), RenameResult::Exists);
  second.Discard();
  EXPECT_EQ(FileBytes(target), Bytes(4, 0x11));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"chip.bin"});
}

TEST_F(ReplacementFileTest, ANewFileNeverPlacedIsRemovedAndTheTargetKept) {
  const fs::path target = dir_ / "image.hex";
  WriteFile(target, Bytes(8, 0xAA));
  {
    ReplacementFile closed;
    Fill(closed, target, Bytes(3, 0x55));
    ReplacementFile open;  // still open when it goes, as after a failed write
    ASSERT_EQ(open.Create(target), OutputFile::CreateResult::Created);
    EXPECT_EQ(dir_.Entries().size(), 3u);
  }
  EXPECT_EQ(FileBytes(target), Bytes(8, 0xAA));
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"image.hex"});

  ReplacementFile nowhere;
  EXPECT_EQ(nowhere.Create(dir_ / "no-such-folder" / "image.hex"), OutputFile::CreateResult::Failed);
  EXPECT_EQ(nowhere.File().Error().problem, Problem::NotFound);
  EXPECT_EQ(dir_.Entries(), std::vector<std::string>{"image.hex"});
}

}  // namespace
}  // namespace image_file
