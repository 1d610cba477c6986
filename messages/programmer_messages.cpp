#include "messages/programmer_messages.h"

#include "messages/echo.h"

namespace messages {
namespace {

using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;

// How the Debian package gives the user the USB programmers.
constexpr char kUdevRule[] =
    "eep25 の Debian パッケージは、ログイン中のユーザーに CH341A と FTDI のボードを使わせる udev の規則"
    "（/usr/lib/udev/rules.d/70-eep25.rules）を入れます。パッケージを入れた後は、プログラマーを抜き差ししてください。\n"
    "パッケージを使わないときは、その規則を /etc/udev/rules.d/ に置いてください。";

// "1.4" for 1400000.
std::string Megahertz(std::uint32_t hz) {
  return std::to_string(hz / 1'000'000) + "." + std::to_string(hz / 100'000 % 10);
}

std::string Ch341aReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  switch (cause.what) {
    case What::ProgrammerName:
      return "原因: ch341a: の後には何も書かないか（最初の CH341A）、USB のバス番号とアドレスを書きます"
             "（例: ch341a:1-4。lsusb の Bus と Device の番号です）。";
    case What::KernelDriver:
      return "原因: カーネルのドライバーが CH341A を使っていて、切り離せませんでした。\n"
             "lsusb -t の Driver= に表示されるドライバーを外してから（例: sudo modprobe -r ドライバー名）、"
             "もう一度試してください。";
    case What::SpiClockRefused:
      return "原因: CH341A の SPI クロックは約 " + Megahertz(cause.limit) +
             " MHz に固定されていて、それより遅くできません（?spi=" + std::to_string(cause.speed) +
             " を指定しました）。\n?spi= を外すか、" + std::to_string(cause.limit) + " 以上を指定してください。";
    case What::NotAvailable:
      return "原因: このビルドの eep25 は USB プログラマー（CH341A）に対応していません"
             "（Windows 版には libusb が入っていません）。";
    case What::SetupFailed:
      return "原因: CH341A を開けましたが、初期設定のコマンドが届きませんでした。\n"
             "プログラマーを抜き差ししてから、もう一度試してください。";
    default:
      break;
  }
  switch (error.kind) {
    case Kind::NotFound:
      if (!cause.item.empty())
        return "原因: バス番号とアドレス " + EchoText(cause.item) + " に CH341A（USB ID 1a86:5512）がありません。\n"
               "lsusb でバス番号とアドレスを確認してください（抜き差しするとアドレスは変わります）。";
      return "原因: CH341A（USB ID 1a86:5512）が見つかりません。\n"
             "プログラマーが USB に接続されているか、モードのジャンパーが SPI/I2C 側になっているか"
             "（lsusb に 1a86:5512 と表示されます。1a86:5523 はシリアル変換のモードです）を確認してください。";
    case Kind::Busy:
      return "原因: CH341A は他のプログラム（flashrom など）が使用中です。\n"
             "そのプログラムを終了してから、もう一度試してください。";
    case Kind::AccessDenied:
      return std::string("原因: CH341A を開く権限がありません。\n") + kUdevRule;
    default:
      return "原因: USB のライブラリーが CH341A を開くことを拒みました。";
  }
}

std::string SpidevReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  const std::string path = EchoText(cause.item);
  switch (cause.what) {
    case What::ProgrammerName:
      return "原因: spidev: の後には SPI デバイスのパスを書きます（例: spidev:/dev/spidev0.0）。";
    case What::SpiClockRefused: {
      std::string text = "原因: SPI コントローラーが速度 " + std::to_string(cause.speed) + " Hz を受け付けません";
      if (cause.limit != 0) text += "（いまの上限は " + std::to_string(cause.limit) + " Hz）";
      return text + "。\n?spi= でほかの速度を指定してください（例: ?spi=1000000）。";
    }
    case What::NotAvailable:
      return "原因: spidev は Linux のカーネルの SPI デバイスです。このシステムでは使えません。";
    case What::SetupFailed:
      return "原因: " + path + " を開けましたが、SPI デバイスとして設定できませんでした（モード 0、8 ビット）。\n"
             "カーネルの SPI デバイス（/dev/spidevB.C）を指定しているかを確認してください。";
    default:
      break;
  }
  switch (error.kind) {
    case Kind::NotFound:
      return "原因: SPI デバイス " + path + " がありません。\n"
             "Raspberry Pi では /boot/firmware/config.txt（古いシステムでは /boot/config.txt）に "
             "dtparam=spi=on と書いて再起動すると、/dev/spidev0.0 と /dev/spidev0.1 ができます。";
    case Kind::AccessDenied:
      return "原因: SPI デバイス " + path + " を開く権限がありません。\n"
             "ユーザーを spi グループに加え（sudo adduser $USER spi）、ログインし直してください。";
    case Kind::Busy:
      return "原因: SPI デバイス " + path + " は他のプログラムが使用中です。";
    default:
      return "原因: システムが SPI デバイス " + path + " を開くことを拒みました。";
  }
}

// The FTDI device a name asked for (`selector`: what follows "ftdi:"), as
// lsusb shows it, and which of several.
std::string FtdiWanted(const std::string& selector) {
  if (selector.empty()) return "FT232H（USB ID 0403:6014）";
  const std::size_t index = selector.find(':', selector.find(':') + 1);
  if (index == std::string::npos) return "USB ID " + selector + " のデバイス";
  return "USB ID " + selector.substr(0, index) + " の " + selector.substr(index + 1) +
         " 番目（0 から数えて）のデバイス";
}

std::string FtdiReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  const std::string wanted = FtdiWanted(EchoText(cause.item));
  switch (cause.what) {
    case What::ProgrammerName:
      return "原因: ftdi: の後には何も書かないか（最初の FT232H）、USB のベンダー ID とプロダクト ID を書きます"
             "（例: ftdi:0403:6010。lsusb の ID です）。同じ ID の 2 台目からは、0 から数えた番号を続けます"
             "（例: ftdi:0403:6014:1）。";
    case What::NoSuchInterface:
      return "原因: FT232H にはインターフェース A しかありません（?interface=" + cause.option +
             " を指定しました）。\nインターフェース B があるのは FT2232H（ftdi:0403:6010）です。";
    case What::KernelDriver:
      return "原因: カーネルのドライバー ftdi_sio が " + wanted +
             "を使っています。libftdi は自動で切り離そうとしましたが、その権限がありませんでした。\n" + kUdevRule +
             "\nあるいは sudo modprobe -r ftdi_sio でドライバーを外してください"
             "（その間は FTDI の USB シリアル変換アダプターも使えなくなります）。";
    case What::SpiClockRefused:
      return "原因: FT232H と FT2232H の SPI クロックは " + std::to_string(cause.slowest) + " Hz から " +
             std::to_string(cause.fastest) + " Hz（" + std::to_string(cause.fastest / 1'000'000) +
             " MHz）までです（?spi=" + std::to_string(cause.speed) +
             " を指定しました）。\nその範囲の値を指定してください（省略すると 1 MHz です）。";
    case What::NotAvailable:
      return "原因: このビルドの eep25 は FTDI のボード（FT232H、FT2232H）に対応していません"
             "（Windows 版には libftdi が入っていません）。";
    case What::SetupFailed:
      return "原因: " + wanted + "を開けましたが、MPSSE モードに設定できないか、MPSSE が応答しませんでした。\n"
             "FT232H か FT2232H であること（FT232R などには MPSSE がありません）と、"
             "?interface= の指定を確認してください。ボードを抜き差ししてから、もう一度試してください。";
    default:
      break;
  }
  switch (error.kind) {
    case Kind::NotFound: {
      std::string text = "原因: " + wanted + "が見つかりません。\nボードが USB に接続されているかを lsusb で確認してください。";
      if (cause.item.empty()) text += "FT2232H は ftdi:0403:6010 で指定します。";
      return text;
    }
    case Kind::Busy:
      return "原因: " + wanted + "は他のプログラム（flashrom、OpenOCD など）が使用中です。\n"
             "そのプログラムを終了してから、もう一度試してください。";
    case Kind::AccessDenied:
      return "原因: " + wanted + "を開く権限がありません。\n" + kUdevRule;
    default:
      return "原因: libftdi が " + wanted + "を開くことを拒みました。";
  }
}

}  // namespace

std::string ProgrammerOpenReason(const serial::OpenError& error, int portNumber) {
  std::string text;
  if (error.backend == serial::Backend::Ch341a)
    text = Ch341aReason(error);
  else if (error.backend == serial::Backend::Spidev)
    text = SpidevReason(error);
  else if (error.backend == serial::Backend::Ftdi)
    text = FtdiReason(error);
  else
    return {};
  if (error.cause.libraryCode != 0) text += "\nlibftdi のエラーコード: " + std::to_string(error.cause.libraryCode);
  if (portNumber >= 1 && portNumber <= 10)
    text += "\n環境変数 EEP25_COM" + std::to_string(portNumber) + " の値を確認してください。";
  return text;
}

std::string DescribeDeviceGone(const LinkFailure& failure) {
  return "プログラマーが転送の途中で外れました（" + std::to_string(failure.expected) + " バイト中 " +
         std::to_string(failure.received) + " バイト受信）。\n"
         "USB ケーブルとクリップの接続を確認し、プログラマーを差し直してから、もう一度試してください。"
         "書き込みの途中だったときは、書き込みからやり直してください。";
}

std::string DescribeDeviceNoAnswer(const LinkFailure& failure) {
  return "プログラマーの応答が途中で途切れました（" + std::to_string(failure.expected) + " バイト中 " +
         std::to_string(failure.received) + " バイト受信）。\n"
         "プログラマーの接続を確認し、差し直してから、もう一度試してください。";
}

}  // namespace messages
