#include "messages/station_messages.h"

#include <cstdio>

#include "messages/chip_messages.h"
#include "messages/cli_messages.h"
#include "messages/job_messages.h"

namespace messages {

std::string DescribeStoreError(const store::Error& error) {
  using Kind = store::Error::Kind;
  std::string text;
  switch (error.kind) {
    case Kind::None:
      return {};
    case Kind::BadUrl:
      return "ストアの指定が分かりません: \"" + error.detail +
             "\"（sqlite:PATH、sqlite:、postgresql://USER@HOST:PORT/DB のいずれか）";
    case Kind::Unsupported:
      text = "この eep25 には、このストアを使う機能がありません（PostgreSQL は Linux 版だけが使えます）。";
      break;
    case Kind::Unreachable:
      text = "ストアを開けないか、データベースにつながりません。";
      break;
    case Kind::NewerSchema:
      return "ストアは新しい eep25 が作ったものです（スキーマのバージョン " + error.detail +
             "）。そのまま残し、何も書き込みません。新しい eep25 を使ってください。";
    case Kind::Exhausted:
      return "フィールド " + error.field + " の値が残っていません（カウンターが last を超えるか、リストの行をすべて使いました）。";
    case Kind::Conflict:
      text = "ストアの記録がこの実行と食い違っています（別の実行が同じユニットを記録したか、接続が切れている間に放棄されました）。";
      break;
    case Kind::Busy:
      text = "ストアがほかのプロセスにロックされたままです。";
      break;
    case Kind::Io:
      text = "ストアの読み書きに失敗しました。";
      break;
  }
  if (!error.detail.empty()) text += "\nデータベースからの情報: " + error.detail;
  return text;
}

std::string DescribeStationFailure(const station::Failure& failure, int chipSize, const ChosenPort& port) {
  using Cause = station::Failure::Cause;
  switch (failure.cause) {
    case Cause::None:
      return {};
    case Cause::NoChip:
      return DescribeNoChip(failure.probe, port.backend);
    case Cause::Link: {
      std::string text = std::string(LinkFailureText(failure.link, failure.linkFailure.fault)) + "\n" + DescribeLinkFailure(failure.linkFailure, port);
      if (failure.chunksPlanned > 0)
        text += "\n書き込む " + std::to_string(failure.chunksPlanned) + " 個のうち " +
                std::to_string(failure.chunksWritten) + " 個を書き込んだところで止まりました。";
      return text;
    }
    case Cause::Protected: {
      // The write command's words, without its advice: a job never lifts a
      // protection it did not set, as the chip may be one programmed before.
      std::string text = DescribeProtection(failure.range, failure.address, chipSize);
      text = text.substr(0, text.rfind('\n'));
      return std::string(kWriteNotCompleted) + "\n" + text +
             "\n書き込み済みのチップでないか確かめてください（保護は eep25-cli write --unprotect で解除できます）。";
    }
    case Cause::Mismatch:
      return std::string(kDataMismatched) + "\n" +
             DescribeFirstDifference(ChipAddress(failure.address, chipSize), failure.chipByte, failure.imageByte);
    case Cause::ProtectNotSet:
      return "ジョブのブロック保護を設定できませんでした（書き込み後のステータス " + ByteText(failure.status) +
             "）。WP ピンを確認してください。";
    case Cause::Compose:
      return DescribeJobProblem(failure.problem);
    case Cause::Stopped: {
      std::string text = "中断の要求で止めました。";
      if (failure.chunksPlanned > 0)
        text += "書き込む " + std::to_string(failure.chunksPlanned) + " 個のうち " +
                std::to_string(failure.chunksWritten) + " 個を書き込んでいます（ページの境目で止めました）。";
      return text;
    }
    case Cause::Store:
      return std::string(kStoreFailed) + "\n" + DescribeStoreError(failure.storeError);
  }
  return {};
}

namespace {

std::string Seconds(std::int64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%lld.%02lld 秒", static_cast<long long>(ms / 1000),
                static_cast<long long>(ms % 1000 / 10));
  return text;
}

}  // namespace

std::string DescribeUnitLine(const station::Event& event, bool colour) {
  const bool passed = event.kind == station::Event::Kind::Passed;
  std::string verdict = passed ? kPassedWord : kFailedWord;
  if (colour) verdict = (passed ? "\x1b[32m" : "\x1b[1;31m") + verdict + "\x1b[0m";
  std::string line = event.portName + "  " + verdict;
  if (!passed) line += "（" + std::string(station::CauseWord(event.failure.cause)) + "）";
  if (event.unit != 0) line += "  ユニット " + std::to_string(event.unit);
  for (const job::FieldValue& value : event.values) line += "  " + value.name + "=" + value.text;
  line += "  " + Seconds(event.durationMs);
  line += "  " + DescribeRunTotals(event.counts);
  return line;
}

std::string DescribeAbandonedUnit(const store::AbandonedUnit& unit) {
  std::string text = "ユニット " + std::to_string(unit.unit) + "（" + unit.station + " の " + unit.port + "、" +
                     unit.reservedAt + " に予約）";
  for (const store::FieldValue& value : unit.values) text += "  " + value.name + "=" + value.text;
  return text;
}

std::string DescribeWaitingForChip(const std::string& port) { return port + ": チップを入れてください。"; }
std::string DescribeRemoveChip(const std::string& port) { return port + ": チップを取り外してください。"; }

std::string DescribeRunTotals(const station::Counts& counts) {
  return "合格 " + std::to_string(counts.passed) + "・不合格 " + std::to_string(counts.failed);
}

std::string DescribeStoreTotals(const store::Totals& totals) {
  std::string text = "ストアの記録: 合格 " + std::to_string(totals.passed) + "・不合格 " +
                     std::to_string(totals.failed) + "・放棄 " + std::to_string(totals.abandoned);
  if (totals.reserved > 0) text += "・予約中 " + std::to_string(totals.reserved);
  for (const auto& [field, left] : totals.left) text += "\n" + field + " の残り: " + std::to_string(left);
  return text;
}

}  // namespace messages
