// The store on SQLite files in a temporary folder: the conformance suite,
// and what only the SQLite backend does (the default file, WAL, a reader
// that creates nothing).
#include <gtest/gtest.h>

#include <fstream>

#include "store/store.h"
#include "tests/store/sqlite_factory.h"
#include "tests/store/store_conformance.h"
#include "tests/support/temp_dir.h"

namespace store::conformance {

INSTANTIATE_TYPED_TEST_SUITE_P(Sqlite, StoreConformance, ::testing::Types<SqliteFactory>);

}  // namespace store::conformance

namespace store {
namespace {

using conformance::TestJob;

TEST(SqliteStore, TheJobsDefaultFileIsUsedForSqliteAndForNoName) {
  for (const std::string url : {"sqlite:", ""}) {
    support::TempDir dir("eep25-store-");
    Error error;
    auto s = OpenStore(url, dir / "sensor.db", &error);
    ASSERT_TRUE(s) << url;
    std::vector<AbandonedUnit> found;
    ASSERT_TRUE(s->BeginRun(TestJob(), "station-1", &found, &error)) << error.detail;
    EXPECT_TRUE(std::filesystem::exists(dir / "sensor.db")) << url;
  }
}

TEST(SqliteStore, NamesThatAreNoStoreAreRefused) {
  struct Case {
    std::string url;
    std::filesystem::path fallback;
  };
  for (const Case& c : {Case{"sqlite:", {}}, Case{"", {}}, Case{"mysql://db", "x.db"}, Case{"sqlite3:x.db", "x.db"},
                        Case{"postgresql", "x.db"}}) {
    Error error;
    EXPECT_FALSE(OpenStore(c.url, c.fallback, &error)) << c.url;
    EXPECT_EQ(error.kind, Error::Kind::BadUrl) << c.url;
    EXPECT_EQ(error.detail, c.url);
  }
}

TEST(SqliteStore, AReaderOfAStoreNotMadeYetCreatesNoFile_G6) {
  support::TempDir dir("eep25-store-");
  Error error;
  auto s = OpenStore("sqlite:" + (dir / "job.db").string(), {}, &error);
  ASSERT_TRUE(s);
  ASSERT_TRUE(s->Attach(TestJob(), &error));
  std::vector<LogRow> log;
  EXPECT_TRUE(s->Log(&log, &error));
  EXPECT_TRUE(s->Peek(&error));
  EXPECT_TRUE(dir.Entries().empty());
}

// WAL: readers (job log) never wait for a reservation.
TEST(SqliteStore, TheFileIsWrittenAheadSoThatReadersNeverWait) {
  support::TempDir dir("eep25-store-");
  const auto file = dir / "job.db";
  Error error;
  auto s = OpenStore("sqlite:" + file.string(), {}, &error);
  std::vector<AbandonedUnit> found;
  ASSERT_TRUE(s->BeginRun(TestJob(), "station-1", &found, &error));
  EXPECT_EQ(conformance::SqliteFactory::RunSql(file, "PRAGMA journal_mode"), "wal");
}

TEST(SqliteStore, AFolderThatDoesNotExistIsUnreachable) {
  support::TempDir dir("eep25-store-");
  Error error;
  auto s = OpenStore("sqlite:" + (dir / "no" / "job.db").string(), {}, &error);
  ASSERT_TRUE(s);
  std::vector<AbandonedUnit> found;
  EXPECT_FALSE(s->BeginRun(TestJob(), "station-1", &found, &error));
  EXPECT_EQ(error.kind, Error::Kind::Unreachable);
  EXPECT_FALSE(error.detail.empty());
}

TEST(SqliteStore, AFileThatIsNoDatabaseIsRefusedAndLeftAsItIs_G6) {
  support::TempDir dir("eep25-store-");
  const auto file = dir / "job.db";
  const std::string text = "serial,cal\n1,2\n";
  std::ofstream(file, std::ios::binary) << text;
  Error error;
  auto s = OpenStore("sqlite:" + file.string(), {}, &error);
  ASSERT_TRUE(s);
  std::vector<AbandonedUnit> found;
  EXPECT_FALSE(s->BeginRun(TestJob(), "station-1", &found, &error));
  EXPECT_EQ(error.kind, Error::Kind::Io);
  s.reset();
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text);
}

}  // namespace
}  // namespace store
