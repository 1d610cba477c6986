// eep25-cli on a port on another machine: the same commands and messages as
// on a local port, through the server of fake_server.h with a simulated
// bridge behind it.
#include <gtest/gtest.h>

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
  const int rc = cli::RunCli(args, o, e, false, nullptr, {}, false, cli::PortAccess{nullptr, clock});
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
