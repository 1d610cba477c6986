// The causes of the programmers' failures (CH341A, spidev, FTDI) as the user
// reads them: every refusal of an open the programmers set, each naming what
// to do, on Windows through the makers' libraries too, and a programmer
// unplugged in the middle of a transaction.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "messages/advice.h"
#include "messages/messages.h"
#include "serial/serial_port.h"
#include "tests/support/text_parts.h"

namespace {

using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;
using serial::Backend;

serial::OpenError Refusal(Backend backend, const std::string& device, Kind kind, What what, std::string item = {}) {
  serial::OpenError error;
  error.backend = backend;
  error.device = device;
  error.kind = kind;
  error.cause.what = what;
  error.cause.item = std::move(item);
  return error;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(ProgrammerMessages, EveryRefusalOfAnOpenSaysWhatToDo) {
  struct Case {
    const char* name;
    serial::OpenError error;
    std::vector<std::string> parts;
  };
  serial::OpenError slow = Refusal(Backend::Ch341a, "ch341a:?spi=500000", Kind::BadName, What::SpiClockRefused);
  slow.cause.speed = 500'000;
  slow.cause.limit = 1'400'000;
  serial::OpenError fast = Refusal(Backend::Spidev, "spidev:/dev/spidev0.0?spi=90000000", Kind::BadName,
                                   What::SpiClockRefused, "/dev/spidev0.0");
  fast.cause.speed = 90'000'000;
  fast.cause.limit = 1'000'000;
  const Case cases[] = {
      {"no CH341A", Refusal(Backend::Ch341a, "ch341a:", Kind::NotFound, What::None),
       {"デバイス: ch341a:\n", "CH341A（USB ID 1a86:5512）が見つかりません", "ジャンパー", "1a86:5523"}},
      {"none at that address", Refusal(Backend::Ch341a, "ch341a:1-9", Kind::NotFound, What::None, "1-9"),
       {"バス番号とアドレス 1-9 に CH341A", "lsusb"}},
      {"CH341A busy", Refusal(Backend::Ch341a, "ch341a:", Kind::Busy, What::None), {"他のプログラム", "終了して"}},
      {"a kernel driver", Refusal(Backend::Ch341a, "ch341a:", Kind::Busy, What::KernelDriver),
       {"カーネルのドライバー", "lsusb -t", "modprobe -r"}},
      {"no permission for the CH341A", Refusal(Backend::Ch341a, "ch341a:", Kind::AccessDenied, What::None),
       {"CH341A を開く権限がありません", messages::UsbAccessAdvice()}},
      {"a CH341A clock too slow", slow, {"約 1.4 MHz に固定", "?spi=500000", "1400000 以上"}},
      {"no USB in this build", Refusal(Backend::Ch341a, "ch341a:", Kind::BadName, What::NotAvailable),
       {"USB 接続のライター（CH341A）に対応していません", "libusb"}},
      {"not BUS-ADDRESS", Refusal(Backend::Ch341a, "ch341a:x", Kind::BadName, What::ProgrammerName, "x"),
       {"ch341a:1-4"}},
      {"CH341A would not take its settings", Refusal(Backend::Ch341a, "ch341a:", Kind::Other, What::SetupFailed),
       {"初期設定", "抜き差し"}},
      {"no spidev", Refusal(Backend::Spidev, "spidev:/dev/spidev0.0", Kind::NotFound, What::None, "/dev/spidev0.0"),
       {"/dev/spidev0.0 がありません", "dtparam=spi=on", "/boot/firmware/config.txt"}},
      {"not in the spi group",
       Refusal(Backend::Spidev, "spidev:/dev/spidev0.0", Kind::AccessDenied, What::None, "/dev/spidev0.0"),
       {"spi グループ", "sudo adduser $USER spi"}},
      {"a spidev clock refused", fast, {"90000000 Hz を受け付けません", "上限は 1000000 Hz"}},
      {"no spidev on this system", Refusal(Backend::Spidev, "spidev:/dev/spidev0.0", Kind::BadName, What::NotAvailable),
       {"Linux", "このシステムでは使えません"}},
      {"no SPI device", Refusal(Backend::Spidev, "spidev:/dev/null", Kind::Other, What::SetupFailed, "/dev/null"),
       {"/dev/null を開けましたが", "/dev/spidevB.C"}},
      {"an option a programmer does not take",
       Refusal(Backend::Ch341a, "ch341a:?baud=9600", Kind::BadName, What::OptionNotSupported),
       {"指定できるのは SPI クロック（?spi=HZ）だけ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error);
    support::ExpectParts(text, c.parts, {"シリアルポート"});
  }
}

TEST(ProgrammerMessages, AComPortMappedToAProgrammerNamesItsVariable) {
  const std::string text =
      messages::DescribeOpenError(Refusal(Backend::Ch341a, "ch341a:", Kind::NotFound, What::None), 3);
  EXPECT_TRUE(Contains(text, "環境変数 EEP25_COM3 の値を確認してください")) << text;
}

TEST(ProgrammerMessages, TheSpiClockOptionIsOnlyTheProgrammers) {
  serial::OpenError error;
  error.backend = Backend::Device;
  error.device = "/dev/ttyUSB0?spi=1000000";
  error.kind = Kind::BadName;
  error.cause.what = What::OptionNotSupported;
  error.cause.option = "spi";
  EXPECT_TRUE(Contains(messages::DescribeOpenError(error), "ライター（ch341a:、spidev:、ftdi:）だけのオプション"));
  error.cause.what = What::OptionBadValue;
  error.cause.item = "spi=fast";
  EXPECT_TRUE(Contains(messages::DescribeOpenError(error), "spi には SPI クロックの周波数"));
}

TEST(ProgrammerMessages, AProgrammerGoneMidTransferIsSaidAsSuch) {
  LinkFailure failure;
  failure.result = LinkResult::ReadFailed;
  failure.expected = 64;
  failure.received = 31;
  failure.fault.what = serial::PortFault::What::DeviceGone;
  const std::string text = messages::DescribeLinkFailure(failure);
  EXPECT_TRUE(Contains(text, "ライターが転送の途中で外れました（64 バイト中 31 バイト受信）")) << text;
  EXPECT_TRUE(Contains(text, "書き込みからやり直して")) << text;
  EXPECT_EQ(messages::LinkFailureText(LinkResult::ReadFailed), std::string(messages::kCommunicationFailed));
}

TEST(ProgrammerMessages, AnAnswerCutShortSaysNothingOfALineSpeed) {
  LinkFailure failure;
  failure.result = LinkResult::NoReply;
  failure.expected = 64;
  failure.fault.what = serial::PortFault::What::DeviceNoAnswer;
  for (const std::string& text : {messages::DescribeLinkFailure(failure),
                                  messages::DescribeLinkFailure(failure, {3, "ch341a:", Backend::Ch341a})}) {
    EXPECT_TRUE(Contains(text, "ライターの応答が途中で途切れました（64 バイト中 0 バイト受信）")) << text;
    EXPECT_FALSE(Contains(text, "速度")) << text;
  }
}

// The FTDI boards' refusals, each naming the board asked for and what to do.
TEST(ProgrammerMessages, EveryRefusalOfAnFtdiBoardSaysWhatToDo) {
  struct Case {
    const char* name;
    serial::OpenError error;
    std::vector<std::string> parts;
  };
  serial::OpenError fast = Refusal(Backend::Ftdi, "ftdi:?spi=40000000", Kind::BadName, What::SpiClockRefused);
  fast.cause.speed = 40'000'000;
  fast.cause.limit = 30'000'000;
  fast.cause.slowest = 92;
  fast.cause.fastest = 30'000'000;
  serial::OpenError claimed = Refusal(Backend::Ftdi, "ftdi:", Kind::Busy, What::None);
  claimed.cause.libraryCode = -5;
  serial::OpenError secondB = Refusal(Backend::Ftdi, "ftdi:?interface=B", Kind::BadName, What::NoSuchInterface);
  secondB.cause.option = "B";
  const Case cases[] = {
      {"no FT232H", Refusal(Backend::Ftdi, "ftdi:", Kind::NotFound, What::None),
       {"デバイス: ftdi:\n", "FT232H（USB ID 0403:6014）が見つかりません", "lsusb", "ftdi:0403:6010"}},
      {"none of that ID", Refusal(Backend::Ftdi, "ftdi:0403:6010", Kind::NotFound, What::None, "0403:6010"),
       {"USB ID 0403:6010 のデバイスが見つかりません"}},
      {"not the second of them",
       Refusal(Backend::Ftdi, "ftdi:0403:6014:1", Kind::NotFound, What::None, "0403:6014:1"),
       {"USB ID 0403:6014 の 1 番目（0 から数えて）のデバイス"}},
      {"claimed", claimed, {"他のプログラム", "終了して", "libftdi のエラーコード: -5"}},
      {"ftdi_sio kept", Refusal(Backend::Ftdi, "ftdi:", Kind::Busy, What::KernelDriver),
       {"ftdi_sio", "libftdi は自動で切り離そう", messages::UsbAccessAdvice(), "modprobe -r ftdi_sio"}},
      {"no permission", Refusal(Backend::Ftdi, "ftdi:", Kind::AccessDenied, What::None),
       {"を開く権限がありません", messages::UsbAccessAdvice()}},
      {"interface B of an FT232H", secondB, {"FT232H にはインターフェース A しかありません", "?interface=B"}},
      {"too fast", fast, {"92 Hz から 30000000 Hz", "?spi=40000000"}},
      {"no libftdi in this build", Refusal(Backend::Ftdi, "ftdi:", Kind::BadName, What::NotAvailable),
       {"FTDI のボード（FT232H、FT2232H）に対応していません", "libftdi"}},
      {"not VID:PID", Refusal(Backend::Ftdi, "ftdi:x", Kind::BadName, What::ProgrammerName, "x"),
       {"ftdi:0403:6010", "ftdi:0403:6014:1"}},
      {"no MPSSE", Refusal(Backend::Ftdi, "ftdi:", Kind::Other, What::SetupFailed),
       {"MPSSE", "FT232R", "抜き差し"}},
      {"a line speed", Refusal(Backend::Ftdi, "ftdi:?baud=9600", Kind::BadName, What::OptionNotSupported),
       {"?spi=HZ）とインターフェース（?interface=A|B）だけ"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error);
    support::ExpectParts(text, c.parts, {"シリアルポート"});
  }
}

// Through the makers' libraries on Windows: which driver to install and from
// whom, which one a board must have, and the function a library too old
// lacks; no libftdi code, which those libraries do not give.
TEST(ProgrammerMessages, OnWindowsTheCauseNamesTheDriverAndWhereToSeeWhichIsBound) {
  struct Case {
    const char* name;
    serial::OpenError error;
    std::vector<std::string> parts;
    std::vector<std::string> absent;
  };
  const auto through = [](Backend backend, const std::string& device, Kind kind, What what, std::string item,
                          std::string library, std::vector<std::string> drivers = {}, std::string function = {}) {
    serial::OpenError error = Refusal(backend, device, kind, what, std::move(item));
    error.cause.library = std::move(library);
    error.cause.known = std::move(drivers);
    error.cause.function = std::move(function);
    error.cause.libraryCode = -3;
    return error;
  };
  const std::string manager = "デバイス マネージャー → デバイスのプロパティ → ドライバー";
  const Case cases[] = {
      {"no D2XX", through(Backend::Ftdi, "ftdi:", Kind::NotFound, What::NoDriver, "", "ftd2xx.dll"),
       {"FTDI の D2XX ドライバー（ftd2xx.dll）が入っていません", "FTDI のウェブサイト", manager},
       {"lsusb", "libftdi のエラーコード"}},
      {"D2XX sees no board", through(Backend::Ftdi, "ftdi:", Kind::NotFound, What::None, "", "ftd2xx.dll"),
       {"D2XX ドライバー（ftd2xx.dll）に FT232H（USB ID 0403:6014）が見つかりません", "WinUSB", manager},
       {"lsusb", "libftdi のエラーコード"}},
      {"D2XX sees no such serial number",
       through(Backend::Ftdi, "ftdi:FT1ZX9QB", Kind::NotFound, What::None, "FT1ZX9QB", "ftd2xx.dll"),
       {"シリアル番号 FT1ZX9QB のボードが見つかりません"}, {"lsusb"}},
      {"D2XX too old",
       through(Backend::Ftdi, "ftdi:", Kind::Other, What::DriverTooOld, "", "ftd2xx.dll", {}, "FT_SetLatencyTimer"),
       {"ftd2xx.dll が古く", "FT_SetLatencyTimer", "新しい版"}, {"libftdi のエラーコード"}},
      {"no CH341A driver, this build without libusb",
       through(Backend::Ch341a, "ch341a:", Kind::NotFound, What::NoDriver, "", "CH341DLLA64.DLL", {"CH341PAR"}),
       {"CH341A のドライバーが入っていません", "WCH の CH341PAR ドライバー", "CH341DLLA64.DLL", manager},
       {"WinUSB", "lsusb"}},
      {"no CH341A driver, libusb there",
       through(Backend::Ch341a, "ch341a:", Kind::NotFound, What::NoDriver, "", "CH341DLLA64.DLL",
               {"CH341PAR", "WinUSB"}),
       {"WCH の CH341PAR ドライバー", "WinUSB ドライバー（Zadig", "1A86 5512"}, {"lsusb"}},
      {"neither finds a CH341A",
       through(Backend::Ch341a, "ch341a:", Kind::NotFound, What::None, "", "CH341DLLA64.DLL", {"CH341PAR", "WinUSB"}),
       {"CH341A（USB ID 1A86 5512）が見つかりません", "CH341PAR", "WinUSB", "ジャンパー", "CH341SER", manager},
       {"lsusb"}},
      {"a CH341A bound to a driver libusb cannot use",
       through(Backend::Ch341a, "ch341a:1-4", Kind::Other, What::WrongDriver, "1-4", ""),
       {"そのドライバーは libusb では使えません", "ch341a:INDEX", "WinUSB", manager}, {"lsusb"}},
      {"a CH341A the library could not open",
       through(Backend::Ch341a, "ch341a:", Kind::Busy, What::None, "", "CH341DLLA64.DLL"),
       {"他のプログラム（メーカーのツールなど）が使用中"}, {"flashrom"}},
      {"CH341DLLA64 too old",
       through(Backend::Ch341a, "ch341a:", Kind::Other, What::DriverTooOld, "", "CH341DLLA64.DLL", {"CH341PAR"},
               "CH341StreamSPI4"),
       {"CH341DLLA64.DLL が古く", "CH341StreamSPI4", "CH341PAR"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error);
    support::ExpectParts(text, c.parts, c.absent);
  }
}

}  // namespace

namespace {

// Words that belong to the DTR bridge and its serial port: none of them may
// reach the user for a failure of a programmer, whatever failed.
TEST(ProgrammerMessages, NoProgrammersFailureSpeaksOfTheBridgeItsAdapterOrSer2net) {
  struct Far {
    const char* name;
    Backend backend;
    std::string device;
    bool network;
  };
  const Far fars[] = {
      {"serprog on a serial port", Backend::Serprog, "serprog:/dev/ttyACM0", false},
      {"serprog over TCP", Backend::Serprog, "serprog://pi.local:5000", true},
      {"CH341A", Backend::Ch341a, "ch341a:", false},
      {"FTDI", Backend::Ftdi, "ftdi:", false},
      {"spidev", Backend::Spidev, "spidev:/dev/spidev0.0", false},
  };
  using Fault = serial::PortFault::What;
  struct Failure {
    LinkResult result;
    Fault fault;
    int expected;
    int received;
    int systemCode;
    bool notEcho;
  };
  const Failure failures[] = {
      {LinkResult::NoReply, Fault::None, 4, 0, 0, false},
      {LinkResult::ShortReply, Fault::None, 4, 2, 0, false},
      {LinkResult::ShortReply, Fault::None, 4, 2, 0, true},
      {LinkResult::ReadFailed, Fault::None, 4, 1, EIO, false},
      {LinkResult::ReadFailed, Fault::ConnectionLost, 4, 1, ECONNRESET, false},
      {LinkResult::WriteFailed, Fault::None, 4, 0, EIO, false},
      {LinkResult::WriteFailed, Fault::ConnectionLost, 4, 0, EPIPE, false},
      {LinkResult::WriteFailed, Fault::CommandRefused, 4, 1, 0, false},
      {LinkResult::ReadFailed, Fault::NotAnAnswer, 4, 1, 0, false},
      {LinkResult::ReadFailed, Fault::AnswerOutOfStep, 2, 2, 0, false},
      {LinkResult::SurplusReply, Fault::None, 0, 3, 0, false},
      {LinkResult::SurplusReply, Fault::None, 4, 6, 0, false},
      {LinkResult::ReadFailed, Fault::DeviceGone, 4, 0, 0, false},
      {LinkResult::ShortReply, Fault::DeviceNoAnswer, 4, 1, 0, false},
      {LinkResult::ReadFailed, Fault::TransferTooLong, 4096, 0, EMSGSIZE, false},
  };
  for (const Far& far : fars) {
    for (const Failure& f : failures) {
      SCOPED_TRACE(::testing::Message() << far.name << ", result " << static_cast<int>(f.result) << ", fault "
                                        << static_cast<int>(f.fault) << ", expected " << f.expected);
      LinkFailure failure{f.result, f.expected, f.received, f.systemCode};
      failure.fault.what = f.fault;
      failure.notEcho = f.notEcho;
      messages::ChosenPort port;
      port.device = far.device;
      port.backend = far.backend;
      port.network = far.network;
      for (const int number : {0, 3}) {
        port.number = number;
        const std::string text = messages::DescribeLinkFailure(failure, port);
        EXPECT_FALSE(text.empty());
        support::ExpectParts(text, {}, {"SPI ブリッジ", "アダプター", "ser2net", "送信 0 バイト"});
        if (far.network || far.backend != Backend::Serprog) {
          EXPECT_FALSE(Contains(text, "baud")) << text;
        }
      }
    }
  }
}

TEST(ProgrammerMessages, EachProgrammersFailureHasItsOwnWords) {
  using Fault = serial::PortFault::What;
  struct Case {
    const char* name;
    Backend backend;
    LinkFailure failure;
    Fault fault;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"an answer out of step", Backend::Serprog, {LinkResult::ReadFailed, 2, 2, 0}, Fault::AnswerOutOfStep,
       {"ライターの応答がずれています", "WEL"}, {"ACK でも NAK でもない"}},
      {"bytes no command asked for", Backend::Serprog, {LinkResult::SurplusReply, 0, 3, 0}, Fault::None,
       {"どのコマンドも求めていないバイトが届きました（3 バイト以上）"}, {"送信"}},
      {"a transfer longer than spidev's buffer", Backend::Spidev, {LinkResult::ReadFailed, 4096, 0, EMSGSIZE},
       Fault::TransferTooLong, {"4096 バイトの転送を拒みました", "/sys/module/spidev/parameters/bufsiz", "spidev.bufsiz"},
       {"外れ", "差し直"}},
      {"the bridge keeps its words", Backend::Device, {LinkResult::NoReply, 4, 0, 0}, Fault::None,
       {"SPI ブリッジから応答がありません"}, {"ライター"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkFailure failure = c.failure;
    failure.fault.what = c.fault;
    messages::ChosenPort port;
    port.device = "x";
    port.backend = c.backend;
    const std::string text = messages::DescribeLinkFailure(failure, port);
    support::ExpectParts(text, c.present, c.absent);
  }
}

}  // namespace
