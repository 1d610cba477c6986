// The Win32 backend on a COM port whose far end echoes every byte: under
// Wine, tools/windows-check.sh maps the port to a pseudo-terminal with an
// echoing peer and names it in EEP25_WIN32_ECHO_PORT (for example \\.\COM8).
// The pseudo-terminal starts in the terminal's usual cooked mode, so the
// frames only come back unchanged if the backend really made the line raw.
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "serial/platform_port.h"
#include "tests/serial/port_conformance.h"

namespace serial::conformance {
namespace {

std::string EchoPort() {
  const char* name = std::getenv("EEP25_WIN32_ECHO_PORT");
  return name != nullptr ? name : "";
}

class Win32EchoFactory : public PortFactory {
 public:
  std::unique_ptr<Port> Open() override {
    if (EchoPort().empty()) return nullptr;
    return OpenPlatformPort(EchoPort(), nullptr);
  }
  std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) override { return frame; }
  // A pseudo-terminal behind Wine has no modem lines.
  bool HasModemLines() const override { return false; }
  Clock& BoundClock() override { return SystemClock(); }
};

TEST(Win32Port, EchoPortIsNamed) {
  ASSERT_FALSE(EchoPort().empty()) << "set EEP25_WIN32_ECHO_PORT to a COM port whose far end echoes";
}

bool RunningUnderWine() {
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST(Win32Port, SecondOpenOfAHeldPortIsRefusedAsBusy) {
  ASSERT_FALSE(EchoPort().empty());
  std::unique_ptr<Port> first = OpenPlatformPort(EchoPort(), nullptr);
  ASSERT_NE(first, nullptr);
  OpenError error;
  std::unique_ptr<Port> second = OpenPlatformPort(EchoPort(), &error);
  if (second != nullptr && RunningUnderWine())
    GTEST_SKIP() << "Wine opens a COM port again while it is held; Windows refuses that";
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(error.kind, OpenError::Kind::Busy) << error.systemCode << " " << error.message;
  EXPECT_EQ(error.device, EchoPort());

  // The first holder is undisturbed.
  const std::uint8_t frame[3] = {0x05, 0x11, 0x13};
  std::uint8_t reply[3] = {};
  first->SetDtr(true);
  ASSERT_TRUE(first->Write(frame, sizeof frame));
  const ReadResult r = first->Read(reply, sizeof reply, kReplyBound);
  first->SetDtr(false);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(std::string(reply, reply + 3), std::string(frame, frame + 3));
}

struct Refusal {
  const char* what;
  std::string device;
  OpenError::Kind kind;
};

TEST(Win32Port, RefusalsNameTheirKind) {
  char temp[MAX_PATH + 1] = {};
  ASSERT_NE(GetTempPathA(sizeof temp, temp), 0u);
  const std::string file = std::string(temp) + "eep25-not-a-port.txt";
  { std::ofstream(file) << "not a serial port\n"; }
  const Refusal cases[] = {
      {"COM port that does not exist", "\\\\.\\COM199", OpenError::Kind::NotFound},
      {"missing file", std::string(temp) + "eep25-no-such-file", OpenError::Kind::NotFound},
      {"regular file", file, OpenError::Kind::BadName},
      {"folder", temp, OpenError::Kind::BadName},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    OpenError error;
    EXPECT_EQ(OpenPlatformPort(c.device, &error), nullptr);
    EXPECT_EQ(error.kind, c.kind) << error.systemCode << " " << error.message;
    EXPECT_EQ(error.device, c.device);
    EXPECT_NE(error.systemCode, 0);
    EXPECT_FALSE(error.message.empty());
  }
  // Refused, and left as it was.
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "not a serial port");
  in.close();
  DeleteFileA(file.c_str());
}

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Win32Echo, PortConformance, ::testing::Types<Win32EchoFactory>);

}  // namespace serial::conformance
