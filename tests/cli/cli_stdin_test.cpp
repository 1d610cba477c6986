// The real eep25-cli with standard input that never ends: /dev/zero, a pipe
// whose writer never stops, and a pipe that stays open and silent. It ends
// by itself where a file for the chip cannot reach (exit 5, both sizes or
// the bound named), and on SIGINT or SIGTERM while it waits for input (exit
// 130 or 143), without touching the chip. A guard ends a run that hangs
// (SIGKILL after kHangGuard) and fails the test; nothing sleeps.
// Linux only (pipe capacity and POLLOUT as Linux has them).
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "tests/support/file_bytes.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kHangGuardMs = 20000;

using support::FileText;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One run of the real program: its standard input from `stdinFd` (or the
// file `stdinPath`), its output into files, and a pipe that closes when it
// ends, so that its end can be waited for with a bound.
class ProgramRun {
 public:
  ProgramRun(const std::vector<std::string>& args, const fs::path& dir, int stdinFd, const char* stdinPath = nullptr)
      : dir_(dir) {
    int life[2];
    if (::pipe2(life, O_CLOEXEC) != 0) return;
    lifeRead_ = life[0];
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinPath != nullptr)
      posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdinPath, O_RDONLY, 0);
    else
      posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, (dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Held open by the program alone, until it ends.
    posix_spawn_file_actions_adddup2(&actions, life[1], 100);
    std::vector<std::string> all = {EEP25_CLI_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, EEP25_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(life[1]);
  }
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;
  ~ProgramRun() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (lifeRead_ >= 0) ::close(lifeRead_);
  }

  pid_t pid() const { return pid_; }

  // The exit status, or -1 when it was killed by the guard or by a signal.
  int Wait() {
    struct pollfd p{lifeRead_, POLLIN, 0};
    const int ready = ::poll(&p, 1, kHangGuardMs);
    if (ready == 0) {
      ADD_FAILURE() << "the program did not end within " << kHangGuardMs << " ms; killed";
      ::kill(pid_, SIGKILL);
    }
    int wstatus = 0;
    ::waitpid(pid_, &wstatus, 0);
    waited_ = true;
    if (!WIFEXITED(wstatus)) {
      ADD_FAILURE() << "ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
      return -1;
    }
    return WEXITSTATUS(wstatus);
  }
  std::string Err() const { return FileText(dir_ / "err"); }
  std::string Out() const { return FileText(dir_ / "out"); }

 private:
  fs::path dir_;
  pid_t pid_ = -1;
  int lifeRead_ = -1;
  bool waited_ = false;
};

// A pipe for standard input; the test writes its end.
struct Pipe {
  Pipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      read = fds[0];
      write = fds[1];
    }
  }
  ~Pipe() {
    CloseRead();
    if (write >= 0) ::close(write);
  }
  void CloseRead() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  int read = -1;
  int write = -1;
};

// `line` written again and again in pieces of any size, from `offset` on.
std::size_t Next(const std::string& line, std::size_t offset, char* into, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) into[i] = line[(offset + i) % line.size()];
  return n;
}

class CliStdin : public ::testing::Test {
 protected:
  void SetUp() override {
    chip_ = "sim:25x1024:" + (dir_ / "chip.bin").string();
    // A write to a pipe the program has left fails with EPIPE instead.
    std::signal(SIGPIPE, SIG_IGN);
  }
  // The chip file: absent until a run writes the chip.
  bool ChipTouched() const { return fs::exists(dir_ / "chip.bin"); }

  support::TempDir tmp_{"eep25-cli-stdin-"};
  fs::path dir_ = tmp_.path();
  std::string chip_;
};

TEST_F(CliStdin, DevZeroEndsByItself) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string says;
  };
  const Case cases[] = {
      {"a binary image, compare", {"--format", "bin", "compare", "-"}, "（ファイル 256 バイトより大きい、チップ 256 バイト）"},
      {"a binary image, write", {"--format", "bin", "write", "-"}, "（ファイル 256 バイトより大きい、チップ 256 バイト）"},
      {"a binary image of 128 KiB", {"--chip", "25x1024", "--format", "bin", "write", "-"},
       "（ファイル 131072 バイトより大きい、チップ 131072 バイト）"},
      {"HEX, write", {"--format", "hex", "write", "-"}, "64 MiB を超えても終わらないため"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"--port", "sim"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProgramRun run(args, dir_, -1, "/dev/zero");
    ASSERT_GT(run.pid(), 0);
    EXPECT_EQ(run.Wait(), cli::kExitFileFailed);
    const std::string err = run.Err();
    EXPECT_TRUE(Contains(err, "ファイル: 標準入力\n")) << err;
    EXPECT_TRUE(Contains(err, c.says)) << err;
    EXPECT_EQ(run.Out(), "");
  }
}

// A writer that never stops: the program must not wait for the end.
TEST_F(CliStdin, APipeThatNeverEndsEndsByItself) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> options;
    std::string says;
  };
  const Case cases[] = {
      {"HEX data past the chip", ":01010000AA54\n", {}, "標準入力は、そのデータのところで読むのをやめました"},
      {"HEX data inside the chip", ":0100100041AE\n", {}, "64 MiB を超えても終わらないため"},
      {"HEX data past the chip, --force", ":01010000AA54\n", {"--force"}, "64 MiB を超えても終わらないため"},
      {"binary", std::string(1, '\0'), {}, "（ファイル 256 バイトより大きい、チップ 256 バイト）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    std::vector<std::string> args = {"--port", "sim", "--format", c.line.size() == 1 ? "bin" : "hex"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.insert(args.end(), {"write", "-"});
    ProgramRun run(args, dir_, pipe.read);
    ASSERT_GT(run.pid(), 0);
    pipe.CloseRead();
    // Writes until the program has gone (EPIPE), however long that is.
    std::thread writer([&c, fd = pipe.write] {
      char piece[8192];
      for (std::size_t offset = 0;;) {
        Next(c.line, offset, piece, sizeof piece);
        const ssize_t n = ::write(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        offset += static_cast<std::size_t>(n);
      }
    });
    const int status = run.Wait();
    writer.join();
    EXPECT_EQ(status, cli::kExitFileFailed);
    EXPECT_TRUE(Contains(run.Err(), c.says)) << run.Err();
  }
}

// The program waits on a pipe that stays open and silent; a signal ends it.
TEST_F(CliStdin, ASignalEndsTheWaitForInput) {
  struct Case {
    const char* name;
    int signal;
    std::string format;
    std::string line;  // what fills the pipe before the program reads it
    std::string command;
  };
  const Case cases[] = {
      {"Ctrl+C, a binary image, write", SIGINT, "bin", std::string(1, '\0'), "write"},
      {"SIGTERM, a binary image, compare", SIGTERM, "bin", std::string(1, '\0'), "compare"},
      {"Ctrl+C, HEX, compare", SIGINT, "hex", ":0100100041AE\n", "compare"},
      {"SIGTERM, HEX, write", SIGTERM, "hex", ":0100100041AE\n", "write"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Pipe pipe;
    // 128 KiB, more than the pipe holds: the program reads and waits for more.
    ProgramRun run({"--port", chip_, "--chip", "25x1024", "--format", c.format, c.command, "-"}, dir_, pipe.read);
    ASSERT_GT(run.pid(), 0);
    pipe.CloseRead();
    // Fill the pipe, then wait until the program has taken some of it: its
    // signal handlers are in place by then. Never the whole chip's worth,
    // or the binary image would be complete; past the pipe's capacity
    // (64 KiB) the program has read already.
    ASSERT_EQ(::fcntl(pipe.write, F_SETFL, O_NONBLOCK), 0);
    constexpr std::size_t kMost = 96 * 1024;
    char piece[4096];
    std::size_t offset = 0;
    while (offset < kMost) {
      Next(c.line, offset, piece, sizeof piece);
      const ssize_t n = ::write(pipe.write, piece, sizeof piece);
      if (n <= 0) {
        ASSERT_EQ(errno, EAGAIN);
        break;
      }
      offset += static_cast<std::size_t>(n);
    }
    if (offset < kMost) {
      struct pollfd p{pipe.write, POLLOUT, 0};
      ASSERT_EQ(::poll(&p, 1, kHangGuardMs), 1) << "the program never read its input";
    }
    ASSERT_EQ(::kill(run.pid(), c.signal), 0);
    EXPECT_EQ(run.Wait(), 128 + c.signal);
    const std::string err = run.Err();
    EXPECT_TRUE(Contains(err, c.signal == SIGINT ? "中断しました（SIGINT、Ctrl+C）。" : "中断しました（SIGTERM）。")) << err;
    EXPECT_TRUE(Contains(err, "ファイルの読み込みの途中で止めました。チップには何もしていません。")) << err;
    EXPECT_FALSE(Contains(err, "ファイルの読み込みに失敗しました。")) << err;
    EXPECT_FALSE(ChipTouched()) << "the chip file was made";
  }
}

}  // namespace
