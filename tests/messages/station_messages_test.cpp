// A production run's words: every store refusal and every cause of a
// failed unit has its own text naming what it concerns, and a unit's line
// carries the port, the verdict, the values, the time and the counts.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "messages/station_messages.h"

namespace {

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(StationMessages, EveryStoreRefusalHasATextOfItsOwn) {
  using Kind = store::Error::Kind;
  struct Case {
    Kind kind;
    const char* shows;  // a part of the text that tells this refusal
  };
  const Case cases[] = {
      {Kind::BadUrl, "\"mysql://x\""},
      {Kind::Unsupported, "PostgreSQL"},
      {Kind::Unreachable, "データベースからの情報: the engine's words"},
      {Kind::NewerSchema, "スキーマのバージョン the engine's words"},
      {Kind::Exhausted, "フィールド serial の値が残っていません"},
      {Kind::Conflict, "食い違って"},
      {Kind::Busy, "ロック"},
      {Kind::Io, "読み書きに失敗"},
  };
  std::set<std::string> texts;
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    store::Error error{c.kind, "serial", c.kind == Kind::BadUrl ? "mysql://x" : "the engine's words"};
    const std::string text = messages::DescribeStoreError(error);
    EXPECT_TRUE(Contains(text, c.shows)) << text;
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(cases));
  EXPECT_EQ(messages::DescribeStoreError({}), "");
}

TEST(StationMessages, EveryCauseOfAFailedUnitIsToldWithWhatItConcerns) {
  using Cause = station::Failure::Cause;
  struct Case {
    station::Failure failure;
    const char* shows;
  };
  auto failure = [](Cause cause) {
    station::Failure f;
    f.cause = cause;
    return f;
  };
  station::Failure noChip = failure(Cause::NoChip);
  noChip.probe = ProbeResult::Answer::LineHigh;
  station::Failure link = failure(Cause::Link);
  link.link = LinkResult::NoReply;
  link.chunksWritten = 3;
  link.chunksPlanned = 12;
  station::Failure protectedChip = failure(Cause::Protected);
  protectedChip.range = {0xC0, 0xFF, 1};
  protectedChip.address = 0xC0;
  station::Failure mismatch = failure(Cause::Mismatch);
  mismatch.address = 0x12;
  mismatch.chipByte = 0xFF;
  mismatch.imageByte = 0xE8;
  station::Failure notSet = failure(Cause::ProtectNotSet);
  notSet.status = 0x80;
  station::Failure compose = failure(Cause::Compose);
  compose.problem.cause = job::Problem::Cause::MissingValue;
  compose.problem.field = "serial";
  station::Failure stopped = failure(Cause::Stopped);
  stopped.chunksWritten = 2;
  stopped.chunksPlanned = 12;
  station::Failure storeFailure = failure(Cause::Store);
  storeFailure.storeError.kind = store::Error::Kind::Busy;
  const Case cases[] = {
      {noChip, "0xFF"},
      {link, "12 個のうち 3 個"},
      {protectedChip, "0xC0〜0xFF"},
      {mismatch, "0x12"},
      {notSet, "0x80"},
      {compose, "serial"},
      {stopped, "12 個のうち 2 個"},
      {storeFailure, messages::kStoreFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(station::CauseWord(c.failure.cause)));
    const std::string text = messages::DescribeStationFailure(c.failure, 256, {});
    EXPECT_TRUE(Contains(text, c.shows)) << text;
  }
  // A job never lifts a protection: the write command's --unprotect is not
  // offered as if the job took it.
  EXPECT_FALSE(Contains(messages::DescribeStationFailure(protectedChip, 256, {}), "を付けてください"));
}

TEST(StationMessages, AUnitsLineHasThePortTheVerdictTheValuesTheTimeAndTheCounts) {
  station::Event passed;
  passed.kind = station::Event::Kind::Passed;
  passed.portName = "COM4";
  passed.unit = 12;
  passed.values = {{"serial", "1011"}, {"eui48", "00:04:A3:12:34:56"}};
  passed.durationMs = 1234;
  passed.counts = {11, 1};
  EXPECT_EQ(messages::DescribeUnitLine(passed, false),
            "COM4  合格  ユニット 12  serial=1011  eui48=00:04:A3:12:34:56  1.23 秒  合格 11・不合格 1");
  EXPECT_TRUE(messages::DescribeUnitLine(passed, true).starts_with("COM4  \x1b[32m合格\x1b[0m  ユニット 12"));

  station::Event failed = passed;
  failed.kind = station::Event::Kind::Failed;
  failed.failure.cause = station::Failure::Cause::Mismatch;
  failed.durationMs = 50;
  EXPECT_EQ(messages::DescribeUnitLine(failed, false),
            "COM4  不合格（mismatch）  ユニット 12  serial=1011  eui48=00:04:A3:12:34:56  0.05 秒  合格 11・不合格 1");
  EXPECT_TRUE(Contains(messages::DescribeUnitLine(failed, true), "\x1b[1;31m不合格\x1b[0m"));
}

}  // namespace
