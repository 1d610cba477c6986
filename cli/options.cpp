#include "cli/options.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <initializer_list>
#include <vector>

#include "chips/chip_table.h"
#include "chips/part_table.h"
#include "messages/cli_messages.h"
#include "messages/messages.h"
#include "ports/ports.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace cli {

const VerbRow& RowOf(Verb verb) {
  return *std::find_if(std::begin(kVerbs), std::end(kVerbs), [verb](const VerbRow& row) { return row.verb == verb; });
}

namespace {

constexpr int kLastComNumber = 10;

bool StartsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

}  // namespace

std::optional<PortChoice> ParsePort(const std::string& text) {
  if (text.size() > 3 && text::StartsWithIgnoringCase(text, "com")) {
    const std::optional<int> n = text::ParseDecimal(std::string_view(text).substr(3), 1, kLastComNumber);
    if (!n) return std::nullopt;
    return PortChoice{*n, {}};
  }
  // Every other name is ports/' to read: its backends' prefixes, and paths.
  if (ports::IsPortName(text)) return PortChoice{0, text};
  return std::nullopt;
}

namespace {

// What the options leave for after the verb is known: the chip and its
// page are checked against each other once both are read.
struct ParseState {
  Command command;
  std::optional<std::string> chipName;
  std::optional<std::string> pageText;
  // --format's word: hex or bin for an image, csv or jsonl for job log, so
  // it is read once the verb is known.
  std::optional<std::string> formatText;
};

// Stores an option's value; the usage problem, or empty.
using Store = std::string (*)(const std::string& value, ParseState& state);

std::string StorePort(const std::string& value, ParseState& state) {
  const std::optional<PortChoice> port = ParsePort(value);
  if (!port) return messages::DescribeBadPort(value, ports::NearestPrefix(value));
  if (state.command.ports.empty()) state.command.port = *port;
  state.command.ports.push_back(*port);
  return {};
}

std::string StoreStation(const std::string& value, ParseState& state) {
  if (value.empty()) return messages::DescribeBadValue(messages::OptionValue::Station, value);
  state.command.station = value;
  return {};
}

// The most units one --count asks for: far more than any run, and still an int.
constexpr int kCountLimit = 1000000000;

std::string StoreCount(const std::string& value, ParseState& state) {
  const std::optional<int> n = text::ParseDecimal(value, 1, kCountLimit);
  if (!n) return messages::DescribeBadValue(messages::OptionValue::Count, value, kCountLimit);
  state.command.count = *n;
  return {};
}

std::string StoreDatabase(const std::string& value, ParseState& state) {
  if (value.empty()) return messages::DescribeBadValue(messages::OptionValue::Database, value);
  state.command.db = value;
  return {};
}

std::string StoreChip(const std::string& value, ParseState& state) {
  state.chipName = value;
  return {};
}

std::string StorePage(const std::string& value, ParseState& state) {
  state.pageText = value;
  return {};
}

std::string StoreFormat(const std::string& value, ParseState& state) {
  state.formatText = value;
  return {};
}

// --format's word for the verb: a log's format for job log, an image's for
// the others; the problem, or empty.
std::string TakeFormat(const ParseState& state, Command& c) {
  if (!state.formatText) return {};
  const std::string& value = *state.formatText;
  if (c.verb == Verb::JobLog) {
    if (value == "csv") {
      c.logFormat = LogFormat::Csv;
    } else if (value == "jsonl") {
      c.logFormat = LogFormat::Jsonl;
    } else {
      return messages::DescribeBadValue(messages::OptionValue::LogFormat, value);
    }
    return {};
  }
  if (value == "hex") {
    c.format = ImageFormat::Hex;
  } else if (value == "bin") {
    c.format = ImageFormat::Binary;
  } else {
    return messages::DescribeBadValue(messages::OptionValue::Format, value);
  }
  return {};
}

std::string StoreColour(const std::string& value, ParseState& state) {
  constexpr std::pair<std::string_view, ColourWhen> kWords[] = {
      {"auto", ColourWhen::Auto}, {"always", ColourWhen::Always}, {"never", ColourWhen::Never}};
  for (const auto& [word, when] : kWords)
    if (value == word) {
      state.command.colour = when;
      return {};
    }
  return messages::DescribeBadValue(messages::OptionValue::Colour, value);
}

// The verbs an option goes with, in the order its usage error names them;
// none listed: every verb.
struct VerbList {
  std::array<Verb, std::size(kVerbs)> verbs{};
  std::size_t count = 0;

  constexpr VerbList() = default;
  constexpr VerbList(std::initializer_list<Verb> list) : count(list.size()) {
    std::copy(list.begin(), list.end(), verbs.begin());
  }
  bool Has(Verb verb) const {
    return count == 0 || std::find(verbs.begin(), verbs.begin() + count, verb) != verbs.begin() + count;
  }
  std::vector<std::string_view> Names() const {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < count; ++i) names.push_back(RowOf(verbs[i]).name);
    return names;
  }
};

// One option. A flag sets `flag` to `flagValue`; an option that takes a
// value ("--name VALUE" or "--name=VALUE") hands it to `store`.
struct OptionRow {
  std::string_view name{};
  std::string_view alias{};  // another spelling ("-h"), or empty
  VerbList verbs{};          // the verbs it applies to
  std::string_view needs{};  // another option it goes with only (--color: --diff), or empty
  VerbList needsWith{};      // the verbs for which `needs` holds; none listed: every verb
  // Given twice is a usage error: a second --port would silently win over
  // the first, and a script would write a chip other than the one it meant.
  bool once = false;
  VerbList many{};  // the verbs with which it may be given again all the same (job run's ports); none: no verb
  bool Command::*flag = nullptr;
  bool flagValue = true;
  messages::OptionValue value{};  // what the value is, for its usage errors
  Store store = nullptr;
};

using enum Verb;
using messages::OptionValue;

// The order of the rows is the order in which the checks after the verb
// report an option that does not go with it.
// The verbs that work one chip named on the command line.
#define EEP25_CHIP_VERBS Read, Write, Compare, Dump

constexpr OptionRow kOptions[] = {
    {.name = "--help", .alias = "-h", .flag = &Command::help},
    {.name = "--version", .flag = &Command::version},
    {.name = "--port",
     .verbs = {EEP25_CHIP_VERBS, JobRun},
     .once = true,
     .many = {JobRun},
     .value = OptionValue::Port,
     .store = StorePort},
    {.name = "--chip", .verbs = {EEP25_CHIP_VERBS}, .once = true, .value = OptionValue::Chip, .store = StoreChip},
    {.name = "--page", .verbs = {EEP25_CHIP_VERBS}, .once = true, .value = OptionValue::Page, .store = StorePage},
    {.name = "--no-probe", .verbs = {EEP25_CHIP_VERBS}, .flag = &Command::probe, .flagValue = false},
    {.name = "--verbose", .verbs = {EEP25_CHIP_VERBS}, .flag = &Command::verbose},
    {.name = "--no-verify", .verbs = {Write, Read, Dump}, .flag = &Command::verify, .flagValue = false},
    {.name = "--all", .verbs = {Write}, .flag = &Command::all},
    {.name = "--unprotect", .verbs = {Write}, .flag = &Command::unprotect},
    {.name = "--force", .verbs = {Write, Compare}, .flag = &Command::force},
    {.name = "--diff", .verbs = {Compare}, .flag = &Command::diff},
    {.name = "--color",
     .verbs = {Compare, JobRun},
     .needs = "--diff",
     .needsWith = {Compare},
     .value = OptionValue::Colour,
     .store = StoreColour},
    {.name = "--format", .verbs = {Read, Write, Compare, JobLog}, .value = OptionValue::Format, .store = StoreFormat},
    {.name = "--station", .verbs = {JobRun}, .once = true, .value = OptionValue::Station, .store = StoreStation},
    {.name = "--count", .verbs = {JobRun}, .once = true, .value = OptionValue::Count, .store = StoreCount},
    {.name = "--once", .verbs = {JobRun}, .flag = &Command::once},
    {.name = "--db",
     .verbs = {JobCheck, JobRun, JobLog},
     .once = true,
     .value = OptionValue::Database,
     .store = StoreDatabase},
};
#undef EEP25_CHIP_VERBS
constexpr std::size_t kOptionCount = std::size(kOptions);

// The row that `arg` spells, or kOptionCount.
std::size_t FindOption(std::string_view arg) {
  for (std::size_t k = 0; k < kOptionCount; ++k) {
    const OptionRow& row = kOptions[k];
    if (arg == row.name || (!row.alias.empty() && arg == row.alias)) return k;
    if (row.store != nullptr && StartsWith(arg, row.name) && arg.size() > row.name.size() &&
        arg[row.name.size()] == '=')
      return k;
  }
  return kOptionCount;
}

// The arguments that are no options, and which options were given.
struct Scanned {
  std::vector<std::string> words;
  std::bitset<kOptionCount> given;
  // Given twice, and taken for now: an error unless the verb takes it many times.
  std::bitset<kOptionCount> repeated;
  std::string problem;
};

// Reads the options in order, each stored as it comes; the first problem
// ends the reading. "--" ends the options; "-" alone is a word.
Scanned ScanOptions(std::span<const std::string> args, ParseState& state) {
  Scanned scanned;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < args.size() && scanned.problem.empty(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      scanned.words.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t k = FindOption(arg);
    if (k == kOptionCount) {
      scanned.problem = messages::DescribeUnknownOption(arg);
      break;
    }
    const OptionRow& row = kOptions[k];
    if (row.store == nullptr) {
      state.command.*row.flag = row.flagValue;
      scanned.given.set(k);
      continue;
    }
    if (arg == row.name && i + 1 == args.size()) {
      scanned.problem = messages::DescribeMissingValue(row.name, row.value);
    } else if (row.once && scanned.given.test(k) && row.many.count == 0) {
      scanned.problem = messages::DescribeRepeatedOption(std::string(row.name));
    } else {
      if (row.once && scanned.given.test(k)) scanned.repeated.set(k);
      scanned.given.set(k);
      scanned.problem = row.store(arg == row.name ? args[++i] : arg.substr(row.name.size() + 1), state);
    }
  }
  return scanned;
}

// The verb and its file from the words; the problem, or empty.
std::string TakeVerb(const std::vector<std::string>& words, Command& c) {
  if (words.empty()) return messages::DescribeNoCommand();
  // The job verbs are "job" and a second word.
  std::string name = words.front();
  std::size_t verbWords = 1;
  if (name == kJobWord) {
    if (words.size() == 1) return messages::DescribeMissingJobCommand();
    name += " " + words[1];
    verbWords = 2;
  }
  const auto row =
      std::find_if(std::begin(kVerbs), std::end(kVerbs), [&name](const VerbRow& verb) { return verb.name == name; });
  if (row == std::end(kVerbs)) return messages::DescribeUnknownCommand(name);
  c.verb = row->verb;
  const std::size_t files = row->file == FileRole::None ? 0 : 1;
  if (files == 1 && words.size() == verbWords)
    return row->file == FileRole::Job ? messages::DescribeMissingJobFile(row->name)
                                      : messages::DescribeMissingFile(row->name);
  if (files == 1 && words[verbWords].empty()) return messages::DescribeEmptyFileName(row->name);
  if (words.size() > verbWords + files) return messages::DescribeExtraArgument(words[verbWords + files]);
  if (files == 1) c.file = words[verbWords];
  // A job's image and lists are named relative to its file: it cannot be
  // standard input.
  if (row->file == FileRole::Job && c.file == kStandardStream) return messages::DescribeJobNotAStream();
  return {};
}

// An option given with a verb it does not go with; empty when none was.
std::string CheckOptionsOfVerb(const Scanned& scanned, Verb verb) {
  for (std::size_t k = 0; k < kOptionCount; ++k) {
    const OptionRow& row = kOptions[k];
    if (!scanned.given.test(k)) continue;
    const bool needsMet = row.needs.empty() || !row.needsWith.Has(verb) || scanned.given.test(FindOption(row.needs));
    if (row.verbs.Has(verb) && !needsMet && row.needsWith.count != 0) {
      const std::string_view name = RowOf(verb).name;
      return messages::DescribeOptionOnlyWith(row.name, std::span(&name, 1), row.needs);
    }
    if (!row.verbs.Has(verb) || !needsMet) {
      if (row.needsWith.count == 0) return messages::DescribeOptionOnlyWith(row.name, row.verbs.Names(), row.needs);
      // Each verb named with what it needs: "compare --diff と job run".
      std::vector<std::string> named;
      for (std::size_t i = 0; i < row.verbs.count; ++i) {
        const Verb each = row.verbs.verbs[i];
        named.push_back(std::string(RowOf(each).name) + (row.needsWith.Has(each) ? " " + std::string(row.needs) : ""));
      }
      const std::vector<std::string_view> views(named.begin(), named.end());
      return messages::DescribeOptionOnlyWith(row.name, views);
    }
    if (scanned.repeated.test(k) && !(row.many.count != 0 && row.many.Has(verb)))
      return messages::DescribeRepeatedOption(std::string(row.name));
  }
  return {};
}

std::string ChipNames() {
  std::vector<std::string_view> names;
  for (const ChipType& type : ChipTypes()) names.push_back(type.name);
  return messages::ListOfNames(names);
}

// A power of two from 1 to `limit`.
std::optional<int> ParsePage(const std::string& text, int limit) {
  const std::optional<int> n = text::ParseDecimal(text, 1, limit);
  if (!n || (*n & (*n - 1)) != 0) return std::nullopt;
  return n;
}

// The largest page that keeps the chip's permanent block whole pages (so
// that no write chunk reaches into it from outside): the chip's size when
// it has none.
int LargestPage(const ChipGeometry& chip) {
  if (!chip.permanent) return chip.size;
  int page = chip.size;
  while (page > 1 && (chip.permanent->first % page != 0 || (chip.permanent->last + 1) % page != 0)) page /= 2;
  return page;
}

// --chip's word for a chip found from its answers.
constexpr std::string_view kAutoChip = "auto";

// --chip and --page into the command's geometry; the problem, or empty.
std::string TakeChip(const ParseState& state, Command& c) {
  if (state.chipName && text::EqualsIgnoringCase(*state.chipName, kAutoChip)) {
    // Found when the command runs; --page is held to the chip found then.
    c.detectChip = true;
    c.chipNamed = true;
    if (state.pageText) {
      const int limit = ChipTypes().back().size;
      const std::optional<int> page = ParsePage(*state.pageText, limit);
      if (!page) return messages::DescribeBadValue(OptionValue::Page, *state.pageText, limit);
      c.autoPage = *page;
    }
    return {};
  }
  if (state.chipName) {
    const std::optional<Part> part = FindPart(*state.chipName);
    if (!part) return messages::DescribeUnknownChip(*state.chipName, ChipNames(), NearestPartName(*state.chipName));
    c.chip = GeometryOf(*part);
    c.part = std::string(part->number);
    c.chipNamed = true;
  }
  if (state.pageText) {
    const int limit = LargestPage(c.chip);
    const std::optional<int> page = ParsePage(*state.pageText, limit);
    if (!page) return messages::DescribeBadValue(OptionValue::Page, *state.pageText, limit);
    c.chip.page = *page;
    c.chipNamed = true;
  }
  return {};
}

}  // namespace

Parsed Parse(std::span<const std::string> args) {
  ParseState state;
  const Scanned scanned = ScanOptions(args, state);
  Parsed parsed;
  Command& c = state.command;
  parsed.problem = scanned.problem;
  if (parsed.problem.empty() && !c.help && !c.version) {
    parsed.problem = TakeVerb(scanned.words, c);
    if (parsed.problem.empty()) parsed.problem = CheckOptionsOfVerb(scanned, c.verb);
    if (parsed.problem.empty()) parsed.problem = TakeFormat(state, c);
    const FileRole file = RowOf(c.verb).file;
    // Standard input and output have no name to tell the format by.
    if (parsed.problem.empty() && c.file == kStandardStream && !c.format)
      parsed.problem = messages::DescribeStandardStreamNeedsFormat();
    if (parsed.problem.empty()) parsed.problem = TakeChip(state, c);
    if (parsed.problem.empty() && c.file == kStandardStream) {
      parsed.streams.input = file == FileRole::Read;
      parsed.streams.output = file == FileRole::Written;
    }
  }
  parsed.command = std::move(c);
  return parsed;
}

}  // namespace cli
