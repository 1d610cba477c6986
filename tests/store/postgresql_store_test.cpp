// The store on a real PostgreSQL server: a private cluster for this test
// program (tests/support/postgres_cluster.h), a fresh database per test.
// Skipped only where the server's programs are missing.
#include <gtest/gtest.h>

#include "store/store.h"
#include "tests/store/store_process_conformance.h"
#include "tests/support/postgres_cluster.h"
#include "tests/support/temp_dir.h"

namespace store::conformance {
namespace {

support::PostgresCluster& Cluster() {
  static support::PostgresCluster cluster;
  return cluster;
}

// "" once the cluster runs; the reason otherwise. A server that is there
// but does not start fails the test rather than skipping it.
std::string ClusterUnavailable() {
  static const std::string why = [] {
    std::string reason;
    if (support::PostgresCluster::FindBinaries(&reason).empty()) return reason;
    if (!Cluster().Start(&reason)) return "FAILED: " + reason;
    return std::string();
  }();
  return why;
}

}  // namespace

class PostgresqlFactory : public StoreFactory {
 public:
  std::string Unavailable() override {
    const std::string why = ClusterUnavailable();
    if (why.rfind("FAILED: ", 0) == 0) ADD_FAILURE() << why;
    return why;
  }
  std::string Url() override {
    if (url_.empty()) {
      std::string why;
      url_ = Cluster().NewDatabase(&why);
      EXPECT_FALSE(url_.empty()) << why;
      database_ = url_.substr(std::string("postgresql:///").size(), url_.find('?') - std::string("postgresql:///").size());
    }
    return url_;
  }
  std::string Sql(const std::string& sql) override {
    std::string first, why;
    EXPECT_TRUE(Cluster().Exec(database_, sql, &first, &why)) << sql << ": " << why;
    return first;
  }
  void AfterKill() override {
    std::string why;
    EXPECT_TRUE(Cluster().WaitForSessions(database_, 0, &why)) << why;
  }

 private:
  std::string url_, database_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Postgresql, StoreConformance, ::testing::Types<PostgresqlFactory>);
INSTANTIATE_TYPED_TEST_SUITE_P(Postgresql, StoreProcessConformance, ::testing::Types<PostgresqlFactory>);

// A station whose connection is cut while it programs (its cable pulled;
// the server ends the session): its run is dead to the others, its unit is
// abandoned by the next run, and its late record of that unit is refused,
// so the unit is never both abandoned and passed.
TEST(PostgresqlStore, AUnitOfARunWhoseSessionEndedIsAbandonedAndItsLateRecordRefused_G4_G1) {
  if (const std::string why = ClusterUnavailable(); !why.empty()) {
    if (why.rfind("FAILED: ", 0) == 0) FAIL() << why;
    GTEST_SKIP() << why;
  }
  PostgresqlFactory factory;
  const JobSpec job = TestJob();
  Error error;
  auto cut = OpenStore(factory.Url(), {}, &error);
  ASSERT_TRUE(cut) << error.detail;
  std::vector<AbandonedUnit> found;
  ASSERT_TRUE(cut->BeginRun(job, "station-1", &found, &error)) << error.detail;
  const auto held = cut->Reserve(Where(), &error);
  ASSERT_TRUE(held) << error.detail;
  factory.Sql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE application_name = 'eep25' "
              "AND datname = current_database()");
  factory.AfterKill();

  auto next = OpenStore(factory.Url(), {}, &error);
  ASSERT_TRUE(next) << error.detail;
  ASSERT_TRUE(next->BeginRun(job, "station-2", &found, &error)) << error.detail;
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].unit, held->unit);
  EXPECT_FALSE(cut->RecordPassed(held->unit, Logged(*held, job), 1, &error));
  EXPECT_EQ(error.kind, Error::Kind::Unreachable) << error.detail;
  std::vector<LogRow> log;
  ASSERT_TRUE(next->Log(&log, &error));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, "abandoned");
  EXPECT_EQ(next->Reserve(Where(), &error)->counters.at("serial"), 1001u);
}

// The writes of a record go to the server together with its COMMIT: one
// the server refuses (here a check the test adds on the logged values)
// fails the record, leaves the unit reserved with nothing of the record
// kept, and a record after it works.
TEST(PostgresqlStore, AWriteRefusedAmongARecordsStatementsFailsTheRecordAndKeepsNothingOfIt_G4) {
  if (const std::string why = ClusterUnavailable(); !why.empty()) {
    if (why.rfind("FAILED: ", 0) == 0) FAIL() << why;
    GTEST_SKIP() << why;
  }
  PostgresqlFactory factory;
  const JobSpec job = TestJob();
  Error error;
  auto s = OpenStore(factory.Url(), {}, &error);
  ASSERT_TRUE(s) << error.detail;
  std::vector<AbandonedUnit> found;
  ASSERT_TRUE(s->BeginRun(job, "station-1", &found, &error)) << error.detail;
  const auto unit = s->Reserve(Where(), &error);
  ASSERT_TRUE(unit) << error.detail;
  factory.Sql("ALTER TABLE eep25_unit_values ADD CONSTRAINT refused CHECK (text <> 'refused')");

  std::vector<FieldValue> values = Logged(*unit, job, "refused");
  EXPECT_FALSE(s->RecordPassed(unit->unit, values, 1, &error));
  EXPECT_EQ(error.kind, Error::Kind::Conflict) << error.detail;
  EXPECT_EQ(factory.Sql("SELECT state FROM eep25_units WHERE unit = " + std::to_string(unit->unit)), "reserved");
  EXPECT_EQ(factory.Sql("SELECT COUNT(*) FROM eep25_unit_values WHERE text = 'refused'"), "0");

  values.back().text = "1D0F";
  ASSERT_TRUE(s->RecordPassed(unit->unit, values, 1, &error)) << error.detail;
  std::vector<LogRow> log;
  ASSERT_TRUE(s->Log(&log, &error)) << error.detail;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, "passed");
}

TEST(PostgresqlStore, AServerThatIsNotThereIsUnreachable) {
  support::TempDir dir("eep25-store-");
  Error error;
  EXPECT_FALSE(OpenStore("postgresql:///eep25?host=" + dir.path().string() + "&user=eep25", {}, &error));
  EXPECT_EQ(error.kind, Error::Kind::Unreachable);
  EXPECT_NE(error.detail.find(dir.path().string()), std::string::npos) << error.detail;
}

TEST(PostgresqlStore, BothSchemesAndAUserAndDatabaseInTheUriWork) {
  if (const std::string why = ClusterUnavailable(); !why.empty()) {
    if (why.rfind("FAILED: ", 0) == 0) FAIL() << why;
    GTEST_SKIP() << why;
  }
  std::string why;
  const std::string url = Cluster().NewDatabase(&why);
  ASSERT_FALSE(url.empty()) << why;
  for (const std::string scheme : {"postgresql://", "postgres://"}) {
    Error error;
    auto s = OpenStore(scheme + url.substr(std::string("postgresql://").size()), {}, &error);
    ASSERT_TRUE(s) << scheme << " " << error.detail;
    std::vector<AbandonedUnit> found;
    EXPECT_TRUE(s->BeginRun(TestJob(), "station-1", &found, &error)) << error.detail;
  }
}

}  // namespace store::conformance
