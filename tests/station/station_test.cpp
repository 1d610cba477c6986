// The station's loop through simulated sockets and a real SQLite store:
// chips put in and taken out on a fake clock's script, each unit's record
// checked against what the chip's file holds when it passed.
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "station_fixture.h"
#include "store/store.h"
#include "tests/support/temp_dir.h"

namespace station_test {
namespace {

// What the observer saw, and the chip's file at each unit's end.
struct Seen {
  std::vector<station::Event> events;
  std::map<std::int64_t, std::vector<std::uint8_t>> chipAtRecord;  // unit -> chip file then

  int Count(station::Event::Kind kind) const {
    int n = 0;
    for (const station::Event& e : events) n += e.kind == kind ? 1 : 0;
    return n;
  }
  std::vector<station::Event> Of(station::Event::Kind kind) const {
    std::vector<station::Event> out;
    for (const station::Event& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
};

std::string Value(const std::vector<store::FieldValue>& values, const std::string& name) {
  for (const store::FieldValue& v : values)
    if (v.name == name) return v.text;
  return "(none)";
}

class StationTest : public ::testing::Test {
 protected:
  std::string Url() const { return "sqlite:" + (dir_ / "board.db").string(); }

  station::StoreOpener Opener() const {
    return [url = Url()](store::Error* error) { return store::OpenStore(url, {}, error); };
  }

  // Runs the station over `sockets` (port names "P0", "P1", …); `react`,
  // when given, is called for every event after it is kept.
  std::vector<station::PortOutcome> Run(
      const job::Job& job, std::vector<SimSocket*> sockets, station::Options options,
      const std::function<void(const station::Event&, station::Station&)>& react = {}) {
    std::vector<station::Port> ports;
    for (std::size_t i = 0; i < sockets.size(); ++i) ports.push_back(sockets[i]->Open("P" + std::to_string(i)));
    station::Station* self = nullptr;
    station::Station station(job, options, [&](const station::Event& e) {
      seen_.events.push_back(e);
      if (e.kind == station::Event::Kind::Passed || e.kind == station::Event::Kind::Failed)
        if (e.unit != 0) seen_.chipAtRecord[e.unit] = sockets[e.port]->ChipBytes();
      if (react) react(e, *self);
    });
    self = &station;
    std::vector<station::PortOutcome> outcomes;
    store::Error error;
    EXPECT_TRUE(station.Run(ports, Opener(), &outcomes, &error)) << error.detail;
    return outcomes;
  }

  std::vector<store::LogRow> Log(const job::Job& job) {
    store::Error error;
    std::unique_ptr<store::Store> s = store::OpenStore(Url(), {}, &error);
    EXPECT_NE(s, nullptr);
    EXPECT_TRUE(s->Attach(station::SpecOf(job), &error)) << error.detail;
    std::vector<store::LogRow> rows;
    EXPECT_TRUE(s->Log(&rows, &error)) << error.detail;
    return rows;
  }

  // A passed unit's chip: the image, its serial, its own EUI-48 and a CRC
  // that matches, as logged.
  void ExpectChipOfUnit(const job::Job& job, const store::LogRow& row) {
    SCOPED_TRACE("unit " + std::to_string(row.unit));
    ASSERT_EQ(seen_.chipAtRecord.count(row.unit), 1u);
    const std::vector<std::uint8_t>& chip = seen_.chipAtRecord[row.unit];
    ASSERT_EQ(chip.size(), 256u);
    EXPECT_EQ(std::to_string(SerialIn(chip)), Value(row.values, "serial"));
    EXPECT_EQ(EuiIn(chip), Value(row.values, "eui48"));
    const std::uint16_t crc = Crc16(chip.data(), kCrcAddress);
    EXPECT_EQ(chip[kCrcAddress], crc >> 8);
    EXPECT_EQ(chip[kCrcAddress + 1], crc & 0xFF);
    char text[8];
    std::snprintf(text, sizeof text, "0x%04X", crc);
    EXPECT_EQ(text, Value(row.values, "crc"));
    for (int a = 0x20; a < kCrcAddress; ++a) ASSERT_EQ(chip[static_cast<std::size_t>(a)], job.imageBytes[static_cast<std::size_t>(a)]) << a;
  }

  support::TempDir dir_{"eep25-station-"};
  Seen seen_;
};

TEST_F(StationTest, AChipIsProgrammedOnceWhileInAndAgainOnlyAfterItWasTakenOut) {
  const job::Job job = BoardJob();
  SimSocket socket(dir_.path(), "a");
  ScriptedClock& clock = socket.Clock();
  // A chip that touches its contacts for 100 ms is not taken; one that
  // stays 4 s is programmed once; taken out and put back, it is a new unit.
  clock.At(500ms, [&] { socket.Insert(); });
  clock.At(600ms, [&] { socket.TakeOut(); });
  clock.At(1000ms, [&] { socket.Insert(); });
  clock.At(5000ms, [&] { socket.TakeOut(); });
  clock.At(6000ms, [&] { socket.Insert(); });
  station::Options options;
  options.station = "bench-1";
  options.count = 2;
  const std::vector<station::PortOutcome> outcomes = Run(job, {&socket}, options);

  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].passed, 2);
  EXPECT_EQ(outcomes[0].failed, 0);
  EXPECT_EQ(seen_.Count(station::Event::Kind::ChipIn), 2);
  const std::vector<station::Event> passed = seen_.Of(station::Event::Kind::Passed);
  ASSERT_EQ(passed.size(), 2u);
  EXPECT_EQ(passed[1].counts.passed, 2);
  EXPECT_GE(clock.Now(), 6000ms);  // the second unit waited for the chip to come back

  const std::vector<store::LogRow> log = Log(job);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(Value(log[0].values, "serial"), "1000");
  EXPECT_EQ(Value(log[1].values, "serial"), "1001");
  for (const store::LogRow& row : log) {
    EXPECT_EQ(row.result, "passed");
    EXPECT_EQ(row.station, "bench-1");
    EXPECT_EQ(row.port, "P0");
    EXPECT_EQ(row.chip, "25AA02E48");
    EXPECT_EQ(row.imageSha256, job.imageSha256);
    ExpectChipOfUnit(job, row);
  }
  EXPECT_EQ(SerialIn(socket.ChipBytes()), 1001u);
}

TEST_F(StationTest, TwoPortsShareTheCountersAndEachLogsItsOwnChip) {
  const job::Job job = BoardJob();
  SimSocket a(dir_.path(), "a");
  SimSocket b(dir_.path(), "b");
  for (SimSocket* s : {&a, &b}) {
    s->Clock().At(1000ms, [s] { s->Insert(); });
    s->Clock().At(3000ms, [s] { s->TakeOut(); });
    s->Clock().At(4000ms, [s] { s->Insert(); });
  }
  station::Options options;
  options.station = "bench-2";
  options.count = 4;
  const std::vector<station::PortOutcome> outcomes = Run(job, {&a, &b}, options);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[0].passed, 2);
  EXPECT_EQ(outcomes[1].passed, 2);

  const std::vector<store::LogRow> log = Log(job);
  ASSERT_EQ(log.size(), 4u);
  std::set<std::string> serials;
  std::map<std::string, std::string> lastSerialOfPort, euiOfPort;
  for (const store::LogRow& row : log) {
    EXPECT_EQ(row.result, "passed");
    serials.insert(Value(row.values, "serial"));
    lastSerialOfPort[row.port] = Value(row.values, "serial");
    euiOfPort[row.port] = Value(row.values, "eui48");
    ExpectChipOfUnit(job, row);
  }
  EXPECT_EQ(serials, (std::set<std::string>{"1000", "1001", "1002", "1003"}));
  EXPECT_EQ(std::to_string(SerialIn(a.ChipBytes())), lastSerialOfPort["P0"]);
  EXPECT_EQ(std::to_string(SerialIn(b.ChipBytes())), lastSerialOfPort["P1"]);
  EXPECT_EQ(EuiIn(a.ChipBytes()), euiOfPort["P0"]);
  EXPECT_EQ(EuiIn(b.ChipBytes()), euiOfPort["P1"]);
  EXPECT_NE(euiOfPort["P0"], euiOfPort["P1"]);  // two chips, two factory IDs
}

TEST_F(StationTest, TheCountEndsTheRunWithoutStartingAUnitPastIt) {
  const job::Job job = BoardJob();
  SimSocket a(dir_.path(), "a");
  SimSocket b(dir_.path(), "b");
  for (SimSocket* s : {&a, &b}) s->Clock().At(0ms, [s] { s->Insert(); });
  station::Options options;
  options.count = 1;
  const std::vector<station::PortOutcome> outcomes = Run(job, {&a, &b}, options);
  EXPECT_EQ(outcomes[0].passed + outcomes[1].passed, 1);
  EXPECT_EQ(outcomes[0].failed + outcomes[1].failed, 0);
  ASSERT_EQ(Log(job).size(), 1u);  // nothing reserved for the other chip
  // One chip has the unit, the other was left as it was (erased).
  const std::vector<std::uint8_t> chipA = a.ChipBytes(), chipB = b.ChipBytes();
  EXPECT_NE(chipA[0x20] == 0xFF, chipB[0x20] == 0xFF);
}

// A chip block-protected throughout fails before anything is written; the
// operator clears it and puts it back. Its serial is burnt or given again
// as the job says.
class ProtectedChipTest : public StationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProtectedChipTest, FailsRecordedAndItsSerialIsBurntOrReused) {
  const bool burn = GetParam();
  const std::string secondSerial = burn ? "1001" : "1000";
  const job::Job job = BoardJob(burn);
  SimSocket socket(dir_.path(), "a");
  socket.Bridge().Chip().SetStatus(0x0C);
  socket.Clock().At(0ms, [&] { socket.Insert(); });
  station::Options options;
  options.count = 1;
  bool replaced = false;
  std::vector<std::uint8_t> before;
  Run(job, {&socket}, options, [&](const station::Event& e, station::Station&) {
    if (e.kind == station::Event::Kind::ChipIn && before.empty()) before = socket.ChipBytes();
    if (e.kind != station::Event::Kind::RemoveChip || replaced) return;
    replaced = true;
    socket.TakeOut();
    const auto now = socket.Clock().Now();
    socket.Clock().At(now + 1s, [&] {
      socket.Bridge().Chip().SetStatus(0x00);
      socket.Insert();
    });
  });
  const std::vector<station::Event> failed = seen_.Of(station::Event::Kind::Failed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].failure.cause, station::Failure::Cause::Protected);
  EXPECT_TRUE(failed[0].recorded);
  EXPECT_EQ(seen_.chipAtRecord[failed[0].unit], before);  // nothing was sent

  const std::vector<store::LogRow> log = Log(job);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].result, "failed");
  EXPECT_EQ(log[0].cause, "protected");
  EXPECT_EQ(Value(log[0].values, "serial"), "1000");
  EXPECT_EQ(log[1].result, "passed");
  EXPECT_EQ(Value(log[1].values, "serial"), secondSerial);
  ExpectChipOfUnit(job, log[1]);
}

INSTANTIATE_TEST_SUITE_P(OnFailure, ProtectedChipTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "Burn" : "Reuse"; });

TEST_F(StationTest, AStopDuringTheWriteEndsAtAPageAndRecordsTheUnitStopped) {
  const job::Job job = BoardJob();
  SimSocket socket(dir_.path(), "a");
  socket.Clock().At(0ms, [&] { socket.Insert(); });
  station::Options options;
  const std::vector<station::PortOutcome> outcomes =
      Run(job, {&socket}, options, [](const station::Event& e, station::Station& s) {
        if (e.kind == station::Event::Kind::Writing && e.done >= 32) s.RequestStop();
      });
  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_EQ(outcomes[0].passed, 0);
  EXPECT_EQ(outcomes[0].failed, 1);
  EXPECT_FALSE(outcomes[0].endedByFailure);
  const std::vector<station::Event> failed = seen_.Of(station::Event::Kind::Failed);
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].failure.cause, station::Failure::Cause::Stopped);
  EXPECT_EQ(failed[0].failure.chunksWritten, 2);

  const std::vector<store::LogRow> log = Log(job);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, "failed");
  EXPECT_EQ(log[0].cause, "stopped");
  // The two pages written hold the unit; the next does not.
  const std::vector<std::uint8_t> chip = socket.ChipBytes();
  EXPECT_EQ(std::to_string(SerialIn(chip)), Value(log[0].values, "serial"));
  EXPECT_NE(chip[0x20], job.imageBytes[0x20]);
  // Burnt: the chip may hold it.
  store::Error error;
  std::unique_ptr<store::Store> s = store::OpenStore(Url(), {}, &error);
  ASSERT_TRUE(s->Attach(station::SpecOf(job), &error));
  const std::optional<store::Reservation> next = s->Peek(&error);
  ASSERT_TRUE(next.has_value()) << error.detail;
  EXPECT_EQ(next->counters.at("serial"), 1001u);
}

TEST_F(StationTest, AStopAfterTheWriteHasEndedStillVerifiesAndPasses) {
  const job::Job job = BoardJob();
  SimSocket socket(dir_.path(), "a");
  socket.Clock().At(0ms, [&] { socket.Insert(); });
  const std::vector<station::PortOutcome> outcomes =
      Run(job, {&socket}, {}, [](const station::Event& e, station::Station& s) {
        if (e.kind == station::Event::Kind::Verifying) s.RequestStop();
      });
  EXPECT_EQ(outcomes[0].passed, 1);
  const std::vector<store::LogRow> log = Log(job);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].result, "passed");
  ExpectChipOfUnit(job, log[0]);
  EXPECT_EQ(seen_.Count(station::Event::Kind::Waiting), 1);  // no next chip awaited
}

TEST_F(StationTest, OnceWithoutAChipEndsWithNoChipAndRecordsNothing) {
  const job::Job job = BoardJob();
  SimSocket socket(dir_.path(), "a");
  station::Options options;
  options.once = true;
  const std::vector<station::PortOutcome> outcomes = Run(job, {&socket}, options);
  EXPECT_TRUE(outcomes[0].endedByFailure);
  EXPECT_EQ(outcomes[0].last.cause, station::Failure::Cause::NoChip);
  EXPECT_EQ(outcomes[0].last.probe, ProbeResult::Answer::LineHigh);
  EXPECT_TRUE(Log(job).empty());
}

TEST_F(StationTest, ACounterThatRunsOutEndsTheRunWithoutTouchingTheNextChip) {
  job::Job job = BoardJob();
  job.fields[0].counter.last = 1000;
  SimSocket socket(dir_.path(), "a");
  socket.Clock().At(0ms, [&] { socket.Insert(); });
  socket.Clock().At(2000ms, [&] { socket.TakeOut(); });
  socket.Clock().At(3000ms, [&] { socket.Insert(); });
  const std::vector<station::PortOutcome> outcomes = Run(job, {&socket}, {});
  EXPECT_EQ(outcomes[0].passed, 1);
  EXPECT_TRUE(outcomes[0].endedByFailure);
  EXPECT_EQ(outcomes[0].last.cause, station::Failure::Cause::Store);
  EXPECT_EQ(outcomes[0].last.storeError.kind, store::Error::Kind::Exhausted);
  EXPECT_EQ(outcomes[0].last.storeError.field, "serial");
  ASSERT_EQ(Log(job).size(), 1u);
  EXPECT_EQ(seen_.Count(station::Event::Kind::ChipIn), 2);
  EXPECT_EQ(SerialIn(socket.ChipBytes()), 1000u);  // the chip put in again was left alone
}

TEST_F(StationTest, AUnitLeftReservedByAnEarlierRunIsReportedAndItsSerialNotReused) {
  const job::Job job = BoardJob();
  {
    store::Error error;
    std::unique_ptr<store::Store> earlier = store::OpenStore(Url(), {}, &error);
    ASSERT_TRUE(earlier->BeginRun(station::SpecOf(job), "old", nullptr, &error)) << error.detail;
    ASSERT_TRUE(earlier->Reserve({"old", "P9", "sim", "25AA02E48"}, &error).has_value()) << error.detail;
  }
  SimSocket socket(dir_.path(), "a");
  socket.Clock().At(0ms, [&] { socket.Insert(); });
  station::Options options;
  options.count = 1;
  Run(job, {&socket}, options);
  const std::vector<station::Event> abandoned = seen_.Of(station::Event::Kind::Abandoned);
  ASSERT_EQ(abandoned.size(), 1u);
  EXPECT_EQ(abandoned[0].abandoned.port, "P9");
  EXPECT_EQ(Value(abandoned[0].abandoned.values, "serial"), "1000");
  const std::vector<store::LogRow> log = Log(job);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].result, "abandoned");
  EXPECT_EQ(Value(log[1].values, "serial"), "1001");
}

}  // namespace
}  // namespace station_test
