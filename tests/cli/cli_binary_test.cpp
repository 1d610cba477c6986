// eep25-cli with raw binary images, in-process against simulated chips on a
// fake clock: write, read and compare round trips (equal, one byte off),
// files of the wrong size refused with both sizes and the chip untouched,
// the format chosen by the name or by --format, the save of a read,
// standard input and output, the command lines that are refused, and
// compare --diff with and without colour.
#include <gtest/gtest.h>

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
#include <vector>

#include "cli/cli.h"
#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "image/hex_file.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_fixture;

class CliBinary : public CliFixture {
 protected:
  CliBinary() : CliFixture("eep25-cli-binary-") {}

  int Run(std::vector<std::string> args, bool outIsTerminal = false) {
    return RunWith(args, false, &in_, {}, outIsTerminal);
  }
  // With `input` on standard input.
  int RunWithInput(std::vector<std::string> args, const Bytes& input) {
    in_.clear();
    in_.str(std::string(input.begin(), input.end()));
    return Run(std::move(args));
  }

  // A simulated chip in memory; `model` empty: the window's 256-byte chip.
  std::string Chip(const std::string& model = "") {
    const std::string port = model.empty() ? "sim" : "sim:" + model;
    bridge_ = sim::BridgeNamed(port);
    EXPECT_NE(bridge_, nullptr);
    bridge_->SetClock(clock_);
    return port;
  }
  Bytes ChipBytes() const { return Bytes(bridge_->Chip().Bytes().begin(), bridge_->Chip().Bytes().end()); }
  void SetChip(const Bytes& bytes) {
    ASSERT_EQ(bytes.size(), bridge_->Chip().Bytes().size());
    ASSERT_TRUE(bridge_->Chip().SetBytes(bytes));
  }
  int WritesLogged() const {
    int n = 0;
    for (const sim::Selection& s : bridge_->Log())
      if (s.selected && !s.in.empty() && (s.in[0] & 0xF7) == kWrite) ++n;
    return n;
  }

  std::string File(const std::string& name, const Bytes& bytes) {
    PutFile(dir_ / name, bytes);
    return (dir_ / name).string();
  }

  sim::Bridge* bridge_ = nullptr;
  std::istringstream in_;  // what "-" reads
};

struct ChipCase {
  const char* model;  // "" for no --chip
  int size;
};

std::vector<std::string> WithChip(const ChipCase& chip, const std::string& port, std::vector<std::string> rest) {
  std::vector<std::string> args{"--port", port};
  if (*chip.model != '\0') {
    args.push_back("--chip");
    args.push_back(chip.model);
  }
  args.insert(args.end(), rest.begin(), rest.end());
  return args;
}

TEST_F(CliBinary, WriteReadAndCompareRoundTripForEachSize) {
  const ChipCase chips[] = {{"", 256}, {"25x010", 128}, {"25x040", 512}, {"25x640", 8192}};
  unsigned seed = 5;
  for (const ChipCase& chip : chips) {
    SCOPED_TRACE(*chip.model ? chip.model : "no --chip");
    const std::string port = Chip(*chip.model ? std::string(chip.model) : "");
    const Bytes image = RandomImage(static_cast<std::size_t>(chip.size), seed++);
    const std::string in = File(std::string("in-") + chip.model + ".bin", image);

    EXPECT_EQ(Run(WithChip(chip, port, {"write", in})), cli::kExitOk) << err_.str();
    EXPECT_EQ(ChipBytes(), image);

    // Upper case is a binary name too; the file holds the chip's bytes only.
    const fs::path back = dir_ / (std::string("back-") + chip.model + ".BIN");
    EXPECT_EQ(Run(WithChip(chip, port, {"read", back.string()})), cli::kExitOk) << err_.str();
    EXPECT_EQ(FileBytes(back), image);

    EXPECT_EQ(Run(WithChip(chip, port, {"compare", in})), cli::kExitOk) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), "データは一致しました。")) << err_.str();
    EXPECT_EQ(out_.str(), "");

    // One byte off, near the end: the first difference with both bytes.
    Bytes off = image;
    const std::size_t at = off.size() - 3;
    off[at] ^= 0x5A;
    const std::string other = File(std::string("off-") + chip.model + ".bin", off);
    EXPECT_EQ(Run(WithChip(chip, port, {"compare", other})), cli::kExitDiffers);
    char expected[96];
    std::snprintf(expected, sizeof expected, "（チップ 0x%02X、ファイル 0x%02X）", image[at], off[at]);
    EXPECT_TRUE(Contains(err_.str(), "データは一致しませんでした。")) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), expected)) << err_.str();
    sim::ResetSimulators();
  }
}

TEST_F(CliBinary, FilesOfTheWrongSizeAreRefusedWithBothSizesAndTheChipUntouched) {
  const std::string port = Chip();
  const Bytes held = RandomImage(256, 1);
  SetChip(held);
  for (const int size : {0, 1, 255, 257, 512, 4096}) {
    for (const char* command : {"write", "compare"}) {
      SCOPED_TRACE(std::string(command) + " of " + std::to_string(size) + " bytes");
      const std::string file = File("wrong.bin", Bytes(static_cast<std::size_t>(size), 0x00));
      bridge_->ClearLog();
      EXPECT_EQ(Run({"--port", port, command, file}), cli::kExitFileFailed);
      EXPECT_TRUE(Contains(err_.str(), "ファイルの読み込みに失敗しました。")) << err_.str();
      EXPECT_TRUE(Contains(err_.str(), "（ファイル " + std::to_string(size) + " バイト、チップ 256 バイト）"))
          << err_.str();
      EXPECT_EQ(WritesLogged(), 0);
      EXPECT_TRUE(bridge_->Log().empty()) << "the port was used for a file that cannot be loaded";
      EXPECT_EQ(ChipBytes(), held);
    }
  }
  // The chip's size is what counts: 256 bytes is wrong for --chip 25x080.
  const std::string small = File("small.bin", Bytes(256, 0x00));
  EXPECT_EQ(Run({"--port", Chip("25x080"), "--chip", "25x080", "write", small}), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), "（ファイル 256 バイト、チップ 1024 バイト）")) << err_.str();
}

TEST_F(CliBinary, TheNameOrFormatChoosesHowTheFileIsRead) {
  const Bytes image = RandomImage(256, 3);
  // HEX text under names of both kinds, and the chip's bytes likewise.
  const fs::path hexText = dir_ / "text.hex";
  ASSERT_EQ(SaveHexFile(hexText, image.data(), 256), 1);
  const Bytes text = FileBytes(hexText);
  struct Case {
    const char* name;
    Bytes contents;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"plain.bin", image, {}},
      {"upper.BIN", image, {}},
      {"mixed.Bin", image, {}},
      {"named.hex", text, {}},
      {"other.dat", text, {}},               // not .bin: Intel HEX, as always
      {"binary.hex", image, {"--format", "bin"}},
      {"binary.dat", image, {"--format=bin"}},
      {"text.bin", text, {"--format", "hex"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string port = Chip();
    const std::string file = File(c.name, c.contents);
    std::vector<std::string> args{"--port", port};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("write");
    args.push_back(file);
    EXPECT_EQ(Run(args), cli::kExitOk) << err_.str();
    EXPECT_EQ(ChipBytes(), image);
    sim::ResetSimulators();
  }
}

TEST_F(CliBinary, ReadSavesExactlyTheChipAndReplacesAFileWholeOrNotAtAll) {
  const std::string port = Chip();
  const Bytes chip = RandomImage(256, 9);
  SetChip(chip);

  // A longer file of that name becomes exactly the chip's 256 bytes, with
  // its permission bits kept.
  const fs::path target = dir_ / "dump.bin";
  PutFile(target, Bytes(1000, 0x11));
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Run({"--port", port, "read", target.string()}), cli::kExitOk) << err_.str();
  EXPECT_EQ(FileBytes(target), chip);
#ifndef _WIN32  // Windows has no permission bits beyond read-only
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
#endif

  // A read-only file is kept as it was, and nothing is left beside it.
  const fs::path kept = dir_ / "kept.bin";
  PutFile(kept, Bytes(10, 0x22));
  fs::permissions(kept, fs::perms::owner_read);
  EXPECT_EQ(Run({"--port", port, "read", kept.string()}), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), "ファイルの書き込みに失敗しました。")) << err_.str();
  EXPECT_EQ(FileBytes(kept), Bytes(10, 0x22));
  // A folder that does not exist.
  EXPECT_EQ(Run({"--port", port, "read", (dir_ / "missing" / "x.bin").string()}), cli::kExitFileFailed);

  int files = 0;
  for (const auto& entry : fs::directory_iterator(dir_.path())) {
    ++files;
    EXPECT_EQ(entry.path().filename().string().front() == '.', false) << entry.path();
  }
  EXPECT_EQ(files, 2);
}

TEST_F(CliBinary, DashWithFormatBinIsStandardInputAndOutput) {
  const std::string port = Chip();
  const Bytes image = RandomImage(256, 21);
  EXPECT_EQ(RunWithInput({"--port", port, "--format", "bin", "write", "-"}, image), cli::kExitOk) << err_.str();
  EXPECT_EQ(ChipBytes(), image);
  EXPECT_EQ(RunWithInput({"--port", port, "--format=bin", "compare", "-"}, image), cli::kExitOk) << err_.str();

  EXPECT_EQ(Run({"--port", port, "--format", "bin", "read", "-"}), cli::kExitOk) << err_.str();
  EXPECT_EQ(out_.str(), std::string(image.begin(), image.end()));
  EXPECT_FALSE(fs::exists("-"));

  // Too short and too long a stream, each named with its length; a stream
  // is read only one byte past the chip, so a longer one is "longer".
  for (const std::size_t n : {std::size_t{255}, std::size_t{257}, std::size_t{300}}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(RunWithInput({"--port", port, "--format", "bin", "write", "-"}, Bytes(n, 0x00)), cli::kExitFileFailed);
    EXPECT_TRUE(Contains(err_.str(), "ファイル: 標準入力\n")) << err_.str();
    const std::string length = n < 256 ? std::to_string(n) + " バイト" : "256 バイトより大きい";
    EXPECT_TRUE(Contains(err_.str(), "（ファイル " + length + "、チップ 256 バイト）")) << err_.str();
    EXPECT_EQ(ChipBytes(), image);
  }
}

TEST_F(CliBinary, CommandLinesThatAreRefused) {
  const std::string bin = File("x.bin", Bytes(256, 0));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"- for read without --format", {"read", "-"}, "--format hex または --format bin を指定してください。"},
      {"- for write without --format", {"write", "-"}, "--format hex または --format bin を指定してください。"},
      {"- for compare without --format", {"compare", "-"}, "--format hex または --format bin を指定してください。"},
      {"unknown format", {"--format", "srec", "write", bin}, "ファイルの形式が正しくありません: \"srec\""},
      {"format in upper case", {"--format=BIN", "write", bin}, "ファイルの形式が正しくありません: \"BIN\""},
      {"format without value", {"write", bin, "--format"}, "--format に形式（hex または bin）を指定してください。"},
      {"format for dump", {"--format", "bin", "dump"}, "--format は read、write、compare、job log でのみ使えます。"},
      {"diff for write", {"write", "--diff", bin}, "--diff は compare でのみ使えます。"},
      {"diff for dump", {"dump", "--diff"}, "--diff は compare でのみ使えます。"},
      {"color without diff", {"compare", "--color", "always", bin}, "--color は compare --diff でのみ使えます。"},
      {"unknown color", {"compare", "--diff", "--color=sometimes", bin}, "--color の指定が正しくありません: \"sometimes\""},
      {"color without value", {"compare", bin, "--diff", "--color"}, "--color にいつ色を使うか"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"--port", "sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Run(args), cli::kExitUsage);
    EXPECT_TRUE(Contains(err_.str(), c.message)) << err_.str();
    EXPECT_EQ(out_.str(), "");
  }
}

// compare --diff through the whole program: the usual result, then the
// picture on standard output; colour as --color, the terminal and NO_COLOR
// say.
TEST_F(CliBinary, CompareDiffPrintsThePictureAfterTheResult) {
  const std::string port = Chip();
  Bytes chip(256);
  for (int i = 0; i < 256; ++i) chip[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  SetChip(chip);
  Bytes file = chip;
  file[0x25] = 0xA5;
  file[0x26] = 0xA5;
  file[0x27] = 0xA5;
  const std::string differs = File("differs.bin", file);
  const std::string equal = File("equal.bin", chip);

  EXPECT_EQ(Run({"--port", port, "compare", "--diff", differs}), cli::kExitDiffers);
  EXPECT_TRUE(Contains(err_.str(), "最初に異なるアドレス: 0x25（チップ 0x25、ファイル 0xA5）")) << err_.str();
  EXPECT_TRUE(Contains(out_.str(),
                       "0010: 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F \n"
                       "0020: 20 21 22 23 24 25*26*27*28 29 2A 2B 2C 2D 2E 2F \n"
                       "file:                A5 A5 A5\n"
                       "0030: 30 31 "))
      << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "00F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n"
                                   "0x25–0x27: chip 25 26 27, file A5 A5 A5\n"))
      << out_.str();
  EXPECT_FALSE(Contains(out_.str(), "\x1b[")) << "no colour into a file or pipe";

  // The whole chip read, also when the first block differs: the last run
  // is found.
  EXPECT_EQ(Run({"--port", port, "compare", "--diff", equal}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "データは一致しました。")) << err_.str();
  EXPECT_EQ(out_.str().find('*'), std::string::npos) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "00F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF \n")) << out_.str();

  struct Colour {
    const char* what;
    std::vector<std::string> options;
    bool terminal;
    const char* noColour;  // NO_COLOR, or null for unset
    bool coloured;
  };
  const Colour colours[] = {
      {"auto, a terminal", {}, true, nullptr, true},
      {"auto, a terminal, NO_COLOR=1", {}, true, "1", false},
      {"auto, a terminal, NO_COLOR empty", {}, true, "", true},
      {"auto, no terminal", {}, false, nullptr, false},
      {"--color auto, a terminal", {"--color", "auto"}, true, nullptr, true},
      {"--color always, no terminal", {"--color", "always"}, false, nullptr, true},
      {"--color=always over NO_COLOR", {"--color=always"}, false, "1", true},
      {"--color never, a terminal", {"--color", "never"}, true, nullptr, false},
  };
  for (const Colour& c : colours) {
    SCOPED_TRACE(c.what);
    ScopedEnv env("NO_COLOR", c.noColour);
    std::vector<std::string> args{"--port", port, "compare", "--diff"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(differs);
    EXPECT_EQ(Run(args, c.terminal), cli::kExitDiffers);
    EXPECT_EQ(Contains(out_.str(), "\x1b[1;31m25\x1b[0m"), c.coloured) << out_.str();
    EXPECT_EQ(Contains(out_.str(), "25*26*27*"), !c.coloured) << out_.str();
    EXPECT_TRUE(Contains(out_.str(), "0x25–0x27: chip 25 26 27, file A5 A5 A5\n")) << out_.str();
  }

  // Without --diff nothing goes to standard output.
  EXPECT_EQ(Run({"--port", port, "compare", differs}, true), cli::kExitDiffers);
  EXPECT_EQ(out_.str(), "");
  // A failure shows no picture.
  EXPECT_EQ(Run({"--port", (dir_ / "no-such-device").string(), "compare", "--diff", differs}), cli::kExitPortFailed);
  EXPECT_EQ(out_.str(), "");
}

}  // namespace
