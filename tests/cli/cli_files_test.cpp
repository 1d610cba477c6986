// eep25-cli and the files it is given: files that hold no record or that
// the reader passed over in part, things that are no plain file, "-" for
// standard input and output, and the real cause of a failed save.
#include "cli/cli.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/messages.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_fixture;

const std::string kRecord0 = ":10000000000102030405060708090A0B0C0D0E0F78\r\n";
const std::string kRecord10 = ":10001000101112131415161718191A1B1C1D1E1F68\r\n";
const std::string kEnd = ":00000001FF\r\n";

// The image kRecord0 and kRecord10 make of an erased one, each when given.
Image Loaded(bool first, bool second) {
  Image image;
  image.fill(ErasedByte);
  for (int i = 0; i < 16; ++i) {
    if (first) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    if (second) image[static_cast<std::size_t>(0x10 + i)] = static_cast<std::uint8_t>(0x10 + i);
  }
  return image;
}

class CliFilesTest : public CliFileChipFixture {
 protected:
  CliFilesTest() : CliFileChipFixture("eep25-cli-files-") {}

  void SetUp() override {
    CliFileChipFixture::SetUp();
    if (HasFatalFailure()) return;
    PutChip(Pattern());
  }

  int Run(std::vector<std::string> args, const std::string& input = {}) {
    std::istringstream in(input);
    bridge_->ClearLog();
    return RunWith(args, false, &in);
  }
  bool ChipWasWritten() const {
    return std::any_of(bridge_->Log().begin(), bridge_->Log().end(), [](const sim::Selection& s) {
      return s.selected && !s.in.empty() && s.in[0] == kWrite;
    });
  }
};

// A file the reader found nothing in loads without a fault, as an erased
// image: writing it would wipe the chip.
TEST_F(CliFilesTest, WriteRefusesAFileWithoutAnyRecord) {
  struct Case {
    const char* name;
    std::string content;
  };
  const Case cases[] = {
      {"empty", ""},
      {"random bytes", std::string("\x8e\x13\xf0\x01\x00\x7f\n\x02\x03\xc4", 10)},
      {"a binary image named .hex", std::string(ImageSize, '\x5A')},
      {"UTF-16 text", std::string("\xFF\xFE:\x00" "0\x00" "0\x00\r\x00\n\x00", 12)},
      {"text without records", "just a note\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "none.hex";
    WriteWhole(file, c.content);
    for (const bool force : {false, true}) {
      SCOPED_TRACE(force ? "--force" : "no --force");
      std::vector<std::string> args = {"--port", port_, "write", file.string()};
      if (force) args.insert(args.begin() + 2, "--force");
      EXPECT_EQ(Run(args), cli::kExitFileFailed);
      EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kWriteRefused + "\nファイル: " +
                                         file.string() + "\n" + messages::DescribeHexNoRecords()))
          << err_.str();
      EXPECT_FALSE(ChipWasWritten());
      EXPECT_EQ(ChipNow(), Pattern());
    }
  }
}

// The End Of File record alone is what a save of the erased image writes.
TEST_F(CliFilesTest, WriteTakesAFileOfTheEndRecordAloneAsTheErasedImage) {
  const fs::path file = dir_ / "erased.hex";
  WriteWhole(file, kEnd);
  ASSERT_EQ(Run({"--port", port_, "write", file.string()}), cli::kExitOk) << err_.str();
  Image erased;
  erased.fill(ErasedByte);
  EXPECT_EQ(ChipNow(), erased);
  EXPECT_FALSE(Contains(err_.str(), "警告"));
}

// Lines the reader passed over that look like records: write stops unless
// told to go on, compare warns and compares what was loaded.
TEST_F(CliFilesTest, PassedOverLinesStopAWriteUnlessForcedAndWarnACompare) {
  struct Case {
    const char* name;
    std::string content;
    Image loaded;
    std::string detail;
  };
  const Case cases[] = {
      {"a UTF-8 byte-order mark", "\xEF\xBB\xBF" + kRecord0 + kRecord10 + kEnd, Loaded(false, true),
       "1 行目: 行の途中に「:」があります。"},
      {"a blank before a record", kRecord0 + " " + kRecord10 + kEnd, Loaded(true, false),
       "2 行目: 行の途中に「:」があります。"},
      {"CR-only line ends", ":0100000055AA\r:0100010066" "98\r:00000001FF\r",
       [] {
         Image i;
         i.fill(ErasedByte);
         i[0] = 0x55;
         return i;
       }(),
       "1 行目: 改行が CR だけです。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "odd.hex";
    WriteWhole(file, c.content);

    PutChip(Pattern());
    EXPECT_EQ(Run({"--port", port_, "write", file.string()}), cli::kExitFileFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kWriteRefused + "\nファイル: " +
                                       file.string() + "\n" + c.detail))
        << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "--force")) << err_.str();
    EXPECT_FALSE(ChipWasWritten());
    EXPECT_EQ(ChipNow(), Pattern());

    EXPECT_EQ(Run({"--port", port_, "--force", "write", file.string()}), cli::kExitOk) << err_.str();
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kHexFileOdd + "\nファイル: " +
                                       file.string() + "\n" + c.detail))
        << err_.str();
    EXPECT_TRUE(Contains(err_.str(), messages::kDataMatched)) << err_.str();
    EXPECT_EQ(ChipNow(), c.loaded);

    // The chip now holds what was loaded: compare warns, then matches.
    EXPECT_EQ(Run({"--port", port_, "compare", file.string()}), cli::kExitOk) << err_.str();
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kHexFileOdd)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.detail)) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), messages::kDataMatched)) << err_.str();
  }
}

TEST_F(CliFilesTest, ForceIsForWriteAndCompareOnly) {
  for (const char* command : {"read", "dump"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {"--port", port_, "--force", command};
    if (std::string(command) == "read") args.push_back((dir_ / "x.hex").string());
    EXPECT_EQ(Run(args), cli::kExitUsage);
    EXPECT_TRUE(Contains(err_.str(), "--force は write と compare でのみ使えます。")) << err_.str();
    EXPECT_TRUE(bridge_->Log().empty());
  }
}

// "-" is standard input for write and compare, standard output for read,
// with --format, as a stream has no name to tell the format by.
TEST_F(CliFilesTest, DashStandsForStandardInputAndOutput) {
  ASSERT_EQ(Run({"--port", port_, "--format", "hex", "read", "-"}), cli::kExitOk) << err_.str();
  Image chip = Pattern();
  const fs::path saved = dir_ / "saved.hex";
  ASSERT_EQ(SaveHexFile(saved, chip.data(), ImageSize), 1);
  EXPECT_EQ(out_.str(), FileText(saved));  // byte for byte what a file would hold
  EXPECT_EQ(err_.str(), "");
  EXPECT_FALSE(fs::exists("-"));

  ASSERT_EQ(Run({"--port", port_, "--format", "hex", "write", "-"}, kRecord0 + kRecord10 + kEnd), cli::kExitOk) << err_.str();
  EXPECT_EQ(ChipNow(), Loaded(true, true));

  EXPECT_EQ(Run({"--port", port_, "--format", "hex", "compare", "-"}, kRecord0 + kEnd), cli::kExitDiffers);
  EXPECT_EQ(Run({"--port", port_, "--format", "hex", "compare", "-"}, kRecord0 + kRecord10 + kEnd), cli::kExitOk) << err_.str();

  // Standard input is checked like a file.
  EXPECT_EQ(Run({"--port", port_, "--format", "hex", "write", "-"}, ":0100000055AB\r\n"), cli::kExitFileFailed);
  EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kFileReadFailed +
                                     "\nファイル: 標準入力\n1 行目: チェックサムが合いません。"))
      << err_.str();
  EXPECT_EQ(Run({"--port", port_, "--format", "hex", "write", "-"}, "no records here\n"), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), messages::DescribeHexNoRecords())) << err_.str();
  EXPECT_EQ(ChipNow(), Loaded(true, true));
}

#ifndef _WIN32

// Named files are plain files only: a device that never ends, a FIFO that
// nobody writes, a FIFO that nobody reads; each is refused at once.
TEST_F(CliFilesTest, NamedFilesThatAreNoPlainFileAreRefusedAtOnce) {
  const fs::path fifo = dir_ / "fifo.hex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  struct Case {
    const char* name;
    std::string command;
    std::string file;
    const char* text;
  };
  const Case cases[] = {
      {"write /dev/zero", "write", "/dev/zero", messages::kFileReadFailed},
      {"compare /dev/zero", "compare", "/dev/zero", messages::kFileReadFailed},
      {"write a FIFO without writer", "write", fifo.string(), messages::kFileReadFailed},
      {"read into a FIFO without reader", "read", fifo.string(), messages::kFileWriteFailed},
      {"read into /dev/null", "read", "/dev/null", messages::kFileWriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run({"--port", port_, c.command, c.file}), cli::kExitFileFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + c.text + "\nファイル: " + c.file + "\n" +
                                       "通常のファイルではありません"))
        << err_.str();
    EXPECT_FALSE(ChipWasWritten());
  }
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_EQ(ChipNow(), Pattern());
}

// A read whose save fails says why, not just that it could not create a file.
TEST_F(CliFilesTest, AFailedSaveNamesItsCause) {
  struct Case {
    const char* name;
    std::string file;
    std::string cause;
  };
  const Case cases[] = {
      {"a folder that does not exist", (dir_ / "none" / "out.hex").string(), "フォルダーがありません。"},
      {"a name too long", (dir_ / (std::string(300, 'n') + ".hex")).string(), "ファイル名が長すぎます。"},
      {"a folder", (dir_ / "").string(), "通常のファイルではありません"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run({"--port", port_, "read", c.file}), cli::kExitFileFailed);
    EXPECT_TRUE(err_.str().starts_with(std::string("eep25-cli: ") + messages::kFileWriteFailed + "\nファイル: " +
                                       c.file + "\n" + c.cause))
        << err_.str();
  }
}

#endif  // !_WIN32

}  // namespace
