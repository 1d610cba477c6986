// Real eep25-cli processes on one store: 8 processes, each on its own
// simulated chip, each running 25 `job run --once` one after the other, all
// at the same time, on one SQLite file and on one PostgreSQL database (a
// private cluster; skipped only where its binaries are missing). Every
// unit must get a serial of its own and a list row of its own, and every
// unit a passed record. A run killed with SIGKILL in the middle of a
// write: the next run reports its unit abandoned and never reuses its
// serial. And the operator's loop on two simulated sockets, chips put in and
// taken out as the program asks for them. POSIX only (posix_spawn).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cli/spawn_cli.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/sample_job.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using cli_fixture::Contains;
using cli_fixture::FileBytes;
using cli_fixture::PutFile;
using cli_fixture::FileText;
using cli_fixture::WriteWhole;

constexpr int kProcesses = 8;
constexpr int kUnitsEach = 25;
constexpr int kRows = 220;  // more than the units: the rows used must be the first ones, once each

// 25 runs of a lane print into one pair of files.
pid_t Spawn(const std::vector<std::string>& args, const fs::path& out, const fs::path& err) {
  return cli_fixture::SpawnCli(args, out, err, cli_fixture::OutputFiles::kAppend);
}

// The exit status, or -1 when the program did not end by itself.
int Wait(pid_t pid) {
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class JobRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = support::SampleJobImage();
    // A serial counter, a lot from a list longer than the units, the EUI-48.
    job_.name = "race";
    job_.file = "race.toml";
    job_.serialStart = 1;
    job_.serialLast = 1000000;
    job_.listField = "lot";
    job_.listFile = "lots.csv";
    job_.listRows.clear();
    for (int i = 1; i <= kRows; ++i) {
      char row[16];
      std::snprintf(row, sizeof row, "%04d\n", 5000 + i);
      job_.listRows += row;
    }
    job_.crc = false;
    jobFile_ = support::WriteSampleJob(dir_.path(), job_).job;
  }

  std::string Job() const { return jobFile_.string(); }

  // Whether the chip file `chip` came to hold the image's first page within
  // a minute: a write through a slow port is then under way.
  bool FirstPageWritten(const fs::path& chip) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::vector<std::uint8_t> bytes = FileBytes(chip);
      if (bytes.size() == 256 && std::equal(image_.begin(), image_.begin() + 16, bytes.begin())) return true;
      std::this_thread::yield();
    }
    return false;
  }

  std::vector<store::LogRow> Log(const std::string& url) {
    store::Error error;
    std::unique_ptr<store::Store> s = store::OpenStore(url, {}, &error);
    EXPECT_NE(s, nullptr) << error.detail;
    if (s == nullptr) return {};
    store::JobSpec jobSpec;
    jobSpec.name = job_.name;
    jobSpec.fields = job_.FieldNames();
    EXPECT_TRUE(s->Attach(jobSpec, &error)) << error.detail;
    std::vector<store::LogRow> rows;
    EXPECT_TRUE(s->Log(&rows, &error)) << error.detail;
    return rows;
  }

  // 8 lanes at once, each 25 programs one after the other on its own chip.
  void Race(const std::string& url) {
    std::vector<std::thread> lanes;
    std::vector<std::vector<int>> statuses(kProcesses);
    for (int k = 0; k < kProcesses; ++k)
      lanes.emplace_back([&, k] {
        const std::string port = "sim:25AA02E48:" + (dir_ / ("chip" + std::to_string(k) + ".bin")).string();
        for (int i = 0; i < kUnitsEach; ++i)
          statuses[static_cast<std::size_t>(k)].push_back(
              Wait(Spawn({"job", "run", Job(), "--port", port, "--once", "--station", "lane" + std::to_string(k),
                          "--db", url},
                         dir_ / ("out" + std::to_string(k)), dir_ / ("err" + std::to_string(k)))));
      });
    for (std::thread& lane : lanes) lane.join();
    for (int k = 0; k < kProcesses; ++k)
      for (int status : statuses[static_cast<std::size_t>(k)])
        ASSERT_EQ(status, 0) << FileText(dir_ / ("err" + std::to_string(k)));

    const std::vector<store::LogRow> log = Log(url);
    ASSERT_EQ(log.size(), static_cast<std::size_t>(kProcesses * kUnitsEach));
    std::set<std::string> serials, lots;
    std::map<std::string, std::string> lastSerialOfLane;
    for (const store::LogRow& row : log) {
      EXPECT_EQ(row.result, "passed") << row.unit;
      serials.insert(row.values[0].text);
      EXPECT_TRUE(lots.insert(row.values[1].text).second) << "row used twice: " << row.values[1].text;
      lastSerialOfLane[row.station] = row.values[0].text;
    }
    EXPECT_EQ(serials.size(), log.size());
    std::set<std::string> firstRows;
    for (int i = 1; i <= kProcesses * kUnitsEach; ++i) firstRows.insert(std::to_string(5000 + i));
    EXPECT_EQ(lots, firstRows);
    // Each chip holds its lane's last unit.
    for (int k = 0; k < kProcesses; ++k) {
      const std::vector<std::uint8_t> chip = FileBytes(dir_ / ("chip" + std::to_string(k) + ".bin"));
      ASSERT_EQ(chip.size(), 256u);
      const std::uint32_t serial = support::SampleJobSerial(chip);
      EXPECT_EQ(std::to_string(serial), lastSerialOfLane["lane" + std::to_string(k)]);
    }
    // Each process printed its unit's one line.
    int lines = 0;
    for (int k = 0; k < kProcesses; ++k) {
      const std::string out = FileText(dir_ / ("out" + std::to_string(k)));
      lines += static_cast<int>(std::count(out.begin(), out.end(), '\n'));
    }
    EXPECT_EQ(lines, kProcesses * kUnitsEach);
  }

  cli_fixture::TempDir dir_{"eep25-job-race-"};
  std::vector<std::uint8_t> image_;
  support::SampleJob job_;
  fs::path jobFile_;
};

TEST_F(JobRaceTest, EightProcessesOnOneSqliteFileGiveEveryUnitItsOwnSerialAndRow) {
  Race("sqlite:" + (dir_ / "race.db").string());
}

TEST_F(JobRaceTest, EightProcessesOnOnePostgresqlDatabaseGiveEveryUnitItsOwnSerialAndRow) {
  std::string why;
  if (support::PostgresCluster::FindBinaries(&why).empty()) GTEST_SKIP() << why;
  support::PostgresCluster cluster;
  ASSERT_TRUE(cluster.Start(&why)) << why;
  const std::string url = cluster.NewDatabase(&why);
  ASSERT_FALSE(url.empty()) << why;
  Race(url);
}

TEST_F(JobRaceTest, ARunKilledMidWriteIsFoundAbandonedByTheNextAndItsSerialNeverReused) {
  const std::string url = "sqlite:" + (dir_ / "race.db").string();
  const fs::path slow = dir_ / "slow.bin";
  // 20 ms on every transaction: the write of the chip's pages takes most of
  // a second, long enough to be caught between its first page and its last.
  const pid_t pid = Spawn({"job", "run", Job(), "--port", "sim:25AA02E48:" + slow.string() + "?latency=20", "--once",
                           "--db", url},
                          dir_ / "out-killed", dir_ / "err-killed");
  ASSERT_GT(pid, 0);
  const bool firstPageIn = FirstPageWritten(slow);
  ::kill(pid, SIGKILL);
  EXPECT_EQ(Wait(pid), -1);
  ASSERT_TRUE(firstPageIn) << FileText(dir_ / "err-killed");
  const std::vector<std::uint8_t> left = FileBytes(slow);
  ASSERT_NE(left[0xB0], image_[0xB0]) << "the write had ended before the kill";
  {
    const std::vector<store::LogRow> log = Log(url);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "reserved");
  }

  EXPECT_EQ(Wait(Spawn({"job", "run", Job(), "--port", "sim:25AA02E48:" + (dir_ / "next.bin").string(), "--once",
                        "--db", url},
                       dir_ / "out-next", dir_ / "err-next")),
            0)
      << FileText(dir_ / "err-next");
  const std::string said = FileText(dir_ / "err-next");
  EXPECT_TRUE(Contains(said, "前の実行が記録せずに終わったユニットがあります")) << said;
  EXPECT_TRUE(Contains(said, "serial=1")) << said;
  const std::vector<store::LogRow> log = Log(url);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].result, "abandoned");
  EXPECT_EQ(log[0].values[0].text, "1");
  EXPECT_EQ(log[1].result, "passed");
  EXPECT_EQ(log[1].values[0].text, "2");
  EXPECT_EQ(log[1].values[1].text, "5002");  // the lot burnt with it is not given again
}

// SIGINT and SIGTERM reach every port's stop request through the program's
// signal handlers: the write ends at a page boundary, the unit is recorded
// "stopped", and the program exits with 128 + the signal.
TEST_F(JobRaceTest, ASignalInTheMiddleOfAWriteRecordsTheUnitStoppedAndExitsWithIt) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const std::string url = "sqlite:" + (dir_ / ("signal" + std::to_string(signal) + ".db")).string();
    const fs::path slow = dir_ / ("signal" + std::to_string(signal) + ".bin");
    const pid_t pid = Spawn({"job", "run", Job(), "--port", "sim:25AA02E48:" + slow.string() + "?latency=20", "--db", url},
                            dir_ / "out-signal", dir_ / "err-signal");
    ASSERT_GT(pid, 0);
    const bool firstPageIn = FirstPageWritten(slow);
    ::kill(pid, signal);
    EXPECT_EQ(Wait(pid), 128 + signal) << FileText(dir_ / "err-signal");
    ASSERT_TRUE(firstPageIn);
    const std::vector<std::uint8_t> chip = FileBytes(slow);
    EXPECT_NE(chip[0xB0], image_[0xB0]) << "the write had ended before the signal";
    const std::vector<store::LogRow> log = Log(url);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "failed");
    EXPECT_EQ(log[0].cause, "stopped");
  }
}

// The program on two sockets until 4 units have passed: the test plays the
// operator, taking a chip out when the program says so and putting it back
// when the program waits again, as it reads the program's error output.
TEST_F(JobRaceTest, TheOperatorsLoopOnTwoSocketsProgramsEachChipOncePerInsertion) {
  const std::string url = "sqlite:" + (dir_ / "race.db").string();
  std::vector<std::string> ports;
  std::map<std::string, fs::path> flagOf;
  for (const char* name : {"a", "b"}) {
    const fs::path flag = dir_ / (std::string(name) + ".in");
    WriteWhole(flag, "in");
    const std::string port = "sim:25AA02E48:" + (dir_ / (std::string(name) + ".bin")).string() + "?socket=" + flag.string();
    ports.push_back(port);
    flagOf[port] = flag;
  }
  int pipeEnds[2];
  ASSERT_EQ(::pipe(pipeEnds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  const fs::path out = dir_ / "out-loop";
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  std::vector<std::string> all = {EEP25_CLI_PATH, "job", "run", Job(), "--port", ports[0], "--port", ports[1],
                                  "--count", "4", "--station", "loop", "--db", url};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, EEP25_CLI_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);

  FILE* said = ::fdopen(pipeEnds[0], "r");
  ASSERT_NE(said, nullptr);
  std::map<std::string, int> removals;
  std::string everything;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, said) != nullptr) {
    const std::string line = buffer;
    everything += line;
    for (const std::string& port : ports) {
      if (line == port + ": チップを取り外してください。\n") {
        fs::remove(flagOf[port]);
        ++removals[port];
      } else if (line == port + ": チップを入れてください。\n" && removals[port] == 1 && !fs::exists(flagOf[port])) {
        WriteWhole(flagOf[port], "in");  // the second chip of this socket
      }
    }
  }
  std::fclose(said);
  ASSERT_EQ(Wait(pid), 0) << everything;

  const std::vector<store::LogRow> log = Log(url);
  ASSERT_EQ(log.size(), 4u) << everything;
  std::map<std::string, int> unitsOfPort;
  std::map<std::string, std::string> lastSerialOfPort;
  std::set<std::string> serials;
  for (const store::LogRow& row : log) {
    EXPECT_EQ(row.result, "passed");
    ++unitsOfPort[row.port];
    lastSerialOfPort[row.port] = row.values[0].text;
    serials.insert(row.values[0].text);
  }
  EXPECT_EQ(serials, (std::set<std::string>{"1", "2", "3", "4"}));
  for (const char* name : {"a", "b"}) {
    const std::string& port = ports[name[0] == 'a' ? 0 : 1];
    EXPECT_EQ(unitsOfPort[port], 2) << port;
    const std::vector<std::uint8_t> chip = FileBytes(dir_ / (std::string(name) + ".bin"));
    ASSERT_EQ(chip.size(), 256u);
    EXPECT_EQ(std::to_string(chip[0x10] | chip[0x11] << 8), lastSerialOfPort[port]);
  }
  const std::string lines = FileText(out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
  EXPECT_TRUE(Contains(lines, "合格 4・不合格 0")) << lines;
}

}  // namespace
