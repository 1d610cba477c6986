// The advice about local ports on POSIX systems: device paths, stty and the
// dialout group, and nothing of Windows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/advice.h"
#include "messages/cli_messages.h"
#include "messages/messages.h"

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
    for (const std::string& part : c.present) EXPECT_NE(c.text.find(part), std::string::npos) << part << "\n" << c.text;
    for (const char* windows : {"デバイス マネージャー", "\\\\.\\COM", "ドライバー"})
      EXPECT_EQ(c.text.find(windows), std::string::npos) << windows << "\n" << c.text;
    EXPECT_NE(c.text.back(), '\n');
  }
}

// eep25-cli's help gives the examples of this system: device paths, lsusb,
// the settings file; nothing of Windows.
TEST(CliHelp, GivesPosixExamples) {
  const std::string help(messages::CliHelp());
  for (const char* part : {"デバイスのパス（/dev/ttyUSB0 など）", "EEP25_COM3=/dev/ttyUSB0", "lsusb のバス番号",
                           "spidev:/dev/spidevB.C", "~/.config/eep25/eep25.conf",
                           "Raspberry Pi など）、ftdi:（最初の FT232H）"})
    EXPECT_NE(help.find(part), std::string::npos) << part << "\n" << help;
  for (const char* part : {"\\\\.\\COM", "HKEY", "デバイス マネージャー"})
    EXPECT_EQ(help.find(part), std::string::npos) << part << "\n" << help;
}

}  // namespace
