// What a production run tells its operator, in Japanese: a unit's line
// (合格 or 不合格, the fields' values, the time and the counts), why a unit
// or a port failed (station::Failure), why the store refused
// (store::Error), a unit a dead run left behind, and the station's states.
// The command line prints them; the window shows the same words. Plain
// UTF-8 text, lines separated by "\n", no final line end.
#pragma once

#include <string>
#include <vector>

#include "messages/messages.h"
#include "station/station.h"
#include "store/store.h"

namespace messages {

// Fixed texts, the first line of a report: never changed once shipped.
inline constexpr char kJobRefused[] = "ジョブを受け付けませんでした。";
inline constexpr char kStoreFailed[] = "ストアを使えません。";
inline constexpr char kJobEnded[] = "ジョブの値を使い切りました。";
inline constexpr char kUnitAbandoned[] = "前の実行が記録せずに終わったユニットがあります（値は使用済みにしました）。";
inline constexpr char kPortFailed[] = "ポートでの作業を続けられません。";
// A build without a store engine (Windows built without SQLite).
inline constexpr char kNoProductionRuns[] = "この eep25-cli は量産の機能（job）なしでビルドされています。";

inline constexpr char kPassedWord[] = "合格";
inline constexpr char kFailedWord[] = "不合格";

// Why the store refused.
std::string DescribeStoreError(const store::Error& error);

// Why a unit or a port failed, for a chip of `chipSize` bytes on `port` (the
// hint about its line speed names it).
std::string DescribeStationFailure(const station::Failure& failure, int chipSize, const ChosenPort& port);

// One unit's line: the port, 合格 or 不合格 (in green or red with
// `colour`), each field as name=value, the time taken in seconds, and the
// counts so far; a failed unit's cause word after its verdict.
std::string DescribeUnitLine(const station::Event& event, bool colour);

// A unit of a dead run, recorded abandoned: its number, where and when it
// was reserved, its values.
std::string DescribeAbandonedUnit(const store::AbandonedUnit& unit);

// The station's states on a port, for the operator.
std::string DescribeWaitingForChip(const std::string& port);
std::string DescribeRemoveChip(const std::string& port);

// The run's end: how many units passed and failed.
std::string DescribeRunTotals(const station::Counts& counts);

// What the store holds for the job (job check): units passed, failed,
// abandoned, still reserved, and the values left of each counter and list.
std::string DescribeStoreTotals(const store::Totals& totals);

}  // namespace messages
