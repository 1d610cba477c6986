#include "cli/cli.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "device/chip_ops.h"
#include "device/link.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/messages.h"

#ifndef EEP25_VERSION
#error "EEP25_VERSION is set by the build from the project's version"
#endif

namespace cli {
namespace {

constexpr std::string_view kProgram = "eep25-cli";
constexpr int kDefaultComNumber = 3;  // the window starts on COM3 too
constexpr int kLastComNumber = 10;

constexpr std::string_view kUsage =
    "使い方: eep25-cli [--port P] read FILE.hex | write [--no-verify] FILE.hex | compare FILE.hex | dump";

constexpr std::string_view kHelp =
    "使い方: eep25-cli [--port P] <コマンド> [FILE.hex]\n"
    "\n"
    "SPIブリッジにつないだ 256 バイトの 25 シリーズ SPI EEPROM を読み書きします。\n"
    "\n"
    "コマンド:\n"
    "  read FILE.hex      チップを読み出して Intel HEX ファイルに保存します\n"
    "  write FILE.hex     ファイルを 0xFF で消去したイメージに読み込んでチップに書き込み、\n"
    "                     読み戻して照合します\n"
    "  compare FILE.hex   チップとファイルを比較します\n"
    "  dump               チップを読み出して 16 行の一覧を表示します\n"
    "\n"
    "オプション:\n"
    "  --port P      ポート: COM1〜COM10、デバイスのパス（/dev/ttyUSB0 など）、\n"
    "                sim（メモリー上の模擬チップ）、sim:PATH（PATH に保存される模擬チップ）。\n"
    "                既定は COM3\n"
    "  --no-verify   write の後の照合を省きます\n"
    "  --help        この説明を表示します\n"
    "  --version     版を表示します\n"
    "\n"
    "COMn は環境変数 EEP25_COMn で別のデバイスに対応付けられます（例: EEP25_COM3=/dev/ttyUSB0）。\n"
    "\n"
    "終了コード:\n"
    "  0  成功\n"
    "  1  チップの内容がファイルと異なる（compare、または write の後の照合）\n"
    "  2  コマンドラインの誤り\n"
    "  3  ポートを開けない\n"
    "  4  SPIデバイスとの通信の失敗、または書き込みが完了しない\n"
    "  5  HEX ファイルを読み書きできない\n";

// Where the chip is: COMn, opened as the window opens it, or a name the
// serial-port layer resolves.
struct PortChoice {
  int comNumber = 0;  // 1 to 10, or 0 when `name` is used
  std::string name;
};

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// COM1 to COM10 in any case, "sim", "sim:PATH", or a path (anything with a
// folder separator in it). Windows spells its other ports "\\.\COM11".
std::optional<PortChoice> ParsePort(const std::string& text) {
  if (text.size() > 3 && EqualsIgnoringCase(std::string_view(text).substr(0, 3), "com")) {
    const std::string_view digits = std::string_view(text).substr(3);
    if (digits.size() > 2 || digits.front() == '0') return std::nullopt;
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > kLastComNumber) return std::nullopt;
    return PortChoice{n, {}};
  }
  if (text == "sim") return PortChoice{0, text};
  if (text.rfind("sim:", 0) == 0) {
    if (text.size() == 4) return std::nullopt;
    return PortChoice{0, text};
  }
  if (text.find_first_of("/\\") != std::string::npos) return PortChoice{0, text};
  return std::nullopt;
}

struct Command {
  std::string name;
  std::vector<std::string> operands;
  PortChoice port{kDefaultComNumber, {}};
  bool verify = true;
  bool help = false;
  bool version = false;
};

struct Parsed {
  Command command;
  std::string problem;  // empty when the command line was understood
};

Parsed Parse(std::span<const std::string> args) {
  Parsed parsed;
  Command& c = parsed.command;
  bool noVerify = false;
  bool optionsEnded = false;
  std::vector<std::string> words;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
    } else if (arg == "--help" || arg == "-h") {
      c.help = true;
    } else if (arg == "--version") {
      c.version = true;
    } else if (arg == "--no-verify") {
      noVerify = true;
    } else if (arg == "--port" || arg.rfind("--port=", 0) == 0) {
      std::string value;
      if (arg == "--port") {
        if (i + 1 == args.size()) {
          parsed.problem = "--port にポートを指定してください。";
          return parsed;
        }
        value = args[++i];
      } else {
        value = arg.substr(7);
      }
      const std::optional<PortChoice> port = ParsePort(value);
      if (!port) {
        parsed.problem = "ポートの指定が正しくありません: \"" + value +
                         "\"（COM1〜COM10、デバイスのパス、sim、sim:PATH のいずれか）";
        return parsed;
      }
      c.port = *port;
    } else {
      parsed.problem = "不明なオプションです: " + arg;
      return parsed;
    }
  }
  if (c.help || c.version) return parsed;

  if (words.empty()) {
    parsed.problem = "コマンドを指定してください。";
    return parsed;
  }
  c.name = words.front();
  c.operands.assign(words.begin() + 1, words.end());
  const bool takesFile = c.name == "read" || c.name == "write" || c.name == "compare";
  if (!takesFile && c.name != "dump") {
    parsed.problem = "不明なコマンドです: " + c.name;
  } else if (takesFile && c.operands.empty()) {
    parsed.problem = c.name + " には HEX ファイルを指定してください。";
  } else if (c.operands.size() > (takesFile ? 1u : 0u)) {
    parsed.problem = "余分な引数があります: " + c.operands[takesFile ? 1 : 0];
  } else if (noVerify && c.name != "write") {
    parsed.problem = "--no-verify は write でのみ使えます。";
  }
  c.verify = !noVerify;
  return parsed;
}

// The one way a message reaches the user: the fixed text, then its cause.
void Report(std::ostream& err, std::string_view text, const std::string& cause = {}) {
  err << kProgram << ": " << text << '\n';
  if (!cause.empty()) err << cause << '\n';
}

std::string Hex2(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
  return text;
}

// The port for one command, closed when the command ends on any path.
class PortSession {
 public:
  PortSession() = default;
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;
  ~PortSession() { Close(); }

  bool Open(const PortChoice& port, std::ostream& err) {
    serial::OpenError why;
    open_ = port.comNumber != 0 ? OpenPort(port.comNumber - 1, &why) : OpenPortByName(port.name, &why);
    if (!open_) Report(err, messages::kPortOpenFailed, messages::DescribeOpenError(why, port.comNumber));
    return open_;
  }

  void Close() {
    if (open_) ClosePort();
    open_ = false;
  }

 private:
  bool open_ = false;
};

int LinkFailed(std::ostream& err, LinkResult result) {
  Report(err, messages::LinkFailureText(result), messages::DescribeLinkFailure(LastLinkFailure()));
  return kExitLinkFailed;
}

using Image = std::array<std::uint8_t, ImageSize>;

// Arguments are UTF-8 (on Windows through the programs' manifest), but a
// narrow string given to std::filesystem::path is read in the platform's own
// narrow encoding there; spelled as UTF-8 it means the same file everywhere.
std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The file into an image erased to ErasedByte, as the window opens one.
bool LoadImage(const std::string& file, Image& image, std::ostream& err) {
  image.fill(ErasedByte);
  HexLoadReport report;
  if (LoadHexFile(FilePath(file), image.data(), ImageSize, &report) != 0) return true;
  Report(err, messages::kFileReadFailed, "ファイル: " + file + "\n" + messages::DescribeHexLoad(report));
  return false;
}

int ShowComparison(const CompareResult& result, std::ostream& err) {
  if (result.link != LinkResult::Ok) return LinkFailed(err, result.link);
  if (result.equal) {
    Report(err, messages::kDataMatched);
    return kExitOk;
  }
  Report(err, messages::kDataMismatched,
         "最初に異なるアドレス: " + Hex2(result.address) + "（チップ " + Hex2(result.chipByte) + "、ファイル " +
             Hex2(result.imageByte) + "）");
  return kExitDiffers;
}

// A bar that redraws its one line in place, so it is only drawn on a
// terminal; in a log or a pipe it would be 64 lines of noise.
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool shown) : err_(err), shown_(shown) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { Finish(); }

  void Show(int written) {
    if (!shown_) return;
    constexpr int kCells = 32;
    const int filled = written * kCells / ChipSize;
    char count[16];
    std::snprintf(count, sizeof count, "%3d/%d", written, ChipSize);
    err_ << "\r書き込み中 [" << std::string(static_cast<std::size_t>(filled), '#')
         << std::string(static_cast<std::size_t>(kCells - filled), '-') << "] " << count << " バイト" << std::flush;
    drawn_ = true;
  }

  // Ends the bar's line, so that what follows starts on a line of its own.
  void Finish() {
    if (drawn_) err_ << '\n' << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  bool shown_;
  bool drawn_ = false;
};

// Reads the whole chip into `chip`, the port closed again before any message.
int ReadWholeChip(const Command& c, Image& chip, std::ostream& err) {
  LinkResult r;
  {
    PortSession port;
    if (!port.Open(c.port, err)) return kExitPortFailed;
    r = ReadChip(chip);
  }
  return r == LinkResult::Ok ? kExitOk : LinkFailed(err, r);
}

int Read(const Command& c, std::ostream& err) {
  Image chip;
  if (const int status = ReadWholeChip(c, chip, err); status != kExitOk) return status;
  const std::string& file = c.operands.front();
  if (SaveHexFile(FilePath(file), chip.data(), ImageSize) == 0) {
    Report(err, messages::kFileWriteFailed, "ファイル: " + file + "\n" + messages::DescribeHexSave());
    return kExitFileFailed;
  }
  return kExitOk;
}

int Write(const Command& c, std::ostream& err, bool errIsTerminal) {
  Image image;
  if (!LoadImage(c.operands.front(), image, err)) return kExitFileFailed;
  PortSession port;
  if (!port.Open(c.port, err)) return kExitPortFailed;
  LinkResult written;
  {
    ProgressBar bar(err, errIsTerminal);
    written = WriteChip(image, [&bar](int bytes) { bar.Show(bytes); });
  }
  if (written != LinkResult::Ok || !c.verify) {
    port.Close();
    return written == LinkResult::Ok ? kExitOk : LinkFailed(err, written);
  }
  const CompareResult check = CompareChip(image);
  port.Close();
  return ShowComparison(check, err);
}

int Compare(const Command& c, std::ostream& err) {
  Image image;
  if (!LoadImage(c.operands.front(), image, err)) return kExitFileFailed;
  PortSession port;
  if (!port.Open(c.port, err)) return kExitPortFailed;
  const CompareResult result = CompareChip(image);
  port.Close();
  return ShowComparison(result, err);
}

int Dump(const Command& c, std::ostream& out, std::ostream& err) {
  Image chip;
  if (const int status = ReadWholeChip(c, chip, err); status != kExitOk) return status;
  for (const std::string& line : FormatListing(chip)) out << line << '\n';
  return kExitOk;
}

}  // namespace

int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal) {
  const Parsed parsed = Parse(args);
  if (!parsed.problem.empty()) {
    err << kProgram << ": " << parsed.problem << '\n' << kUsage << '\n' << "詳しくは eep25-cli --help を見てください。\n";
    return kExitUsage;
  }
  const Command& c = parsed.command;
  if (c.help) {
    out << kHelp;
    return kExitOk;
  }
  if (c.version) {
    out << kProgram << ' ' << EEP25_VERSION << '\n';
    return kExitOk;
  }
  if (c.name == "read") return Read(c, err);
  if (c.name == "write") return Write(c, err, errIsTerminal);
  if (c.name == "compare") return Compare(c, err);
  return Dump(c, out, err);
}

}  // namespace cli
