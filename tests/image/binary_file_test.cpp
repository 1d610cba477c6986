// Raw binary images: loaded only when exactly as long as asked, from a file
// or a stream, the wrong length reported with the file's own; saved byte for
// byte through the same replace as a HEX file, so that every failure of the
// save leaves the old file and nothing beside it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "image/binary_file.h"
#include "image/hex_file_internal.h"
#include "tests/image/test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Cause = BinaryLoadReport::Cause;
using hex_testing::SaveStep;

Bytes Pattern(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

struct LengthCase {
  std::size_t fileLength;
  int wanted;
  int result;
  Cause cause;
  std::int64_t reportedSize;
};

const LengthCase kLengths[] = {
    {256, 256, 1, Cause::None, 0},
    {128, 128, 1, Cause::None, 0},
    {131072, 131072, 1, Cause::None, 0},
    {0, 256, 0, Cause::WrongSize, 0},
    {1, 256, 0, Cause::WrongSize, 1},
    {255, 256, 0, Cause::WrongSize, 255},
    {257, 256, 0, Cause::WrongSize, 257},
    {70000, 256, 0, Cause::WrongSize, 70000},
    {0, 0, 1, Cause::None, 0},
};

TEST(BinaryFile, LoadsOnlyAFileOfExactlyTheLength) {
  for (const LengthCase& c : kLengths) {
    SCOPED_TRACE(std::to_string(c.fileLength) + " bytes for " + std::to_string(c.wanted));
    TempDir dir;
    const Bytes contents = Pattern(c.fileLength);
    WriteWholeFile(dir / "image.bin", Text(contents));
    Bytes buffer(static_cast<std::size_t>(c.wanted) + 1, 0xEE);
    BinaryLoadReport report;
    report.cause = Cause::CannotOpen;  // must be overwritten
    EXPECT_EQ(LoadBinaryFile(dir / "image.bin", buffer.data(), c.wanted, &report), c.result);
    EXPECT_EQ(report.cause, c.cause);
    if (c.cause == Cause::WrongSize) {
      EXPECT_EQ(report.fileSize, c.reportedSize);
    }
    if (c.result == 1) {
      EXPECT_TRUE(std::equal(contents.begin(), contents.end(), buffer.begin()));
      EXPECT_EQ(buffer.back(), 0xEE) << "a byte past the buffer was written";
    }
  }
}

TEST(BinaryFile, LoadsOnlyAStreamOfExactlyTheLength) {
  for (const LengthCase& c : kLengths) {
    SCOPED_TRACE(std::to_string(c.fileLength) + " bytes for " + std::to_string(c.wanted));
    const Bytes contents = Pattern(c.fileLength);
    std::istringstream in(Text(contents));
    Bytes buffer(static_cast<std::size_t>(c.wanted) + 1, 0xEE);
    BinaryLoadReport report;
    EXPECT_EQ(LoadBinaryStream(in, buffer.data(), c.wanted, &report), c.result);
    EXPECT_EQ(report.cause, c.cause);
    // A stream is read one byte past the length, never to its end: how much
    // more it held is not known.
    if (c.cause == Cause::WrongSize) {
      EXPECT_EQ(report.fileSize, static_cast<std::int64_t>(c.fileLength) > c.wanted ? -1 : c.reportedSize);
      EXPECT_LE(in.tellg(), c.wanted + 1) << "read past one byte more than the length";
    }
    if (c.result == 1) {
      EXPECT_TRUE(std::equal(contents.begin(), contents.end(), buffer.begin()));
    }
  }
}

TEST(BinaryFile, WhatCannotBeOpenedIsSaid) {
  TempDir dir;
  Bytes buffer(256);
  BinaryLoadReport report;
  EXPECT_EQ(LoadBinaryFile(dir / "missing.bin", buffer.data(), 256, &report), 0);
  EXPECT_EQ(report.cause, Cause::CannotOpen);
  std::filesystem::create_directory(dir / "folder.bin");
  EXPECT_EQ(LoadBinaryFile(dir / "folder.bin", buffer.data(), 256, &report), 0);
  EXPECT_EQ(report.cause, Cause::CannotOpen);
}

TEST(BinaryFile, SavesTheBytesAsTheyAreAndReplacesAFileWhole) {
  TempDir dir;
  const auto target = dir / "chip.bin";
  WriteWholeFile(target, std::string(1000, 'x'));
  for (const std::size_t n : {std::size_t{256}, std::size_t{0}, std::size_t{131072}, std::size_t{128}}) {
    SCOPED_TRACE(n);
    const Bytes image = Pattern(n);
    EXPECT_EQ(SaveBinaryFile(target, image.data(), static_cast<int>(n)), 1);
    EXPECT_EQ(ReadWholeFile(target), Text(image));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"chip.bin"});
  }
}

TEST(BinaryFile, AFailedSaveLeavesTheOldFileAndNothingElse) {
  struct Case {
    const char* name;
    SaveStep step;
    std::int64_t afterBytes;
    int len;
  };
  const Case cases[] = {
      {"first write fails", SaveStep::Write, 0, 256},
      {"write fails at the last byte", SaveStep::Write, 255, 256},
      {"write fails past the first large write", SaveStep::Write, 200000, 1 << 20},
      {"flush to disk fails", SaveStep::Sync, 0, 256},
      {"close fails", SaveStep::Close, 0, 256},
      {"rename fails", SaveStep::Replace, 0, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "chip.bin";
    WriteWholeFile(target, "old");
    const Bytes image = Pattern(static_cast<std::size_t>(c.len));
    hex_testing::InjectSaveFault(c.step, c.afterBytes);
    EXPECT_EQ(SaveBinaryFile(target, image.data(), c.len), 0);
    hex_testing::InjectSaveFault(SaveStep::None);
    EXPECT_EQ(ReadWholeFile(target), "old");
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"chip.bin"});
  }
  // Without a fault the same save goes through.
  TempDir dir;
  const Bytes image = Pattern(256);
  EXPECT_EQ(SaveBinaryFile(dir / "chip.bin", image.data(), 256), 1);
  EXPECT_EQ(ReadWholeFile(dir / "chip.bin"), Text(image));
}

}  // namespace
