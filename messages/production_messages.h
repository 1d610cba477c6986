// The words of the production window (eep25 --job, ツール > 量産): its
// titles and buttons, a panel's states, the job as the window shows it,
// and a failed unit told in the operator's words - what to do at the bench
// (the chip's orientation, the clip's contact, the protection bits, the
// list's rest) in one line, the full cause (DescribeStationFailure) one
// click away. Plain UTF-8 text; the window turns it into Qt's strings.
#pragma once

#include <string>

#include "job/job.h"
#include "station/station.h"
#include "store/store.h"

namespace messages {

inline constexpr char kProductionMenuItem[] = "量産(&J)…";
inline constexpr char kProductionTitle[] = "eep25 量産";
inline constexpr char kJobFileFilter[] = "ジョブファイル(*.toml)";

// The buttons.
inline constexpr char kStartButton[] = "開始";
inline constexpr char kStopButton[] = "停止";
inline constexpr char kExportButton[] = "CSV に書き出す…";
inline constexpr char kDetailsButton[] = "詳細";
inline constexpr char kCsvFilter[] = "CSV ファイル(*.csv)";

// The window's headings and labels.
inline constexpr char kJobBox[] = "ジョブ";
inline constexpr char kJobNameLabel[] = "ジョブ:";
inline constexpr char kJobChipLabel[] = "チップ:";
inline constexpr char kJobImageLabel[] = "イメージ:";
inline constexpr char kJobStoreLabel[] = "ストア:";
inline constexpr char kFieldName[] = "フィールド";
inline constexpr char kFieldPlace[] = "アドレス";
inline constexpr char kFieldFormat[] = "形式";
inline constexpr char kFieldSource[] = "値";
inline constexpr char kPortsLabel[] = "ポート:";
inline constexpr char kUnitsBox[] = "最近のユニット（新しい順）";
inline constexpr char kUnitTime[] = "時刻";
inline constexpr char kUnitPort[] = "ポート";
inline constexpr char kUnitResult[] = "結果";
inline constexpr char kFileLabel[] = "ファイル: ";

// A panel's states, in large text.
inline constexpr char kStateIdle[] = "停止中";
inline constexpr char kStateInsert[] = "チップを入れてください";
inline constexpr char kStateWriting[] = "書き込み中";
inline constexpr char kStatePassed[] = "合格";
inline constexpr char kStateFailed[] = "不合格";
inline constexpr char kStateRemove[] = "取り外してください";

// The run as a whole, beside the buttons.
inline constexpr char kRunIdle[] = "止まっています。［開始］かスペースキーで始めます。";
inline constexpr char kRunRunning[] = "動作中: チップを入れると書き込みます。［停止］かスペースキーで止めます。";
inline constexpr char kRunStopping[] = "止めています。書き込み中のチップはページの境目で止めて記録します…";

// Boxes.
inline constexpr char kChooseAPort[] = "ポートを選んでください。";
inline constexpr char kJobChanged[] = "ジョブかイメージが、このウィンドウで開いた後に変わりました。";
inline constexpr char kJobChangedDetail[] =
    "変わったものでは書き込みません。ウィンドウを閉じ、ジョブを確かめて（eep25-cli job check）開き直してください。";
inline constexpr char kCloseWhileRunning[] = "量産を止めて閉じますか？";
inline constexpr char kCloseWhileRunningDetail[] =
    "書き込み中のチップは、ページの境目で止めて不合格（stopped）として記録します。";
inline constexpr char kStopAndClose[] = "止めて閉じる";
inline constexpr char kKeepRunning[] = "続ける";
inline constexpr char kExportFailed[] = "CSV ファイルを書き込めませんでした。";
inline constexpr char kExportFileFailed[] = "ファイルを書き込めません。フォルダーと書き込みの権限を確かめてください。";
// A build without a store engine (Windows built without SQLite).
inline constexpr char kNoProductionWindow[] = "この eep25 は量産の機能なしでビルドされています。";
inline constexpr char kBadArguments[] = "eep25 の引数が分かりません。";

// Why eep25's arguments were refused (the word concerned: `word`), and its
// usage, for a box.
enum class WindowArgumentProblem { None, Unknown, NoValue, JobTwice, BadPort, PortWithoutJob };
std::string DescribeWindowArguments(WindowArgumentProblem problem, const std::string& word);

// The job, read-only: the labels of its facts and each field's place and
// source ("0x0010〜0x0013", "カウンター 1000〜999999（1 ずつ）").
std::string DescribeFieldPlace(const job::Field& field, int chipSize);
std::string DescribeFieldSource(const job::Field& field);
// The store as the job names it, or the default file beside the job.
std::string DescribeJobStore(const job::Job& job);

// What the operator does about a failed unit or port, in one line.
std::string OperatorAdvice(const station::Failure& failure, const job::Job& job);

// A logged unit's result: 合格, 不合格（cause）, 放棄, 予約中.
std::string DescribeLogResult(const store::LogRow& row);

// A panel's counts: "合格 3・不合格 1".
std::string DescribePanelCounts(int passed, int failed);

}  // namespace messages
