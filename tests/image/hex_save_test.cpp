// How a save replaces a file: never a damaged or half-written file in place
// of the old one, attributes and links kept, any file name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/hex_file_internal.h"
#include "image/image.h"
#include "tests/image/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using hex_testing::SaveStep;

const std::string kOldText = ":0100000055AA\r\n:00000001FF\r\n";

Bytes RandomImage(int len) {
  Bytes b(static_cast<std::size_t>(len));
  std::uint32_t x = 12345;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

class SaveFaults : public ::testing::Test {
 protected:
  void TearDown() override { hex_testing::InjectSaveFault(SaveStep::None); }
};

struct FaultCase {
  const char* name;
  SaveStep step;
  std::int64_t afterBytes;
  int len;
};

TEST_F(SaveFaults, AFailedSaveLeavesTheOldFileAndNothingElse) {
  const FaultCase cases[] = {
      {"first write fails", SaveStep::Write, 0, ImageSize},
      {"write fails after 100 bytes", SaveStep::Write, 100, ImageSize},
      {"write fails past the first large write", SaveStep::Write, 200000, MaxHexSaveLength},
      // Three records of 45 characters and the End Of File record.
      {"write fails at the very last byte", SaveStep::Write, 3 * 45 + 13 - 1, 48},
      {"flush to disk fails", SaveStep::Sync, 0, ImageSize},
      {"close fails", SaveStep::Close, 0, ImageSize},
      {"rename fails", SaveStep::Replace, 0, ImageSize},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "image.hex";
    WriteWholeFile(target, kOldText);
    const Bytes image = RandomImage(c.len);
    hex_testing::InjectSaveFault(c.step, c.afterBytes);
    EXPECT_EQ(SaveHexFile(target, image.data(), c.len), 0);
    EXPECT_EQ(ReadWholeFile(target), kOldText);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.hex"});

    // A new file that fails is not left behind either.
    EXPECT_EQ(SaveHexFile(dir / "new.hex", image.data(), c.len), 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.hex"});

    // The same save without the fault goes through.
    hex_testing::InjectSaveFault(SaveStep::None);
    EXPECT_EQ(SaveHexFile(target, image.data(), c.len), 1);
    EXPECT_NE(ReadWholeFile(target), kOldText);
  }
}

TEST(SaveHexFile, ReadOnlyTargetFailsWithNothingChanged) {
  TempDir dir;
  const auto target = dir / "locked.hex";
  WriteWholeFile(target, kOldText);
  // Windows knows only the read-only attribute, which both of these set.
  const fs::perms readOnly[] = {fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read,
#ifndef _WIN32
                                fs::perms::none
#endif
  };
  for (fs::perms mode : readOnly) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(target, mode);
    const Bytes image = RandomImage(ImageSize);
    EXPECT_EQ(SaveHexFile(target, image.data(), ImageSize), 0);
    fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(ReadWholeFile(target), kOldText);
    fs::permissions(target, mode);
    EXPECT_EQ(fs::status(target).permissions(), mode);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"locked.hex"});
  }
}

TEST(SaveHexFile, TargetsThatCannotTakeAFile) {
  TempDir dir;
  fs::create_directory(dir / "folder.hex");
  const fs::path names[] = {dir / "no such folder" / "image.hex", dir / "folder.hex"};
  for (const auto& name : names) {
    SCOPED_TRACE(name.string());
    const Bytes image = RandomImage(ImageSize);
    EXPECT_EQ(SaveHexFile(name, image.data(), ImageSize), 0);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"folder.hex"});
    EXPECT_TRUE(fs::is_directory(dir / "folder.hex"));
  }
}

TEST(SaveHexFile, ReplacingKeepsThePermissionBits) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows files have no POSIX permission bits beyond read-only";
#endif
  TempDir dir;
  const auto target = dir / "image.hex";
  WriteWholeFile(target, kOldText + std::string(5000, '#'));
  const fs::perms mode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  fs::permissions(target, mode);
  const Bytes image = RandomImage(ImageSize);
  ASSERT_EQ(SaveHexFile(target, image.data(), ImageSize), 1);
  EXPECT_EQ(fs::status(target).permissions(), mode);
  // The whole old file is gone, no tail of it left behind.
  Bytes loaded(ImageSize, ErasedByte);
  EXPECT_EQ(LoadHexFile(target, loaded.data(), ImageSize), 1);
  EXPECT_TRUE(loaded == image);
  EXPECT_EQ(ReadWholeFile(target).find('#'), std::string::npos);
}

TEST(SaveHexFile, ThroughASymbolicLinkReplacesTheFileItPointsTo) {
#ifdef _WIN32
  GTEST_SKIP() << "symbolic links need a privilege on Windows";
#endif
  TempDir dir;
  fs::create_directory(dir / "real");
  WriteWholeFile(dir / "real" / "image.hex", kOldText);
  fs::create_symlink(fs::path("real") / "image.hex", dir / "link.hex");
  const Bytes image = RandomImage(ImageSize);
  ASSERT_EQ(SaveHexFile(dir / "link.hex", image.data(), ImageSize), 1);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "link.hex")));
  EXPECT_EQ(fs::read_symlink(dir / "link.hex"), fs::path("real") / "image.hex");
  Bytes loaded(ImageSize, ErasedByte);
  EXPECT_EQ(LoadHexFile(dir / "real" / "image.hex", loaded.data(), ImageSize), 1);
  EXPECT_TRUE(loaded == image);
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"link.hex", "real"}));
}

TEST(SaveHexFile, AnyFileName) {
  TempDir dir;
  const Bytes image = RandomImage(ImageSize);
  const fs::path japanese = dir / fs::path(u8"イメージ") / fs::path(u8"データ 読み書き.hex");
  fs::create_directory(japanese.parent_path());
  ASSERT_EQ(SaveHexFile(japanese, image.data(), ImageSize), 1);
  Bytes loaded(ImageSize, ErasedByte);
  ASSERT_EQ(LoadHexFile(japanese, loaded.data(), ImageSize), 1);
  EXPECT_TRUE(loaded == image);

  // Plain strings convert to the path.
  const std::string narrow = (dir / "plain.hex").string();
  EXPECT_EQ(SaveHexFile(narrow, image.data(), ImageSize), 1);
  EXPECT_EQ(SaveHexFile(narrow.c_str(), image.data(), ImageSize), 1);
  EXPECT_EQ(LoadHexFile(narrow.c_str(), loaded.data(), ImageSize), 1);
}

TEST(SaveHexFile, RelativeNameWritesIntoTheCurrentFolder) {
  TempDir dir;
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  const Bytes image = RandomImage(ImageSize);
  const int saved = SaveHexFile("relative.hex", image.data(), ImageSize);
  fs::current_path(before);
  EXPECT_EQ(saved, 1);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"relative.hex"});
}

}  // namespace
