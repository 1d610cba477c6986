// The store's guarantee across processes (POSIX: the children are forked):
// a run killed with SIGKILL holding a reserved unit, and several processes
// reserving on one store at once. Same factories as
// tests/store/store_conformance.h:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyEngine, StoreProcessConformance, ::testing::Types<MyFactory>);
//
// A child only opens its own store, never one the parent has open, and
// leaves with _exit, so that nothing of the parent's runs twice.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "tests/store/store_conformance.h"

namespace store::conformance {

// Everything a child wrote to `fd` until it closed it.
inline std::string ReadAll(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

inline void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

template <class Factory>
class StoreProcessConformance : public StoreConformance<Factory> {};

TYPED_TEST_SUITE_P(StoreProcessConformance);

// kill -9 while a unit is reserved: the next run finds it, records it as
// abandoned and never issues its values again, though the job reuses failed
// units' values.
TYPED_TEST_P(StoreProcessConformance, AUnitOfAKilledRunIsFoundAbandonedAndItsValuesBurnt_G4_G1_G2) {
  const JobSpec job = TestJob(false);
  const std::string url = this->factory_->Url();
  int report[2], hold[2];
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(hold), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    close(hold[1]);
    Error error;
    std::vector<AbandonedUnit> found;
    auto s = OpenStore(url, {}, &error);
    std::optional<Reservation> passed, held;
    if (s && s->BeginRun(job, "doomed", &found, &error) && (passed = s->Reserve(Where(), &error)) &&
        s->RecordPassed(passed->unit, Logged(*passed, job), 1, &error) && (held = s->Reserve(Where("sim:7"), &error)))
      WriteAll(report[1], std::to_string(held->unit) + " " + std::to_string(held->counters.at("serial")) + "\n");
    else
      WriteAll(report[1], "error " + error.detail + "\n");
    char c;
    (void)!read(hold[0], &c, 1);  // until killed
    _exit(0);
  }
  close(report[1]);
  close(hold[0]);
  std::string line;
  {
    char c;
    while (read(report[0], &c, 1) == 1 && c != '\n') line += c;
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(report[0]);
  close(hold[1]);
  ASSERT_TRUE(WIFSIGNALED(status));
  std::int64_t unit = 0;
  std::uint64_t serial = 0;
  std::istringstream(line) >> unit >> serial;
  ASSERT_GT(unit, 0) << line;
  ASSERT_EQ(serial, 1001u);
  this->factory_->AfterKill();

  std::vector<AbandonedUnit> found;
  auto s = this->Begin(job, &found);
  ASSERT_TRUE(s);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].unit, unit);
  EXPECT_EQ(found[0].station, "station-1");
  EXPECT_EQ(found[0].port, "sim:7");
  EXPECT_FALSE(found[0].reservedAt.empty());
  ASSERT_EQ(found[0].values.size(), 2u);
  EXPECT_EQ(found[0].values[0].text, "1001");
  EXPECT_EQ(found[0].values[1].text, "c1");
  const Reservation next = this->MustReserve(*s);
  EXPECT_EQ(next.counters.at("serial"), 1002u);
  EXPECT_EQ(next.rows.at("cal"), 2u);
  std::vector<LogRow> log;
  Error error;
  ASSERT_TRUE(s->Log(&log, &error));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].result, "passed");
  EXPECT_EQ(log[1].result, "abandoned");
  EXPECT_EQ(log[1].unit, unit);
  // Found once: a later run does not report it again.
  auto later = this->Begin(job, &found);
  EXPECT_TRUE(found.empty());
}

TYPED_TEST_P(StoreProcessConformance, ProcessesReservingAtOnceOnANewStoreGetDistinctValues_G1_G3) {
  constexpr int kProcesses = 4, kEach = 15;
  const JobSpec job = TestJob(true, kProcesses * kEach);
  const std::string url = this->factory_->Url();
  std::vector<pid_t> children;
  std::vector<int> pipes;
  for (int p = 0; p < kProcesses; ++p) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(fds[0]);
      Error error;
      auto s = OpenStore(url, {}, &error);
      std::vector<AbandonedUnit> found;
      if (!s || !s->BeginRun(job, "station-" + std::to_string(p), &found, &error)) {
        WriteAll(fds[1], "error BeginRun " + error.detail + "\n");
        _exit(1);
      }
      for (int i = 0; i < kEach; ++i) {
        auto r = s->Reserve(Where("sim:" + std::to_string(p)), &error);
        if (!r || !s->RecordPassed(r->unit, Logged(*r, job), 1, &error)) {
          WriteAll(fds[1], "error " + std::to_string(static_cast<int>(error.kind)) + " " + error.detail + "\n");
          _exit(1);
        }
        WriteAll(fds[1], std::to_string(r->counters.at("serial")) + " " + std::to_string(r->rows.at("cal")) + "\n");
      }
      _exit(0);
    }
    close(fds[1]);
    children.push_back(child);
    pipes.push_back(fds[0]);
  }
  std::set<std::uint64_t> serials;
  std::set<std::size_t> rows;
  for (int p = 0; p < kProcesses; ++p) {
    std::istringstream lines(ReadAll(pipes[p]));
    close(pipes[p]);
    int status = 0;
    waitpid(children[p], &status, 0);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
      ASSERT_NE(line.rfind("error", 0), 0u) << "process " << p << ": " << line;
      std::uint64_t serial;
      std::size_t row;
      std::istringstream(line) >> serial >> row;
      serials.insert(serial);
      rows.insert(row);
      ++count;
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << p;
    EXPECT_EQ(count, kEach) << "process " << p;
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kProcesses * kEach));
  EXPECT_EQ(this->factory_->Sql("SELECT COUNT(*) FROM eep25_units WHERE state = 'passed'"),
            std::to_string(kProcesses * kEach));
  EXPECT_EQ(this->factory_->Sql("SELECT COUNT(*) FROM eep25_values WHERE field = 'cal' AND holder IS NULL"), "0");
}

REGISTER_TYPED_TEST_SUITE_P(StoreProcessConformance, AUnitOfAKilledRunIsFoundAbandonedAndItsValuesBurnt_G4_G1_G2,
                            ProcessesReservingAtOnceOnANewStoreGetDistinctValues_G1_G3);

}  // namespace store::conformance
