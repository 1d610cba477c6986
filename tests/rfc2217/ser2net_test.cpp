// The RFC 2217 backend against Debian's ser2net, which exports a
// pseudo-terminal whose other end the test serves. A pseudo-terminal has no
// DTR, so chip select is checked against the server of fake_server.h; here
// it is the data path, a real server's Telnet, and its failures. Skipped
// when ser2net is not installed (tools/deps.sh installs it).
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "device/chip_ops.h"
#include "device/dtr_bridge.h"
#include "ports/ports.h"
#include "rfc2217/rfc2217_port.h"
#include "tests/rfc2217/read_bound.h"
#include "tests/rfc2217/ser2net.h"
#include "tests/serial/pty_peer.h"

namespace rfc2217 {
namespace {

using namespace std::chrono_literals;
using serial::OpenError;
using serial::ReadResult;
using serial::pty_peer::Pty;
using Bytes = std::vector<std::uint8_t>;

using testing::ExpectReadTimesOutAtTheBound;
using testing::Since;

class Ser2netTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (testing::Ser2net::Program().empty()) GTEST_SKIP() << "ser2net is not installed (Debian package ser2net)";
    ASSERT_TRUE(pty_.ok());
    // With a banner, as many installations have: no test may take it for
    // a reply.
    server_ = std::make_unique<testing::Ser2net>(pty_.SlavePath(), "eep25 bench on ser2net\\r\\n");
    ASSERT_TRUE(server_->ok()) << server_->error();
  }

  Pty pty_;
  std::unique_ptr<testing::Ser2net> server_;
};

TEST_F(Ser2netTest, EveryByteValuePassesBothWays) {
  OpenError why;
  auto port = ports::OpenSerialPort(server_->Name(), &why);
  ASSERT_NE(port, nullptr) << why.message;
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  ASSERT_TRUE(port->Write(all.data(), all.size()));
  EXPECT_EQ(pty_.ReadMaster(all.size(), 5s), all);

  const Bytes back(all.rbegin(), all.rend());
  ASSERT_TRUE(pty_.WriteMaster(back));
  Bytes got(back.size());
  const ReadResult r = port->Read(got.data(), got.size(), 5s);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(got, back);
}

// Answers READ frames (0x03, address, 16 filler bytes) from `image`, as a
// bridge with a chip would; the frames it saw are kept.
class ReadingPeer {
 public:
  ReadingPeer(int master, const std::array<std::uint8_t, ChipSize>& image)
      : image_(image),
        peer_(master, [this](const std::uint8_t* data, std::size_t n, Bytes& reply) { Answer(data, n, reply); }, 256) {}
  std::vector<Bytes> Frames() const { return frames_; }  // after the link is done

 private:
  static constexpr std::size_t kFrame = 18;
  void Answer(const std::uint8_t* data, std::size_t n, Bytes& reply) {
    pending_.insert(pending_.end(), data, data + n);
    while (pending_.size() >= kFrame) {
      const Bytes frame(pending_.begin(), pending_.begin() + kFrame);
      pending_.erase(pending_.begin(), pending_.begin() + kFrame);
      frames_.push_back(frame);
      Bytes answer(kFrame, 0xFF);
      if (frame[0] == 0x03)
        for (std::size_t i = 0; i < 16; ++i) answer[2 + i] = image_[(frame[1] + i) % ChipSize];
      reply.insert(reply.end(), answer.begin(), answer.end());
    }
  }
  const std::array<std::uint8_t, ChipSize> image_;
  Bytes pending_;
  std::vector<Bytes> frames_;
  serial::pty_peer::Peer peer_;  // last: its thread ends before the state above goes
};

TEST_F(Ser2netTest, AWholeChipImageComesThroughTheDeviceLayer) {
  std::array<std::uint8_t, ChipSize> image{};
  std::mt19937 random(2217);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  image[0x00] = 0xFF;  // erased bytes among them
  image[0x7F] = 0xFF;
  image[0x80] = 0xFF;
  std::array<std::uint8_t, ChipSize> read{};
  std::vector<Bytes> frames;
  {
    ReadingPeer peer(pty_.master(), image);
    auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server_->Name()));
    ASSERT_NE(bus->Port(), nullptr);
    EXPECT_EQ(ReadChip(*bus, read), LinkResult::Ok);
    bus.reset();
    frames = peer.Frames();
  }
  EXPECT_EQ(read, image);
  ASSERT_EQ(frames.size(), 16u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    Bytes expected = {0x03, static_cast<std::uint8_t>(i * 16)};
    expected.resize(18, 0xFF);
    EXPECT_EQ(frames[i], expected) << i;
  }
}

// ser2net serves one client per port and tells a second one so in text
// before it closes: a busy port, in ser2net's own words, not a bad reply.
TEST_F(Ser2netTest, ASecondClientIsToldThePortIsInUse) {
  auto first = ports::OpenSerialPort(server_->Name());
  ASSERT_NE(first, nullptr);
  // ser2net writes its text and closes at once, without reading what the
  // client sent; the close then resets the connection, and a reset that
  // overtakes the text on a loaded machine drops it on the client's side
  // (the open then fails as a closed connection, with nothing to show). A
  // few tries, each a real second client, so that the text is seen.
  OpenError why;
  for (int attempt = 0; attempt < 5; ++attempt) {
    why = {};
    EXPECT_EQ(ports::OpenSerialPort(server_->Name(), &why), nullptr);
    if (why.kind == OpenError::Kind::Busy) break;
  }
  EXPECT_EQ(why.kind, OpenError::Kind::Busy);
  EXPECT_EQ(ClassifyOpenError(why), Failure::ServerBusy);
  EXPECT_EQ(why.message, "Port already in use");

  std::ostringstream out;
  std::ostringstream err;
  const std::vector<std::string> args = {"--port", server_->Name(), "dump"};
  int status = 0;
  for (int attempt = 0; attempt < 5; ++attempt) {
    out.str("");
    err.str("");
    status = cli::RunCli(args, out, err);
    if (err.str().find("Port already in use") != std::string::npos) break;
  }
  EXPECT_EQ(status, cli::kExitPortFailed) << err.str();
  EXPECT_NE(err.str().find("サーバーからのメッセージ: Port already in use"), std::string::npos) << err.str();
  EXPECT_NE(err.str().find("使用中"), std::string::npos) << err.str();
  EXPECT_EQ(err.str().find("OS のエラー"), std::string::npos) << err.str();
  first.reset();
}

TEST_F(Ser2netTest, ABridgeThatNeverAnswersTimesOutAtTheBound) {
  auto port = ports::OpenSerialPort(server_->Name());
  ASSERT_NE(port, nullptr);
  Bytes frame = {0x05, 0xFF};
  ASSERT_TRUE(port->SetDtr(true));
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  EXPECT_EQ(pty_.ReadMaster(frame.size(), 5s), frame);  // it went through
  ExpectReadTimesOutAtTheBound(*port, frame.size());
}

TEST_F(Ser2netTest, AServerKilledInTheMiddleOfATransactionFailsItAtOnceAndThenRefuses) {
  auto port = ports::OpenSerialPort(server_->Name());
  ASSERT_NE(port, nullptr);
  Bytes frame(18, 0xFF);
  frame[0] = 0x03;
  ASSERT_TRUE(port->SetDtr(true));
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  ASSERT_EQ(pty_.ReadMaster(frame.size(), 5s), frame);
  ASSERT_TRUE(pty_.WriteMaster({0xAA, 0xBB, 0xCC}));  // part of the reply
  // The part must have reached the client before the server goes.
  std::uint8_t head[3] = {};
  ASSERT_EQ(port->Read(head, 3, 5s).status, ReadResult::Status::Ok);
  server_->Kill();
  const auto t0 = std::chrono::steady_clock::now();
  const ReadResult r = port->Read(frame.data(), 15, 5s);
  EXPECT_LT(Since(t0), 2s);  // at once, not at the bound
  EXPECT_EQ(r.status, ReadResult::Status::Failed);
  EXPECT_TRUE(IsConnectionLost(r.systemCode)) << r.systemCode;
  port.reset();

  // Nothing listens any more: refused, well within the bound.
  OpenError why;
  const auto t1 = std::chrono::steady_clock::now();
  EXPECT_EQ(ports::OpenSerialPort(server_->Name(), &why), nullptr);
  EXPECT_LT(Since(t1), kConnectBound);
  EXPECT_EQ(why.kind, OpenError::Kind::NotFound);
  EXPECT_EQ(ClassifyOpenError(why), Failure::Refused);
}

}  // namespace
}  // namespace rfc2217
