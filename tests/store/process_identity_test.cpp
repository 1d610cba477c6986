// How the SQLite backend tells a dead run's process from a live one (POSIX):
// a process that has ended is dead whether or not its parent has reaped it,
// and a live one keeps its identity.
#include "store/process_identity.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace store::detail {
namespace {

TEST(ProcessIdentity, ALiveProcessKeepsItsIdentityAndAnEndedOneHasNone_G4) {
  const ProcessIdentity me = ThisProcess();
  EXPECT_FALSE(me.host.empty());
  EXPECT_EQ(me.pid, static_cast<std::int64_t>(getpid()));
  ASSERT_FALSE(me.identity.empty());
  EXPECT_NE(me.identity, kUnknownIdentity);
  EXPECT_EQ(IdentityOf(me.pid), me.identity);

  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    (void)!write(ready[1], "x", 1);
    pause();
    _exit(0);
  }
  close(ready[1]);
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  close(ready[0]);
  // (The identity tells a reused id apart; the id tells processes apart.)
  const std::string alive = IdentityOf(child);
  EXPECT_FALSE(alive.empty());
  EXPECT_NE(alive, kUnknownIdentity);
  EXPECT_EQ(IdentityOf(child), alive);

  kill(child, SIGKILL);
  // Killed but not reaped yet: a zombie is no live run.
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
  EXPECT_EQ(IdentityOf(child), "");
  waitpid(child, nullptr, 0);
  EXPECT_EQ(IdentityOf(child), "");
}

}  // namespace
}  // namespace store::detail
