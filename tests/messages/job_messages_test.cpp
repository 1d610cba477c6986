// The words of a refused job and of job check's plan of a unit.
#include "messages/job_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/job/job_files.h"

namespace {

using Cause = job::Problem::Cause;

std::string PathText(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

TEST(JobMessages, EveryCauseIsWorded) {
  for (int c = static_cast<int>(Cause::None) + 1; c <= static_cast<int>(Cause::RowOutOfRange); ++c) {
    SCOPED_TRACE(c);
    job::Problem problem;
    problem.cause = static_cast<Cause>(c);
    problem.chipSize = 256;
    const std::string text = messages::DescribeJobProblem(problem);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(text.ends_with("\n")) << text;
  }
  EXPECT_EQ(messages::DescribeJobProblem(job::Problem{}), "");
}

TEST(JobMessages, ARefusalSaysWhereAndWhy) {
  support::TempDir dir("eep25-job-");
  struct Case {
    const char* name;
    std::string from, to;
    std::string file;  // where the place is, beside job.toml
    std::string text;  // after the file's name
  };
  const Case cases[] = {
      {"unknown key", "step = 1", "stpe = 1", "job.toml",
       " の 15 行目（フィールド serial、キー counter.stpe）: 不明なキーです: counter.stpe\n"
       "綴りを確認してください（キーの大文字と小文字は区別されます）。"},
      {"value too large", "last = 999999", "last = 4294967296", "job.toml",
       " の 15 行目（フィールド serial、キー counter.last）: 値 4294967296 はフィールドに収まりません"
       "（形式 u32le、4 バイトで書ける最大の値は 4294967295）。"},
      {"overlap", "address = 0x0020", "address = 0x0012", "job.toml",
       " の 17 行目（フィールド calibration、キー address）: フィールド（0x12〜0x19）が 10 行目のフィールド serial"
       "（0x10〜0x13）と重なっています。"},
      {"permanent block", "address = 0x0020", "address = 0x00C0", "job.toml",
       " の 19 行目（フィールド calibration、キー address）: フィールド（0xC0〜0xC7）が、このチップで永久に"
       "書き込み保護されている範囲 0xC0〜0xFF にかかっています。そこには書き込めません。\n"
       "その範囲のデータを記録するには from_chip = true のフィールドにしてください。"},
      {"duplicate row", "\"calibration.csv\"", "\"dup.csv\"", "dup.csv",
       " の 3 行目（フィールド calibration、キー list.column）: 値 00-11-22-33-44-55-66-77 は 2 行目と同じです。"
       "リストの値はすべて異なっていなければなりません。"},
  };
  jobtest::WriteText(dir / "dup.csv", "cal\n0011223344556677\n00-11-22-33-44-55-66-77\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto loaded = job::LoadJob(jobtest::WriteExample(dir, jobtest::Replaced(jobtest::kExampleJob, c.from, c.to)));
    ASSERT_FALSE(loaded.job.has_value());
    EXPECT_EQ(messages::DescribeJobProblem(loaded.problem), PathText(dir / c.file) + c.text);
  }
}

TEST(JobMessages, TheImagesOwnCauseFollowsItsName) {
  support::TempDir dir("eep25-job-");
  jobtest::WriteText(dir / "short.bin", std::string(10, '\0'));
  const auto loaded =
      job::LoadJob(jobtest::WriteExample(dir, jobtest::Replaced(jobtest::kExampleJob, "\"config.hex\"", "\"short.bin\"")));
  const std::string text = messages::DescribeJobProblem(loaded.problem);
  EXPECT_TRUE(text.starts_with(PathText(dir / "short.bin") + "（キー image）: イメージファイル ")) << text;
  EXPECT_NE(text.find("ファイル 10 バイト、チップ 256 バイト"), std::string::npos) << text;
}

TEST(JobMessages, ThePlanOfAUnitInColumns) {
  support::TempDir dir("eep25-job-");
  const auto loaded = job::LoadJob(jobtest::WriteExample(dir));
  ASSERT_TRUE(loaded.job.has_value());
  const job::Job& j = *loaded.job;
  const auto plan = job::PlanUnit(j, job::FirstUnitValues(j), nullptr);
  ASSERT_TRUE(plan.has_value());
  const auto unit = job::ComposeUnit(j, job::FirstUnitValues(j), std::vector<std::uint8_t>(256, 0xFF), nullptr);
  ASSERT_TRUE(unit.has_value());
  const std::string& crc = unit->values[2].text;
  EXPECT_EQ(messages::DescribeUnitPlan(j, *plan),
            "  フィールド   アドレス    形式         値\n"
            "  serial       0x10〜0x13  u32le        1000\n"
            "  calibration  0x20〜0x27  bytes        00:11:22:33:44:55:66:77\n"
            "  crc          0xBE〜0xBF  crc16-ccitt  " + crc + "\n"
            "  eui48        0xFA〜0xFF  チップから   （チップから読みます）");
  const std::string summary = messages::DescribeJobSummary(j);
  EXPECT_TRUE(summary.starts_with("ジョブ: sensor-rev-b\nチップ: 25AA02E48（256 バイト、ページ 16 バイト、"
                                  "永久に書き込み保護された範囲 0xC0〜0xFF）\n"))
      << summary;
  EXPECT_NE(summary.find(j.imageSha256), std::string::npos) << summary;
}

}  // namespace
