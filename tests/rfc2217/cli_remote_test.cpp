// eep25-cli on a port on another machine: the same commands and messages as
// on a local port, through the server of fake_server.h with a simulated
// bridge behind it.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "device/dtr_bridge.h"
#include "messages/messages.h"
#include "sim/bridge.h"
#include "tests/rfc2217/fake_server.h"

namespace rfc2217 {
namespace {

int RunCommand(std::vector<std::string> args, std::string* out, std::string* err, serial::Clock* clock = nullptr) {
  std::ostringstream o;
  std::ostringstream e;
  const int rc = cli::RunCli(args, o, e, false, nullptr, {}, false, cli::PortAccess{nullptr, clock, nullptr});
  *out = o.str();
  *err = e.str();
  return rc;
}

TEST(CliOnARemotePort, DumpsTheChipBehindTheServer) {
  testing::SharedFakeClock clock;
  sim::Bridge bridge;
  bridge.SetClock(clock);
  sim::Eeprom::Memory memory;
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<std::uint8_t>(i);
  bridge.Chip().SetContents(memory);
  auto bridgePort = sim::OpenBridgePort(bridge);
  ASSERT_NE(bridgePort, nullptr);
  testing::FakeServer server({bridgePort.get()});
  ASSERT_TRUE(server.ok());
  std::string out;
  std::string err;
  EXPECT_EQ(RunCommand({"--port", server.Name(), "dump"}, &out, &err, &clock), cli::kExitOk) << err;
  EXPECT_EQ(out.substr(0, 54), "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ");
  EXPECT_NE(out.find("00F0: F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF "), std::string::npos) << out;
  EXPECT_TRUE(err.empty()) << err;
}

// A server that sends without pause: the run ends as a failed link, or,
// when a stop is asked for meanwhile, as a stopped run, and does not hang in
// the drain of what keeps arriving.
TEST(CliOnARemotePort, AFloodingServerEndsTheRunInsteadOfHangingIt) {
  using Flood = testing::FakeServer::Options::Flood;
  struct Case {
    const char* what;
    Flood flood;
    bool stop;  // a stop is asked for after the first transaction has begun
    int status;
  };
  const Case cases[] = {
      {"notifications", Flood::Notifications, false, cli::kExitLinkFailed},
      {"data", Flood::Data, false, cli::kExitLinkFailed},
      {"data, stopped", Flood::Data, true, cli::kExitInterrupted},
      {"notifications, stopped", Flood::Notifications, true, cli::kExitInterrupted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::FakeServer server({.bridge = nullptr, .silent = false, .refuseComPort = false, .noise = false,
                                .flood = c.flood});
    ASSERT_TRUE(server.ok());
    int asked = 0;
    const cli::StopRequest stop = [&asked, &c] { return c.stop && ++asked > 1 ? SIGINT : 0; };
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args = {"--port", server.Name(), "dump"};
    // The wall clock only as a guard: a run that hangs in the drain never ends.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(cli::RunCli(args, out, err, false, nullptr, stop), c.status) << err.str();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, kReplyBound + std::chrono::seconds(5));
    EXPECT_TRUE(out.str().empty());
    const std::string expected = c.stop ? std::string("中断しました") : std::string(messages::kCommunicationFailed);
    EXPECT_NE(err.str().find(expected), std::string::npos) << err.str();
  }
}

// ser2net's answer to a second client: the port is busy, in the server's
// words, not a reply with more bytes than were sent.
TEST(CliOnARemotePort, AServerWhosePortIsInUseIsAPortThatDidNotOpen) {
  testing::FakeServer server({.refuseWith = "Port already in use\r\n"});
  ASSERT_TRUE(server.ok());
  std::string out;
  std::string err;
  EXPECT_EQ(RunCommand({"--port", server.Name(), "dump"}, &out, &err), cli::kExitPortFailed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(err.rfind(std::string("eep25-cli: ") + messages::kPortOpenFailed + "\n", 0), 0u) << err;
  EXPECT_NE(err.find("サーバーからのメッセージ: Port already in use"), std::string::npos) << err;
  EXPECT_EQ(err.find("多い応答が返ってきました"), std::string::npos) << err;
}

// Text where the chip's reply was expected is shown as the server's, not
// taken for a reply with bytes to spare from a noisy line.
TEST(CliOnARemotePort, AServersTextInPlaceOfAReplyIsShownAsItsMessage) {
  struct Case {
    const char* text;
    const char* shown;
    const char* advice;
    int status;
  };
  const Case cases[] = {
      {"Port already in use\r\n", "サーバーからのメッセージ: Port already in use", "他のクライアントが使用中です",
       cli::kExitPortFailed},
      {"Connection closed by the administrator\r\n",
       "サーバーからのメッセージ: Connection closed by the administrator", "SPI ブリッジではありません",
       cli::kExitLinkFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    testing::FakeServer server({.replyText = c.text});
    ASSERT_TRUE(server.ok());
    std::string out;
    std::string err;
    EXPECT_EQ(RunCommand({"--port", server.Name(), "dump"}, &out, &err), c.status);
    EXPECT_TRUE(out.empty());
    EXPECT_NE(err.find(messages::kCommunicationFailed), std::string::npos) << err;
    EXPECT_NE(err.find(c.shown), std::string::npos) << err;
    EXPECT_NE(err.find(c.advice), std::string::npos) << err;
    EXPECT_EQ(err.find("ノイズ"), std::string::npos) << err;
    EXPECT_EQ(err.find("速度"), std::string::npos) << err;
  }
}

TEST(CliOnARemotePort, ARefusedConnectionIsAPortThatDidNotOpen) {
  // A server that has gone: its port is free again.
  std::string name;
  {
    testing::FakeServer gone({});
    ASSERT_TRUE(gone.ok());
    name = gone.Name();
  }
  std::string out;
  std::string err;
  EXPECT_EQ(RunCommand({"--port", name, "dump"}, &out, &err), cli::kExitPortFailed);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(err.rfind(std::string("eep25-cli: ") + messages::kPortOpenFailed + "\n", 0), 0u) << err;
  EXPECT_NE(err.find("デバイス: " + name), std::string::npos) << err;
  EXPECT_NE(err.find("への接続が拒否されました"), std::string::npos) << err;
}

}  // namespace
}  // namespace rfc2217
