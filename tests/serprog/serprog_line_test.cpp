// serprog programmers at the far end of real lines: over TCP on 127.0.0.1
// (serprog://) and behind a pseudo-terminal (serprog:DEVICE, the system's own
// serial-port code), with eep25-cli writing and reading a chip through each.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "chips/instructions.h"
#include "device/family_ops.h"
#include "image/hex_file.h"
#include "messages/messages.h"
#include "serial/clock.h"
#include "serprog/serprog_open.h"
#include "serprog/tcp_stream.h"
#include "sim/chip_models.h"
#include "tests/cli/cli_fixture.h"
#include "tests/serial/pty_peer.h"
#include "tests/serprog/line_server.h"

namespace {

using namespace cli_fixture;
using serprog::testing::LineServer;

TEST(SerprogTcp, TheHandshakeAndTheEngineRunOverAConnection) {
  LineServer server;
  const std::uint16_t port = server.ListenTcp();
  ASSERT_NE(port, 0);
  serial::FakeClock clock;
  serial::OpenError why;
  {
    std::unique_ptr<serprog::SerprogBus> bus =
        serprog::OpenSerprog("serprog://127.0.0.1:" + std::to_string(port), {}, clock, &why);
    ASSERT_NE(bus, nullptr) << why.systemCode << " " << why.message;
    EXPECT_EQ(bus->Info().name, "fake-serprog");
    const Bytes image = RandomImage(256, 5);
    const ChipGeometry chip = WindowChipGeometry();
    ASSERT_EQ(WritePlanned(*bus, chip, image, PlanWrite(chip, bus->FrameLimit(), image, std::nullopt)).link, LinkResult::Ok);
    Bytes back(256);
    ASSERT_EQ(ReadWholeChip(*bus, chip, back), LinkResult::Ok);
    EXPECT_EQ(back, image);
  }
  server.Stop();
  EXPECT_FALSE(server.Device().PinsOn());
}

// A far end on 127.0.0.1 that sends without pause from the moment it
// accepts, until it is stopped or kFloodBound has passed.
class FloodServer {
 public:
  static constexpr std::chrono::seconds kFloodBound{10};
  FloodServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      const auto end = std::chrono::steady_clock::now() + kFloodBound;
      struct pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) return;
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) return;
      const std::vector<std::uint8_t> junk(65536, 0x5A);
      while (!stop_ && std::chrono::steady_clock::now() < end) {
        struct pollfd w{fd, POLLOUT, 0};
        if (::poll(&w, 1, 20) <= 0) continue;
        if (::write(fd, junk.data(), junk.size()) < 0) break;
        flooded_ = true;
      }
      ::close(fd);
    });
  }
  ~FloodServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  std::uint16_t Port() const { return port_; }
  bool WaitUntilFlooded() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!flooded_ && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    return flooded_;
  }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> flooded_{false};
};

// Every look at pending input returns within its bound and holds no more
// than the bound allows, however fast the far end keeps sending.
TEST(SerprogTcp, AFarEndThatFloodsTheConnectionKeepsEveryDrainBounded) {
  FloodServer server;
  ASSERT_NE(server.Port(), 0);
  serial::OpenError why;
  std::unique_ptr<serial::Port> stream = serprog::ConnectTcpStream("127.0.0.1", server.Port(), &why);
  ASSERT_NE(stream, nullptr);
  ASSERT_TRUE(server.WaitUntilFlooded());
  // The wall clock only as a guard: without the bounds these calls return
  // only when the flood ends.
  const auto start = std::chrono::steady_clock::now();
  std::size_t most = 0;
  for (int round = 0; round < 50; ++round) {
    most = std::max(most, stream->PendingInput());
    if (round % 10 == 9) {
      EXPECT_TRUE(stream->DiscardInput());
    }
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 100 * serial::kDrainBound + std::chrono::seconds(2));
  EXPECT_GT(most, 0u);
  EXPECT_LE(most, serial::kMaxHeldInput);
}

TEST(SerprogTcp, NothingListeningIsARefusedConnection) {
  LineServer server;
  const std::uint16_t port = server.ListenTcp();
  server.Stop();  // the port is closed again: nothing listens on it
  serial::FakeClock clock;
  serial::OpenError why;
  EXPECT_EQ(serprog::OpenSerprog("serprog://127.0.0.1:" + std::to_string(port), {}, clock, &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::NotFound);
  EXPECT_EQ(why.device, "serprog://127.0.0.1:" + std::to_string(port));
}

TEST(SerprogTcp, AConnectionTheServerClosesIsAFailureOfTheLinkWithItsFault) {
  LineServer server;
  // The handshake's twelve commands (two SYNCNOPs, eight queries, the bus
  // and the pins), then one more.
  server.CloseAfter(13);
  const std::uint16_t port = server.ListenTcp();
  ASSERT_NE(port, 0);
  serial::FakeClock clock;
  serial::OpenError why;
  std::unique_ptr<serprog::SerprogBus> bus =
      serprog::OpenSerprog("serprog://127.0.0.1:" + std::to_string(port), {}, clock, &why);
  ASSERT_NE(bus, nullptr) << why.systemCode;
  std::uint8_t rdsr[] = {kRdsr, 0xFF};
  const LinkResult r = bus->Transfer(rdsr, 2);
  EXPECT_TRUE(r == LinkResult::ReadFailed || r == LinkResult::WriteFailed) << static_cast<int>(r);
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::ConnectionLost);
  const std::string text = messages::DescribeLinkFailure(bus->LastFailure());
  EXPECT_NE(text.find("ネットワーク接続が切れました"), std::string::npos) << text;
  bus.reset();
}

class SerprogCliLine : public CliFixture {
 protected:
  SerprogCliLine() : CliFixture("eep25-serprog-line-") {}

  // Writes a random 25x640 image through `port`, reads it back, compares.
  void WriteReadCompare(const std::string& port, LineServer& server) {
    const Bytes image = RandomImage(8192, 9);
    const fs::path in = dir_ / "in.hex";
    ASSERT_EQ(SaveHexFile(in, image.data(), static_cast<int>(image.size())), 1);
    const fs::path out = dir_ / "out.hex";
    ASSERT_EQ(RunWith({"--port", port, "--chip", "25x640", "write", in.string()}), cli::kExitOk) << err_.str();
    ASSERT_EQ(RunWith({"--port", port, "--chip", "25x640", "read", out.string()}), cli::kExitOk) << err_.str();
    EXPECT_EQ(FileBytes(out), FileBytes(in));
    EXPECT_EQ(RunWith({"--port", port, "--chip", "25x640", "compare", in.string()}), cli::kExitOk) << err_.str();
    server.Stop();
    const auto held = server.Device().Chip().Bytes();
    EXPECT_TRUE(std::equal(held.begin(), held.end(), image.begin(), image.end()));
  }
};

TEST_F(SerprogCliLine, WritesReadsAndComparesOverTcp) {
  serprog::testing::FakeConfig config;
  config.offerPollWip = true;
  LineServer server(config);
  server.Device().Chip().SetModel(*sim::FindChipModel("25x640"));
  const std::uint16_t port = server.ListenTcp();
  ASSERT_NE(port, 0);
  WriteReadCompare("serprog://127.0.0.1:" + std::to_string(port), server);
}

TEST_F(SerprogCliLine, WritesReadsAndComparesThroughASerialPort) {
  serial::pty_peer::Pty pty;
  ASSERT_TRUE(pty.ok());
  serprog::testing::FakeConfig config;
  config.streamBuffer = 16;
  LineServer server(config);
  server.Device().Chip().SetModel(*sim::FindChipModel("25x640"));
  server.ServeTerminal(pty.master());
  WriteReadCompare("serprog:" + pty.SlavePath() + "?baud=115200&spi=1000000", server);
  EXPECT_EQ(server.Device().SpiHz(), 1000000u);
}

}  // namespace
