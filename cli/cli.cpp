#include "cli/cli.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "chips/chip_table.h"
#include "cli/diff_listing.h"
#include "device/dtr_bridge.h"
#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "device/family_ops.h"
#include "image/binary_file.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/binary_messages.h"
#include "messages/chip_messages.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"

#ifndef EEP25_VERSION
#error "EEP25_VERSION is set by the build from the project's version"
#endif

namespace cli {
namespace {

constexpr std::string_view kProgram = "eep25-cli";
constexpr int kDefaultComNumber = 3;  // the window starts on COM3 too
constexpr int kLastComNumber = 10;

constexpr std::string_view kUsage =
    "使い方: eep25-cli [--port P] [--chip NAME [--page N]] [--no-probe] [--format F] read [--no-verify] FILE |\n"
    "        write [--all] [--unprotect] [--no-verify] [--force] FILE |\n"
    "        compare [--diff [--color WHEN]] [--force] FILE | dump [--no-verify]";

constexpr std::string_view kHelp =
    "使い方: eep25-cli [--port P] [--chip NAME [--page N]] [--format F] <コマンド> [FILE]\n"
    "\n"
    "SPIブリッジにつないだ 25 シリーズの SPI EEPROM（128 バイト〜128 KiB）を読み書きします。\n"
    "\n"
    "コマンド:\n"
    "  read FILE          チップを 2 回読み出して照らし合わせ、ファイルに保存します\n"
    "  write FILE         ファイルを 0xFF で消去したイメージに読み込み、チップと異なる部分だけを\n"
    "                     書き込んで、読み戻して照合します\n"
    "  compare FILE       チップとファイルを比較します\n"
    "  dump               チップを 2 回読み出して照らし合わせ、16 バイトずつの一覧を表示します\n"
    "\n"
    "FILE は Intel HEX ファイル、または名前が .bin で終わる（大文字小文字は問わない）バイナリファイル\n"
    "（チップとちょうど同じ大きさ）です。--format で形式を決めることもできます。\n"
    "FILE に - を指定すると、read は標準出力に書き、write と compare は標準入力から読みます\n"
    "（--format が必要です）。標準入力は、バイナリならチップの大きさより 1 バイト多くまで、\n"
    "HEX なら 64 MiB まで（チップに収まらないデータがあればそこまで）しか読みません。\n"
    "HEX ファイルにチップに収まらないアドレスのデータがあれば、write と compare は断ります。\n"
    "FILE には通常のファイルだけを指定できます（デバイスや FIFO は - とリダイレクトで）。\n"
    "\n"
    "オプション:\n"
    "  --port P      ポート: COM1〜COM10、デバイスのパス（/dev/ttyUSB0 など）、\n"
    "                sim（メモリー上の模擬チップ）、sim:PATH（PATH に保存される模擬チップ）、\n"
    "                sim:CHIP、sim:CHIP:PATH（CHIP の模擬チップ。例: sim:25x640）、\n"
    "                rfc2217://HOST:PORT（別のマシンの ser2net などが RFC 2217 で公開するポート。\n"
    "                ?baud=115200 を付けると回線速度も設定します）、\n"
    "                serprog:DEVICE（シリアルポート DEVICE の serprog のプログラマー）、\n"
    "                serprog://HOST:PORT（TCP でつながる serprog のプログラマー）、\n"
    "                ch341a:（最初の CH341A USB プログラマー）、ch341a:BUS-ADDR（lsusb のバス番号と\n"
    "                アドレスの CH341A。例: ch341a:1-4）、spidev:/dev/spidevB.C（Linux のカーネルの\n"
    "                SPI デバイス。Raspberry Pi など）、ftdi:（最初の FT232H）、ftdi:VID:PID[:INDEX]\n"
    "                （例: ftdi:0403:6010 の FT2232H。既定の SPI クロックは 1 MHz。?interface=B で\n"
    "                FT2232H のインターフェース B）。\n"
    "                serprog とこれらのプログラマーには ?spi=HZ で SPI クロックも指定できます。\n"
    "                既定は COM3\n"
    "  --chip NAME   チップ: 25x010、25x020、25x040、25x080、25x160、25x320、25x640、\n"
    "                25x128、25x256、25x512、25x1024。メーカーの型番も使えます\n"
    "                （25LC640A、25AA020A、M95640、AT25640B、CAT25M01 など）。\n"
    "                省略すると 256 バイトのチップを\n"
    "                どのページにも収まる 4 バイトずつ書き込みます\n"
    "  --page N      チップのページの大きさ（バイト、2 のべき乗）。省略するとチップの表の\n"
    "                ページ（どのメーカーのチップにもある最小のページ）を使います\n"
    "  --all         write で、チップにすでにある部分も含めてすべて書き込みます\n"
    "  --unprotect   write で、チップのブロック保護（BP1:BP0）を解除してから書き込みます\n"
    "  --no-probe    チップが応答するかの確認（WREN/WRDI と状態レジスタ）を省きます\n"
    "  --no-verify   write の後の照合、read と dump の 2 回目の読み出しを省きます\n"
    "  --force       読み飛ばされた行（行の途中の「:」、CR だけの改行）のある\n"
    "                ファイルも write で書き込みます。write と compare で、チップに収まらない\n"
    "                データのある HEX ファイルも、収まる部分だけを使います\n"
    "  --format F    ファイルの形式: hex（Intel HEX）または bin（バイナリ）。名前の拡張子より優先します\n"
    "  --diff        compare で、チップの一覧に異なるバイトの印とファイルのバイトを添え、\n"
    "                異なる範囲ごとに 1 行ずつ表示します\n"
    "  --color WHEN  --diff の色: auto（標準出力が端末で、環境変数 NO_COLOR がないときだけ）、\n"
    "                always、never。既定は auto。色がないときは異なるバイトの後に * を付けます\n"
    "  --verbose     ポートを開いた後、その先にあるもの（SPIブリッジ、または serprog の\n"
    "                プログラマーの名前、インターフェースの版、ストリームバッファーの大きさ）を\n"
    "                標準エラー出力に 1 行で表示します\n"
    "  --help        この説明を表示します\n"
    "  --version     版を表示します\n"
    "\n"
    "COMn は環境変数 EEP25_COMn で別のデバイスに対応付けられます（例: EEP25_COM3=/dev/ttyUSB0）。\n"
    "\n"
    "終了コード:\n"
    "  0  成功\n"
    "  1  チップの内容がファイルと異なる（compare、または write の後の照合）\n"
    "  2  コマンドラインの誤り（--chip、--port、--page を 2 回以上指定したときを含む）\n"
    "  3  ポートを開けない\n"
    "  4  SPIデバイスとの通信の失敗（チップが応答しない、読み出しが安定しないを含む）、\n"
    "     書き込みが完了しない、またはチップが書き込み保護されている\n"
    "  5  ファイルを読み書きできない（バイナリファイルの大きさがチップと違うときを含む）、\n"
    "     または write がファイルを拒んだ、または write か compare がチップに収まらない\n"
    "     データのあるファイルを拒んだ、または標準出力に書き込めない\n"
    "  130  Ctrl+C（SIGINT）で中断した（実行中の転送を終えてから止まります）\n"
    "  143  SIGTERM（Windows ではコンソールを閉じたとき）で中断した\n";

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

// COM1 to COM10 in any case, "sim", "sim:PATH", a serprog name, a programmer
// ("ch341a:", "spidev:PATH", "ftdi:"), or a path (anything with a folder separator in
// it). Windows spells its other ports "\\.\COM11".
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
  // "sim" may carry options ("sim?latency=16"), as any port name may.
  if (text == "sim" || text.rfind("sim?", 0) == 0) return PortChoice{0, text};
  if (text.rfind("sim:", 0) == 0) {
    if (text.size() == 4) return std::nullopt;
    return PortChoice{0, text};
  }
  // A serprog programmer: serprog:DEVICE or serprog://HOST:PORT.
  if (text.rfind("serprog:", 0) == 0) {
    if (text.size() == 8) return std::nullopt;
    return PortChoice{0, text};
  }
  // The programmers that are not serial ports; ports/ reads the rest.
  if (text == "ch341a" || text.rfind("ch341a:", 0) == 0 || text.rfind("spidev:", 0) == 0) return PortChoice{0, text};
  // An FTDI board, also bare with options ("ftdi?spi=6000000").
  if (text == "ftdi" || text.rfind("ftdi:", 0) == 0 || text.rfind("ftdi?", 0) == 0) return PortChoice{0, text};
  if (text.find_first_of("/\\") != std::string::npos) return PortChoice{0, text};
  return std::nullopt;
}

enum class ImageFormat { Hex, Binary };
enum class ColourWhen { Auto, Always, Never };

struct Command {
  std::string name;
  std::vector<std::string> operands;
  PortChoice port{kDefaultComNumber, {}};
  bool verify = true;
  bool help = false;
  bool version = false;
  // The chip: the window's 256-byte chip in 4-byte blocks unless --chip or
  // --page names it.
  ChipGeometry chip = WindowChipGeometry();
  bool chipNamed = false;
  bool probe = true;      // --no-probe clears it
  bool all = false;       // --all: write every chunk
  bool unprotect = false; // --unprotect: clear BP1:BP0 before writing
  bool force = false;     // --force: write a file with passed-over lines
  // The file's format: --format, or else the file's name decides.
  std::optional<ImageFormat> format;
  bool diff = false;  // compare --diff: the picture of the differences
  ColourWhen colour = ColourWhen::Auto;
  bool verbose = false;  // --verbose: say what is behind the port once it is open
};

// The value of an option given as "--name VALUE" or "--name=VALUE"; `i`
// moves past a separate value. Empty and false when `arg` is not `name`.
struct OptionValue {
  bool matched = false;
  bool missing = false;
  std::string value;
};
OptionValue TakeValue(std::span<const std::string> args, std::size_t& i, std::string_view name) {
  const std::string& arg = args[i];
  OptionValue v;
  if (arg == name) {
    v.matched = true;
    if (i + 1 == args.size())
      v.missing = true;
    else
      v.value = args[++i];
  } else if (arg.size() > name.size() && arg.compare(0, name.size(), name) == 0 && arg[name.size()] == '=') {
    v.matched = true;
    v.value = arg.substr(name.size() + 1);
  }
  return v;
}

std::string ChipNames() {
  std::string names;
  for (const ChipType& type : ChipTypes()) names += (names.empty() ? "" : "、") + std::string(type.name);
  return names;
}

// A power of two from 1 to `limit`, in decimal without sign or leading zero.
std::optional<int> ParsePage(const std::string& text, int limit) {
  if (text.empty() || text.size() > 7 || text.front() == '0') return std::nullopt;
  int n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n > limit || (n & (n - 1)) != 0) return std::nullopt;
  return n;
}

struct Parsed {
  Command command;
  std::string problem;  // empty when the command line was understood
};

Parsed Parse(std::span<const std::string> args) {
  Parsed parsed;
  Command& c = parsed.command;
  bool noVerify = false;
  bool optionsEnded = false;
  std::optional<std::string> chipName;
  std::optional<std::string> pageText;
  bool colourGiven = false;
  bool portGiven = false;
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
    } else if (arg == "--no-probe") {
      c.probe = false;
    } else if (arg == "--all") {
      c.all = true;
    } else if (arg == "--unprotect") {
      c.unprotect = true;
    } else if (arg == "--force") {
      c.force = true;
    } else if (arg == "--diff") {
      c.diff = true;
    } else if (arg == "--verbose") {
      c.verbose = true;
    } else if (const OptionValue format = TakeValue(args, i, "--format"); format.matched) {
      if (format.value == "hex") {
        c.format = ImageFormat::Hex;
      } else if (format.value == "bin") {
        c.format = ImageFormat::Binary;
      } else {
        parsed.problem = format.missing ? "--format に形式（hex または bin）を指定してください。"
                                        : "ファイルの形式が正しくありません: \"" + format.value + "\"（hex または bin）";
        return parsed;
      }
    } else if (const OptionValue colour = TakeValue(args, i, "--color"); colour.matched) {
      if (colour.value == "auto") {
        c.colour = ColourWhen::Auto;
      } else if (colour.value == "always") {
        c.colour = ColourWhen::Always;
      } else if (colour.value == "never") {
        c.colour = ColourWhen::Never;
      } else {
        parsed.problem = colour.missing ? "--color にいつ色を使うか（auto、always、never）を指定してください。"
                                        : "--color の指定が正しくありません: \"" + colour.value +
                                              "\"（auto、always、never のいずれか）";
        return parsed;
      }
      colourGiven = true;
    } else if (const OptionValue chip = TakeValue(args, i, "--chip"); chip.matched) {
      if (chip.missing) {
        parsed.problem = "--chip にチップの名前を指定してください。";
        return parsed;
      }
      if (chipName) {
        parsed.problem = messages::DescribeRepeatedOption("--chip");
        return parsed;
      }
      chipName = chip.value;
    } else if (const OptionValue page = TakeValue(args, i, "--page"); page.matched) {
      if (page.missing) {
        parsed.problem = "--page にページの大きさを指定してください。";
        return parsed;
      }
      if (pageText) {
        parsed.problem = messages::DescribeRepeatedOption("--page");
        return parsed;
      }
      pageText = page.value;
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
      // A second port would silently win over the first, and a script
      // would write a chip other than the one it meant.
      if (portGiven) {
        parsed.problem = messages::DescribeRepeatedOption("--port");
        return parsed;
      }
      portGiven = true;
      const std::optional<PortChoice> port = ParsePort(value);
      if (!port) {
        parsed.problem = "ポートの指定が正しくありません: \"" + value +
                         "\"（COM1〜COM10、デバイスのパス、sim、sim:PATH、rfc2217://HOST:PORT、serprog:DEVICE、"
                         "serprog://HOST:PORT、ch341a:、spidev:PATH、ftdi: のいずれか）";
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
    parsed.problem = c.name + " にはファイル（.hex または .bin）を指定してください。";
  } else if (takesFile && c.operands.front().empty()) {
    parsed.problem = c.name + " に指定したファイル名が空です。";
  } else if (c.operands.size() > (takesFile ? 1u : 0u)) {
    parsed.problem = "余分な引数があります: " + c.operands[takesFile ? 1 : 0];
  } else if (noVerify && c.name == "compare") {
    parsed.problem = "--no-verify は write、read、dump でのみ使えます。";
  } else if (c.all && c.name != "write") {
    parsed.problem = "--all は write でのみ使えます。";
  } else if (c.unprotect && c.name != "write") {
    parsed.problem = "--unprotect は write でのみ使えます。";
  } else if (c.force && c.name != "write" && c.name != "compare") {
    parsed.problem = "--force は write と compare でのみ使えます。";
  } else if (c.diff && c.name != "compare") {
    parsed.problem = "--diff は compare でのみ使えます。";
  } else if (colourGiven && !c.diff) {
    parsed.problem = "--color は compare --diff でのみ使えます。";
  } else if (c.format && !takesFile) {
    parsed.problem = "--format は read、write、compare でのみ使えます。";
  } else if (takesFile && c.operands.front() == "-" && !c.format) {
    // Standard input and output have no name to tell the format by.
    parsed.problem = "-（標準入力・標準出力）には --format hex または --format bin を指定してください。";
  }
  if (!parsed.problem.empty()) return parsed;
  c.verify = !noVerify;

  if (chipName) {
    const ChipType* type = FindChipByPartNumber(*chipName);
    if (type == nullptr) {
      parsed.problem = messages::DescribeUnknownChip(*chipName, ChipNames(), NearestChipName(*chipName));
      return parsed;
    }
    c.chip = GeometryOf(*type);
    c.chipNamed = true;
  }
  if (pageText) {
    const std::optional<int> page = ParsePage(*pageText, c.chip.size);
    if (!page) {
      parsed.problem = "ページの大きさが正しくありません: \"" + *pageText + "\"（1〜" + std::to_string(c.chip.size) +
                       " の 2 のべき乗のバイト数）";
      return parsed;
    }
    c.chip.page = *page;
    c.chipNamed = true;
  }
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

// The stop request of the run under way, and whether its stop has been told.
StopRequest runStop;
bool stopReported = false;

int StopSignal() { return runStop ? runStop() : 0; }

// The --verbose line: which bus serves the port.
std::string BusLine(const std::string& shown, const ports::BusDescription& bus) {
  using Kind = ports::BusDescription::Kind;
  switch (bus.kind) {
    case Kind::Serprog:
      return messages::DescribeSerprogBus(shown, bus.programmer, bus.interfaceVersion, bus.streamBuffer);
    case Kind::Ch341a:
      return messages::DescribeProgrammerBus(shown, "CH341A");
    case Kind::Ftdi:
      return messages::DescribeProgrammerBus(shown, "FT232H/FT2232H");
    case Kind::Spidev:
      return messages::DescribeProgrammerBus(shown, "Linux spidev");
    case Kind::DtrBridge:
      break;
  }
  return messages::DescribeDtrBridgeBus(shown);
}

// The bridge for one command, its port closed when the command ends on any
// path.
class PortSession {
 public:
  PortSession() = default;
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // `verbose` (--verbose): one line on `err` says what is behind the port.
  bool Open(const PortChoice& port, const PortAccess& access, std::ostream& err, bool verbose) {
    serial::OpenError why;
    const std::string path = port.comNumber != 0 ? ports::ComPortPath(port.comNumber) : port.name;
    bus_ = access.openBus
               ? access.openBus(path, &why)
               : ports::OpenBus(path, access.clock != nullptr ? *access.clock : serial::SystemClock(), &why, access.open);
    if (bus_ == nullptr) {
      Report(err, messages::kPortOpenFailed, messages::DescribeOpenError(why, port.comNumber));
      return false;
    }
    if (verbose) {
      const std::string shown = port.comNumber != 0 ? "COM" + std::to_string(port.comNumber) : port.name;
      err << BusLine(shown, ports::DescribeBus(*bus_)) << std::endl;
    }
    // The bus asks the run's request before every transaction.
    if (runStop) bus_->SetStopRequest([] { return StopSignal() != 0; });
    return true;
  }

  SpiBus& Bus() { return *bus_; }

 private:
  std::unique_ptr<SpiBus> bus_;
};

// Not an exit status: a command that failed after a stop was asked for
// (the link refused its next transaction, or the one running failed) says
// so with what it had done, instead of the failure.
constexpr int kStopPending = -1;

int LinkFailed(std::ostream& err, const SpiBus& bus, LinkResult result) {
  if (StopSignal() != 0) return kStopPending;
  const LinkFailure failure = bus.LastFailure();
  Report(err, messages::LinkFailureText(result), messages::DescribeLinkFailure(failure));
  // A server that answers that its port is in use gave no port to use.
  return messages::SaysPortInUse(failure) ? kExitPortFailed : kExitLinkFailed;
}

std::string SignalName(int signal) {
  if (signal == SIGINT) return "SIGINT、Ctrl+C";
  if (signal == SIGTERM) return "SIGTERM";
  return "シグナル " + std::to_string(signal);
}

// Tells that the run stopped on request and what it had done by then; the
// status for it. The port is closed already.
int Interrupted(std::ostream& err, const std::string& done) {
  const int signal = StopSignal();
  Report(err, "中断しました（" + SignalName(signal) + "）。", done);
  stopReported = true;
  return 128 + signal;
}

// For the whole run: the run's request, which each command's bus asks.
class StopWatch {
 public:
  explicit StopWatch(const StopRequest& stop) {
    runStop = stop;
    stopReported = false;
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  ~StopWatch() { runStop = nullptr; }
};

using Image = std::vector<std::uint8_t>;

// Arguments are UTF-8 (on Windows through the programs' manifest), but a
// narrow string given to std::filesystem::path is read in the platform's own
// narrow encoding there; spelled as UTF-8 it means the same file everywhere.
std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// "-" stands for standard input or output, so that pipes stay possible
// although named files must be plain files.
constexpr std::string_view kStandardStream = "-";

std::string FileLine(const std::string& file, bool output) {
  if (file == kStandardStream) return output ? "ファイル: 標準出力" : "ファイル: 標準入力";
  return "ファイル: " + file;
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && EqualsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// --format, or else the name: ".bin" in any case is a binary image,
// anything else Intel HEX, as before binary images were known.
ImageFormat FormatOf(const Command& c) {
  if (c.format) return *c.format;
  return EndsWithIgnoringCase(c.operands.front(), ".bin") ? ImageFormat::Binary : ImageFormat::Hex;
}

// The most HEX text read from standard input. The longest text eep25
// writes, for the largest chip, is about 360 KB, and even a writer that
// puts one byte in each record stays under 2.5 MB; a stream that goes on
// far past that is no file (/dev/zero, a pipe whose writer never stops).
constexpr std::int64_t kHexStreamBytes = std::int64_t{64} << 20;

// The file into an image of the chip's size: a HEX file into one erased to
// ErasedByte, as the window opens one, `report` telling what the reader saw,
// also when the load succeeded; a binary image must be exactly the chip's
// size. Data past the chip's last address is refused (the first line is
// `refused`), or with --force left out with a warning. Standard input is
// read only as far as a file can reach, and a stop request ends the
// reading. kExitOk, kExitFileFailed when it was reported, or kStopPending.
int LoadImage(const Command& c, Image& image, std::istream& in, std::ostream& err, HexLoadReport& report,
              std::string_view refused) {
  const std::string& file = c.operands.front();
  const int size = c.chip.size;
  image.assign(static_cast<std::size_t>(size), ErasedByte);
  StreamLimits limits;
  limits.stopRequested = [] { return StopSignal() != 0; };
  if (FormatOf(c) == ImageFormat::Binary) {
    BinaryLoadReport binary;
    const int loaded = file == kStandardStream ? LoadBinaryStream(in, image.data(), size, &binary, limits)
                                               : LoadBinaryFile(FilePath(file), image.data(), size, &binary);
    if (loaded != 0) return kExitOk;
    if (binary.cause == BinaryLoadReport::Cause::Stopped) return kStopPending;
    Report(err, messages::kFileReadFailed, FileLine(file, false) + "\n" + messages::DescribeBinaryLoad(binary, size));
    return kExitFileFailed;
  }
  limits.maxBytes = kHexStreamBytes;
  // Refused anyway: no need to read on.
  limits.endAtDataPastEnd = !c.force;
  const int loaded = file == kStandardStream ? LoadHexStream(in, image.data(), size, &report, limits)
                                             : LoadHexFile(FilePath(file), image.data(), size, &report);
  const bool cut = report.cause == HexLoadReport::Cause::DataPastEnd;
  if (loaded == 0 && !cut) {
    if (report.cause == HexLoadReport::Cause::Stopped) return kStopPending;
    const std::string cause = report.cause == HexLoadReport::Cause::TooLong
                                  ? messages::DescribeHexStreamTooLong(kHexStreamBytes)
                                  : messages::DescribeHexLoad(report);
    Report(err, messages::kFileReadFailed, FileLine(file, false) + "\n" + cause);
    return kExitFileFailed;
  }
  // The reader drops what lies past the image; writing or comparing the
  // rest would report a match for a file that does not fit the chip.
  if (report.highestAddress < size) return kExitOk;
  const std::string past =
      FileLine(file, false) + "\n" + messages::DescribeDataPastEnd(report.highestAddress, size, !cut);
  if (!c.force) {
    Report(err, refused, past + "\n" + messages::DescribeForcePastEnd(c.name == "write"));
    return kExitFileFailed;
  }
  Report(err, messages::kDataPastEndIgnored, past);
  return kExitOk;
}

// What the reader passed over that may have been records, and a file
// without any record, as one warning; empty when there was nothing.
std::string Oddities(const HexLoadReport& report) {
  std::string text = messages::DescribeHexOddities(report);
  if (report.records == 0) text = messages::DescribeHexNoRecords() + (text.empty() ? "" : "\n" + text);
  return text;
}

int ShowComparison(const CompareResult& result, const ChipGeometry& chip, const SpiBus& bus, std::ostream& err) {
  if (result.link != LinkResult::Ok) return LinkFailed(err, bus, result.link);
  if (result.equal) {
    Report(err, messages::kDataMatched);
    return kExitOk;
  }
  Report(err, messages::kDataMismatched,
         "最初に異なるアドレス: " + messages::ChipAddress(result.address, chip.size) + "（チップ " +
             Hex2(result.chipByte) + "、ファイル " + Hex2(result.imageByte) + "）");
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

  void Show(int written, int total) {
    if (!shown_) return;
    constexpr int kCells = 32;
    const int filled = static_cast<int>(static_cast<long long>(written) * kCells / total);
    const int digits = static_cast<int>(std::to_string(total).size());
    char count[32];
    std::snprintf(count, sizeof count, "%*d/%d", digits, written, total);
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

// Before a command's first look at the chip: that a chip answers (unless
// --no-probe), and its status register for the write's protection check.
// kExitOk, or the exit status of what was reported.
int CheckChip(const Command& c, SpiBus& bus, std::ostream& err, std::uint8_t& status) {
  status = 0;
  if (!c.probe && c.name != "write") return kExitOk;
  if (!c.probe) {
    LinkResult r = LinkResult::Ok;
    status = ReadStatus(bus, &r);
    if (r != LinkResult::Ok) return LinkFailed(err, bus, r);
    // MISO that nothing drives reads 0xFF; taken for a status it would
    // read as a chip block-protected throughout and busy for ever.
    if (status == 0xFF) {
      Report(err, messages::kCommunicationFailed, messages::DescribeStatusAllOnes());
      return kExitLinkFailed;
    }
    return kExitOk;
  }
  const ProbeResult probe = ProbeChip(bus);
  switch (probe.answer) {
    case ProbeResult::Answer::Answered:
      status = probe.status;
      return kExitOk;
    case ProbeResult::Answer::LinkFailed:
      return LinkFailed(err, bus, probe.link);
    default:
      Report(err, messages::kCommunicationFailed, messages::DescribeNoChip(probe.answer));
      return kExitLinkFailed;
  }
}

// Reads the whole chip into `chip`, twice unless --no-verify. Messages go
// to `err` only after the port is closed again; a stop on the way is told
// with `stoppedText`.
int ReadWholeChipChecked(const Command& c, const PortAccess& access, Image& chip, std::ostream& err,
                         const std::string& stoppedText) {
  chip.assign(static_cast<std::size_t>(c.chip.size), ErasedByte);
  std::ostringstream said;
  const int status = [&]() -> int {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    SpiBus& bus = port.Bus();
    std::uint8_t register_ = 0;
    if (const int checked = CheckChip(c, bus, said, register_); checked != kExitOk) return checked;
    StableReadResult read;
    if (c.verify)
      read = ReadWholeChipTwice(bus, c.chip, chip);
    else
      read.link = ReadWholeChip(bus, c.chip, chip);
    if (read.link != LinkResult::Ok) return LinkFailed(said, bus, read.link);
    if (read.unstable) {
      Report(said, messages::kCommunicationFailed, messages::DescribeUnstableRead(*read.unstable, c.chip.size));
      return kExitLinkFailed;
    }
    return kExitOk;
  }();
  err << said.str();
  return status == kStopPending ? Interrupted(err, stoppedText) : status;
}

std::string FileLeftAlone(const std::string& file) {
  if (file == kStandardStream) return "標準出力には何も書き出していません。";
  return "ファイル " + file + " は保存していません（同じ名前のファイルがあれば、そのまま残っています）。";
}

int Read(const Command& c, const PortAccess& access, std::ostream& out, std::ostream& err) {
  Image chip;
  const std::string& file = c.operands.front();
  if (const int status =
          ReadWholeChipChecked(c, access, chip, err, "チップの読み出しの途中で止めました。" + FileLeftAlone(file));
      status != kExitOk)
    return status;
  // Whole, but not saved: a stop asked for now leaves the file as it was.
  if (StopSignal() != 0) return Interrupted(err, "チップはすべて読み出しましたが、" + FileLeftAlone(file));
  const bool binary = FormatOf(c) == ImageFormat::Binary;
  if (file == kStandardStream) {
    const bool written = binary ? static_cast<bool>(out.write(reinterpret_cast<const char*>(chip.data()),
                                                              static_cast<std::streamsize>(chip.size()))
                                                        .flush())
                                : WriteHexStream(out, chip.data(), c.chip.size);
    if (!written) {
      Report(err, messages::kFileWriteFailed, FileLine(file, true) + "\n標準出力に書き込めませんでした。");
      return kExitFileFailed;
    }
    return kExitOk;
  }
  HexSaveReport report;
  const int saved = binary ? SaveBinaryFile(FilePath(file), chip.data(), c.chip.size, &report)
                           : SaveHexFile(FilePath(file), chip.data(), c.chip.size, &report);
  if (saved == 0) {
    Report(err, messages::kFileWriteFailed, FileLine(file, true) + "\n" + messages::DescribeHexSave(report));
    return kExitFileFailed;
  }
  return kExitOk;
}

// Block protection over what the write is to change: cleared with
// --unprotect, otherwise reported before anything is written. kExitOk when
// the write may go on.
int HandleProtection(const Command& c, SpiBus& bus, const WritePlan& plan, std::uint8_t status, std::ostream& err) {
  const std::optional<ProtectedRange> range = ProtectionOf(c.chip, status);
  if (!range) return kExitOk;
  if (c.unprotect) {
    std::uint8_t after = status;
    if (const LinkResult r = ClearBlockProtection(bus, status, &after); r != LinkResult::Ok)
      return LinkFailed(err, bus, r);
    if ((after & kStatusBlockProtect) != 0) {
      Report(err, messages::kWriteNotCompleted, messages::DescribeProtectionKept(after));
      return kExitLinkFailed;
    }
    Report(err, messages::DescribeUnprotected(status, after));
    return kExitOk;
  }
  const int first = FirstPlannedIn(plan, *range);
  if (first < 0) return kExitOk;
  // The first byte the write would change inside the range.
  int address = std::max(first, range->first);
  Report(err, messages::kWriteNotCompleted, messages::DescribeProtection(*range, address, c.chip.size));
  return kExitLinkFailed;
}

// The write over the open port: `said` gets the messages, `err` the bar.
int WriteToChip(const Command& c, SpiBus& bus, const Image& image, std::ostream& said, std::ostream& err,
                bool errIsTerminal, messages::WriteProgress& state) {
  std::uint8_t status = 0;
  if (const int checked = CheckChip(c, bus, said, status); checked != kExitOk) return checked;

  // What the chip holds already is left as it is.
  std::optional<Image> held;
  if (!c.all) {
    held.emplace(image.size());
    if (const LinkResult r = ReadWholeChip(bus, c.chip, *held); r != LinkResult::Ok) return LinkFailed(said, bus, r);
  }
  state.plan = PlanWrite(c.chip, image, held ? std::optional<std::span<const std::uint8_t>>(*held) : std::nullopt);
  const WritePlan& plan = state.plan;
  if (const int protection = HandleProtection(c, bus, plan, status, said); protection != kExitOk) return protection;

  PlanResult& written = state.written;
  {
    ProgressBar bar(err, errIsTerminal);
    state.writing = true;
    written = WritePlanned(bus, c.chip, image, plan, [&bar](int done, int total) { bar.Show(done, total); });
  }
  if (written.link != LinkResult::Ok) {
    const int failed = LinkFailed(said, bus, written.link);
    // Part of the image may be in the chip now: say which part.
    if (failed == kExitLinkFailed)
      said << messages::DescribeWriteCut(state, messages::WriteCut::Failed, c.chip.size) << '\n';
    return failed;
  }
  Report(said, messages::PagesWritten(plan.pagesTouched, plan.totalPages, !c.chipNamed));
  if (!c.verify) return kExitOk;
  state.checking = true;
  const int checked = ShowComparison(CompareWholeChip(bus, c.chip, image), c.chip, bus, said);
  if (checked == kExitLinkFailed)
    said << messages::DescribeWriteCut(state, messages::WriteCut::Failed, c.chip.size) << '\n';
  return checked;
}

int Write(const Command& c, const PortAccess& access, std::istream& in, std::ostream& err, bool errIsTerminal) {
  Image image;
  const std::string& file = c.operands.front();
  HexLoadReport report;
  if (const int loaded = LoadImage(c, image, in, err, report, messages::kWriteRefused); loaded != kExitOk)
    return loaded == kStopPending ? Interrupted(err, messages::kStoppedWhileLoading) : loaded;
  const bool hex = FormatOf(c) == ImageFormat::Hex;
  // Random bytes, a UTF-16 text or a binary image named .hex load without
  // a fault, as nothing: writing that would erase the chip. A file of the
  // End Of File record alone is the saved erased image and is written.
  if (hex && report.records == 0) {
    Report(err, messages::kWriteRefused, FileLine(file, false) + "\n" + messages::DescribeHexNoRecords());
    return kExitFileFailed;
  }
  if (const std::string odd = hex ? Oddities(report) : std::string(); !odd.empty()) {
    if (!c.force) {
      Report(err, messages::kWriteRefused,
             FileLine(file, false) + "\n" + odd + "\n--force を付けると、読み込めた内容のまま書き込みます。");
      return kExitFileFailed;
    }
    Report(err, messages::kHexFileOdd, FileLine(file, false) + "\n" + odd);
  }
  std::ostringstream said;
  int status = kExitOk;
  messages::WriteProgress state;
  {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    status = WriteToChip(c, port.Bus(), image, said, err, errIsTerminal, state);
  }
  err << said.str();
  if (status != kStopPending) return status;
  return Interrupted(err, messages::DescribeWriteCut(state, messages::WriteCut::Stopped, c.chip.size));
}

// Whether the picture of --diff is drawn in colour: --color, or by itself
// only on a terminal and not when NO_COLOR is set to anything.
bool UseColour(const Command& c, bool outIsTerminal) {
  if (c.colour != ColourWhen::Auto) return c.colour == ColourWhen::Always;
  const char* noColour = std::getenv("NO_COLOR");
  return outIsTerminal && (noColour == nullptr || *noColour == '\0');
}

int Compare(const Command& c, const PortAccess& access, std::istream& in, std::ostream& out, std::ostream& err,
            bool outIsTerminal) {
  Image image;
  const std::string& file = c.operands.front();
  HexLoadReport report;
  if (const int loaded = LoadImage(c, image, in, err, report, messages::kCompareRefused); loaded != kExitOk)
    return loaded == kStopPending ? Interrupted(err, messages::kStoppedWhileLoading) : loaded;
  if (const std::string odd = FormatOf(c) == ImageFormat::Hex ? Oddities(report) : std::string(); !odd.empty())
    Report(err, messages::kHexFileOdd, FileLine(file, false) + "\n" + odd);
  std::ostringstream said;
  int status = kExitOk;
  // --diff needs every byte of the chip, not just the reading up to the
  // first difference.
  Image chip;
  {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    SpiBus& bus = port.Bus();
    std::uint8_t register_ = 0;
    status = CheckChip(c, bus, said, register_);
    if (status == kExitOk && c.diff) {
      chip.assign(image.size(), ErasedByte);
      const LinkResult r = ReadWholeChip(bus, c.chip, chip);
      status = r == LinkResult::Ok ? ShowComparison(CompareBytes(chip, image), c.chip, bus, said)
                                   : LinkFailed(said, bus, r);
    } else if (status == kExitOk) {
      status = ShowComparison(CompareWholeChip(bus, c.chip, image), c.chip, bus, said);
    }
  }
  err << said.str() << std::flush;
  if (status == kStopPending)
    return Interrupted(err, "比較の途中で止めました。チップとファイルが一致するかどうかは分かりません。");
  if (c.diff && (status == kExitOk || status == kExitDiffers)) {
    const DiffMarking marking = UseColour(c, outIsTerminal) ? DiffMarking::Colour : DiffMarking::Marker;
    for (const std::string& line : FormatDiff(chip, image, marking)) out << line << '\n';
  }
  return status;
}

int Dump(const Command& c, const PortAccess& access, std::ostream& out, std::ostream& err) {
  Image chip;
  if (const int status = ReadWholeChipChecked(c, access, chip, err,
                                              "チップの読み出しの途中で止めました。一覧は表示していません。");
      status != kExitOk)
    return status;
  for (const std::string& line : FormatListingOf(chip)) out << line << '\n';
  return kExitOk;
}

int RunCommand(const Command& c, const PortAccess& access, std::istream& in, std::ostream& out, std::ostream& err,
               bool errIsTerminal, bool outIsTerminal) {
  if (c.name == "read") return Read(c, access, out, err);
  if (c.name == "write") return Write(c, access, in, err, errIsTerminal);
  if (c.name == "compare") return Compare(c, access, in, out, err, outIsTerminal);
  return Dump(c, access, out, err);
}

}  // namespace

int RunCli(std::span<const std::string> args, std::ostream& out, std::ostream& err, bool errIsTerminal,
           std::istream* in, const StopRequest& stop, bool outIsTerminal, const PortAccess& access) {
  std::istream& input = in != nullptr ? *in : std::cin;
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
  const StopWatch watch(stop);
  const int status = RunCommand(c, access, input, out, err, errIsTerminal, outIsTerminal);
  // A stop that came when no transaction was left to refuse, or while a
  // file was being read, still ends the run as a stopped one.
  if (const int signal = StopSignal(); signal != 0 && !stopReported)
    return Interrupted(err, status == kExitOk ? "中断の要求を受けた時には、コマンドはすでに終わっていました。" : "");
  return status;
}

int FinishOutput(int status, std::ostream& out, bool outputClosed, std::ostream& err,
                 const std::function<bool()>& flushSystem) {
  std::string cause;
  if (outputClosed) {
    out.flush();
    const auto* collected = dynamic_cast<const std::ostringstream*>(&out);
    if (collected == nullptr || collected->view().empty()) return status;
    cause = "標準出力が閉じられているため、出力を書けませんでした。";
  } else {
    // "read -" reports a HEX file it could not write to standard output
    // itself; saying so a second time adds nothing.
    if (status == kExitFileFailed && out.fail()) return status;
    errno = 0;
    out.flush();
    bool delivered = !out.fail();
    int code = errno;
    if (flushSystem) {
      errno = 0;
      const bool flushed = flushSystem();
      if (!flushed && code == 0) code = errno;
      delivered = delivered && flushed;
    }
    if (delivered) return status;
    cause = "出力先を確かめてください（ディスクの空き、閉じられたパイプなど）。";
    if (code != 0)
      cause += "\nシステムからの情報: " + std::generic_category().message(code) + "（コード " + std::to_string(code) + "）";
  }
  Report(err, "標準出力に書き込めませんでした。", cause);
  return status == kExitOk ? kExitFileFailed : status;
}

}  // namespace cli
