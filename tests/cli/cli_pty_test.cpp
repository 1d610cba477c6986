// eep25-cli against a pseudo-terminal standing in for the serial port, with a
// peer at its far end playing the bridge:
//   - bytes left on the line before the first transaction, and a bridge that
//     answers one byte too many, in-process: the listing and the saved file
//     are the chip's, or the run fails; never shifted data;
//   - SIGINT and SIGTERM sent to the real program while it waits for a reply
//     that never comes: it stops, restores the terminal, drops its exclusive
//     hold, leaves no file behind, and the next run opens the port.
// Linux only (openpty, TIOCGEXCL).
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "device/dtr_bridge.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/cli_messages.h"
#include "tests/cli/spawn_cli.h"
#include "tests/serial/pty_peer.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"
#include "tests/support/text_parts.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using serial::pty_peer::Pty;

// A bridge with a chip that holds byte i at address i and knows READ, RDSR,
// WREN and WRDI (enough for the probe and for reading). A pseudo-terminal
// has no chip select, so the peer finds the frames in the stream: every
// instruction is a byte other than 0xFF, and every byte the program sends
// while the chip answers is the filler 0xFF. `extraAfter` (from 1) is the
// frame whose reply gets one byte too many, sent with it; 0: none.
class RampPeer {
 public:
  RampPeer(int master, int extraAfter)
      : extraAfter_(extraAfter),
        peer_(master, [this](const std::uint8_t* data, std::size_t n, Bytes& reply) { Answer(data, n, reply); }, 256) {}

 private:
  // The chip's answer to the next byte on the line.
  std::uint8_t Shift(std::uint8_t in) {
    if (in != 0xFF || position_ == 0) {  // a new instruction
      instruction_ = in;
      position_ = 1;
      ++frames_;
      if (in == 0x06) writeEnabled_ = true;
      if (in == 0x04) writeEnabled_ = false;
      return 0xFF;
    }
    const int at = position_++;
    if (instruction_ == 0x05) return writeEnabled_ ? 0x02 : 0x00;
    if (instruction_ == 0x03 && at >= 2) return static_cast<std::uint8_t>(address_ + at - 2);
    return 0xFF;
  }

  void Answer(const std::uint8_t* data, std::size_t n, Bytes& reply) {
    for (std::size_t i = 0; i < n; ++i) {
      // The address of a READ is the byte after it, not a filler.
      if (instruction_ == 0x03 && position_ == 1 && frames_ > 0) {
        address_ = data[i];
        position_ = 2;
        reply.push_back(0xFF);
        continue;
      }
      reply.push_back(Shift(data[i]));
    }
    // One write, so that the byte to spare arrives with the reply.
    if (frames_ == extraAfter_ && !extraSent_) {
      reply.push_back(0x42);
      extraSent_ = true;
    }
  }

  int extraAfter_;
  bool extraSent_ = false;
  int frames_ = 0;
  std::uint8_t instruction_ = 0;
  int position_ = 0;
  int address_ = 0;
  bool writeEnabled_ = false;
  serial::pty_peer::Peer peer_;  // last: its thread ends before the state above goes
};

using support::FileText;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string RampListing() {
  std::array<std::uint8_t, ImageSize> ramp;
  for (int i = 0; i < ImageSize; ++i) ramp[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  std::string text;
  for (const std::string& line : FormatListing(ramp)) text += line + "\n";
  return text;
}

class CliPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    fs::create_directories(dir_ / "files");
    ASSERT_EQ(::tcgetattr(pty_.slave(), &cooked_), 0);
  }
  // The terminal raw for a moment, so that bytes put on the line are not
  // echoed back to the peer, then as it was.
  void LeaveOnTheLine(const Bytes& bytes) {
    struct termios raw = cooked_;
    ::cfmakeraw(&raw);
    ASSERT_EQ(::tcsetattr(pty_.slave(), TCSANOW, &raw), 0);
    ASSERT_TRUE(pty_.WriteMaster(bytes));
    struct pollfd p{pty_.slave(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the bytes did not arrive";
    int waiting = 0;
    ASSERT_EQ(::ioctl(pty_.slave(), FIONREAD, &waiting), 0);
    ASSERT_EQ(waiting, static_cast<int>(bytes.size()));
    ASSERT_EQ(::tcsetattr(pty_.slave(), TCSANOW, &cooked_), 0);
  }

  std::vector<fs::path> Files() const {
    std::vector<fs::path> names;
    for (const auto& e : fs::directory_iterator(dir_ / "files")) names.push_back(e.path().filename());
    return names;
  }

  Pty pty_;
  support::TempDir tmp_{"eep25-cli-pty-"};
  fs::path dir_ = tmp_.path();
  struct termios cooked_{};
};

TEST_F(CliPty, StrayBytesNeverShiftTheChipsData) {
  struct Case {
    std::string name;
    std::string command;
    Bytes stale;     // on the line before the program opens the port
    int extraAfter;  // the reply with one byte too many, from 1; 0: none
    int status;
  };
  const std::vector<Case> cases = {
      {"a greeting left on the line, dump", "dump", {0x42, 0x42, 0x42}, 0, cli::kExitOk},
      {"a greeting left on the line, read", "read", {'O', 'K', '\r', '\n'}, 0, cli::kExitOk},
      // The probe is five frames (RDSR, WREN, RDSR, WRDI, RDSR), then two
      // readings of five READs each.
      {"one byte too many in the probe's first reply, dump", "dump", {}, 1, cli::kExitLinkFailed},
      {"one byte too many in the first READ, dump", "dump", {}, 6, cli::kExitLinkFailed},
      {"one byte too many in the last READ, read", "read", {}, 15, cli::kExitLinkFailed},
  };
  const fs::path target = dir_ / "files" / "chip.hex";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ignored;
    fs::remove(target, ignored);
    if (!c.stale.empty()) LeaveOnTheLine(c.stale);
    std::ostringstream out, err;
    int status = -1;
    {
      RampPeer peer(pty_.master(), c.extraAfter);
      std::vector<std::string> args = {"--port", pty_.SlavePath(), c.command};
      if (c.command == "read") args.push_back(target.string());
      status = cli::RunCli(args, out, err);
    }
    EXPECT_EQ(status, c.status) << err.str();
    const bool listed = c.command == "dump" && c.status == cli::kExitOk;
    EXPECT_EQ(out.str(), listed ? RampListing() : "");
    if (c.status == cli::kExitOk) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_TRUE(Contains(err.str(), "SPI ブリッジから、送信したバイト数より多い応答が返ってきました")) << err.str();
    }
    if (c.command == "read" && c.status == cli::kExitOk) {
      std::array<std::uint8_t, ImageSize> saved;
      saved.fill(0x5A);
      ASSERT_EQ(LoadHexFile(target, saved.data(), ImageSize), 1);
      for (int i = 0; i < ImageSize; ++i) ASSERT_EQ(saved[static_cast<std::size_t>(i)], i) << "at address " << i;
    } else {
      EXPECT_TRUE(Files().empty()) << "a file was made from a garbled reply";
    }
    // What the peer sent after the run belongs to nobody; the next case starts clean.
    ::tcflush(pty_.slave(), TCIOFLUSH);
  }
}

using cli_fixture::SpawnCli;

bool SameSettings(const struct termios& a, const struct termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST_F(CliPty, ASignalDuringAReplyThatNeverComesStopsTheProgramCleanly) {
  struct Case {
    std::string name;
    int signal;
    std::string command;
    int status;
    std::vector<std::string> says;
  };
  const std::vector<Case> cases = {
      {"Ctrl+C during read", SIGINT, "read", cli::kExitInterrupted,
       {"中断しました（SIGINT、Ctrl+C）。", "チップの読み出しの途中で止めました。", "は保存していません"}},
      {"SIGTERM during write", SIGTERM, "write", cli::kExitTerminated,
       {"中断しました（SIGTERM）。", "チップのデータは書き換えていません。"}},
  };
  const fs::path image = dir_ / "image.hex";
  std::array<std::uint8_t, ImageSize> erased;
  erased.fill(ErasedByte);
  ASSERT_EQ(SaveHexFile(image, erased.data(), ImageSize), 1);
  const fs::path target = dir_ / "files" / "chip.hex";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--port", pty_.SlavePath(), c.command};
    args.push_back(c.command == "read" ? target.string() : image.string());
    const pid_t pid = SpawnCli(args, dir_ / "out", dir_ / "err");
    ASSERT_GT(pid, 0);
    // Its first frame on the line: it is waiting for the reply.
    struct pollfd p{pty_.master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the program sent nothing";
    ASSERT_EQ(::kill(pid, c.signal), 0);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);

    ASSERT_TRUE(WIFEXITED(wstatus)) << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
    EXPECT_EQ(WEXITSTATUS(wstatus), c.status);
    const std::string err = FileText(dir_ / "err");
    support::ExpectParts(err, c.says, {});
    EXPECT_EQ(FileText(dir_ / "out"), "");
    EXPECT_TRUE(Files().empty()) << "a file was left behind";
    struct termios now{};
    ASSERT_EQ(::tcgetattr(pty_.slave(), &now), 0);
    EXPECT_TRUE(SameSettings(now, cooked_)) << "the terminal's settings were not restored";
    int exclusive = -1;
    ASSERT_EQ(::ioctl(pty_.slave(), TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the terminal is still held exclusively";

    // What it had sent is stale for the bridge; then the next run opens the port.
    std::uint8_t drain[256];
    ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    while (::read(pty_.master(), drain, sizeof drain) > 0) {
    }
    ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) & ~O_NONBLOCK);
    {
      RampPeer peer(pty_.master(), 0);
      const pid_t next = SpawnCli({"--port", pty_.SlavePath(), "dump"}, dir_ / "out", dir_ / "err");
      ASSERT_GT(next, 0);
      ASSERT_EQ(::waitpid(next, &wstatus, 0), next);
    }
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == cli::kExitOk) << FileText(dir_ / "err");
    EXPECT_EQ(FileText(dir_ / "out"), RampListing());
  }
}

// A signal while a serprog programmer's handshake waits for an answer that
// never comes: the open ends at once, and only the interruption is told.
TEST_F(CliPty, ASignalDuringASerprogOpenEndsItAtOnce) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t pid = SpawnCli({"--port", "serprog:" + pty_.SlavePath(), "dump"}, dir_ / "out", dir_ / "err");
    ASSERT_GT(pid, 0);
    // Its first SYNCNOP on the line: the handshake is waiting.
    struct pollfd p{pty_.master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1) << "the program sent nothing";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(pid, signal), 0);
    int wstatus = 0;
    ASSERT_EQ(::waitpid(pid, &wstatus, 0), pid);
    // The wall clock only as a guard: without the stop request the open
    // runs out its 2.5 s first.
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(1000));
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), signal == SIGINT ? cli::kExitInterrupted : cli::kExitTerminated);
    EXPECT_EQ(FileText(dir_ / "err"), "eep25-cli: " + messages::DescribeInterrupted(signal) + "\n");
    EXPECT_EQ(FileText(dir_ / "out"), "");
    std::uint8_t drain[256];
    ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    while (::read(pty_.master(), drain, sizeof drain) > 0) {
    }
    ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) & ~O_NONBLOCK);
  }
}

}  // namespace
