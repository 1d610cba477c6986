// The store's guarantee (store/store.h, G1–G6), as one suite of typed tests
// that each engine's test program runs against its own factory, on the real
// engine. Each test's name ends in the promise it checks.
//
//   #include "tests/store/store_conformance.h"
//   namespace store::conformance {
//   class MyFactory : public StoreFactory { ... };   // default-constructible, one per test
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyEngine, StoreConformance, ::testing::Types<MyFactory>);
//   }
//
// The tests that need other processes (a run killed with SIGKILL, several
// processes at once) are in tests/store/store_process_conformance.h.
// Include each header in one source file of a test program only.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"

namespace store::conformance {

class StoreFactory {
 public:
  virtual ~StoreFactory() = default;
  // "" when the engine can be tested here; otherwise why not (skipped).
  virtual std::string Unavailable() { return {}; }
  // The URL of this test's store: empty at first, the same on every call.
  virtual std::string Url() = 0;
  // Runs `sql` on the store's database with the engine's own client, around
  // the store; the first row's first cell ("" if none).
  virtual std::string Sql(const std::string& sql) = 0;
  // After a process that had the store open was killed: returns once the
  // engine has seen it go.
  virtual void AfterKill() {}
};

// A job with a counter "serial" (1000, +1, up to 999999), a list "cal" of
// `rows` rows ("c0", "c1", …) and a checksum "crc" the store only logs.
inline JobSpec TestJob(bool burn = true, int rows = 4) {
  JobSpec job;
  job.name = "sensor-rev-b";
  job.jobSha256 = std::string(64, 'a');
  job.imageSha256 = std::string(64, 'b');
  job.counters = {{"serial", 1000, 1, 999999}};
  ListSpec cal{"cal", {}};
  for (int i = 0; i < rows; ++i) cal.values.push_back("c" + std::to_string(i));
  job.lists = {cal};
  job.fields = {"serial", "cal", "crc"};
  job.burnOnFailure = burn;
  return job;
}

inline UnitContext Where(const std::string& port = "sim:1", const std::string& station = "station-1") {
  return {station, port, "bridge", "25AA02E48"};
}

inline std::vector<FieldValue> Logged(const Reservation& r, const JobSpec& job, const std::string& crc = "BEEF") {
  std::vector<FieldValue> values;
  for (const auto& [field, value] : r.counters) values.push_back({field, std::to_string(value)});
  for (const auto& [field, row] : r.rows)
    for (const ListSpec& list : job.lists)
      if (list.field == field) values.push_back({field, list.values[row]});
  values.push_back({"crc", crc});
  return values;
}

template <class Factory>
class StoreConformance : public ::testing::Test {
 protected:
  void SetUp() override {
    factory_ = std::make_unique<Factory>();
    if (const std::string why = factory_->Unavailable(); !why.empty()) GTEST_SKIP() << why;
  }

  std::unique_ptr<Store> Open() {
    Error error;
    auto s = OpenStore(factory_->Url(), {}, &error);
    EXPECT_TRUE(s) << static_cast<int>(error.kind) << " " << error.detail;
    return s;
  }

  // A store with its run begun on `job`; *found gets the abandoned units.
  std::unique_ptr<Store> Begin(const JobSpec& job, std::vector<AbandonedUnit>* found = nullptr,
                               const std::string& station = "station-1") {
    auto s = Open();
    if (!s) return nullptr;
    Error error;
    std::vector<AbandonedUnit> ignored;
    EXPECT_TRUE(s->BeginRun(job, station, found ? found : &ignored, &error))
        << static_cast<int>(error.kind) << " " << error.detail;
    return s;
  }

  static Reservation MustReserve(Store& s, const std::string& port = "sim:1",
                                 const std::string& station = "station-1") {
    Error error;
    auto r = s.Reserve(Where(port, station), &error);
    EXPECT_TRUE(r) << static_cast<int>(error.kind) << " " << error.field << " " << error.detail;
    return r.value_or(Reservation{});
  }

  std::unique_ptr<Factory> factory_;
};

TYPED_TEST_SUITE_P(StoreConformance);

TYPED_TEST_P(StoreConformance, ReservationGivesTheNextValuesAndAPassUsesThemUp_G1_G2_G4) {
  const JobSpec job = TestJob();
  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  const Reservation first = this->MustReserve(*s);
  EXPECT_EQ(first.counters.at("serial"), 1000u);
  EXPECT_EQ(first.rows.at("cal"), 0u);
  Error error;
  ASSERT_TRUE(s->RecordPassed(first.unit, Logged(first, job, "1D0F"), 42, &error)) << error.detail;
  const Reservation second = this->MustReserve(*s, "sim:2");
  EXPECT_EQ(second.counters.at("serial"), 1001u);
  EXPECT_EQ(second.rows.at("cal"), 1u);
  EXPECT_GT(second.unit, first.unit);

  std::vector<LogRow> log;
  ASSERT_TRUE(s->Log(&log, &error)) << error.detail;
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].unit, first.unit);
  EXPECT_EQ(log[0].result, "passed");
  EXPECT_EQ(log[0].durationMs, 42);
  EXPECT_EQ(log[0].station, "station-1");
  EXPECT_EQ(log[0].port, "sim:1");
  EXPECT_EQ(log[0].programmer, "bridge");
  EXPECT_EQ(log[0].chip, "25AA02E48");
  EXPECT_EQ(log[0].jobSha256, job.jobSha256);
  EXPECT_EQ(log[0].imageSha256, job.imageSha256);
  ASSERT_EQ(log[0].values.size(), 3u);
  EXPECT_EQ(log[0].values[0].name, "serial");
  EXPECT_EQ(log[0].values[0].text, "1000");
  EXPECT_EQ(log[0].values[1].text, "c0");
  EXPECT_EQ(log[0].values[2].text, "1D0F");
  EXPECT_EQ(log[0].time.size(), 24u) << log[0].time;  // 2027-01-04T05:27:24.123Z
  EXPECT_EQ(log[0].time.back(), 'Z');
  EXPECT_EQ(log[1].result, "reserved");  // G4: recorded from its reservation on
  EXPECT_EQ(log[1].values[0].text, "1001");
  EXPECT_EQ(log[1].values[2].text, "");

  struct Totals totals;
  ASSERT_TRUE(s->Totals(&totals, &error));
  EXPECT_EQ(totals.passed, 1);
  EXPECT_EQ(totals.reserved, 1);
  EXPECT_EQ(totals.left.at("serial"), 999999u - 1002u + 1u);
  EXPECT_EQ(totals.left.at("cal"), 2u);
}

// on_failure: "burn" never issues a failed unit's values again; "reuse"
// issues them again before any new value, in their order.
TYPED_TEST_P(StoreConformance, AFailedUnitsValuesAreBurntOrReusedPerTheJob_G2) {
  for (const bool burn : {true, false}) {
    SCOPED_TRACE(burn ? "burn" : "reuse");
    JobSpec job = TestJob(burn);
    job.name += burn ? "-burn" : "-reuse";
    auto s = this->Begin(job);
    ASSERT_TRUE(s);
    const Reservation a = this->MustReserve(*s);
    const Reservation b = this->MustReserve(*s);
    Error error;
    ASSERT_TRUE(s->RecordFailed(b.unit, "verify", Logged(b, job), 5, &error)) << error.detail;
    ASSERT_TRUE(s->RecordFailed(a.unit, "stopped", Logged(a, job), 5, &error)) << error.detail;
    const Reservation c = this->MustReserve(*s);
    const Reservation d = this->MustReserve(*s);
    if (burn) {
      EXPECT_EQ(c.counters.at("serial"), 1002u);
      EXPECT_EQ(c.rows.at("cal"), 2u);
      EXPECT_EQ(d.counters.at("serial"), 1003u);
      Error exhausted;
      EXPECT_FALSE(s->Reserve(Where(), &exhausted));  // the list had 4 rows, 2 burnt
      EXPECT_EQ(exhausted.kind, Error::Kind::Exhausted);
      EXPECT_EQ(exhausted.field, "cal");
    } else {
      EXPECT_EQ(c.counters.at("serial"), 1000u);
      EXPECT_EQ(c.rows.at("cal"), 0u);
      EXPECT_EQ(d.counters.at("serial"), 1001u);
      EXPECT_EQ(d.rows.at("cal"), 1u);
      const Reservation e = this->MustReserve(*s);
      EXPECT_EQ(e.counters.at("serial"), 1002u);
      EXPECT_EQ(e.rows.at("cal"), 2u);
    }
    std::vector<LogRow> log;
    ASSERT_TRUE(s->Log(&log, &error));
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[0].result, "failed");
    EXPECT_EQ(log[0].cause, "stopped");
    EXPECT_EQ(log[1].cause, "verify");
  }
}

TYPED_TEST_P(StoreConformance, ACounterRunsOutPastItsLastAndReservesNothingThen_G5) {
  JobSpec job = TestJob();
  job.counters = {{"serial", 1, 2, 6}};  // 1, 3, 5
  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  for (const std::uint64_t want : {1u, 3u, 5u}) EXPECT_EQ(this->MustReserve(*s).counters.at("serial"), want);
  Error error;
  EXPECT_FALSE(s->Reserve(Where(), &error));
  EXPECT_EQ(error.kind, Error::Kind::Exhausted);
  EXPECT_EQ(error.field, "serial");
  EXPECT_FALSE(s->Peek(&error));
  EXPECT_EQ(error.kind, Error::Kind::Exhausted);
  struct Totals totals;
  ASSERT_TRUE(s->Totals(&totals, &error));
  EXPECT_EQ(totals.reserved, 3);                // no unit for the refused reservation
  EXPECT_EQ(totals.left.at("cal"), 1u);         // and its row not taken
  EXPECT_EQ(totals.left.at("serial"), 0u);
}

TYPED_TEST_P(StoreConformance, ACounterEndingAtTheLargestNumberIssuesItOnce_G1_G5) {
  JobSpec job = TestJob();
  const std::uint64_t top = 9223372036854775807u;
  job.counters = {{"serial", top - 1, 1, top}};
  job.lists.clear();
  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  EXPECT_EQ(this->MustReserve(*s).counters.at("serial"), top - 1);
  EXPECT_EQ(this->MustReserve(*s).counters.at("serial"), top);
  Error error;
  EXPECT_FALSE(s->Reserve(Where(), &error));
  EXPECT_EQ(error.kind, Error::Kind::Exhausted);
}

TYPED_TEST_P(StoreConformance, AListRunsOutAndRowsAppendedLaterFollow_G3_G5) {
  JobSpec job = TestJob(true, 2);
  job.counters.clear();
  {
    auto s = this->Begin(job);
    ASSERT_TRUE(s);
    EXPECT_EQ(this->MustReserve(*s).rows.at("cal"), 0u);
    EXPECT_EQ(this->MustReserve(*s).rows.at("cal"), 1u);
    Error error;
    EXPECT_FALSE(s->Reserve(Where(), &error));
    EXPECT_EQ(error.kind, Error::Kind::Exhausted);
    EXPECT_EQ(error.field, "cal");
  }
  job = TestJob(true, 4);
  job.counters.clear();
  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  const Reservation r = this->MustReserve(*s);
  EXPECT_EQ(r.rows.at("cal"), 2u);
  Error error;
  const auto peek = s->Peek(&error);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->rows.at("cal"), 3u);
  EXPECT_EQ(this->MustReserve(*s).rows.at("cal"), 3u);
  EXPECT_FALSE(s->Reserve(Where(), &error));
}

// A counter whose start is moved back in the job never issues a number
// again; one moved forward jumps there.
TYPED_TEST_P(StoreConformance, AMovedStartNeverIssuesANumberTwice_G1) {
  JobSpec job = TestJob();
  job.lists.clear();
  {
    auto s = this->Begin(job);
    ASSERT_TRUE(s);
    this->MustReserve(*s);
    this->MustReserve(*s);
  }
  job.counters[0].start = 500;
  {
    auto s = this->Begin(job);
    ASSERT_TRUE(s);
    EXPECT_EQ(this->MustReserve(*s).counters.at("serial"), 1002u);
  }
  job.counters[0].start = 5000;
  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  EXPECT_EQ(this->MustReserve(*s).counters.at("serial"), 5000u);
}

TYPED_TEST_P(StoreConformance, AUnitIsRecordedOnceAndItsValuesStayWithIt_G1_G4) {
  const JobSpec job = TestJob(false);  // reuse: a second record would free the values
  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  const Reservation r = this->MustReserve(*s);
  Error error;
  ASSERT_TRUE(s->RecordPassed(r.unit, Logged(r, job), 10, &error));
  EXPECT_FALSE(s->RecordPassed(r.unit, Logged(r, job), 10, &error));
  EXPECT_EQ(error.kind, Error::Kind::Conflict);
  EXPECT_FALSE(s->RecordFailed(r.unit, "verify", Logged(r, job), 10, &error));
  EXPECT_EQ(error.kind, Error::Kind::Conflict);
  EXPECT_FALSE(s->RecordPassed(r.unit + 1000, {}, 10, &error));
  EXPECT_EQ(error.kind, Error::Kind::Conflict);
  const Reservation next = this->MustReserve(*s);
  EXPECT_EQ(next.counters.at("serial"), 1001u);
  EXPECT_EQ(next.rows.at("cal"), 1u);
  std::vector<LogRow> log;
  ASSERT_TRUE(s->Log(&log, &error));
  EXPECT_EQ(log[0].result, "passed");
}

// A run still live in another object (another thread, process or station)
// keeps its units; one whose object ended without recording does not.
TYPED_TEST_P(StoreConformance, ALiveRunKeepsItsUnitAndAnEndedOnesIsAbandoned_G4) {
  const JobSpec job = TestJob(false);
  auto live = this->Begin(job);
  ASSERT_TRUE(live);
  const Reservation kept = this->MustReserve(*live);
  std::vector<AbandonedUnit> found;
  {
    auto ended = this->Begin(job, &found, "station-2");
    ASSERT_TRUE(ended);
    EXPECT_TRUE(found.empty());
    const Reservation lost = this->MustReserve(*ended, "sim:9", "station-2");
    EXPECT_NE(lost.counters.at("serial"), kept.counters.at("serial"));
  }
  auto next = this->Begin(job, &found, "station-3");
  ASSERT_TRUE(next);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].station, "station-2");
  EXPECT_EQ(found[0].port, "sim:9");
  ASSERT_EQ(found[0].values.size(), 2u);
  EXPECT_EQ(found[0].values[0].name, "serial");
  EXPECT_EQ(found[0].values[0].text, "1001");
  // Burnt although the job reuses failed units' values: the chip may hold them.
  const Reservation after = this->MustReserve(*next);
  EXPECT_EQ(after.counters.at("serial"), 1002u);
  EXPECT_EQ(after.rows.at("cal"), 2u);
  Error error;
  EXPECT_TRUE(live->RecordPassed(kept.unit, Logged(kept, job), 1, &error)) << error.detail;
  std::vector<LogRow> log;
  ASSERT_TRUE(next->Log(&log, &error));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].result, "passed");
  EXPECT_EQ(log[1].result, "abandoned");
  EXPECT_EQ(log[1].cause, "abandoned");
}

TYPED_TEST_P(StoreConformance, AStoreMadeByANewerVersionIsRefusedAndLeftAsItIs_G6) {
  const JobSpec job = TestJob();
  {
    auto s = this->Begin(job);
    ASSERT_TRUE(s);
    this->MustReserve(*s);
  }
  const std::string newer = std::to_string(kSchemaVersion + 1);
  this->factory_->Sql("UPDATE eep25_meta SET value = '" + newer + "' WHERE key = 'schema'");
  const std::string runs = this->factory_->Sql("SELECT COUNT(*) FROM eep25_runs");
  const std::string units = this->factory_->Sql("SELECT COUNT(*) FROM eep25_units WHERE state = 'reserved'");
  for (const bool run : {true, false}) {
    auto s = this->Open();
    ASSERT_TRUE(s);
    Error error;
    std::vector<AbandonedUnit> found;
    EXPECT_FALSE(run ? s->BeginRun(job, "station-1", &found, &error) : s->Attach(job, &error));
    EXPECT_EQ(error.kind, Error::Kind::NewerSchema);
    EXPECT_EQ(error.detail, newer);
    EXPECT_FALSE(s->Reserve(Where(), &error));
  }
  EXPECT_EQ(this->factory_->Sql("SELECT value FROM eep25_meta WHERE key = 'schema'"), newer);
  EXPECT_EQ(this->factory_->Sql("SELECT COUNT(*) FROM eep25_runs"), runs);
  EXPECT_EQ(this->factory_->Sql("SELECT COUNT(*) FROM eep25_units WHERE state = 'reserved'"), units);
}

// A reader (job check, job log) on a store nobody has run yet: empty, and
// what the first unit would get.
TYPED_TEST_P(StoreConformance, AReaderSeesWhatTheNextReservationGivesAndReservesNothing_G1) {
  const JobSpec job = TestJob();
  auto reader = this->Open();
  ASSERT_TRUE(reader);
  Error error;
  ASSERT_TRUE(reader->Attach(job, &error)) << error.detail;
  auto peek = reader->Peek(&error);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->counters.at("serial"), 1000u);
  EXPECT_EQ(peek->rows.at("cal"), 0u);
  std::vector<LogRow> log;
  ASSERT_TRUE(reader->Log(&log, &error));
  EXPECT_TRUE(log.empty());
  struct Totals totals;
  ASSERT_TRUE(reader->Totals(&totals, &error));
  EXPECT_EQ(totals.left.at("serial"), 999999u - 1000u + 1u);
  EXPECT_EQ(totals.left.at("cal"), 4u);
  EXPECT_FALSE(reader->Reserve(Where(), &error));
  EXPECT_EQ(error.kind, Error::Kind::Conflict);

  auto s = this->Begin(job);
  ASSERT_TRUE(s);
  const Reservation r = this->MustReserve(*s);
  ASSERT_TRUE(s->RecordPassed(r.unit, Logged(r, job), 3, &error));
  auto reader2 = this->Open();
  ASSERT_TRUE(reader2->Attach(job, &error));
  peek = reader2->Peek(&error);
  ASSERT_TRUE(peek);
  EXPECT_EQ(peek->counters.at("serial"), 1001u);
  EXPECT_EQ(peek->rows.at("cal"), 1u);
  EXPECT_EQ(this->MustReserve(*s).counters.at("serial"), 1001u);
  ASSERT_TRUE(reader2->Log(&log, &error));
  EXPECT_EQ(log.size(), 2u);
}

TYPED_TEST_P(StoreConformance, ThreadsReservingAtOnceGetDistinctValuesAndEachRowOnce_G1_G3) {
  constexpr int kThreads = 4, kEach = 20;
  const JobSpec job = TestJob(true, kThreads * kEach);
  std::vector<std::vector<Reservation>> got(kThreads);
  std::vector<std::string> failures(kThreads);
  {
    std::vector<std::unique_ptr<Store>> stores;
    for (int t = 0; t < kThreads; ++t) {
      stores.push_back(this->Begin(job, nullptr, "station-" + std::to_string(t)));
      ASSERT_TRUE(stores.back());
    }
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&, t] {
        for (int i = 0; i < kEach; ++i) {
          Error error;
          auto r = stores[t]->Reserve(Where("sim:" + std::to_string(t)), &error);
          if (!r || !stores[t]->RecordPassed(r->unit, Logged(*r, job), 1, &error)) {
            failures[t] = error.detail;
            return;
          }
          got[t].push_back(*r);
        }
      });
    for (auto& thread : threads) thread.join();
  }
  std::set<std::uint64_t> serials;
  std::set<std::size_t> rows;
  std::set<std::int64_t> units;
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    for (const Reservation& r : got[t]) {
      serials.insert(r.counters.at("serial"));
      rows.insert(r.rows.at("cal"));
      units.insert(r.unit);
    }
  }
  EXPECT_EQ(serials.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(rows.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(units.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(*serials.begin(), 1000u);
  EXPECT_EQ(*serials.rbegin(), 1000u + kThreads * kEach - 1);
  auto s = this->Begin(job);
  Error error;
  EXPECT_FALSE(s->Reserve(Where(), &error));
  EXPECT_EQ(error.kind, Error::Kind::Exhausted);
  struct Totals totals;
  ASSERT_TRUE(s->Totals(&totals, &error));
  EXPECT_EQ(totals.passed, kThreads * kEach);
}

REGISTER_TYPED_TEST_SUITE_P(StoreConformance, ReservationGivesTheNextValuesAndAPassUsesThemUp_G1_G2_G4,
                            AFailedUnitsValuesAreBurntOrReusedPerTheJob_G2,
                            ACounterRunsOutPastItsLastAndReservesNothingThen_G5,
                            ACounterEndingAtTheLargestNumberIssuesItOnce_G1_G5,
                            AListRunsOutAndRowsAppendedLaterFollow_G3_G5, AMovedStartNeverIssuesANumberTwice_G1,
                            AUnitIsRecordedOnceAndItsValuesStayWithIt_G1_G4,
                            ALiveRunKeepsItsUnitAndAnEndedOnesIsAbandoned_G4,
                            AStoreMadeByANewerVersionIsRefusedAndLeftAsItIs_G6,
                            AReaderSeesWhatTheNextReservationGivesAndReservesNothing_G1,
                            ThreadsReservingAtOnceGetDistinctValuesAndEachRowOnce_G1_G3);

}  // namespace store::conformance
