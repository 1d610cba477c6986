// The reader against files that are not what they seem: a read error
// part-way, things that are no plain file, streams, and what the reader
// reports having passed over (records hidden behind a byte-order mark or
// blanks, CR-only line ends, no record at all).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include "image/file_access.h"
#include "image/hex_file.h"
#include "image/hex_file_internal.h"
#include "image/image.h"
#include "tests/image/test_files.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Cause = HexLoadReport::Cause;

#ifdef _WIN32
constexpr int kIoError = 1117;  // ERROR_IO_DEVICE
#else
constexpr int kIoError = EIO;
#endif

const std::string kRecord0 = ":10000000000102030405060708090A0B0C0D0E0F78\r\n";  // 45 characters
const std::string kRecord10 = ":10001000101112131415161718191A1B1C1D1E1F68\r\n";
const std::string kEnd = ":00000001FF\r\n";
const std::string kBadRecord = ":0100000055AB\r\n";

class ReadFaults : public ::testing::Test {
 protected:
  void TearDown() override { file_testing::InjectReadError(-1, 0); }
};

// A read that fails part-way must never pass for the end of the file: the
// records before it may be all good, and the load still fails.
TEST_F(ReadFaults, AReadErrorPartWayFailsTheLoadWithItsOwnCause) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t afterBytes;
    std::int64_t line;  // the line the reading had reached
  };
  const Case cases[] = {
      {"the very first read", kRecord0 + kEnd, 0, 1},
      {"in the middle of the first record", kRecord0 + kRecord10 + kEnd, 20, 1},
      {"after two whole records, before the end record", kRecord0 + kRecord10 + kEnd, 90, 3},
      {"a bad checksum before it is not what is reported", kBadRecord + kRecord10 + kEnd, 20, 2},
      {"past the first large read", std::string(70000, '\n') + kRecord0 + kEnd, 65536 + 10, 65547},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto file = dir / "in.hex";
    WriteWholeFile(file, c.text);
    file_testing::InjectReadError(c.afterBytes, kIoError);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    EXPECT_EQ(LoadHexFile(file, buffer.data(), ImageSize, &report), 0);
    EXPECT_EQ(report.cause, Cause::ReadError);
    EXPECT_EQ(report.systemCode, kIoError);
    EXPECT_EQ(report.line, c.line);

    // The same file without the fault: the error alone made it fail.
    file_testing::InjectReadError(-1, 0);
    Bytes whole(ImageSize, ErasedByte);
    HexLoadReport clean;
    const int result = LoadHexFile(file, whole.data(), ImageSize, &clean);
    EXPECT_NE(clean.cause, Cause::ReadError);
    EXPECT_EQ(result, c.text.rfind(kBadRecord, 0) == 0 ? 0 : 1);
  }
}

// A cut line after a read error is no line: its first half is not examined
// as a (damaged) record of its own.
TEST_F(ReadFaults, TheLineCutByTheErrorIsNotExamined) {
  TempDir dir;
  const auto file = dir / "in.hex";
  WriteWholeFile(file, kRecord0 + kRecord10 + kEnd);
  file_testing::InjectReadError(45 + 12, kIoError);
  Bytes buffer(ImageSize, ErasedByte);
  HexLoadReport report;
  EXPECT_EQ(LoadHexFile(file, buffer.data(), ImageSize, &report), 0);
  EXPECT_EQ(report.cause, Cause::ReadError);
  EXPECT_EQ(report.records, 1);
  EXPECT_EQ(buffer[0x10], ErasedByte);
}

// A device, FIFO or socket is refused at once: /dev/zero would never end,
// a FIFO without a writer would block the open itself.
TEST(LoadHexFile, OnlyPlainFilesAreRead) {
#ifdef _WIN32
  // The null device; a console (CON) need not exist where tests run.
  const std::filesystem::path names[] = {"NUL", "\\\\.\\NUL"};
  for (const auto& name : names) {
#else
  TempDir dir;
  const auto fifo = dir / "fifo.hex";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
  const auto socketName = dir / "socket.hex";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(socketName.string().size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketName.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const std::filesystem::path names[] = {"/dev/zero", "/dev/null", fifo, socketName};
  for (const auto& name : names) {
#endif
    SCOPED_TRACE(name.string());
    Bytes buffer(ImageSize, 0x5A);
    HexLoadReport report;
    EXPECT_EQ(LoadHexFile(name, buffer.data(), ImageSize, &report), 0);
    EXPECT_EQ(report.cause, Cause::NotRegularFile);
    EXPECT_EQ(report.line, 0);
    EXPECT_TRUE(buffer == Bytes(ImageSize, 0x5A));
  }
#ifndef _WIN32
  ::close(sock);
#endif
}

// What the reader saw, whatever the result: the numbers a caller needs to
// tell a file it misread from one it read.
struct SeenCase {
  const char* name;
  std::string text;
  int result;
  std::int64_t records;
  std::int64_t strayColonLine;
  std::int64_t loneCrLine;
};

const SeenCase kSeenCases[] = {
    {"a file as the writer writes it", kRecord0 + kEnd, 1, 2, 0, 0},
    {"LF line ends", ":0100000055AA\n:00000001FF\n", 1, 2, 0, 0},
    {"only the End Of File record: the saved erased image", kEnd, 1, 1, 0, 0},
    {"empty", "", 1, 0, 0, 0},
    {"random bytes", std::string("\x8e\x13\xf0\x01\x00\x7f\n\x02\x03\xc4", 10), 1, 0, 0, 0},
    {"a binary image named .hex", std::string(256, '\xFF'), 1, 0, 0, 0},
    {"UTF-16 text", std::string("\xFF\xFE:\x00" "0\x00" "0\x00\r\x00\n\x00", 12), 1, 0, 1, 1},
    {"a UTF-8 byte-order mark before the first record", "\xEF\xBB\xBF" + kRecord0 + kEnd, 1, 1, 1, 0},
    {"a record indented by blanks on line 2", kRecord0 + "  " + kRecord10 + kEnd, 1, 2, 2, 0},
    {"a blank before the End Of File record", kRecord0 + " " + kEnd, 1, 1, 2, 0},
    {"text without a colon is no stray record", "comment\r\n" + kEnd, 1, 1, 0, 0},
    {"CR-only line ends", ":0100000055AA\r:010001006698\r:00000001FF\r", 1, 1, 0, 1},
    {"CR-only line ends from line 2 on", kRecord0 + ":0100000055AA\r:00000001FF\r", 1, 2, 0, 2},
    {"CR CR LF line ends are no lone CRs", ":0100000055AA\r\r\n:00000001FF\r\r\n", 1, 2, 0, 0},
    {"a CR at the very end is no lone CR", ":0100000055AA\r\n:00000001FF\r", 1, 2, 0, 0},
    {"a failing record is still counted", kBadRecord + kEnd, 0, 2, 0, 0},
    {"nothing after the End Of File record is looked at", kEnd + " :x\r:\r\n", 1, 1, 0, 0},
};

TEST(HexReader, ReportsWhatItSaw) {
  for (const SeenCase& c : kSeenCases) {
    SCOPED_TRACE(c.name);
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{7}}) {
      SCOPED_TRACE("piece " + std::to_string(piece));
      Bytes buffer(ImageSize, ErasedByte);
      HexReader reader(buffer.data(), ImageSize);
      const std::size_t step = piece == 0 ? std::max<std::size_t>(c.text.size(), 1) : piece;
      for (std::size_t at = 0; at < c.text.size(); at += step) {
        if (!reader.Feed(c.text.data() + at, std::min(step, c.text.size() - at))) break;
      }
      HexLoadReport report;
      EXPECT_EQ(reader.Finish(&report), c.result);
      EXPECT_EQ(report.records, c.records);
      EXPECT_EQ(report.strayColonLine, c.strayColonLine);
      EXPECT_EQ(report.loneCrLine, c.loneCrLine);
    }
  }
}

// Reporting leaves what is loaded as it was: a byte-order mark still hides
// the first record, CR-only line ends still make one line of the file.
TEST(HexReader, ReportingChangesNothingThatIsLoaded) {
  Bytes bom(ImageSize, ErasedByte);
  const std::string withBom = "\xEF\xBB\xBF" + kRecord0 + kRecord10 + kEnd;
  ASSERT_EQ(LoadHexText(withBom.data(), withBom.size(), bom.data(), ImageSize), 1);
  EXPECT_EQ(bom[0x00], ErasedByte);
  EXPECT_EQ(bom[0x10], 0x10);

  Bytes crOnly(ImageSize, ErasedByte);
  const std::string crText = ":0100000055AA\r:010001006698\r:00000001FF\r";
  ASSERT_EQ(LoadHexText(crText.data(), crText.size(), crOnly.data(), ImageSize), 1);
  EXPECT_EQ(crOnly[0], 0x55);
  EXPECT_EQ(crOnly[1], ErasedByte);
}

// Line numbers go past what 32 bits hold.
TEST(HexReader, CountsLinesInSixtyFourBits) {
  const std::int64_t first = (std::int64_t{1} << 31) - 1;
  const std::string text = "\n\n\xEF\xBB\xBF:\n" + kBadRecord + kEnd;
  Bytes buffer(ImageSize, ErasedByte);
  HexReader reader(buffer.data(), ImageSize, first);
  reader.Feed(text.data(), text.size());
  HexLoadReport report;
  EXPECT_EQ(reader.Finish(&report), 0);
  EXPECT_EQ(report.cause, Cause::BadChecksum);
  EXPECT_EQ(report.line, first + 3);
  EXPECT_EQ(report.strayColonLine, first + 2);
}

// A stream buffer that hands out `text` and then fails, as a pipe whose
// writer's disk failed would.
class FailingStreamBuf : public std::streambuf {
 public:
  FailingStreamBuf(std::string text, bool failAtEnd) : text_(std::move(text)), failAtEnd_(failAtEnd) {
    setg(text_.data(), text_.data(), text_.data() + text_.size());
  }

 protected:
  int_type underflow() override {
    if (failAtEnd_) throw std::ios_base::failure("read failed");
    return traits_type::eof();
  }

 private:
  std::string text_;
  bool failAtEnd_;
};

TEST(LoadHexStream, ReadsAStreamAsAFileAndFailsOnAStreamThatFails) {
  struct Case {
    const char* name;
    std::string text;
    bool fails;
    int result;
    Cause cause;
  };
  const std::string big = std::string(100000, '\n') + kRecord10 + kEnd;
  const Case cases[] = {
      {"records", kRecord0 + kRecord10 + kEnd, false, 1, Cause::None},
      {"more than one piece", big, false, 1, Cause::None},
      {"a bad checksum", kBadRecord + kEnd, false, 0, Cause::BadChecksum},
      {"no End Of File record", kRecord0, false, 1, Cause::None},
      {"the stream fails before its end", kRecord0, true, 0, Cause::ReadError},
      {"the stream fails after the piece that held the End Of File record", kRecord0 + kEnd + std::string(70000, '\n'),
       true, 1, Cause::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FailingStreamBuf buf(c.text, c.fails);
    std::istream in(&buf);
    Bytes buffer(ImageSize, ErasedByte);
    HexLoadReport report;
    EXPECT_EQ(LoadHexStream(in, buffer.data(), ImageSize, &report), c.result);
    EXPECT_EQ(report.cause, c.cause);
    Bytes expected(ImageSize, ErasedByte);
    ASSERT_EQ(LoadHexText(c.text.data(), c.text.size(), expected.data(), ImageSize), c.cause == Cause::BadChecksum ? 0 : 1);
    if (c.cause != Cause::ReadError) {
      EXPECT_TRUE(buffer == expected);
    }
  }
}

}  // namespace
