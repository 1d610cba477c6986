// eep25-cli job check|run|log in-process, on simulated 25AA02E48 chips in
// sockets and SQLite stores in the test's folder, every chip on the test's
// fake clock: what a script sees of --once (its line and its exit status),
// a stop in the middle of a write, and the log of what was done.
#include <gtest/gtest.h>

#include <set>

#include "sim/bridge.h"
#include "store/store.h"
#include "tests/cli/cli_fixture.h"
#include "tests/support/sample_job.h"

namespace {

using cli_fixture::Contains;
using cli_fixture::FileBytes;
using cli_fixture::WriteWhole;
namespace fs = std::filesystem;

// The sensor board's job, as it burns a chip that fails.
support::SampleJob BoardJob(std::uint64_t last = 999999) {
  support::SampleJob job;
  job.jobLines = "on_failure = \"burn\"\n";
  job.serialLast = last;
  return job;
}

class JobCliTest : public cli_fixture::CliFixture {
 protected:
  JobCliTest() : CliFixture("eep25-job-") {}

  void SetUp() override {
    CliFixture::SetUp();
    image_ = support::SampleJobImage();
    WriteJob(999999);
  }

  void WriteJob(std::uint64_t last) { job_ = support::WriteSampleJob(dir_.path(), BoardJob(last)).job.string(); }

  // A chip in its socket (`inserted`), in the file NAME.bin, on the test's clock.
  std::string Socket(const std::string& name, bool inserted = true) {
    const fs::path flag = dir_ / (name + ".in");
    if (inserted) WriteWhole(flag, "in");
    const std::string chip = "sim:25AA02E48:" + (dir_ / (name + ".bin")).string();
    sim::Bridge* bridge = sim::BridgeNamed(chip);
    EXPECT_NE(bridge, nullptr);
    if (bridge != nullptr) bridge->SetClock(clock_);
    return chip + "?socket=" + flag.string();
  }
  sim::Bridge& BridgeOf(const std::string& name) {
    return *sim::BridgeNamed("sim:25AA02E48:" + (dir_ / (name + ".bin")).string());
  }

  std::vector<store::LogRow> Log() {
    store::Error error;
    std::unique_ptr<store::Store> s = store::OpenStore("sqlite:" + (dir_ / "board.db").string(), {}, &error);
    EXPECT_NE(s, nullptr) << error.detail;
    store::JobSpec jobSpec;
    jobSpec.name = "sensor-rev-b";
    jobSpec.fields = BoardJob().FieldNames();
    EXPECT_TRUE(s->Attach(jobSpec, &error)) << error.detail;
    std::vector<store::LogRow> rows;
    EXPECT_TRUE(s->Log(&rows, &error)) << error.detail;
    return rows;
  }

  std::vector<std::uint8_t> image_;
  std::string job_;
};

TEST_F(JobCliTest, OnceProgramsTheChipThereNowAndSaysSoOnOneLine) {
  const std::string port = Socket("a");
  ASSERT_EQ(RunWith({"job", "run", job_, "--port", port, "--once", "--station", "bench-1"}), cli::kExitOk)
      << err_.str();
  const std::string line = out_.str();
  EXPECT_TRUE(Contains(line, port + "  合格  ユニット 1  ")) << line;
  EXPECT_TRUE(Contains(line, "serial=1000  batch=0101")) << line;
  EXPECT_TRUE(Contains(line, "合格 1・不合格 0")) << line;
  EXPECT_FALSE(Contains(line, "\x1b[")) << line;  // not a terminal
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);

  const std::vector<std::uint8_t> chip = FileBytes(dir_ / "a.bin");
  ASSERT_EQ(chip.size(), 256u);
  EXPECT_EQ(chip[0x10], 1000 & 0xFF);
  EXPECT_EQ(chip[0x11], 1000 >> 8);
  EXPECT_EQ(std::string(chip.begin() + 0x20, chip.begin() + 0x24), "0101");
  const std::vector<store::LogRow> log = Log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, "passed");
  EXPECT_EQ(log[0].station, "bench-1");

  // The same chip again is a new unit with the next values.
  ASSERT_EQ(RunWith({"job", "run", job_, "--port", port, "--once", "--color", "always"}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "\x1b[32m合格\x1b[0m")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), "serial=1001  batch=0102")) << out_.str();
}

TEST_F(JobCliTest, OnceGivesTheUsualExitStatuses) {
  struct Case {
    const char* name;
    std::function<std::vector<std::string>()> args;
    int status;
    const char* said;      // in what the run wrote to its error output
    std::size_t records;   // units in the log afterwards
    const char* cause;     // of the last unit, when there is one
  };
  const Case cases[] = {
      {"no chip in the socket",
       [&] {
         return std::vector<std::string>{"--port", Socket("a", false)};
       },
       cli::kExitLinkFailed, "チップが応答しません", 0, ""},
      {"a chip protected throughout",
       [&] {
         const std::string port = Socket("a");
         BridgeOf("a").Chip().SetStatus(0x0C);
         return std::vector<std::string>{"--port", port};
       },
       cli::kExitLinkFailed, "ブロック保護", 1, "protected"},
      {"a port that does not open",
       [&] {
         return std::vector<std::string>{"--port", (dir_ / "no/tty").string()};
       },
       cli::kExitPortFailed, "ポートのオープンに失敗しました。", 0, ""},
      {"a store given that is none",
       [&] {
         return std::vector<std::string>{"--port", Socket("a"), "--db", "mysql://x"};
       },
       cli::kExitFileFailed, "ストアの指定が分かりません", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"job", "run", job_, "--once"};
    const std::vector<std::string> more = c.args();
    args.insert(args.end(), more.begin(), more.end());
    EXPECT_EQ(RunWith(args), c.status) << err_.str();
    EXPECT_TRUE(Contains(err_.str(), c.said)) << err_.str();
    const std::vector<store::LogRow> log = Log();
    EXPECT_EQ(log.size(), c.records);
    if (!log.empty()) {
      EXPECT_EQ(log.back().cause, c.cause);
    }
    sim::ResetSimulators();
    fs::remove(dir_ / "board.db");
    fs::remove(dir_ / "a.in");
  }
}

TEST_F(JobCliTest, ACounterPastItsLastIsRefusedByCheckAndByRun) {
  WriteJob(1000);
  const std::string port = Socket("a");
  ASSERT_EQ(RunWith({"job", "check", job_}), cli::kExitOk) << err_.str();
  EXPECT_TRUE(Contains(out_.str(), "1000")) << out_.str();
  ASSERT_EQ(RunWith({"job", "run", job_, "--port", port, "--once"}), cli::kExitOk) << err_.str();

  // The store has used 1000: nothing is left for the next unit.
  EXPECT_EQ(RunWith({"job", "check", job_}), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), "フィールド serial の値が残っていません")) << err_.str();
  const std::vector<std::uint8_t> before = FileBytes(dir_ / "a.bin");
  EXPECT_EQ(RunWith({"job", "run", job_, "--port", port, "--once"}), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), "フィールド serial の値が残っていません")) << err_.str();
  EXPECT_EQ(Log().size(), 1u);
  EXPECT_EQ(FileBytes(dir_ / "a.bin"), before);  // the chip was left alone
}

TEST_F(JobCliTest, AListUsedUpIsRefusedByCheckAndRowsAreUsedOnceEach) {
  const std::string port = Socket("a");
  for (int i = 0; i < 3; ++i) ASSERT_EQ(RunWith({"job", "run", job_, "--port", port, "--once"}), cli::kExitOk) << err_.str();
  EXPECT_EQ(RunWith({"job", "check", job_}), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), "フィールド batch の値が残っていません")) << err_.str();
  std::set<std::string> batches;
  for (const store::LogRow& row : Log()) batches.insert(row.values[1].text);
  EXPECT_EQ(batches, (std::set<std::string>{"0101", "0102", "0103"}));
}

TEST_F(JobCliTest, CheckRefusesABadJobWithTheFieldAndReason) {
  std::string text = support::SampleJobText(BoardJob());
  text.replace(text.find("size = 4\nformat = \"u32le\""), 8, "sise = 4");
  WriteWhole(dir_ / "board.toml", text);
  EXPECT_EQ(RunWith({"job", "check", job_}), cli::kExitFileFailed);
  EXPECT_TRUE(Contains(err_.str(), "ジョブを受け付けませんでした。")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "serial")) << err_.str();
  EXPECT_TRUE(Contains(err_.str(), "sise")) << err_.str();
  EXPECT_FALSE(fs::exists(dir_ / "board.db"));  // nothing was created
}

TEST_F(JobCliTest, AStopInTheMiddleOfTheWriteRecordsTheUnitStoppedAndExitsWithTheSignal) {
  for (const int signal : {2, 15}) {
    SCOPED_TRACE(signal);
    const std::string port = Socket("a");
    sim::Bridge& bridge = BridgeOf("a");
    // Asked before every transaction: the stop comes once the first page
    // of the image is in the chip.
    const cli::StopRequest stop = [&] { return bridge.Chip().Bytes()[0] == image_[0] ? signal : 0; };
    EXPECT_EQ(RunWith({"job", "run", job_, "--port", port}, false, nullptr, stop), 128 + signal) << err_.str();
    EXPECT_TRUE(Contains(out_.str(), "不合格（stopped）")) << out_.str();
    const std::vector<store::LogRow> log = Log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, "failed");
    EXPECT_EQ(log[0].cause, "stopped");
    const std::vector<std::uint8_t> chip = FileBytes(dir_ / "a.bin");
    EXPECT_NE(chip[0xB0], image_[0xB0]);  // not written to the end
    sim::ResetSimulators();
    fs::remove(dir_ / "board.db");
    fs::remove(dir_ / "a.bin");
  }
}

TEST_F(JobCliTest, TheLogHasEveryUnitAsCsvOrJsonLines) {
  const std::string port = Socket("a");
  ASSERT_EQ(RunWith({"job", "run", job_, "--port", port, "--once", "--station", "s1"}), cli::kExitOk) << err_.str();
  BridgeOf("a").Chip().SetStatus(0x0C);
  ASSERT_EQ(RunWith({"job", "run", job_, "--port", port, "--once", "--station", "s1"}), cli::kExitLinkFailed);
  ASSERT_EQ(RunWith({"job", "log", job_}), cli::kExitOk) << err_.str();
  const std::string csv = out_.str();
  EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
            "unit,time,station,port,programmer,chip,result,cause,duration_ms,image_sha256,job_sha256,serial,batch,"
            "crc,eui48");
  EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 3);
  EXPECT_TRUE(Contains(csv, ",s1,")) << csv;
  EXPECT_TRUE(Contains(csv, ",passed,,")) << csv;
  EXPECT_TRUE(Contains(csv, ",failed,protected,")) << csv;
  ASSERT_EQ(RunWith({"job", "log", job_, "--format", "jsonl"}), cli::kExitOk) << err_.str();
  const std::string jsonl = out_.str();
  EXPECT_EQ(std::count(jsonl.begin(), jsonl.end(), '\n'), 2);
  EXPECT_TRUE(Contains(out_.str(), R"("values":{"serial":"1000","batch":"0101")")) << out_.str();
  EXPECT_TRUE(Contains(out_.str(), R"("serial":"1001","batch":"0102")")) << out_.str();
}

}  // namespace
