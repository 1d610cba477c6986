// What eep25-cli says in Japanese of its own: the help and the usage line,
// the usage errors, and the lines a run adds around the fixed texts of
// messages/messages.h (which file, what a stop left undone, standard output
// that could not be written). Plain UTF-8, lines separated by "\n", no
// final line end unless the help's.
//
// "-" as a file stands for standard input or output, as on the command
// line.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace messages {

// ---------------------------------------------------------------- help and usage

// eep25-cli --help, with its final line end.
std::string_view CliHelp();
// The usage lines printed under a usage error, without a final line end.
std::string_view CliUsage();
// The line after them.
inline constexpr char kCliSeeHelp[] = "詳しくは eep25-cli --help を見てください。";

// ---------------------------------------------------------------- usage errors

std::string DescribeNoCommand();
std::string DescribeUnknownCommand(const std::string& word);
std::string DescribeUnknownOption(const std::string& arg);
// A verb that takes a file was given none, or an empty name.
std::string DescribeMissingFile(std::string_view verb);
std::string DescribeEmptyFileName(std::string_view verb);
std::string DescribeExtraArgument(const std::string& arg);
// "-" without --format: standard streams have no name to tell the format by.
std::string DescribeStandardStreamNeedsFormat();
// "job" without check, run or log.
std::string DescribeMissingJobCommand();
// A job verb without its job file.
std::string DescribeMissingJobFile(std::string_view verb);
// "-" as a job file: its image and lists are named relative to it.
std::string DescribeJobNotAStream();

// The values of the options that take one.
enum class OptionValue { Port, Chip, Page, Format, Colour, Station, Count, Database, LogFormat };

// `option` was the last argument, without its value.
std::string DescribeMissingValue(std::string_view option, OptionValue value);
// A value that is none of the option's (the chip has its own text,
// DescribeUnknownChip). `pageLimit` is the chip's size, the largest page,
// and for Count the largest count.
std::string DescribeBadValue(OptionValue value, const std::string& given, int pageLimit = 0);
// A --port value that is no port name, with the backend's prefix one edit
// away from its own (`nearest`, "ch341a:" for "ch341:") when not empty.
std::string DescribeBadPort(const std::string& given, std::string_view nearest);
// `option` was given with a verb it does not apply to: it goes with `verbs`
// only (named in this order), and with `needs` (another option) when not
// empty.
std::string DescribeOptionOnlyWith(std::string_view option, std::span<const std::string_view> verbs,
                                   std::string_view needs = {});
// Names in a list, as a usage error lists the chips.
std::string ListOfNames(std::span<const std::string_view> names);

// ---------------------------------------------------------------- a run

// The line that names the file: "ファイル: x.hex", or standard input or
// output for "-" (`output`: the file is written).
std::string DescribeFileLine(const std::string& file, bool output);
// That read left the file unsaved, so an existing file of its name is kept.
std::string DescribeFileLeftAlone(const std::string& file);

// A stop while the chip was read; `left` says what was left undone.
std::string DescribeStoppedReading(const std::string& left);
// A stop after the whole chip was read but before the file was saved.
std::string DescribeStoppedBeforeSaving(const std::string& file);
inline constexpr char kCliListingNotShown[] = "一覧は表示していません。";
inline constexpr char kCliStoppedComparing[] =
    "比較の途中で止めました。チップとファイルが一致するかどうかは分かりません。";
// The stop came after the command had ended.
inline constexpr char kCliStoppedAfterEnd[] = "中断の要求を受けた時には、コマンドはすでに終わっていました。";
// The first line of a stopped run: which signal (2 SIGINT, 15 SIGTERM).
std::string DescribeInterrupted(int signal);

// write refused a file with passed-over lines: what --force does.
inline constexpr char kCliForceOddities[] = "--force を付けると、読み込めた内容のまま書き込みます。";
// The first differing address of a compare, with both bytes.
std::string DescribeFirstDifference(const std::string& address, int chipByte, int fileByte);
// The progress bar of a write: "書き込み中 [####----]  64/256 バイト".
std::string DescribeWriteProgress(const std::string& bar, const std::string& count);

// Standard output that could not be written: the first line, then why.
inline constexpr char kCliStandardOutputFailed[] = "標準出力に書き込めませんでした。";
inline constexpr char kCliStandardOutputClosed[] = "標準出力が閉じられているため、出力を書けませんでした。";
// `code`: errno of the failed flush, 0 when there was none.
std::string DescribeOutputNotDelivered(int code);

}  // namespace messages
