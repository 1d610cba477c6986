// The real eep25-cli (EEP25_CLI_PATH, which the test's target defines) as
// a process of its own, for the tests that signal, kill or race it: its
// standard input /dev/null, its standard output and error into files,
// replaced, or appended to where several runs share one file. POSIX only.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace cli_fixture {

enum class OutputFiles { kReplace, kAppend };

// The process id, or -1 when it could not be started.
inline pid_t SpawnCli(const std::vector<std::string>& args, const std::filesystem::path& out,
                      const std::filesystem::path& err, OutputFiles files = OutputFiles::kReplace) {
  const int flags = O_WRONLY | O_CREAT | (files == OutputFiles::kAppend ? O_APPEND : O_TRUNC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), flags, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(), flags, 0644);
  std::vector<std::string> all = {EEP25_CLI_PATH};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, EEP25_CLI_PATH, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

}  // namespace cli_fixture
