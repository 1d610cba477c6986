#include "messages/job_messages.h"

#include <algorithm>

#include "messages/binary_messages.h"
#include "messages/chip_messages.h"
#include "messages/messages.h"

namespace messages {
namespace {

using Cause = job::Problem::Cause;

std::string PathText(const std::filesystem::path& file) {
  const std::u8string text = file.u8string();
  return std::string(text.begin(), text.end());
}

std::string Address(std::int64_t address, int chipSize) {
  return ChipAddress(static_cast<int>(std::clamp<std::int64_t>(address, 0, 0x7FFFFFFF)), chipSize);
}

std::string Range(std::int64_t first, std::int64_t last, int chipSize) {
  return Address(first, chipSize) + "〜" + Address(last, chipSize);
}

std::string Format(job::FieldFormat format) { return std::string(job::FormatName(format)); }

// "job.toml の 12 行目（フィールド serial、キー counter.last）: "
std::string Place(const job::Problem& p) {
  std::string place;
  if (!p.file.empty()) place = PathText(p.file);
  if (p.line > 0) place += (place.empty() ? "" : " の ") + std::to_string(p.line) + " 行目";
  std::string parts;
  if (!p.field.empty()) parts = "フィールド " + p.field;
  if (!p.key.empty()) parts += (parts.empty() ? "" : "、") + std::string("キー ") + p.key;
  if (!parts.empty()) place += "（" + parts + "）";
  return place.empty() ? std::string() : place + ": ";
}

std::string TypeText(job::Problem::Type type) {
  switch (type) {
    case job::Problem::Type::Integer: return "整数";
    case job::Problem::Type::String: return "文字列（\"…\"）";
    case job::Problem::Type::Boolean: return "true か false";
    case job::Problem::Type::Table: return "テーブル（{ … }）";
    case job::Problem::Type::ArrayOfTables: return "テーブルの配列（[[field]]）";
    case job::Problem::Type::IntegerPair: return "2 つの整数の配列（[最初, 最後]）";
    case job::Problem::Type::None: break;
  }
  return "別の型";
}

std::string BadValueText(const job::Problem& p) {
  const std::string& key = p.key;
  if (key == "name") return "名前が空です。";
  if (key == "image" || key == "list.file") return "ファイル名が空です。";
  if (key == "format")
    return "不明な形式です: " + p.detail +
           "\n使える形式: u16le、u16be、u32le、u32be、u64le、u64be、bcd、ascii-dec、ascii-hex、bytes、"
           "crc16-ccitt、crc32、sum8";
  if (key == "protect") return "protect は none、upper-quarter、upper-half、all のどれかです: " + p.detail;
  if (key == "on_failure") return "on_failure は burn か reuse です: " + p.detail;
  if (key == "endian") return "endian は big か little です: " + p.detail;
  if (key == "image_sha256") return "image_sha256 は 64 桁の 16 進数（SHA-256）です: " + p.detail;
  return "負の値は使えません: " + p.detail;  // counter.start, counter.step, counter.last
}

std::string ImageText(const job::Problem& p) {
  std::string why;
  switch (p.cause) {
    case Cause::ImageUnreadable:
      why = p.imageIsBinary ? DescribeBinaryLoad(p.binary, p.chipSize) : DescribeHexLoad(p.hex);
      break;
    case Cause::ImageNoRecords:
      why = DescribeHexNoRecords();
      break;
    case Cause::ImageSkippedLines:
      why = DescribeHexOddities(p.hex) + "\nジョブのイメージには、読み飛ばされた行のない HEX ファイルだけを使えます。";
      break;
    case Cause::ImagePastChip:
      why = DescribeDataPastEnd(p.hex.highestAddress, p.chipSize, true);
      break;
    default:
      break;
  }
  return "イメージファイル " + PathText(p.file) + " を読み込めません。" + (why.empty() ? "" : "\n" + why);
}

std::string ListName(const job::Problem& p) { return "リスト " + PathText(p.file); }

std::string CauseText(const job::Problem& p) {
  switch (p.cause) {
    case Cause::None:
      return {};
    case Cause::CannotRead:
      return "ジョブファイルを読めません。\n" +
             DescribeHexLoad(HexLoadReport{p.notRegularFile ? HexLoadReport::Cause::NotRegularFile
                                                            : HexLoadReport::Cause::CannotOpen,
                                           0, p.systemCode});
    case Cause::Syntax:
      return "TOML として読めません。\n読み取りの説明: " + p.detail;
    case Cause::UnknownKey:
      return "不明なキーです: " + p.key + "\n綴りを確認してください（キーの大文字と小文字は区別されます）。";
    case Cause::WrongType:
      return p.key + " の値は" + TypeText(p.expected) + "でなければなりません。";
    case Cause::MissingKey:
      return p.key + " がありません。";
    case Cause::BadValue:
      return BadValueText(p);
    case Cause::DuplicateField:
      return "同じ名前のフィールドが " + std::to_string(p.otherLine) + " 行目にもあります。フィールドの名前はすべて異なっていなければなりません。";
    case Cause::UnknownChip:
      return "不明なチップです: " + p.detail + "\n--chip と同じチップの名前とメーカーの型番が使えます（25x640、25AA02E48 など）。";
    case Cause::ImageUnreadable:
    case Cause::ImageNoRecords:
    case Cause::ImageSkippedLines:
    case Cause::ImagePastChip:
      return ImageText(p);
    case Cause::ImageMismatch:
      return "イメージファイル " + PathText(p.file) + " が image_sha256 と一致しません（ファイルの SHA-256 は " + p.detail +
             "）。\nイメージが変わっています。この内容で正しければ image_sha256 を書き換えてください。";
    case Cause::NoKind:
      return "フィールドの種類がありません。counter、list、range、from_chip = true のどれか 1 つを指定してください。";
    case Cause::TwoKinds:
      return "1 つのフィールドに " + p.detail + " と " + p.key + " の両方があります。どちらか 1 つにしてください。";
    case Cause::KeyNotForKind:
      if (p.key == "format") return "チップから読むフィールド（from_chip）には format を指定できません。";
      return p.key + " はチェックサム（range）のフィールドにだけ指定できます。";
    case Cause::FormatNotForKind:
      return "形式 " + p.detail +
             " はこのフィールドには使えません。\nカウンターには u16le、u16be、u32le、u32be、u64le、u64be、bcd、"
             "ascii-dec、ascii-hex、リストにはそれと bytes、チェックサム（range）には crc16-ccitt、crc32、sum8 が使えます。";
    case Cause::BadSize:
      return "サイズ（size）は 1 バイト以上です: " + p.detail;
    case Cause::SizeNotFormatWidth:
      return "形式 " + Format(p.format) + " のサイズは " + std::to_string(p.width) + " バイトです（size = " + p.detail + "）。";
    case Cause::OutsideChip:
      return "フィールド（" + Range(p.first, p.last, p.chipSize) + "）がチップ（" + Range(0, p.chipSize - 1, p.chipSize) +
             "）に収まりません。";
    case Cause::InPermanentBlock:
      return "フィールド（" + Range(p.first, p.last, p.chipSize) + "）が、このチップで永久に書き込み保護されている範囲 " +
             Range(p.otherFirst, p.otherLast, p.chipSize) +
             " にかかっています。そこには書き込めません。\nその範囲のデータを記録するには from_chip = true のフィールドにしてください。";
    case Cause::Overlap:
      return "フィールド（" + Range(p.first, p.last, p.chipSize) + "）が " + std::to_string(p.otherLine) +
             " 行目のフィールド " + p.detail + "（" + Range(p.otherFirst, p.otherLast, p.chipSize) + "）と重なっています。";
    case Cause::ValueTooLarge:
      return "値 " + p.detail + " はフィールドに収まりません（形式 " + Format(p.format) + "、" + std::to_string(p.size) +
             " バイトで書ける最大の値は " + std::to_string(p.largest) + "）。";
    case Cause::CounterStartPastLast:
      return "カウンターの start（" + p.detail + "）が last（" + std::to_string(p.largest) + "）より大きくなっています。";
    case Cause::CounterStepZero:
      return "カウンターの step が 0 です。1 以上にしてください。";
    case Cause::RangeBad:
      return "チェックサムの範囲 [" + std::to_string(p.first) + ", " + std::to_string(p.last) +
             "] が正しくありません。最初 ≦ 最後で、チップ（" + Range(0, p.chipSize - 1, p.chipSize) + "）の中でなければなりません。";
    case Cause::RangeCoversItself:
      return "チェックサムの範囲（" + Range(p.first, p.last, p.chipSize) + "）がチェックサム自身（" +
             Range(p.otherFirst, p.otherLast, p.chipSize) + "）を含んでいます。";
    case Cause::RangeCoversLaterChecksum:
      return "チェックサムの範囲（" + Range(p.first, p.last, p.chipSize) + "）が、ファイルでこれより後にあるチェックサム " +
             p.detail + "（" + Range(p.otherFirst, p.otherLast, p.chipSize) +
             "）を含んでいます。\nチェックサムはファイルの順に計算します。" + p.detail + " をこれより前に書いてください。";
    case Cause::ListUnreadable:
      return ListName(p) + " を読めません。\n" +
             DescribeHexLoad(HexLoadReport{p.notRegularFile ? HexLoadReport::Cause::NotRegularFile
                                                            : HexLoadReport::Cause::CannotOpen,
                                           0, p.systemCode});
    case Cause::ListSyntax:
      return ListName(p) + " を CSV として読めません（引用符 \" の使い方が正しくないか、引用符が閉じていません）。";
    case Cause::ListMissingColumn:
      return ListName(p) + " の見出しの行に列 " + p.detail + " がありません。";
    case Cause::ListShortRow:
      return ListName(p) + " のこの行には、列の値がありません。";
    case Cause::ListEmpty:
      return ListName(p) + " に値の行がありません（見出しの行だけです）。リストは最初から尽きています。";
    case Cause::ListBadCell:
      if (p.format == job::FieldFormat::Bytes)
        return "値 " + p.detail + " は " + std::to_string(p.size) + " バイトの 16 進数ではありません（区切りに : - . と空白が使えます）。";
      return "値 " + p.detail + " はフィールドの形式（" + Format(p.format) + "、" + std::to_string(p.size) +
             " バイト、最大 " + std::to_string(p.largest) + "）に合いません。";
    case Cause::ListDuplicate:
      return "値 " + p.detail + " は " + std::to_string(p.otherLine) +
             " 行目と同じです。リストの値はすべて異なっていなければなりません。";
    case Cause::ChipSizeMismatch:
      return "チップの読み出し（" + p.detail + " バイト）がジョブのチップの容量と違います。";
    case Cause::MissingValue:
      return "このユニットの値が予約されていません。";
    case Cause::CounterOutOfRange:
      return "カウンターの値 " + p.detail + " が start〜last の範囲にないか、step の刻みに合いません。";
    case Cause::RowOutOfRange:
      return "リストに " + p.detail + " 番目の行はありません。";
  }
  return {};
}

std::string ProtectText(job::Protect protect) {
  switch (protect) {
    case job::Protect::None: return "しない";
    case job::Protect::UpperQuarter: return "上位 1/4";
    case job::Protect::UpperHalf: return "上位 1/2";
    case job::Protect::All: return "全体";
  }
  return {};
}

// Columns are padded by characters, not bytes (a field's name may be
// Japanese); a wide character counts as two.
int Width(const std::string& text) {
  int width = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    width += c >= 0xE0 ? 2 : 1;
  }
  return width;
}

std::string Padded(const std::string& text, int width) {
  return text + std::string(static_cast<std::size_t>(std::max(0, width - Width(text))), ' ');
}

}  // namespace

std::string DescribeJobProblem(const job::Problem& problem) {
  if (problem.cause == Cause::None) return {};
  return Place(problem) + CauseText(problem);
}

std::string DescribeJobSummary(const job::Job& job) {
  const int size = job.chipType != nullptr ? job.chipType->size : 0;
  std::string text = "ジョブ: " + job.name + "\nチップ: " + job.chipName + "（" + std::to_string(size) +
                     " バイト、ページ " + std::to_string(job.page) + " バイト";
  if (job.permanent) text += "、永久に書き込み保護された範囲 " + Range(job.permanent->first, job.permanent->last, size);
  text += "）\nイメージ: " + PathText(job.image) + "（SHA-256 " + job.imageSha256 + "）";
  text += std::string("\n書き込みの後: 照合") + (job.verify ? "する" : "しない") + "、ブロック保護 " + ProtectText(job.protect) +
          "、不合格のユニットの値は" + (job.burnOnFailure ? "使い捨て（burn）" : "再び使う（reuse）");
  return text;
}

std::string DescribeUnitPlan(const job::Job& job, const std::vector<job::PlannedField>& plan) {
  const int size = job.chipType != nullptr ? job.chipType->size : 0;
  struct Row {
    std::string name, place, format, value;
  };
  std::vector<Row> rows;
  rows.push_back({"フィールド", "アドレス", "形式", "値"});
  for (const job::PlannedField& field : plan) {
    std::string format = field.kind == job::FieldKind::FromChip ? "チップから" : Format(field.format);
    std::string value = field.text ? *field.text
                        : field.kind == job::FieldKind::FromChip
                            ? "（チップから読みます）"
                            : "（チップから読む値を含むため、チップごとに計算します）";
    rows.push_back({field.name, Range(field.first, field.last, size), std::move(format), std::move(value)});
  }
  int nameWidth = 0, placeWidth = 0, formatWidth = 0;
  for (const Row& row : rows) {
    nameWidth = std::max(nameWidth, Width(row.name));
    placeWidth = std::max(placeWidth, Width(row.place));
    formatWidth = std::max(formatWidth, Width(row.format));
  }
  std::string text;
  for (const Row& row : rows) {
    if (!text.empty()) text += "\n";
    text += "  " + Padded(row.name, nameWidth) + "  " + Padded(row.place, placeWidth) + "  " +
            Padded(row.format, formatWidth) + "  " + row.value;
  }
  return text;
}

}  // namespace messages
