// The advice about local ports on POSIX systems: device paths, stty and the
// dialout group, and nothing of Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/advice.h"
#include "messages/cli_messages.h"
#include "messages/messages.h"
#include "tests/support/text_parts.h"

namespace {

struct AdviceCase {
  const char* name;
  std::string text;
  std::vector<std::string> present;
};

TEST(PortAdvice, SpeaksOfDevicesAndGroups) {
  const AdviceCase cases[] = {
      {"missing COM3", messages::MissingComPortAdvice(3, "EEP25_COM3"),
       {"アダプターが接続されているか", "環境変数 EEP25_COM3", "EEP25_COM3=/dev/ttyUSB0"}},
      {"missing COM10", messages::MissingComPortAdvice(10, "EEP25_COM10"), {"EEP25_COM10=/dev/ttyUSB0"}},
      {"access", messages::PortAccessAdvice(),
       {"Debian や Ubuntu", "dialout", "sudo adduser $USER dialout", "ログインし直して"}},
      {"USB access", messages::UsbAccessAdvice(), {"udev の規則", "70-eep25.rules", "抜き差し"}},
      {"line speed", messages::LineSpeedExample(),
       {"stty -F /dev/ttyUSB0 9600", "EEP25_COM3=/dev/ttyUSB0?baud=9600"}},
  };
  for (const AdviceCase& c : cases) {
    SCOPED_TRACE(c.name);
    support::ExpectParts(c.text, c.present, {"デバイス マネージャー", "\\\\.\\COM", "ドライバー"});
    EXPECT_NE(c.text.back(), '\n');
  }
}

// eep25-cli's help gives the examples of this system: device paths, lsusb,
// the settings file; nothing of Windows.
TEST(CliHelp, GivesPosixExamples) {
  const std::string help(messages::CliHelp());
  support::ExpectParts(help,
                       {"デバイスのパス（/dev/ttyUSB0 など）", "EEP25_COM3=/dev/ttyUSB0", "lsusb のバス番号",
                        "spidev:/dev/spidevB.C", "~/.config/eep25/eep25.conf",
                        "Raspberry Pi など）、ftdi:（最初の FT232H）"},
                       {"\\\\.\\COM", "HKEY", "デバイス マネージャー"});
}

}  // namespace
