// How the SQLite backend tells a dead run's process from a live one
// (Windows): this process keeps its identity, and one that has ended has
// none, even while a handle keeps its id from being reused.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "store/process_identity.h"

namespace store::detail {
namespace {

TEST(ProcessIdentity, ALiveProcessKeepsItsIdentityAndAnEndedOneHasNone_G4) {
  const ProcessIdentity me = ThisProcess();
  EXPECT_FALSE(me.host.empty());
  EXPECT_EQ(me.pid, static_cast<std::int64_t>(GetCurrentProcessId()));
  ASSERT_FALSE(me.identity.empty());
  EXPECT_NE(me.identity, kUnknownIdentity);
  EXPECT_EQ(IdentityOf(me.pid), me.identity);

  // This program again, running no test: it ends at once.
  char self[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, self, MAX_PATH), 0u);
  std::string line = std::string("\"") + self + "\" --gtest_filter=-*";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                             &startup, &child));
  ASSERT_EQ(WaitForSingleObject(child.hProcess, 60000), WAIT_OBJECT_0);
  EXPECT_EQ(IdentityOf(static_cast<std::int64_t>(child.dwProcessId)), "");
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}

}  // namespace
}  // namespace store::detail
