// The advice about local ports on Windows: the Device Manager's COM number,
// the adapter's driver and port settings, and nothing of POSIX (no device
// path, no stty, no groups), in the advice and in the whole descriptions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/advice.h"
#include "messages/cli_messages.h"
#include "messages/messages.h"
#include "tests/support/text_parts.h"

namespace {

using Kind = serial::OpenError::Kind;

struct AdviceCase {
  const char* name;
  std::string text;
  std::vector<std::string> present;
};

TEST(PortAdvice, SpeaksOfTheDeviceManagerAndDrivers) {
  const AdviceCase cases[] = {
      {"missing COM3", messages::MissingComPortAdvice(3, "EEP25_COM3"),
       {"アダプターが接続されているか", "選んだ COM3", "デバイス マネージャー", "ポート (COM と LPT)",
        "ドライバー（FTDI、CH340、CP210x など）をインストール", "COM11 以上", "「詳細設定」",
        "EEP25_COM3=\\\\.\\COM12", "「ポートの割り当て(P)…」で COM3 に割り当てます"}},
      {"missing COM10", messages::MissingComPortAdvice(10, "EEP25_COM10"),
       {"選んだ COM10", "EEP25_COM10=\\\\.\\COM12"}},
      {"access", messages::PortAccessAdvice(), {"ほかのプログラム"}},
      {"USB access", messages::UsbAccessAdvice(), {"ほかのプログラム", "デバイス マネージャー", "WinUSB"}},
      {"line speed", messages::LineSpeedExample(), {"EEP25_COM3=\\\\.\\COM3?baud=9600"}},
      {"whole: COM5 not found",
       messages::DescribeOpenError({Kind::NotFound, "\\\\.\\COM5", 2, "File not found."}, 5),
       {"デバイス: \\\\.\\COM5\n", "原因: デバイスが見つかりません。\n", "選んだ COM5", "（エラー番号 2）"}},
      {"whole: no reply", messages::DescribeLinkFailure({LinkResult::NoReply, 18, 0, 0}),
       {"応答がありません", "違うときも応答は返ってこない", "?baud=9600"}},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    support::ExpectParts(c.text, c.present, {"/dev/", "stty", "dialout", "sudo"});
    EXPECT_NE(c.text.back(), '\n');
  }
}

// eep25-cli's help gives Windows examples: COM numbers and the registry,
// no device path and no lsusb.
TEST(CliHelp, GivesWindowsExamples) {
  const std::string help(messages::CliHelp());
  support::ExpectParts(help,
                       {"COM11 以上のポート（\\\\.\\COM12 など）", "set EEP25_COM3=\\\\.\\COM12",
                        "HKEY_CURRENT_USER\\Software\\eep25\\eep25\\ports", "デバイス マネージャー",
                        "ch341a:INDEX（0 から数えて INDEX 番目の", "ftdi:（最初の FT232H）"},
                       {"/dev/", "lsusb", "spidev", ".config"});
}

}  // namespace
