// Two real eep25-cli programs started on one chip file that does not exist
// yet, released at the same instant, many times over: exactly one of them
// creates the file and writes its image; the other is refused as busy
// (exit 3) and the file holds the winner's image whole.
//
// The barrier is standard input: each program reads its image from a pipe
// ("write -") and opens the port only when the pipe ends, so both are
// running and waiting when the test closes the two pipes one right after the
// other. POSIX only (posix_spawn).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/cli/cli_fixture.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cli_fixture::Bytes;
using cli_fixture::Contains;
using cli_fixture::FileBytes;
using cli_fixture::RandomImage;
using cli_fixture::FileText;

// One eep25-cli reading its standard input from a pipe, its error output
// into `err`.
struct Program {
  pid_t pid = -1;
  int input = -1;  // the write end of its standard input
  fs::path err;
};

Program Start(const std::vector<std::string>& args, const fs::path& err) {
  Program program;
  program.err = err;
  // Close-on-exec, so that the other program does not hold this one's pipe
  // open and keep it from ending (the dup2 below clears the flag on the copy).
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return program;
  for (int end : pipeEnds) ::fcntl(end, F_SETFD, FD_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[0], STDIN_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {EEP25_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (posix_spawn(&program.pid, EEP25_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) program.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[0]);
  if (program.pid > 0)
    program.input = pipeEnds[1];
  else
    ::close(pipeEnds[1]);
  return program;
}

// The exit status, or -1 when the program did not end by itself.
int Finish(Program& program) {
  if (program.input >= 0) ::close(program.input);
  int status = 0;
  if (program.pid <= 0 || ::waitpid(program.pid, &status, 0) != program.pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Feed(const Program& program, const Bytes& image) {
  // An image this small fits in a pipe's buffer: the write does not wait
  // for the reader.
  return ::write(program.input, image.data(), image.size()) == static_cast<ssize_t>(image.size());
}

TEST(CliRace, TwoRunsCreatingOneChipFileAtOnceLeaveOneWinnerAndOneBusy) {
  cli_fixture::TempDir dir("eep25-cli-race-");
  // Both spellings of a chip file, each with a write of the whole chip page
  // by page. Every reply is held 5 ms, as a USB adapter holds it, so that a
  // run lasts about half a second: far longer than the two programs' starts
  // lie apart even on a machine busy with other tests (without it a run took
  // a tenth of a second, and a start delayed that long let both programs win).
  struct Spelling {
    std::string prefix;
    std::vector<std::string> chip;
    std::size_t size;
  };
  const Spelling spellings[] = {
      {"sim:", {"--chip", "25x020", "--page", "16"}, 256},
      {"sim:25x010:", {"--chip", "25x010"}, 128},
  };
  constexpr int kRounds = 50;
  for (int round = 0; round < kRounds; ++round) {
    const Spelling& spelling = spellings[round % 2];
    const fs::path file = dir / ("chip" + std::to_string(round) + ".bin");
    SCOPED_TRACE("round " + std::to_string(round) + ", " + spelling.prefix + file.string());
    std::vector<std::string> args = {"--port", spelling.prefix + file.string() + "?latency=5"};
    args.insert(args.end(), spelling.chip.begin(), spelling.chip.end());
    for (const char* word : {"--format", "bin", "write", "--all", "-"}) args.push_back(word);

    const std::array<Bytes, 2> images = {RandomImage(spelling.size, 2 * round + 1),
                                         RandomImage(spelling.size, 2 * round + 2)};
    std::array<Program, 2> programs = {Start(args, dir / ("err0-" + std::to_string(round))),
                                       Start(args, dir / ("err1-" + std::to_string(round)))};
    ASSERT_GT(programs[0].pid, 0);
    ASSERT_GT(programs[1].pid, 0);
    ASSERT_TRUE(Feed(programs[0], images[0]));
    ASSERT_TRUE(Feed(programs[1], images[1]));
    // The barrier: both pipes end together.
    ::close(programs[0].input);
    ::close(programs[1].input);
    programs[0].input = programs[1].input = -1;
    const std::array<int, 2> status = {Finish(programs[0]), Finish(programs[1])};
    const std::array<std::string, 2> err = {FileText(programs[0].err), FileText(programs[1].err)};

    const int winners = (status[0] == cli::kExitOk) + (status[1] == cli::kExitOk);
    ASSERT_EQ(winners, 1) << "exit " << status[0] << " and " << status[1] << "\n" << err[0] << "\n" << err[1];
    const int winner = status[0] == cli::kExitOk ? 0 : 1;
    const int loser = 1 - winner;
    EXPECT_EQ(status[loser], cli::kExitPortFailed) << err[loser];
    EXPECT_TRUE(Contains(err[loser], "ポートのオープンに失敗しました。")) << err[loser];
    EXPECT_TRUE(Contains(err[loser], "原因: このシミュレーターはすでに開かれています。")) << err[loser];
    EXPECT_EQ(FileBytes(file), images[static_cast<std::size_t>(winner)]);
    // Nothing but the chip file stays behind: no temporary, no lock file.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string leaf = entry.path().filename().string();
      EXPECT_TRUE(leaf.rfind("err", 0) == 0 || entry.path().extension() == ".bin") << "left behind: " << leaf;
    }
  }
}

}  // namespace
