#include "messages/programmer_messages.h"

#include <system_error>

#include "messages/messages.h"
#include "ports/ports.h"

namespace messages {
namespace {

// How the Debian package gives the user the USB programmers.
constexpr char kUdevRule[] =
    "eep25 の Debian パッケージは、ログイン中のユーザーに CH341A と FTDI のボードを使わせる udev の規則"
    "（/usr/lib/udev/rules.d/70-eep25.rules）を入れます。パッケージを入れた後は、プログラマーを抜き差ししてください。\n"
    "パッケージを使わないときは、その規則を /etc/udev/rules.d/ に置いてください。";

std::string SystemCodeLine(int code) {
  if (code == 0) return {};
  return "\nシステムからの情報: " + std::system_category().message(code) + "（コード " + std::to_string(code) + "）";
}

std::string Ch341aReason(const BusOpenError& error, const ports::SplitName& split) {
  const bool chosen = split.name.size() > std::string("ch341a:").size();
  switch (error.fault) {
    case ProgrammerFault::None:
      return "原因: ch341a: の後には何も書かないか（最初の CH341A）、USB のバス番号とアドレスを書きます"
             "（例: ch341a:1-4。lsusb の Bus と Device の番号です）。";
    case ProgrammerFault::NotFound:
      if (chosen)
        return "原因: そのバス番号とアドレスに CH341A（USB ID 1a86:5512）がありません。\n"
               "lsusb でバス番号とアドレスを確かめてください（抜き差しするとアドレスは変わります）。";
      return "原因: CH341A（USB ID 1a86:5512）が見つかりません。\n"
             "プログラマーが USB に接続されているか、モードのジャンパーが SPI/I2C 側になっているか"
             "（lsusb に 1a86:5512 と表示されます。1a86:5523 はシリアル変換のモードです）を確かめてください。";
    case ProgrammerFault::Busy:
      return "原因: CH341A は他のプログラム（flashrom など）が使用中です。\n"
             "そのプログラムを終了してから、もう一度試してください。";
    case ProgrammerFault::KernelDriver:
      return "原因: カーネルのドライバーが CH341A を使っていて、切り離せませんでした。\n"
             "lsusb -t の Driver= に表示されるドライバーを外してから（例: sudo modprobe -r ドライバー名）、"
             "もう一度試してください。";
    case ProgrammerFault::AccessDenied:
      return std::string("原因: CH341A を開く権限がありません。\n") + kUdevRule;
    case ProgrammerFault::SpeedRefused:
      return "原因: CH341A の SPI クロックは約 " + std::to_string(error.limitHz / 100'000 / 10) + "." +
             std::to_string(error.limitHz / 100'000 % 10) +
             " MHz に固定されていて、それより遅くできません（?spi=" + std::to_string(error.askedHz) +
             " を指定しました）。\n?spi= を外すか、" + std::to_string(error.limitHz) + " 以上を指定してください。";
    case ProgrammerFault::NotAvailable:
      return "原因: このビルドの eep25 は USB プログラマー（CH341A）に対応していません"
             "（Windows 版には libusb が入っていません）。";
    case ProgrammerFault::SetupFailed:
      return "原因: CH341A を開けましたが、初期設定のコマンドが届きませんでした。\n"
             "プログラマーを抜き差ししてから、もう一度試してください。";
  }
  return {};
}

std::string SpidevReason(const BusOpenError& error, const ports::SplitName& split) {
  const std::string path = split.name.size() > std::string("spidev:").size() ? split.name.substr(7) : std::string();
  switch (error.fault) {
    case ProgrammerFault::None:
      return "原因: spidev: の後には SPI デバイスのパスを書きます（例: spidev:/dev/spidev0.0）。";
    case ProgrammerFault::NotFound:
      return "原因: SPI デバイス " + path + " がありません。\n"
             "Raspberry Pi では /boot/firmware/config.txt（古いシステムでは /boot/config.txt）に "
             "dtparam=spi=on と書いて再起動すると、/dev/spidev0.0 と /dev/spidev0.1 ができます。";
    case ProgrammerFault::Busy:
      return "原因: SPI デバイス " + path + " は他のプログラムが使用中です。";
    case ProgrammerFault::KernelDriver:
    case ProgrammerFault::AccessDenied:
      return "原因: SPI デバイス " + path + " を開く権限がありません。\n"
             "ユーザーを spi グループに加え（sudo adduser $USER spi）、ログインし直してください。";
    case ProgrammerFault::SpeedRefused: {
      std::string text = "原因: SPI コントローラーが速度 " + std::to_string(error.askedHz) + " Hz を受け付けません";
      if (error.limitHz != 0) text += "（いまの上限は " + std::to_string(error.limitHz) + " Hz）";
      return text + "。\n?spi= でほかの速度を指定してください（例: ?spi=1000000）。";
    }
    case ProgrammerFault::NotAvailable:
      return "原因: spidev は Linux のカーネルの SPI デバイスです。このシステムでは使えません。";
    case ProgrammerFault::SetupFailed:
      return "原因: " + path + " を開けましたが、SPI デバイスとして設定できませんでした（モード 0、8 ビット）。\n"
             "カーネルの SPI デバイス（/dev/spidevB.C）を指定しているかを確かめてください。";
  }
  return {};
}

}  // namespace

std::string DescribeOpenError(const BusOpenError& error, int portNumber) {
  if (error.programmer == Programmer::None)
    return DescribeOpenError(static_cast<const serial::OpenError&>(error), portNumber);
  const ports::SplitName split = ports::SplitPortOptions(error.device);
  // Options this kind of name cannot take are the port's general story.
  if (split.problem != ports::SplitName::Problem::None ||
      ports::CheckPortName(error.device) == ports::NameProblem::OptionNotSupported)
    return DescribeOpenError(static_cast<const serial::OpenError&>(error), portNumber);
  std::string text;
  if (!error.device.empty()) text = "デバイス: " + error.device + "\n";
  text += error.programmer == Programmer::Ch341a ? Ch341aReason(error, split) : SpidevReason(error, split);
  if (portNumber >= 1 && portNumber <= 10)
    text += "\n環境変数 EEP25_COM" + std::to_string(portNumber) + " の値を確かめてください。";
  if (error.fault != ProgrammerFault::SpeedRefused) text += SystemCodeLine(error.systemCode);
  return text;
}

std::string DescribeUnplugged(const LinkFailure& failure) {
  return "プログラマーが転送の途中で外れました（" + std::to_string(failure.expected) + " バイト中 " +
         std::to_string(failure.received) + " バイト受信）。\n"
         "USB ケーブルとクリップの接続を確かめ、プログラマーを差し直してから、もう一度試してください。"
         "書き込みの途中だったときは、書き込みからやり直してください。";
}

}  // namespace messages
