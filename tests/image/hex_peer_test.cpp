// Other Intel HEX tools as peers: whatever we write they read to the same
// bytes, and whatever they write we read to the same bytes. The peers are
// Debian's srec_cat (srecord), objcopy (binutils) and python3-intelhex for
// /usr/bin/python3; the test command installs them, so a missing one fails.
//
// Left out on purpose, because a peer legitimately reads them differently:
// record types other than 00 to 05 (srec_cat and objcopy reject them, we
// ignore them) and the 0x1A end of text (the peers take it for a bad line).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "image/hex_file.h"
#include "image/image.h"
#include "tests/image/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

std::string Quoted(const fs::path& p) {
  std::string q = "'";
  for (char c : p.string()) {
    if (c == '\'') {
      q += "'\\''";
    } else {
      q += c;
    }
  }
  return q + "'";
}

// Runs a shell command, output and errors into `log`; true on exit status 0.
bool RunShell(const std::string& command, const fs::path& log) {
  const int status = std::system((command + " >" + Quoted(log) + " 2>&1").c_str());
  return status == 0;
}

const char kPython[] = "/usr/bin/python3";

class HexPeers : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    const auto log = dir / "log";
    missing_.clear();
    if (!RunShell("srec_cat -VERSion", log)) missing_ += " srec_cat (package srecord)";
    if (!RunShell("objcopy --version", log)) missing_ += " objcopy (package binutils)";
    if (!RunShell(std::string(kPython) + " -c 'import intelhex'", log)) {
      missing_ += " intelhex for /usr/bin/python3 (package python3-intelhex)";
    }
  }
  void SetUp() override {
    ASSERT_TRUE(missing_.empty()) << "peer tools missing:" << missing_
                                  << "; tools/deps.sh test installs them";
  }

  // The peer's output; on failure the peer's own words go into the message.
  std::string Expect(const std::string& command) {
    const auto log = dir_ / "peer.log";
    const bool ok = RunShell(command, log);
    EXPECT_TRUE(ok) << command << "\n" << ReadWholeFile(log);
    return ok ? std::string() : ReadWholeFile(log);
  }

  TempDir dir_;
  static std::string missing_;
};
std::string HexPeers::missing_;

struct PeerImage {
  std::string name;
  Bytes bytes;
};

std::vector<PeerImage> Images() {
  std::mt19937 random(7);
  auto randomBytes = [&random](std::size_t n) {
    Bytes b(n);
    for (auto& v : b) v = static_cast<std::uint8_t>(random());
    return b;
  };
  Bytes scattered(ImageSize, ErasedByte);
  scattered[0x03] = 0x00;
  scattered[0x25] = 0xA5;
  scattered[0x7F] = 0x12;
  scattered[0xF0] = 0xFE;
  scattered[0xFF] = 0x01;
  Bytes bigScattered(65552, ErasedByte);
  bigScattered[0x0100] = 0x11;
  bigScattered[0xFFFF] = 0x22;
  bigScattered[0x10008] = 0x33;
  return {
      {"one byte", {0x5A}},
      {"scattered bytes", scattered},
      {"full random", randomBytes(ImageSize)},
      {"65,552 random", randomBytes(65552)},
      {"65,552 scattered over two pages", bigScattered},
      {"1 MiB random", randomBytes(static_cast<std::size_t>(MaxHexSaveLength))},
  };
}

// The span objcopy's binary output covers: from the first block we wrote to
// the end of the last one (it knows nothing of the erased blocks around).
std::pair<std::size_t, std::size_t> WrittenSpan(const Bytes& image) {
  std::size_t first = image.size(), end = 0;
  for (std::size_t block = 0; block < image.size(); block += 16) {
    const std::size_t blockEnd = std::min(image.size(), block + 16);
    for (std::size_t i = block; i < blockEnd; ++i) {
      if (image[i] != ErasedByte) {
        first = std::min(first, block);
        end = blockEnd;
        break;
      }
    }
  }
  return {first, end};
}

TEST_F(HexPeers, ReadWhatWeWrite) {
  for (const PeerImage& image : Images()) {
    SCOPED_TRACE(image.name);
    const int len = static_cast<int>(image.bytes.size());
    const auto ours = dir_ / "ours.hex";
    ASSERT_EQ(SaveHexFile(ours, image.bytes.data(), len), 1);

    Expect("srec_cat " + Quoted(ours) + " -Intel -fill 0xFF 0 " + std::to_string(len) + " -o " +
           Quoted(dir_ / "srec.bin") + " -Binary");
    EXPECT_TRUE(AsBytes(ReadWholeFile(dir_ / "srec.bin")) == image.bytes) << "srec_cat";

    Expect("objcopy -I ihex -O binary --gap-fill 0xFF " + Quoted(ours) + " " + Quoted(dir_ / "objcopy.bin"));
    const auto [first, end] = WrittenSpan(image.bytes);
    EXPECT_TRUE(AsBytes(ReadWholeFile(dir_ / "objcopy.bin")) ==
                Bytes(image.bytes.begin() + static_cast<std::ptrdiff_t>(first),
                      image.bytes.begin() + static_cast<std::ptrdiff_t>(end)))
        << "objcopy";

    Expect(std::string(kPython) + " -c 'import sys; from intelhex import IntelHex; h = IntelHex(sys.argv[1]); "
           "h.padding = 0xFF; open(sys.argv[2], \"wb\").write(bytes(h.tobinarray(start=0, size=int(sys.argv[3]))))' " +
           Quoted(ours) + " " + Quoted(dir_ / "python.bin") + " " + std::to_string(len));
    EXPECT_TRUE(AsBytes(ReadWholeFile(dir_ / "python.bin")) == image.bytes) << "intelhex";
  }
}

// A file that holds only the End Of File record (length 0, or an image that
// is all erased) has no data: srec_cat and objcopy refuse it ("no data", "no
// sections"), so only intelhex can read it back, as an empty image.
TEST_F(HexPeers, OnlyTheEndOfFileRecord) {
  const Bytes erased(ImageSize, ErasedByte);
  const std::pair<const char*, int> lengths[] = {{"length 0", 0}, {"all erased", ImageSize}};
  for (const auto& [name, len] : lengths) {
    SCOPED_TRACE(name);
    const auto ours = dir_ / "ours.hex";
    ASSERT_EQ(SaveHexFile(ours, erased.data(), len), 1);
    ASSERT_EQ(ReadWholeFile(ours), ":00000001FF\r\n");
    Expect(std::string(kPython) + " -c 'import sys; from intelhex import IntelHex; h = IntelHex(sys.argv[1]); "
           "sys.exit(0 if len(h) == 0 else 1)' " + Quoted(ours));
  }
}

struct PeerWriter {
  const char* name;
  const char* lineEnd;          // what the peer ends its lines with
  const char* firstRecordHead;  // its first full data record, up to the data
  std::string (*command)(const fs::path& bin, const fs::path& hex);
};

const PeerWriter kWriters[] = {
    {"objcopy, 16-byte records, CR LF", "\r\n", ":10000000",
     [](const fs::path& bin, const fs::path& hex) {
       return "objcopy -I binary -O ihex " + Quoted(bin) + " " + Quoted(hex);
     }},
    {"intelhex, 16-byte records, CR LF", "\r\n", ":10000000",
     [](const fs::path& bin, const fs::path& hex) {
       return std::string(kPython) +
              " -c 'import sys; from intelhex import IntelHex; h = IntelHex(); "
              "h.frombytes(open(sys.argv[1], \"rb\").read()); "
              "h.write_hex_file(sys.argv[2], write_start_addr=False, eolstyle=\"CRLF\")' " +
              Quoted(bin) + " " + Quoted(hex);
     }},
    {"srec_cat, 32-byte records, LF", "\n", ":20000000",
     [](const fs::path& bin, const fs::path& hex) {
       return "srec_cat " + Quoted(bin) + " -Binary -o " + Quoted(hex) + " -Intel";
     }},
};

TEST_F(HexPeers, WeReadWhatTheyWrite) {
  std::vector<PeerImage> images = Images();
  // An empty binary: srec_cat and intelhex write the End Of File record
  // alone; objcopy refuses an empty input and is left out for it.
  images.insert(images.begin(), PeerImage{"empty", {}});
  for (const PeerWriter& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    for (const PeerImage& image : images) {
      SCOPED_TRACE(image.name);
      if (image.bytes.empty() && std::string(writer.name).starts_with("objcopy")) continue;
      const int len = static_cast<int>(image.bytes.size());
      const auto bin = dir_ / "in.bin";
      const auto hex = dir_ / "theirs.hex";
      WriteWholeFile(bin, AsText(image.bytes));
      Expect(writer.command(bin, hex));
      const std::string text = ReadWholeFile(hex);

      // The file is laid out as claimed, so the case tests what it says.
      const std::size_t firstEnd = text.find('\n');
      ASSERT_NE(firstEnd, std::string::npos);
      const std::string lineEnd = (firstEnd > 0 && text[firstEnd - 1] == '\r') ? "\r\n" : "\n";
      EXPECT_EQ(lineEnd, writer.lineEnd);
      if (len >= 32) {
        EXPECT_NE(text.find(writer.firstRecordHead), std::string::npos);
      }

      Bytes loaded(image.bytes.size(), ErasedByte);
      HexLoadReport report;
      EXPECT_EQ(LoadHexFile(hex, loaded.data(), len, &report), 1);
      EXPECT_EQ(report.cause, HexLoadReport::Cause::None) << "line " << report.line;
      EXPECT_TRUE(loaded == image.bytes);
      // Peers write every byte, erased or not: the result does not depend on
      // what the buffer held before.
      Bytes zeroed(image.bytes.size(), 0x00);
      EXPECT_EQ(LoadHexFile(hex, zeroed.data(), len), 1);
      EXPECT_TRUE(zeroed == image.bytes);
    }
  }
}

}  // namespace
