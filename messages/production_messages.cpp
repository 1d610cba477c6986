#include "messages/production_messages.h"

#include "messages/chip_messages.h"
#include "messages/station_messages.h"

namespace messages {
namespace {

std::string PathText(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

// Whether the job's field `name` is a list (else a counter).
bool IsList(const job::Job& job, const std::string& name) {
  for (const job::Field& field : job.fields)
    if (field.name == name) return field.kind == job::FieldKind::List;
  return false;
}

}  // namespace

std::string DescribeWindowArguments(WindowArgumentProblem problem, const std::string& word) {
  std::string text;
  switch (problem) {
    case WindowArgumentProblem::None:
      return {};
    case WindowArgumentProblem::Unknown:
      text = "分からない引数です: " + word;
      break;
    case WindowArgumentProblem::NoValue:
      text = word + " の後に値がありません。";
      break;
    case WindowArgumentProblem::JobTwice:
      text = "--job は 1 回だけ指定できます。";
      break;
    case WindowArgumentProblem::BadPort:
      text = "ポートの名前が分かりません: " + word;
      break;
    case WindowArgumentProblem::PortWithoutJob:
      text = "--port は --job と一緒に指定します。";
      break;
  }
  return text + "\n使い方: eep25 [--job ジョブ.toml [--port ポート]…]\n"
                   "ポートは eep25-cli と同じ書き方です（COM3、sim:25AA02E48:chip.bin など）。";
}

std::string DescribeFieldPlace(const job::Field& field, int chipSize) {
  return ChipAddress(field.address, chipSize) + "〜" + ChipAddress(field.address + field.size - 1, chipSize);
}

std::string DescribeFieldSource(const job::Field& field) {
  switch (field.kind) {
    case job::FieldKind::Counter:
      return "カウンター " + std::to_string(field.counter.start) + "〜" + std::to_string(field.counter.last) + "（" +
             std::to_string(field.counter.step) + " ずつ）";
    case job::FieldKind::List:
      return "リスト " + PathText(field.list.file.filename()) + " の列 " + field.list.column + "（" +
             std::to_string(field.list.rows.size()) + " 行）";
    case job::FieldKind::Checksum:
      return "チェックサム " + ChipAddress(field.rangeFirst, 0x10000) + "〜" + ChipAddress(field.rangeLast, 0x10000);
    case job::FieldKind::FromChip:
      return "チップから読む（書き込まない）";
  }
  return {};
}

std::string DescribeJobStore(const job::Job& job) {
  if (!job.store.empty() && job.store != "sqlite:") return job.store;
  std::filesystem::path db = job.file;
  db.replace_extension(".db");
  return "sqlite:" + PathText(db);
}

std::string OperatorAdvice(const station::Failure& failure, const job::Job& job) {
  using Cause = station::Failure::Cause;
  switch (failure.cause) {
    case Cause::None:
      return {};
    case Cause::NoChip:
      return "チップが応答しません。チップの向きとクリップの接触を確かめてください。";
    case Cause::Link:
      return "ライターと通信できません。ケーブルとクリップの接触を確かめてください。";
    case Cause::Protected:
      return "チップの保護ビットが立っていて書き込めません。保護を外したチップに替えてください。";
    case Cause::Mismatch:
      return "書き込み後の照合で、書いた内容と一致しませんでした。チップの向きとクリップの接触を確かめて、入れ直してください。";
    case Cause::ProtectNotSet:
      return "保護ビットを設定できません。WP ピンとクリップの接触を確かめてください。";
    case Cause::Compose:
      return "このチップに書くデータを作れません。担当者に連絡してください。";
    case Cause::Stopped:
      return "中断しました。このチップは不合格として記録しました。";
    case Cause::Store:
      if (failure.storeError.kind == store::Error::Kind::Exhausted)
        return (IsList(job, failure.storeError.field) ? "リストの残りがありません（" : "カウンターの残りがありません（") +
               failure.storeError.field + "）。担当者に連絡してください。";
      return "記録を残せません。ここで止め、担当者に連絡してください。";
  }
  return {};
}

std::string DescribeLogResult(const store::LogRow& row) {
  if (row.result == "passed") return kPassedWord;
  if (row.result == "failed") return std::string(kFailedWord) + (row.cause.empty() ? "" : "（" + row.cause + "）");
  if (row.result == "abandoned") return "放棄";
  if (row.result == "reserved") return "予約中";
  return row.result;
}

std::string DescribePanelCounts(int passed, int failed) {
  return "合格 " + std::to_string(passed) + "・不合格 " + std::to_string(failed);
}

}  // namespace messages
