#include "messages/messages.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>
#include <system_error>

#include "device/eeprom.h"
#include "image/image.h"
#include "messages/advice.h"
#include "messages/chip_messages.h"
#include "messages/echo.h"
#include "messages/programmer_messages.h"
#include "serial/far_end_text.h"

namespace messages {
namespace {

using What = serial::OpenCause::What;

// serprog programmers (serprog:DEVICE, serprog://HOST:PORT): their
// options, the causes of a failed handshake or connection, the refusals of
// a transaction.

std::string SerprogSpiValueReason(const std::string& item) {
  return "原因: ポート名のオプション「" + EchoText(item) +
         "」の値が使えません。spi には SPI クロックの周波数（Hz）を 1 以上の 10 進数で指定してください"
         "（例: spi=1000000）。";
}

// An option that a serprog name, or a name that is not one, cannot take;
// empty when that is not the problem.
std::string SerprogOptionReason(const serial::OpenError& error) {
  if (error.cause.option == "spi")
    return "原因: SPI クロック（?spi=）は、serprog 対応ライター（serprog:DEVICE、serprog://HOST:PORT）と、"
           "シリアルポートではないライター（ch341a:、spidev:、ftdi:）だけのオプションです。";
  if (error.backend == serial::Backend::Serprog && error.cause.option == "baud")
    return "原因: serprog://HOST:PORT は TCP でつながるので、通信速度（ボーレート、?baud=）は指定できません。\n"
           "速度はライターのシリアルポートを公開している側（ser2net など）で設定してください。";
  return {};
}

// A time as seconds with one decimal: "2.5".
std::string Seconds(std::chrono::milliseconds t) {
  const auto tenths = (t.count() + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10);
}

// Why a serprog programmer could not be opened, or empty when its port
// failed as any port does (the kinds below say that).
std::string SerprogReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  const std::string where = EchoText(cause.host) + ":" + std::to_string(cause.port);
  switch (cause.what) {
    case What::ProgrammerSilent:
      if (!cause.host.empty())
        return "原因: ライターから " + Seconds(cause.bound) +
               " 秒以内に応答がありません（serprog の同期コマンドに答えませんでした）。\n"
               "接続先（" + where + "）でライターがつながり、serprog のファームウェアが動いているか、"
               "ライターのシリアルポートを公開している側の通信速度がファームウェアと合っているかを確認してください。";
      return "原因: ライターから " + Seconds(cause.bound) +
             " 秒以内に応答がありません（serprog の同期コマンドに答えませんでした）。\n"
             "ライターが接続され、serprog のファームウェアが動いているか、"
             "通信速度（ボーレート、?baud=）がファームウェアと合っているかを確認してください。";
    case What::NotSerprog:
      if (!cause.host.empty())
        return "原因: 応答はありましたが、serprog 対応ライターの応答ではありません（" + where + "）。\n"
               "接続先が serprog 対応ライターにつながっているか、RFC 2217 のサーバーなら rfc2217:// を使うことを確認してください。";
      return "原因: 応答はありましたが、serprog 対応ライターの応答ではありません。\n"
             "DTR でチップを選択する SPI ブリッジ（バイトポンプのファームウェア）なら、名前から serprog: を外してください。"
             "通信速度（ボーレート、?baud=）がファームウェアと合っているかも確認してください。";
    case What::ProgrammerSlow: {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02llX", static_cast<unsigned long long>(cause.have & 0xFF));
      return "原因: ライターは serprog の同期コマンドには答えましたが、その後のコマンド " + std::string(code) +
             " に " + Seconds(cause.bound) + " 秒以内に答えませんでした。\n"
             "ライターのファームウェアが途中で止まっていないかを確認し、ライターを差し直してから、もう一度試してください。";
    }
    case What::ProtocolVersion:
      return "原因: ライターの serprog プロトコルのバージョンが " + std::to_string(cause.have) +
             " です。このプログラムはバージョン 1 だけに対応しています。";
    case What::NoSpi:
      return "原因: このライターは SPI バスに対応していません（SPI の転送コマンドがないか、SPI バスを選べません）。";
    case What::SpiClockRefused:
      return "原因: このライターは SPI クロックの設定（?spi=" + std::to_string(cause.speed) +
             "）に対応していないか、その値を拒みました。\n?spi= を外すか、別の値を指定してください。";
    case What::BadAddress:
      return "原因: serprog:// の後にはホストとポート番号を書きます（例: serprog://pi.local:5000、"
             "IPv6 アドレスは serprog://[::1]:5000）。";
    case What::HostNotFound:
      return "原因: ホスト「" + EchoText(cause.host) + "」が見つかりません。\nホスト名が正しいかを確認してください。";
    case What::ConnectionRefused:
      return "原因: 接続が拒否されました（" + where + "）。\n"
             "そのマシンでライターのポートを公開するサーバー（ser2net の tcp の accepter など）が動いているか、"
             "ポート番号が正しいかを確認してください。";
    case What::NoAnswer:
      return "原因: ホスト「" + EchoText(cause.host) + "」から " + Seconds(cause.bound) + " 秒以内に応答がありません。\n"
             "ホストの電源とネットワーク、ファイアウォールの設定を確認してください。";
    default:
      return {};
  }
}

// A transaction the programmer refused or answered with a byte that is no
// answer; empty for every other failure.
std::string SerprogLinkReason(const LinkFailure& failure) {
  if (failure.fault.what == serial::PortFault::What::CommandRefused)
    return "ライターがコマンドを拒みました（NAK）。\n"
           "ライターのピンの出力が止められていないか、ファームウェアが正しく動いているかを確認してください。";
  if (failure.fault.what == serial::PortFault::What::NotAnAnswer)
    return "ライターの応答が serprog の応答ではありません（ACK でも NAK でもないバイトが返ってきました）。\n"
           "ライターとの接続と通信速度（ボーレート）を確認してください。";
  if (failure.fault.what == serial::PortFault::What::AnswerOutOfStep)
    return "ライターの応答がずれています（書き込みサイクルが終わったはずのステータスに WEL ビットが立っていました。"
           "その前の応答のバイトが失われたおそれがあります）。\n"
           "ライターとの接続と通信速度（ボーレート）を確認してから、書き込みをやり直してください。";
  return {};
}

// What is wrong with the options of a name ("?baud=N"), or empty when they
// are not what stopped the open.
std::string OptionReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  switch (cause.what) {
    case What::OptionsMalformed:
      return "原因: ポート名の「?」の後のオプションが読めません（「" + EchoText(cause.item) +
             "」）。\n書き方は NAME?baud=115200 です。";
    case What::OptionUnknown:
      return "原因: ポート名のオプション「" + EchoText(cause.item) +
             "」は使えません。使えるのは baud=N と、シミュレーターの latency=MS と、serprog の spi=HZ"
             "（ライターの ch341a:、spidev:、ftdi: でも使えます）と、ftdi: の interface=A|B だけです。";
    case What::OptionBadValue:
      if (cause.option == "spi") return SerprogSpiValueReason(cause.item);
      if (cause.option == "socket")
        return "原因: ポート名のオプション「" + cause.item +
               "」の値が空です。socket には、あればチップがソケットにあることになるファイルのパスを指定してください"
               "（例: socket=chip-in）。";
      if (cause.option == "interface")
        return "原因: ポート名のオプション「" + EchoText(cause.item) +
               "」の値が使えません。interface には FT2232H のインターフェース A か B を指定してください"
               "（例: interface=B）。";
      if (cause.option == "latency")
        return "原因: ポート名のオプション「" + EchoText(cause.item) +
               "」の値が使えません。latency には 0〜" + std::to_string(cause.bound.count()) +
               " のミリ秒を 10 進数で指定してください（例: latency=16）。応答を待つのは " +
               std::to_string(cause.bound.count()) + " ミリ秒までです。";
      return "原因: ポート名のオプション「" + EchoText(cause.item) +
             "」の値が使えません。baud には 1 以上の通信速度（ボーレート）を 10 進数で指定してください（例: baud=115200）。";
    case What::OptionRepeated:
      return "原因: ポート名のオプション「" + EchoText(cause.item) + "」が 2 回以上指定されています。";
    case What::OptionNotSupported:
      if (cause.option == "socket")
        return "原因: ソケット（?socket=）はシミュレーターだけのオプションで、このポートには指定できません。";
      if (error.backend == serial::Backend::Ftdi)
        return "原因: FTDI のボード（ftdi:）にはシリアルの回線がないので、指定できるのは SPI クロック"
               "（?spi=HZ）とインターフェース（?interface=A|B）だけです。";
      if (cause.option == "interface")
        return "原因: インターフェース（?interface=）は FTDI のボード（ftdi:）だけのオプションです。";
      if (error.backend == serial::Backend::Ch341a || error.backend == serial::Backend::Spidev)
        return "原因: ライター（ch341a:、spidev:）にはシリアルの回線がないので、指定できるのは SPI クロック"
               "（?spi=HZ）だけです。";
      if (std::string serprog = SerprogOptionReason(error); !serprog.empty()) return serprog;
      if (error.backend == serial::Backend::Simulator) return "原因: シミュレーターには通信速度（ボーレート、?baud=）を指定できません。";
      if (cause.option == "latency")
        return "原因: 応答の遅れ（?latency=）はシミュレーターだけのオプションで、このポートには指定できません。";
      return "原因: このポートには通信速度（ボーレート、?baud=）を指定できません。";
    default:
      return {};
  }
}

// The system's own words, when it gave any: its message, or the text of its
// error code.
std::string SystemLine(const std::string& message, int systemCode) {
  std::string text = message;
  if (text.empty() && systemCode != 0) text = std::system_category().message(systemCode);
  if (text.empty()) return {};
  if (systemCode != 0) text += "（エラー番号 " + std::to_string(systemCode) + "）";
  return "\nOS のエラー: " + text;
}

// Why a file could not be saved, from its errno value, then the system's
// own words for it.
std::string FileErrorReason(int code) {
  std::string reason;
  switch (code) {
    case ENOSPC:
      reason = "原因: 保存先のディスクに空きがありません。";
      break;
#ifdef EDQUOT
    case EDQUOT:
      reason = "原因: ディスクの使用量の上限（クォータ）に達しています。";
      break;
#endif
    case EROFS:
      reason = "原因: 保存先は読み取り専用のファイルシステムです。";
      break;
    case EACCES:
    case EPERM:
      reason = "原因: 保存先のフォルダーにファイルを作る権限がありません。";
      break;
    case ENOENT:
    case ENOTDIR:
      reason = "原因: 保存先のフォルダーがありません。";
      break;
    case EFBIG:
      reason = "原因: ファイルサイズの上限を超えます。";
      break;
    default:
      reason = "原因: システムがファイルの保存を拒みました。";
      break;
  }
  if (code != 0)
    reason += "\nOS のエラー: " + std::generic_category().message(code) + "（エラー番号 " + std::to_string(code) + "）";
  return reason;
}

std::string EnvironmentVariable(int portNumber) { return "EEP25_COM" + std::to_string(portNumber); }

bool NamesComPort(int portNumber) { return portNumber >= 1 && portNumber <= 10; }

// Why a server that took the connection gave no port: the server's own
// text first, when it sent one, since it says best what is wrong.
std::string ServerText(const std::string& text) {
  return text.empty() ? std::string() : "\nサーバーからのメッセージ: " + EchoText(text);
}

bool ServerSpoke(const serial::OpenCause& cause) {
  return cause.what == What::ServerBusy || cause.what == What::ServerClosed || cause.what == What::NoNegotiation ||
         cause.what == What::Flooded;
}

std::string ServerReason(const serial::OpenCause& cause, const std::string& text) {
  switch (cause.what) {
    case What::ServerBusy:
      return "原因: サーバーのシリアルポートは他のクライアントが使用中です。" + ServerText(text) +
             "\nそのクライアント（別の eep25 や端末ソフトなど）が接続を閉じてから、もう一度試してください。";
    case What::ServerClosed:
      return "原因: サーバーが Telnet のネゴシエーションの前に接続を閉じました。" + ServerText(text) +
             "\nサーバー（ser2net）の設定とログを確認してください。";
    case What::NoNegotiation:
      return "原因: サーバーが " + std::to_string(cause.bound.count() / 1000) +
             " 秒以内に Telnet のネゴシエーションに応答しません。RFC 2217 のサーバーではない可能性があります。" +
             ServerText(text) + "\nser2net の accepter に telnet(rfc2217) を指定してください。";
    case What::Flooded:
      return "原因: サーバーが " + std::to_string(cause.bound.count() / 1000) + " 秒の間、止まらずに送り続け（" +
             std::to_string(cause.have) +
             " バイト）、Telnet のネゴシエーションには一度も応答しませんでした。" + ServerText(text) +
             "\nサーバー（ser2net）とその先のシリアルポートの機器を確認してください。";
    default:
      return {};
  }
}

// Why a port on another machine (rfc2217://) could not be opened.
std::string RemoteReason(const serial::OpenError& error, int portNumber) {
  const serial::OpenCause& cause = error.cause;
  const std::string host = EchoText(cause.host);
  const std::string check = NamesComPort(portNumber)
                                ? "\n環境変数 " + EnvironmentVariable(portNumber) + " の値を確認してください。"
                                : std::string();
  switch (cause.what) {
    case What::BadAddress:
      return "原因: rfc2217:// の後にはホストとポート番号を書きます（例: rfc2217://pi.local:2217、"
             "IPv6 アドレスは rfc2217://[::1]:2217）。" + check;
    case What::HostNotFound:
      return "原因: ホスト「" + host + "」が見つかりません。\n"
             "ホスト名が正しいか、このマシンがネットワークにつながっているかを確認してください。" + check;
    case What::ConnectionRefused:
      return "原因: ホスト「" + host + "」のポート " + std::to_string(cause.port) + " への接続が拒否されました。\n"
             "そのマシンで ser2net（RFC 2217 のサーバー）が動いているか、ポート番号が正しいかを確認してください。";
    case What::NoAnswer:
      return "原因: ホスト「" + host + "」から " + std::to_string(cause.bound.count() / 1000) +
             " 秒以内に応答がありません。\n"
             "ホストの電源とネットワーク、ファイアウォールの設定を確認してください。";
    case What::ServerBusy:
    case What::ServerClosed:
    case What::NoNegotiation:
    case What::Flooded:
      return ServerReason(cause, error.message);
    default:
      break;
  }
  return "原因: ホスト「" + (host.empty() ? EchoText(error.device) : host) + "」に接続できませんでした。";
}

// A simulator's name whose first field looks like a chip's name that no
// chip of the family has ("sim:25x999", "sim:25x64:chip.bin"): the chips it
// can be, and how a file of such a name is still reached.
std::string UnknownChipReason(const serial::OpenCause& cause, int portNumber) {
  std::string known;
  for (const std::string& name : cause.known) known += (known.empty() ? "" : "、") + name;
  std::string text = "原因: シミュレーターに「" + EchoText(cause.item) + "」というチップはありません。\n"
                     "使えるチップは " + known + " です（例: sim:25x640、sim:25x640:chip.bin）。\n"
                     "チップの名前に似た名前のファイルを使うときは、sim:./" + EchoText(cause.item) +
                     " のようにパスで指定してください。";
  if (NamesComPort(portNumber)) text += "\n環境変数 " + EnvironmentVariable(portNumber) + " の値を確認してください。";
  return text;
}

// The size the simulator found its chip file at, against the chip's.
std::string ChipFileSizeLine(const serial::OpenCause& cause) {
  return "このファイルは " + std::to_string(cause.have) + " バイトですが、このチップには " + std::to_string(cause.want) +
         " バイトのファイルが必要です。ファイルは変更していません。";
}

std::string OpenReason(const serial::OpenError& error, int portNumber) {
  using Kind = serial::OpenError::Kind;
  const bool simulator = error.backend == serial::Backend::Simulator;
  if (error.kind != Kind::None && error.cause.what == What::Stopped)
    return "原因: 相手の応答を待っている間に、中断の要求がありました（Ctrl+C など）。";
  if (error.kind != Kind::None && error.backend == serial::Backend::Serprog) {
    if (std::string options = OptionReason(error); !options.empty()) return options;
    if (std::string serprog = SerprogReason(error); !serprog.empty()) return serprog;
  }
  if (error.kind != Kind::None && error.backend == serial::Backend::Rfc2217) {
    if (std::string options = OptionReason(error); !options.empty()) return options;
    return RemoteReason(error, portNumber);
  }
  if (error.kind != Kind::None &&
      (error.backend == serial::Backend::Ch341a || error.backend == serial::Backend::Spidev ||
       error.backend == serial::Backend::Ftdi)) {
    if (std::string options = OptionReason(error); !options.empty()) return options;
    return ProgrammerOpenReason(error, portNumber);
  }
  switch (error.kind) {
    case Kind::None:
      return "ポートはすでにこのプログラムが開いています（書き込みの実行中など）。\n"
             "実行中のコマンドが終わってから、もう一度試してください。";
    case Kind::NotFound:
      if (simulator) return "原因: シミュレーターのチップファイルを置くフォルダーがありません。";
      if (NamesComPort(portNumber)) {
        const std::string variable = EnvironmentVariable(portNumber);
        return "原因: デバイスが見つかりません。\n" + MissingComPortAdvice(portNumber, variable);
      }
      return "原因: デバイスが見つかりません。\n"
             "アダプターが接続されているか、デバイスのパスが正しいかを確認してください。";
    case Kind::AccessDenied:
      if (simulator) return "原因: シミュレーターのチップファイルを読み書きする権限がありません。";
      return "原因: デバイスを開く権限がありません。\n" + PortAccessAdvice();
    case Kind::Busy:
      if (simulator) return "原因: このシミュレーターはすでに開かれています。";
      return "原因: ポートは他のプログラムが使用中です。\n"
             "そのプログラムを終了するか、ポートを閉じてから、もう一度試してください。";
    case Kind::BadName:
      if (std::string options = OptionReason(error); !options.empty()) return options;
      if (error.cause.what == What::UnknownChip) return UnknownChipReason(error.cause, portNumber);
      if (error.cause.what == What::UnknownPrefix) {
        std::string text = "原因: 名前の「" + EchoText(error.cause.item.substr(0, error.cause.item.find(':') + 1)) +
                           "」は、どの種類のポートの書き方でもありません。\n" + DidYouMean(error.cause.option);
        if (NamesComPort(portNumber))
          text += "\n環境変数 " + EnvironmentVariable(portNumber) + " の値を確認してください。";
        return text;
      }
      if (simulator && error.cause.what == What::ChipFileSize)
        return "原因: シミュレーターのチップファイルとして使えません（チップの容量と同じサイズの通常のファイルが必要です。"
               "sim:PATH のチップは 256 バイト、sim:25x640:PATH のチップは 8192 バイトです）。\n" +
               ChipFileSizeLine(error.cause);
      if (simulator)
        return "原因: シミュレーターのチップファイルとして使えません（チップの容量と同じサイズの通常のファイルが必要です。"
               "sim:PATH のチップは 256 バイト、sim:25x640:PATH のチップは 8192 バイトです）。";
      if (NamesComPort(portNumber))
        return "原因: この名前はシリアルポートとして使えません。\n環境変数 " + EnvironmentVariable(portNumber) +
               " の値を確認してください。";
      return "原因: この名前はシリアルポートとして使えません。";
    case Kind::Other:
      if (error.cause.what == What::SpeedRefused)
        return "原因: ポートの通信速度（ボーレート）を " + std::to_string(error.cause.speed) +
               " に設定できません（アダプターかシステムがこの速度に対応していません）。\n"
               "SPI ブリッジのファームウェアと同じ通信速度（9600 や 115200 など）を指定してください。";
      break;
  }
  return "原因: システムがポートを開くことを拒みました。";
}

// A server that refused the COM port option, seen in the first transaction.
std::string NotRfc2217Server() {
  return "サーバーが RFC 2217 の COM ポート制御に応じません。DTR（チップセレクト）を送れないので、"
         "このポートは使えません。\n"
         "ser2net の accepter に telnet(rfc2217) を指定してください。";
}

}  // namespace

const char* LinkFailureText(LinkResult result, const serial::PortFault& fault) {
  const bool fileNotSaved = result == LinkResult::WriteFailed && fault.what == serial::PortFault::What::FileNotSaved;
  return result == LinkResult::ChipBusy || fileNotSaved ? kWriteNotCompleted : kCommunicationFailed;
}

std::string DescribeOpenError(const serial::OpenError& error, int portNumber) {
  std::string text;
  if (!error.device.empty()) text = "デバイス: " + EchoText(error.device) + "\n";
  text += OpenReason(error, portNumber);
  // What the server said is in the reason already, and is not the system's.
  const bool serverSpoke = error.backend == serial::Backend::Rfc2217 && ServerSpoke(error.cause);
  if (error.kind != serial::OpenError::Kind::None && !serverSpoke) text += SystemLine(error.message, error.systemCode);
  return text;
}

namespace {

// The example that goes with the hint about a bridge at another speed than
// the port: how to set the speed of the port the failure happened on.
struct SpeedExample {
  bool given = true;           // false: there is no line speed between host and programmer, and no hint
  std::string text;            // the example itself; empty for none
  bool inParentheses = false;  // the platform's own (messages/advice.h), inside the sentence
};

// The platform's ways to set a port's speed, for a failure whose port is
// not known.
SpeedExample PlatformSpeedExample() { return {true, LineSpeedExample(), true}; }

// The hint `sentence` (without its full stop) with `example`: in
// parentheses inside the sentence, or on a line of its own after it, so
// that a box need not wrap it.
std::string SpeedHint(const std::string& sentence, const SpeedExample& example) {
  if (!example.given) return {};
  if (example.inParentheses) return sentence + example.text + "。";
  return sentence + "。" + (example.text.empty() ? std::string() : "\n例: " + example.text);
}

// Who answers at the far end of the bus, in the words of its failures: the
// DTR bridge behind a serial port, a programmer, or the kernel's SPI device.
struct FarEnd {
  std::string name;       // "SPI ブリッジ", "ライター", "SPI デバイス"
  std::string checkLine;  // what to check when the line to it failed
  bool bridge = true;     // the DTR bridge: a port, an adapter, perhaps ser2net
  bool kernel = false;    // the kernel's SPI device: a failed transfer is the kernel's refusal
};

FarEnd FarEndOf(serial::Backend backend) {
  switch (backend) {
    case serial::Backend::Device:
    case serial::Backend::Simulator:
    case serial::Backend::Rfc2217:
      break;
    case serial::Backend::Serprog:
      return {"ライター", "ライターとの接続（USB ケーブルやシリアルの回線、ネットワーク）を確認してください。", false};
    case serial::Backend::Ch341a:
    case serial::Backend::Ftdi:
      return {"ライター", "ライターが USB に接続されているかを確認してください。", false};
    case serial::Backend::Spidev:
      return {"SPI デバイス", "SPI コントローラーとチップの配線を確認してください。", false, true};
  }
  return {"SPI ブリッジ", "アダプターが抜けていないかを確認してください。", true};
}

// The bytes that came are no chip's answer.
std::string CheckLineSpeed(const FarEnd& far) {
  return "ポートと " + far.name + "のファームウェアで通信速度（ボーレート）が合っているかを確認してください";
}
// No byte came: a far end at another speed answers nothing either.
std::string SilentAtOtherSpeed(const FarEnd& far) {
  return "ポートと " + far.name + "のファームウェアで通信速度（ボーレート）が違うときも応答は返ってこないので、"
         "速度が合っているかも確認してください";
}

// The kernel refused a transfer as longer than the spidev driver's buffer.
std::string TransferTooLong(const LinkFailure& failure) {
  return "カーネルの spidev が " + std::to_string(failure.expected) +
         " バイトの転送を拒みました（spidev のバッファより長い転送です）。\n"
         "バッファのサイズは /sys/module/spidev/parameters/bufsiz で確かめられます。"
         "spidev.bufsiz=4096 以上をカーネルのコマンドラインに加えて再起動してください。";
}

std::string DescribeLinkReply(const LinkFailure& failure, const SpeedExample& example, const FarEnd& far) {
  if (std::string serprog = SerprogLinkReason(failure); !serprog.empty()) return serprog;
  if (failure.fault.what == serial::PortFault::What::TransferTooLong) return TransferTooLong(failure);
  const std::string expected = std::to_string(failure.expected);
  const std::string received = std::to_string(failure.received);
  // Over a network that is lost: ser2net in front of the bridge's port, or
  // whatever serves a programmer.
  const std::string serverGone = far.bridge
                                     ? "サーバー（ser2net）が止まったか、ネットワークが切れたか、ほかのクライアントが接続したために"
                                       "切断された可能性があります。"
                                     : "サーバーが止まったか、ネットワークが切れた可能性があります。";
  switch (failure.result) {
    case LinkResult::Ok:
      return {};
    case LinkResult::NotOpen:
      return "ポートが開かれていません。";
    case LinkResult::NoReply:
    {
      const std::string text = far.name + "から応答がありません（" + expected +
                               " バイトを送りましたが、1 バイトも返ってきませんでした）。\n" +
                               (far.bridge ? "SPI ブリッジが接続され、電源が入っているかを確認してください。" : far.checkLine);
      const std::string hint = SpeedHint(SilentAtOtherSpeed(far), example);
      return hint.empty() ? text : text + "\n" + hint;
    }
    case LinkResult::ShortReply:
      return "応答が途中で途切れました（" + expected + " バイト中 " + received + " バイトしか返ってきませんでした）。\n" +
             (far.bridge ? "SPI ブリッジとの接続を確認してください。" : far.checkLine);
    case LinkResult::ReadFailed:
      if (failure.fault.what == serial::PortFault::What::NotRfc2217Server) return NotRfc2217Server();
      if (failure.fault.what == serial::PortFault::What::ConnectionLost)
        return "応答の受信中にネットワーク接続が切れました（" + expected + " バイト中 " + received + " バイト受信）。\n" +
               serverGone + SystemLine({}, failure.systemCode);
      if (far.kernel && failure.systemCode != 0)
        return "SPI デバイスへの転送をカーネルが拒みました（" + expected + " バイト）。\n" + far.checkLine +
               SystemLine({}, failure.systemCode);
      return "応答の受信中にポートがエラーを報告しました（" + expected + " バイト中 " + received + " バイト受信）。\n" +
             far.checkLine + SystemLine({}, failure.systemCode);
    case LinkResult::WriteFailed:
      // The far end took the frame but could not keep what the chip holds
      // in its file (the simulator's chip file).
      if (failure.fault.what == serial::PortFault::What::FileNotSaved)
        return "シミュレーターのチップファイルを保存できませんでした: " + failure.fault.file + "\n" +
               FileErrorReason(failure.systemCode) +
               "\nチップには書き込みましたが、ファイルには前の内容が残っています。";
      if (failure.fault.what == serial::PortFault::What::NotRfc2217Server) return NotRfc2217Server();
      if (failure.fault.what == serial::PortFault::What::ConnectionLost)
        return far.name + "への送信中にネットワーク接続が切れました（" + expected + " バイト）。\n" + serverGone +
               SystemLine({}, failure.systemCode);
      return far.name + "への送信に失敗しました（" + expected + " バイト）。\n" + far.checkLine +
             SystemLine({}, failure.systemCode);
    case LinkResult::Stopped:
      return "中断の要求を受けたため、次の転送は行いませんでした。";
    case LinkResult::SurplusReply:
      // A programmer's stream: bytes that came after every answer due, for
      // no command at all.
      if (failure.expected == 0)
        return far.name + "から、どのコマンドも求めていないバイトが届きました（" + received + " バイト以上）。\n"
               "応答がずれているおそれがあるため、このバイトは破棄しました。" + far.checkLine;
      return far.name + "から、送信したバイト数より多い応答が返ってきました（送信 " + expected + " バイトに対し " +
             received + " バイト以上）。\n"
             "応答がずれているおそれがあるため、この応答は破棄しました。" + far.name + "との接続と配線のノイズを確認してください。";
    case LinkResult::ChipBusy:
      return "チップの書き込みサイクルが " + std::to_string(kBusyBound.count()) +
             " ms 以内に終わりませんでした（ステータスレジスタの WIP ビット（ビット 0）が 0 になりませんでした）。\n"
             "チップがソケットに正しく装着され、配線されているかを確認してください。";
  }
  return {};
}

}  // namespace

namespace {

// The text of a reply that is a message rather than noise, or empty: a
// bridge at another speed can give a few printable bytes by chance, but not
// a word.
std::string ReplyText(const LinkFailure& failure) {
  if (!failure.notEcho || failure.reply.empty()) return {};
  std::string text = serial::ServerText(failure.reply.data(), failure.reply.size());
  const auto letters = std::count_if(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
  return letters < 3 ? std::string() : text;
}

// A server's text (or a device's) where the chip's reply was expected: said
// as what it is, without the advice about noise and line speed, which would
// send the user to the wrong place. Empty when the bytes are no message.
std::string MessageInReply(const LinkFailure& failure, const FarEnd& far) {
  const std::string text = ReplyText(failure);
  if (text.empty()) return {};
  std::string what = far.name + "の応答の代わりに、文字のメッセージが返ってきました（" +
                     std::to_string(failure.expected) + " バイトを送りました）。\n"
                     "サーバーからのメッセージ: " + EchoText(text) + "\n";
  if (serial::SaysPortInUse(text))
    return what + "サーバーのシリアルポートは他のクライアントが使用中です。"
                  "そのクライアント（別の eep25 や端末ソフトなど）が接続を閉じてから、もう一度試してください。";
  return what + "ポートの先にあるのは " + far.name + "ではありません。" +
         (far.bridge ? "サーバー（ser2net）の設定か、" : "") + "つながっている機器を確認してください。";
}

}  // namespace

bool SaysPortInUse(const LinkFailure& failure) { return serial::SaysPortInUse(ReplyText(failure)); }

namespace {

std::string DescribeLinkFailureWith(const LinkFailure& failure, const SpeedExample& example, const FarEnd& far) {
  if (failure.fault.what == serial::PortFault::What::DeviceGone) return DescribeDeviceGone(failure);
  if (failure.fault.what == serial::PortFault::What::DeviceNoAnswer) return DescribeDeviceNoAnswer(failure);
  if (std::string message = MessageInReply(failure, far); !message.empty()) return message;
  std::string text = DescribeLinkReply(failure, example, far);
  if (failure.notEcho) {
    text += "\n返ってきたバイトは 25 シリーズのチップの応答ではありません（最初のバイトが 0xFF ではありません）。";
    if (std::string hint = SpeedHint(CheckLineSpeed(far), example); !hint.empty()) text += "\n" + hint;
  }
  return text;
}

}  // namespace

std::string DescribeLinkFailure(const LinkFailure& failure) {
  return DescribeLinkFailureWith(failure, PlatformSpeedExample(), FarEndOf(serial::Backend::Device));
}

std::string DescribeHexLoad(const HexLoadReport& report, int size) {
  const std::string where = report.line > 0 ? std::to_string(report.line) + " 行目: " : std::string();
  switch (report.cause) {
    case HexLoadReport::Cause::None:
      return {};
    case HexLoadReport::Cause::CannotOpen:
      return "ファイルを開けません。ファイルが存在するか、読み取り権限があるかを確認してください。" +
             SystemLine({}, report.systemCode);
    case HexLoadReport::Cause::BadChecksum:
      return where + "チェックサムが合いません。";
    case HexLoadReport::Cause::NotHexDigit:
      return where + "16 進数の数字（0～9、A～F）ではない文字があります。その文字は 0 として読まれ、チェックサムが合いません。";
    case HexLoadReport::Cause::DamagedRecord:
      return where + "レコードが壊れています（バイト数が示すデータの前で行が終わっています）。";
    case HexLoadReport::Cause::NotRegularFile:
      return "通常のファイルではありません（デバイス、FIFO、ソケットなど）。読み込めるのは通常のファイルだけです。";
    case HexLoadReport::Cause::ReadError:
      return where + "読み取りエラーが起きました。ファイルは最後まで読めていません。" +
             SystemLine({}, report.systemCode);
    case HexLoadReport::Cause::Stopped:
      return where + "中断の要求を受けて、読み込みの途中で止めました。";
    case HexLoadReport::Cause::TooLong:
      return where + "テキストが長すぎるため、読み込みの途中でやめました。";
    case HexLoadReport::Cause::DataPastEnd:
      return where + "チップに収まらないアドレスのデータがあるため、読み込みの途中でやめました。";
    case HexLoadReport::Cause::NoRecords:
      return DescribeHexNoRecords();
    case HexLoadReport::Cause::NothingInBuffer: {
      char range[64];
      std::snprintf(range, sizeof range, "0x%04llX～0x%04llX", static_cast<unsigned long long>(report.lowestAddress),
                    static_cast<unsigned long long>(report.highestAddress));
      return "データレコードはすべて " + std::to_string(size) + " バイトのイメージの外にあります（アドレス " + range +
             "）。イメージに読み込めるデータがありません。";
    }
  }
  return {};
}

std::string DescribeHexSave(const HexSaveReport& report) {
  using Cause = HexSaveReport::Cause;
  std::string cause;
  switch (report.cause) {
    case Cause::None:
      cause = "ファイルを作成できませんでした。保存先フォルダーが存在するか、書き込み権限があるかを確認してください。";
      break;
    case Cause::BadLength:
      cause = "保存する長さが範囲外です。";
      break;
    case Cause::NotRegularFile:
      cause = "通常のファイルではありません（デバイス、FIFO、ソケット、フォルダーなど）。保存先には通常のファイルの名前を指定してください。";
      break;
    case Cause::ReadOnlyFile:
      cause = "ファイルが読み取り専用です。";
      break;
    case Cause::NoPermission:
      cause = "ファイルまたは保存先フォルダーへの書き込み権限がありません。";
      break;
    case Cause::ReadOnlyFileSystem:
      cause = "保存先は読み取り専用です（読み取り専用でマウントされたファイルシステム、または書き込み禁止のメディア）。";
      break;
    case Cause::NoSpace:
      cause = "ディスクに空きがありません。";
      break;
    case Cause::NameTooLong:
      cause = "ファイル名が長すぎます。";
      break;
    case Cause::FolderNotFound:
      cause = "フォルダーがありません。";
      break;
    case Cause::Other:
      cause = "ファイルを書き込めませんでした。";
      break;
  }
  const std::string kept = report.inPlace
                               ? "フォルダーに新しいファイルを作れないため、ファイルをその場で書き換えていました。"
                                 "ファイルは壊れているかもしれません。"
                               : "同じ名前のファイルがあれば、元のまま残っています。";
  return cause + "\n" + kept + SystemLine({}, report.systemCode);
}

std::string DescribeHexOddities(const HexLoadReport& report) {
  std::string text;
  const auto add = [&text](const std::string& line) { text += (text.empty() ? "" : "\n") + line; };
  if (report.strayColonLine > 0)
    add(std::to_string(report.strayColonLine) +
        " 行目: 行の途中に「:」があります。この行はレコードとして読まれず、読み飛ばされました"
        "（行の先頭に BOM や空白があるのかもしれません）。");
  if (report.loneCrLine > 0)
    add(std::to_string(report.loneCrLine) +
        " 行目: 改行が CR だけです。続く行は同じ 1 行として読まれ、そのレコードは読み飛ばされました。");
  return text;
}

std::string DescribeHexNoRecords() {
  return "ファイルにレコードが 1 つもありません（「:」で始まる行がありません）。Intel HEX ファイルではないようです。";
}

std::string DescribeMismatch(int address, std::uint8_t chipByte, std::uint8_t imageByte) {
  return "最初に異なるアドレス: " + ChipAddress(address, ImageSize) + "（チップ " + ByteText(chipByte) +
         "、バッファ " + ByteText(imageByte) + "）";
}

std::string DescribeWriteMismatch(int differing, int address, std::uint8_t chipByte, std::uint8_t imageByte) {
  return "書き込み後の照合で、256 バイト中 " + std::to_string(differing) +
         " バイトがバッファと一致しませんでした。\n" + DescribeMismatch(address, chipByte, imageByte) +
         "\n考えられる原因:\n"
         "・チップが書き込み保護されている（WP ピンが Low になっている、"
         "またはステータスレジスタのブロック保護ビット BP1・BP0 が設定されている）\n"
         "・チップがソケットに正しく装着されていない、または配線が外れている";
}

// --- The line speed of the port that was chosen ------------------------------

namespace {

// A name of a Windows port ("\\.\COM5", "COM5"), which stty does not set.
bool IsWindowsPortName(const std::string& name) {
  if (name.rfind("\\\\.\\", 0) == 0) return true;
  return name.size() > 3 && name.compare(0, 3, "COM") == 0 &&
         name.find_first_not_of("0123456789", 3) == std::string::npos;
}

// The example for `port`, on a line of its own: a port of this machine
// takes stty and ?baud=, a port on another machine only ?baud=, and the
// simulator has no line speed to set. ?baud= goes into the mapping of a
// COMn, or after the name that eep25-cli was given.
SpeedExample SpeedExampleOf(const ChosenPort& port) {
  const std::string name = EchoText(port.device);
  const std::string withSpeed = name + "?baud=9600";
  const std::string named =
      NamesComPort(port.number) ? EnvironmentVariable(port.number) + "=" + withSpeed : "--port " + withSpeed;
  switch (port.backend) {
    case serial::Backend::Simulator:
      return {};
    case serial::Backend::Rfc2217:
      return {true, named};
    case serial::Backend::Serprog:
      // serprog:// takes no line speed: the far end sets it.
      if (port.network) return {false, {}};
      return {true, named};
    case serial::Backend::Ch341a:
    case serial::Backend::Spidev:
    case serial::Backend::Ftdi:
      // No line between host and programmer: their failures are worded by
      // their fault, never by a speed.
      return {false, {}};
    case serial::Backend::Device:
      break;
  }
  if (IsWindowsPortName(name)) return {true, named};
  return {true, "stty -F " + name + " 9600、または " + named};
}

}  // namespace

std::string DescribeLinkFailure(const LinkFailure& failure, const ChosenPort& port) {
  const bool byName = port.number == 0 && !port.device.empty();
  if (!NamesComPort(port.number) && !byName) {
    const bool noLine = port.backend == serial::Backend::Ch341a || port.backend == serial::Backend::Ftdi ||
                        port.backend == serial::Backend::Spidev;
    return DescribeLinkFailureWith(failure, noLine ? SpeedExample{false, {}} : PlatformSpeedExample(),
                                   FarEndOf(port.backend));
  }
  return DescribeLinkFailureWith(failure, SpeedExampleOf(port), FarEndOf(port.backend));
}


// ---------------------------------------------------------------- files past the chip, endless streams

namespace {

// An address as wide as the chip's addresses (at least 2 digits), or wider
// when it lies past them.
std::string WideAddress(std::int64_t address, int chipSize) {
  const int digits = std::max(2, AddressDigits(static_cast<std::size_t>(std::max(chipSize, 1))));
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llX", digits, static_cast<unsigned long long>(address));
  return text;
}

}  // namespace

std::string DescribeDataPastEnd(std::int64_t highest, int chipSize, bool readToEnd) {
  const std::string chip = "チップは " + std::to_string(chipSize) + " バイトで、最後のアドレスは " +
                           WideAddress(chipSize - 1, chipSize);
  if (readToEnd)
    return "ファイルにはチップに収まらないデータがあります（最も大きいアドレス " + WideAddress(highest, chipSize) + "、" +
           chip + "）。";
  return "ファイルにはチップに収まらないデータがあります（アドレス " + WideAddress(highest, chipSize) + " まで。" + chip +
         "）。\n標準入力は、そのデータのところで読むのをやめました。";
}

std::string DescribeForcePastEnd(bool write) {
  return write ? "--force を付けると、チップに収まる部分だけを書き込みます。"
               : "--force を付けると、チップに収まる部分だけを比較します。";
}

std::string DescribeRepeatedOption(const std::string& option) {
  return option + " が 2 回以上指定されています。どちらを使うか決められないため、1 回だけ指定してください。";
}

std::string DescribeHexStreamTooLong(std::int64_t maxBytes) {
  return "標準入力の HEX テキストが " + std::to_string(maxBytes / (1024 * 1024)) +
         " MiB を超えても終わらないため、読むのをやめました。\n"
         "終わりのない入力（/dev/zero など）をつないでいないかを確認してください。";
}

std::string DidYouMean(std::string_view nearest) { return std::string(nearest) + " の誤りではありませんか？"; }

std::string DescribeUnknownChip(const std::string& name, const std::string& chipNames, std::string_view nearest) {
  std::string text = "不明なチップです: \"" + EchoText(name) + "\"。指定できるのは " + chipNames + " と、そのメーカー型番です"
                     "（例: 25LC640A、25AA020A、M95640、AT25640B、CAT25M01）。";
  if (!nearest.empty()) text += "\n" + DidYouMean(nearest);
  return text;
}

// ---------------------------------------------------------------- the bus, for --verbose

std::string DescribeBus(const std::string& port, const ports::BusDescription& bus) {
  using serial::Backend;
  switch (bus.backend) {
    case Backend::Serprog:
      return DescribeSerprogBus(port, bus.programmer, bus.interfaceVersion, bus.streamBuffer);
    case Backend::Ch341a:
      if (bus.libraryVersion != 0) return DescribeWchLibraryBus(port, bus.libraryVersion, bus.driverVersion);
      return DescribeProgrammerBus(port, "CH341A");
    case Backend::Ftdi:
      return DescribeProgrammerBus(port, "FT232H/FT2232H");
    case Backend::Spidev:
      return DescribeSpidevBus(port);
    case Backend::Device:
    case Backend::Simulator:
    case Backend::Rfc2217:
      break;
  }
  return DescribeDtrBridgeBus(port);
}

std::string DescribeDtrBridgeBus(const std::string& port) {
  return "ポート " + EchoText(port) + ": SPI ブリッジ（チップセレクトは DTR）";
}

std::string DescribeSerprogBus(const std::string& port, const std::string& programmer, int version, int streamBuffer) {
  const std::string name = programmer.empty() ? "（名前の応答なし）" : "「" + EchoText(programmer) + "」";
  return "ポート " + EchoText(port) + ": serprog 対応ライター" + name + "（インターフェースのバージョン " + std::to_string(version) +
         "、ストリームバッファ " + std::to_string(streamBuffer) + " バイト）";
}

std::string DescribeProgrammerBus(const std::string& port, const std::string& programmer) {
  return "ポート " + EchoText(port) + ": " + programmer + " ライター";
}

std::string DescribeSpidevBus(const std::string& port) { return "ポート " + EchoText(port) + ": Linux の spidev デバイス"; }

std::string DescribeWchLibraryBus(const std::string& port, std::uint32_t libraryVersion, std::uint32_t driverVersion) {
  std::string text = DescribeProgrammerBus(port, "CH341A") + "（WCH の CH341DLLA64.DLL 版 " +
                     std::to_string(libraryVersion);
  if (driverVersion != 0) text += "、ドライバー 版 " + std::to_string(driverVersion);
  return text + "）";
}

}  // namespace messages
