#include "messages/programmer_messages.h"

#include "messages/advice.h"
#include "messages/echo.h"

namespace messages {
namespace {

using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;

// "1.4" for 1400000.
std::string Megahertz(std::uint32_t hz) {
  return std::to_string(hz / 1'000'000) + "." + std::to_string(hz / 100'000 % 10);
}

// Where Windows shows which driver serves a device.
constexpr char kDeviceManager[] = "デバイス マネージャー → デバイスのプロパティ → ドライバー";

// The drivers through which this build reaches a CH341A on Windows, as
// OpenCh341aProgrammer listed them in cause.known.
std::string Ch341aDrivers(const serial::OpenCause& cause) {
  std::string text;
  for (const std::string& driver : cause.known) {
    if (driver == "CH341PAR")
      text += "\n・WCH の CH341PAR ドライバー（WCH のウェブサイトの CH341PAR.EXE。" + cause.library + " が入ります）";
    else if (driver == "WinUSB")
      text += "\n・WinUSB ドライバー（Zadig で USB ID 1A86 5512 のデバイスに入れます）";
  }
  return text;
}

std::string Ch341aReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  switch (cause.what) {
    case What::NoDriver:
      return "原因: CH341A のドライバーが入っていません。次のどれかを入れてください。" + Ch341aDrivers(cause) +
             "\nどのドライバーが入っているかは、" + kDeviceManager + " で確認できます。";
    case What::DriverTooOld:
      return "原因: " + cause.library + " が古く、eep25 が使う関数 " + cause.function +
             " がありません。\nWCH の CH341PAR ドライバーを新しい版に入れ替えてください。";
    case What::WrongDriver:
      return "原因: CH341A（USB ID 1A86 5512）はありますが、そのドライバーは libusb では使えません。\n"
             "WCH の CH341PAR ドライバーなら、ch341a: か ch341a:INDEX（0 から数えた番号）で WCH のライブラリーを通して"
             "使えます。libusb（ch341a:BUS-ADDR）で使うには、Zadig で WinUSB ドライバーに替えてください。"
             "どのドライバーが入っているかは、" + std::string(kDeviceManager) + " で確認できます。";
    case What::ProgrammerName:
      return "原因: ch341a: の後には何も書かないか（最初の CH341A）、0 から数えた番号（例: ch341a:1。0〜15）か、"
             "USB のバス番号とアドレスを書きます（例: ch341a:1-4。lsusb の Bus と Device の番号です）。";
    case What::KernelDriver:
      return "原因: カーネルのドライバーが CH341A を使っていて、切り離せませんでした。\n"
             "lsusb -t の Driver= に表示されるドライバーを外してから（例: sudo modprobe -r ドライバー名）、"
             "もう一度試してください。";
    case What::SpiClockRefused:
      return "原因: CH341A の SPI クロックは約 " + Megahertz(cause.limit) +
             " MHz に固定されていて、それより遅くできません（?spi=" + std::to_string(cause.speed) +
             " を指定しました）。\n?spi= を外すか、" + std::to_string(cause.limit) + " 以上を指定してください。";
    case What::NotAvailable:
      return "原因: このビルドの eep25 は USB 接続のライター（CH341A）に対応していません（libusb がありません）。";
    case What::SetupFailed:
      return "原因: CH341A を開けましたが、初期設定のコマンドが届きませんでした。\n"
             "ライターを抜き差ししてから、もう一度試してください。";
    default:
      break;
  }
  switch (error.kind) {
    case Kind::NotFound:
      if (!cause.library.empty())
        return "原因: CH341A（USB ID 1A86 5512）が見つかりません。次のドライバーで探しました。" + Ch341aDrivers(cause) +
               "\nライターが USB に接続されているか、モードのジャンパーが SPI/I2C 側になっているか"
               "（USB ID 1A86 7523 はシリアル変換のモードで、ドライバー CH341SER が使います）を確認してください。"
               "どのドライバーが入っているかは、" + kDeviceManager + " で確認できます。";
      if (!cause.item.empty())
        return "原因: バス番号とアドレス " + EchoText(cause.item) + " に CH341A（USB ID 1a86:5512）がありません。\n"
               "lsusb でバス番号とアドレスを確認してください（抜き差しするとアドレスは変わります）。";
      return "原因: CH341A（USB ID 1a86:5512）が見つかりません。\n"
             "ライターが USB に接続されているか、モードのジャンパーが SPI/I2C 側になっているか"
             "（lsusb に 1a86:5512 と表示されます。1a86:5523 はシリアル変換のモードです）を確認してください。";
    case Kind::Busy:
      return std::string("原因: CH341A は他のプログラム（") +
             (cause.library.empty() ? "flashrom など" : "メーカーのツールなど") +
             "）が使用中です。\nそのプログラムを終了してから、もう一度試してください。";
    case Kind::AccessDenied:
      return "原因: CH341A を開く権限がありません。\n" + UsbAccessAdvice();
    default:
      return "原因: USB のライブラリーが CH341A を開くことを拒みました。";
  }
}

std::string SpidevReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  const std::string path = EchoText(cause.item);
  switch (cause.what) {
    case What::ProgrammerName:
      return "原因: spidev: の後には spidev デバイスのパスを書きます（例: spidev:/dev/spidev0.0）。";
    case What::SpiClockRefused: {
      std::string text = "原因: SPI コントローラーが速度 " + std::to_string(cause.speed) + " Hz を受け付けません";
      if (cause.limit != 0) text += "（いまの上限は " + std::to_string(cause.limit) + " Hz）";
      return text + "。\n?spi= でほかの速度を指定してください（例: ?spi=1000000）。";
    }
    case What::NotAvailable:
      return "原因: spidev は Linux カーネルの SPI インターフェースです。このシステムでは使えません。";
    case What::SetupFailed:
      return "原因: " + path + " を開けましたが、spidev デバイスとして設定できませんでした（モード 0、8 ビット）。\n"
             "spidev デバイス（/dev/spidevB.C）を指定しているかを確認してください。";
    default:
      break;
  }
  switch (error.kind) {
    case Kind::NotFound:
      return "原因: spidev デバイス " + path + " がありません。\n"
             "Raspberry Pi では /boot/firmware/config.txt（古いシステムでは /boot/config.txt）に "
             "dtparam=spi=on と書いて再起動すると、/dev/spidev0.0 と /dev/spidev0.1 ができます。";
    case Kind::AccessDenied:
      return "原因: spidev デバイス " + path + " を開く権限がありません。\n"
             "ユーザーを spi グループに加え（sudo adduser $USER spi）、ログインし直してください。";
    case Kind::Busy:
      return "原因: spidev デバイス " + path + " は他のプログラムが使用中です。";
    default:
      return "原因: システムが spidev デバイス " + path + " を開くことを拒みました。";
  }
}

// The FTDI device a name asked for (`selector`: what follows "ftdi:"), as
// lsusb shows it, and which of several.
std::string FtdiWanted(const std::string& selector) {
  if (selector.empty()) return "FT232H（USB ID 0403:6014）";
  if (selector.find(':') == std::string::npos) return "シリアル番号 " + selector + " のボード";
  const std::size_t index = selector.find(':', selector.find(':') + 1);
  if (index == std::string::npos) return "USB ID " + selector + " のデバイス";
  return "USB ID " + selector.substr(0, index) + " の " + selector.substr(index + 1) +
         " 番目（0 から数えて）のデバイス";
}

std::string FtdiReason(const serial::OpenError& error) {
  const serial::OpenCause& cause = error.cause;
  const std::string wanted = FtdiWanted(EchoText(cause.item));
  switch (cause.what) {
    case What::NoDriver:
      return "原因: FTDI の D2XX ドライバー（" + cause.library +
             "）が入っていません。\nFTDI のウェブサイトの D2XX ドライバー（CDM ドライバーのセットアップ版）を入れてください"
             "（Windows Update が入れることもあります）。どのドライバーが入っているかは、" + kDeviceManager +
             " で確認できます。";
    case What::DriverTooOld:
      return "原因: " + cause.library + " が古く、eep25 が使う関数 " + cause.function +
             " がありません。\nFTDI の D2XX ドライバーを新しい版に入れ替えてください。";
    case What::ProgrammerName:
      return "原因: ftdi: の後には何も書かないか（最初の FT232H）、USB のベンダー ID とプロダクト ID を書きます"
             "（例: ftdi:0403:6010。lsusb の ID です）。同じ ID の 2 台目からは、0 から数えた番号を続けます"
             "（例: ftdi:0403:6014:1）。ボードのシリアル番号でも指定できます（例: ftdi:FT1ZX9QB）。";
    case What::NoSuchInterface:
      return "原因: FT232H にはインターフェース A しかありません（?interface=" + cause.option +
             " を指定しました）。\nインターフェース B があるのは FT2232H（ftdi:0403:6010）です。";
    case What::KernelDriver:
      return "原因: カーネルのドライバー ftdi_sio が " + wanted +
             "を使っています。libftdi は自動で切り離そうとしましたが、その権限がありませんでした。\n" + UsbAccessAdvice() +
             "\nあるいは sudo modprobe -r ftdi_sio でドライバーを外してください"
             "（その間は FTDI の USB シリアル変換アダプターも使えなくなります）。";
    case What::SpiClockRefused:
      return "原因: FT232H と FT2232H の SPI クロックは " + std::to_string(cause.slowest) + " Hz から " +
             std::to_string(cause.fastest) + " Hz（" + std::to_string(cause.fastest / 1'000'000) +
             " MHz）までです（?spi=" + std::to_string(cause.speed) +
             " を指定しました）。\nその範囲の値を指定してください（省略すると 1 MHz です）。";
    case What::NotAvailable:
      return "原因: このビルドの eep25 は FTDI のボード（FT232H、FT2232H）に対応していません（libftdi がありません）。";
    case What::SetupFailed:
      return "原因: " + wanted + "を開けましたが、MPSSE モードに設定できないか、MPSSE が応答しませんでした。\n"
             "FT232H か FT2232H であること（FT232R などには MPSSE がありません）と、"
             "?interface= の指定を確認してください。ボードを抜き差ししてから、もう一度試してください。";
    default:
      break;
  }
  switch (error.kind) {
    case Kind::NotFound: {
      if (!cause.library.empty())
        return "原因: FTDI の D2XX ドライバー（" + cause.library + "）に " + wanted +
               "が見つかりません。\nボードが USB に接続されているかと、そのドライバーを " + kDeviceManager +
               " で確認してください。プロバイダーが FTDI なら D2XX に見えます。Zadig で WinUSB に置き換えたボードは "
               "D2XX には見えないので、Zadig で FTDI のドライバーに戻すか、デバイス マネージャーでデバイスを削除して"
               "抜き差ししてください。";
      std::string text = "原因: " + wanted + "が見つかりません。\nボードが USB に接続されているかを lsusb で確認してください。";
      if (cause.item.empty()) text += "FT2232H は ftdi:0403:6010 で指定します。";
      return text;
    }
    case Kind::Busy:
      return "原因: " + wanted + "は他のプログラム（flashrom、OpenOCD など）が使用中です。\n"
             "そのプログラムを終了してから、もう一度試してください。";
    case Kind::AccessDenied:
      return "原因: " + wanted + "を開く権限がありません。\n" + UsbAccessAdvice();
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
  // The codes are libftdi's; a maker's library loaded on Windows has none here.
  if (error.cause.libraryCode != 0 && error.cause.library.empty())
    text += "\nlibftdi のエラーコード: " + std::to_string(error.cause.libraryCode);
  if (portNumber >= 1 && portNumber <= 10)
    text += "\n環境変数 EEP25_COM" + std::to_string(portNumber) + " の値を確認してください。";
  return text;
}

std::string DescribeMappedPort(serial::Backend backend, const std::string& name) {
  switch (backend) {
    case serial::Backend::Simulator:
      return "シミュレーター（模擬のブリッジとチップ）";
    case serial::Backend::Rfc2217:
      return "ネットワーク上のポート（RFC 2217）";
    case serial::Backend::Serprog:
      return "serprog 対応ライター";
    case serial::Backend::Ch341a:
      return "CH341A（いまは見つかりません）";
    case serial::Backend::Ftdi:
      return "FTDI のボード（いまは見つかりません）";
    case serial::Backend::Spidev:
      return "Linux の SPI デバイス";
    case serial::Backend::Device:
      break;
  }
  return "シリアルポート " + EchoText(name);
}

std::string DescribeDeviceGone(const LinkFailure& failure) {
  return "ライターが転送の途中で外れました（" + std::to_string(failure.expected) + " バイト中 " +
         std::to_string(failure.received) + " バイト受信）。\n"
         "USB ケーブルとクリップの接続を確認し、ライターを差し直してから、もう一度試してください。"
         "書き込みの途中だったときは、書き込みからやり直してください。";
}

std::string DescribeDeviceNoAnswer(const LinkFailure& failure) {
  return "ライターの応答が途中で途切れました（" + std::to_string(failure.expected) + " バイト中 " +
         std::to_string(failure.received) + " バイト受信）。\n"
         "ライターの接続を確認し、差し直してから、もう一度試してください。";
}

}  // namespace messages
