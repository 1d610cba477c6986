#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <csignal>

#include "cli/terminal.h"

namespace cli {
namespace {

// Written only by the handler, read by the program between transactions.
volatile std::sig_atomic_t stopSignal = 0;

extern "C" void NoteStop(int signal) {
  if (stopSignal == 0) stopSignal = signal;
}

}  // namespace

bool StandardErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

bool StandardOutputShowsColour() {
  // A terminal that says it is "dumb" shows escape sequences as text.
  const char* term = std::getenv("TERM");
  return isatty(STDOUT_FILENO) == 1 && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

// POSIX terminals take UTF-8 as the locale says; nothing to set.
void PrepareConsole() {}

// POSIX streams never change line ends.
void MakeStandardOutputBinary() {}
void MakeStandardInputBinary() {}

bool GuardStandardStreams() {
  bool outputOpen = true;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) outputOpen = false;
    // The lowest free number is the one that was closed.
    const int null = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
  return outputOpen;
}

void InstallStopHandlers() {
  struct sigaction action{};
  action.sa_handler = NoteStop;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a wait on the port or on standard input returns at once
  // with EINTR. The port's waits go on to their own bound; a read of a file
  // from a pipe ends there, and the run ends as a stopped one.
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int StopSignal() { return stopSignal; }

void StopHandled() {}

}  // namespace cli
