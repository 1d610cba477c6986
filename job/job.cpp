#include "job/job.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <map>
#include <sstream>
#include <system_error>

// Header-only, errors as values (job/CMakeLists.txt says why). Only this
// file includes it.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "chips/part_table.h"
#include "job/csv.h"
#include "job/field_format.h"
#include "job/sha256.h"
#include "text/ascii.h"

namespace job {
namespace {

using Cause = Problem::Cause;

// A file's bytes, or nothing with `cannotRead` in *problem: a file that
// is not a plain file (a FIFO would never end), or one that cannot be read.
std::optional<std::vector<std::uint8_t>> ReadFileBytes(const std::filesystem::path& file, Cause cannotRead,
                                                       Problem* problem) {
  const auto fail = [&](bool notRegular, int code) -> std::optional<std::vector<std::uint8_t>> {
    problem->cause = cannotRead;
    problem->file = file;
    problem->notRegularFile = notRegular;
    problem->systemCode = code;
    return std::nullopt;
  };
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) return fail(true, 0);
  errno = 0;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(false, errno);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return fail(false, errno);
  return bytes;
}

// A name written in the job file (UTF-8) as a path, relative to the job
// file's folder unless absolute.
std::filesystem::path PathBeside(const std::filesystem::path& jobFile, const std::string& utf8) {
  const std::filesystem::path name(std::u8string(utf8.begin(), utf8.end()));
  if (name.is_absolute()) return name;
  return jobFile.parent_path() / name;
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }
int LineOf(const toml::key& key) { return static_cast<int>(key.source().begin.line); }

bool Overlaps(int firstA, int lastA, int firstB, int lastB) { return firstA <= lastB && firstB <= lastA; }

// The walk through the parsed file: each step records the first problem
// and says whether to go on.
class Reader {
 public:
  Reader(const std::filesystem::path& file, Problem* problem) : file_(file), problem_(problem) {}

  bool Fail(Cause cause, const std::string& field, const std::string& key, int line, std::string detail = {}) {
    problem_->cause = cause;
    problem_->field = field;
    problem_->key = key;
    problem_->line = line;
    problem_->detail = std::move(detail);
    problem_->file = file_;
    return false;
  }

  // Every key of `table` is one of `allowed`; else the first unknown one
  // (by line) is refused. `prefix` names the inline table ("counter.").
  bool OnlyKeys(const toml::table& table, std::initializer_list<std::string_view> allowed, const std::string& field,
                const std::string& prefix) {
    const toml::key* unknown = nullptr;
    for (const auto& [key, value] : table) {
      if (std::find(allowed.begin(), allowed.end(), key.str()) != allowed.end()) continue;
      if (unknown == nullptr || LineOf(key) < LineOf(*unknown)) unknown = &key;
    }
    if (unknown == nullptr) return true;
    return Fail(Cause::UnknownKey, field, prefix + std::string(unknown->str()), LineOf(*unknown));
  }

  const toml::node* Find(const toml::table& table, std::string_view key) { return table.get(key); }

  int LineOfKey(const toml::table& table, std::string_view key) {
    for (const auto& [k, v] : table)
      if (k.str() == key) return LineOf(k);
    return LineOf(table);
  }

  bool WrongType(const toml::table& table, std::string_view key, Problem::Type expected, const std::string& field,
                 const std::string& prefix) {
    problem_->expected = expected;
    return Fail(Cause::WrongType, field, prefix + std::string(key), LineOfKey(table, key));
  }

  // A string key: `required` ones must be there. False on a problem.
  bool GetString(const toml::table& table, std::string_view key, bool required, std::optional<std::string>* out,
                 const std::string& field, const std::string& prefix = {}) {
    const toml::node* node = Find(table, key);
    if (node == nullptr) {
      if (required) return Fail(Cause::MissingKey, field, prefix + std::string(key), LineOf(table));
      return true;
    }
    const auto* value = node->as_string();
    if (value == nullptr) return WrongType(table, key, Problem::Type::String, field, prefix);
    *out = value->get();
    return true;
  }

  bool GetInteger(const toml::table& table, std::string_view key, bool required, std::optional<std::int64_t>* out,
                  const std::string& field, const std::string& prefix = {}) {
    const toml::node* node = Find(table, key);
    if (node == nullptr) {
      if (required) return Fail(Cause::MissingKey, field, prefix + std::string(key), LineOf(table));
      return true;
    }
    const auto* value = node->as_integer();
    if (value == nullptr) return WrongType(table, key, Problem::Type::Integer, field, prefix);
    *out = value->get();
    return true;
  }

  bool GetBoolean(const toml::table& table, std::string_view key, std::optional<bool>* out, const std::string& field) {
    const toml::node* node = Find(table, key);
    if (node == nullptr) return true;
    const auto* value = node->as_boolean();
    if (value == nullptr) return WrongType(table, key, Problem::Type::Boolean, field, {});
    *out = value->get();
    return true;
  }

  // An inline table or [field.counter] table.
  const toml::table* GetTable(const toml::table& table, std::string_view key, const std::string& field, bool* ok) {
    const toml::node* node = Find(table, key);
    if (node == nullptr) return nullptr;
    const toml::table* value = node->as_table();
    if (value == nullptr) *ok = WrongType(table, key, Problem::Type::Table, field, {});
    return value;
  }

  const std::filesystem::path& file() const { return file_; }
  Problem& problem() { return *problem_; }

 private:
  std::filesystem::path file_;
  Problem* problem_;
};

struct Word {
  std::string_view word;
  int value;
};

// The value of a word of a fixed set ("upper-half"), or nothing.
std::optional<int> WordValue(std::string_view word, std::initializer_list<Word> words) {
  for (const Word& w : words)
    if (w.word == word) return w.value;
  return std::nullopt;
}

bool IsLowerHexDigest(std::string_view text) {
  if (text.size() != 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

std::string LowerAscii(std::string text) {
  for (char& c : text) c = text::AsciiLower(c);
  return text;
}

bool IsWritten(FieldKind kind) { return kind != FieldKind::FromChip; }

// One [[field]] table into `field`: its keys, kind, format, size and place,
// and its counter's or range's values. Lists are read later, once every
// field's place is known to be sound.
bool ReadField(Reader& reader, const toml::table& table, int chipSize, const std::optional<AddressRange>& permanent,
               Field* field) {
  field->line = LineOf(table);
  // The name first, when it is a string, so that every other problem of
  // the field says which field it is.
  std::string known;
  if (const toml::node* node = table.get("name"); node != nullptr && node->is_string()) known = node->as_string()->get();
  if (!reader.OnlyKeys(table, {"name", "address", "size", "format", "counter", "list", "range", "from_chip", "endian"},
                       known, ""))
    return false;
  std::optional<std::string> name;
  if (!reader.GetString(table, "name", true, &name, "")) return false;
  if (name->empty()) return reader.Fail(Cause::BadValue, "", "name", reader.LineOfKey(table, "name"));
  field->name = *name;
  const std::string& fieldName = field->name;

  // The inline tables' keys first, so that a typo in them is told as one.
  bool ok = true;
  const toml::table* counter = reader.GetTable(table, "counter", fieldName, &ok);
  if (!ok) return false;
  const toml::table* list = reader.GetTable(table, "list", fieldName, &ok);
  if (!ok) return false;
  if (counter != nullptr && !reader.OnlyKeys(*counter, {"start", "step", "last"}, fieldName, "counter.")) return false;
  if (list != nullptr && !reader.OnlyKeys(*list, {"file", "column"}, fieldName, "list.")) return false;

  std::optional<bool> fromChip;
  if (!reader.GetBoolean(table, "from_chip", &fromChip, fieldName)) return false;
  const toml::node* range = table.get("range");

  // The kind: exactly one of counter, list, range, from_chip = true.
  struct Candidate {
    FieldKind kind;
    std::string_view key;
    bool present;
  };
  const Candidate candidates[] = {
      {FieldKind::Counter, "counter", counter != nullptr},
      {FieldKind::List, "list", list != nullptr},
      {FieldKind::Checksum, "range", range != nullptr},
      {FieldKind::FromChip, "from_chip", fromChip.value_or(false)},
  };
  const Candidate* chosen = nullptr;
  for (const Candidate& c : candidates) {
    if (!c.present) continue;
    if (chosen != nullptr) {
      // Of the two, the one written later is the one too many.
      const bool laterIsThis = reader.LineOfKey(table, c.key) >= reader.LineOfKey(table, chosen->key);
      const Candidate& second = laterIsThis ? c : *chosen;
      return reader.Fail(Cause::TwoKinds, fieldName, std::string(second.key), reader.LineOfKey(table, second.key),
                         std::string(laterIsThis ? chosen->key : c.key));
    }
    chosen = &c;
  }
  if (chosen == nullptr) return reader.Fail(Cause::NoKind, fieldName, "", field->line);
  field->kind = chosen->kind;

  // Keys that this kind takes no value from.
  if (field->kind == FieldKind::FromChip && table.get("format") != nullptr)
    return reader.Fail(Cause::KeyNotForKind, fieldName, "format", reader.LineOfKey(table, "format"));
  if (field->kind != FieldKind::Checksum && table.get("endian") != nullptr)
    return reader.Fail(Cause::KeyNotForKind, fieldName, "endian", reader.LineOfKey(table, "endian"));

  std::optional<std::int64_t> address, size;
  if (!reader.GetInteger(table, "address", true, &address, fieldName)) return false;
  if (!reader.GetInteger(table, "size", true, &size, fieldName)) return false;

  if (field->kind != FieldKind::FromChip) {
    std::optional<std::string> formatName;
    if (!reader.GetString(table, "format", true, &formatName, fieldName)) return false;
    const int formatLine = reader.LineOfKey(table, "format");
    const auto format = FormatFromName(*formatName);
    if (!format) return reader.Fail(Cause::BadValue, fieldName, "format", formatLine, *formatName);
    const bool fits = field->kind == FieldKind::Counter ? IsCounterFormat(*format)
                      : field->kind == FieldKind::List  ? IsCounterFormat(*format) || *format == FieldFormat::Bytes
                                                        : IsChecksumFormat(*format);
    if (!fits) return reader.Fail(Cause::FormatNotForKind, fieldName, "format", formatLine, *formatName);
    field->format = *format;
  }

  const int sizeLine = reader.LineOfKey(table, "size");
  const int width = FormatWidth(field->format);
  Problem& problem = reader.problem();
  problem.format = field->format;
  if (*size < 1) return reader.Fail(Cause::BadSize, fieldName, "size", sizeLine, std::to_string(*size));
  if (width != 0 && *size != width) {
    problem.width = width;
    return reader.Fail(Cause::SizeNotFormatWidth, fieldName, "size", sizeLine, std::to_string(*size));
  }
  problem.first = *address;
  problem.last = *address + *size - 1;
  if (*address < 0 || *address >= chipSize || *size > chipSize - *address)
    return reader.Fail(Cause::OutsideChip, fieldName, "address", reader.LineOfKey(table, "address"));
  problem.size = static_cast<int>(*size);
  field->address = static_cast<int>(*address);
  field->size = static_cast<int>(*size);
  const int last = field->address + field->size - 1;
  problem.otherFirst = permanent ? permanent->first : 0;
  problem.otherLast = permanent ? permanent->last : 0;
  if (IsWritten(field->kind) && permanent && Overlaps(field->address, last, permanent->first, permanent->last))
    return reader.Fail(Cause::InPermanentBlock, fieldName, "address", reader.LineOfKey(table, "address"));

  if (field->kind == FieldKind::Counter) {
    std::optional<std::int64_t> start, step, lastValue;
    if (!reader.GetInteger(*counter, "start", true, &start, fieldName, "counter.")) return false;
    if (!reader.GetInteger(*counter, "step", false, &step, fieldName, "counter.")) return false;
    if (!reader.GetInteger(*counter, "last", true, &lastValue, fieldName, "counter.")) return false;
    const std::uint64_t largest = LargestValue(field->format, field->size);
    problem.largest = largest;
    for (const auto& [key, value] : {std::pair{"start", start}, std::pair{"last", lastValue}}) {
      const int line = reader.LineOfKey(*counter, key);
      if (*value < 0) return reader.Fail(Cause::BadValue, fieldName, std::string("counter.") + key, line, std::to_string(*value));
      if (static_cast<std::uint64_t>(*value) > largest)
        return reader.Fail(Cause::ValueTooLarge, fieldName, std::string("counter.") + key, line, std::to_string(*value));
    }
    if (step && *step < 0)
      return reader.Fail(Cause::BadValue, fieldName, "counter.step", reader.LineOfKey(*counter, "step"), std::to_string(*step));
    if (step && *step == 0)
      return reader.Fail(Cause::CounterStepZero, fieldName, "counter.step", reader.LineOfKey(*counter, "step"));
    problem.largest = static_cast<std::uint64_t>(*lastValue);
    if (*start > *lastValue)
      return reader.Fail(Cause::CounterStartPastLast, fieldName, "counter.start", reader.LineOfKey(*counter, "start"),
                         std::to_string(*start));
    field->counter.start = static_cast<std::uint64_t>(*start);
    field->counter.step = static_cast<std::uint64_t>(step.value_or(1));
    field->counter.last = static_cast<std::uint64_t>(*lastValue);
  } else if (field->kind == FieldKind::List) {
    std::optional<std::string> file, column;
    if (!reader.GetString(*list, "file", true, &file, fieldName, "list.")) return false;
    if (!reader.GetString(*list, "column", true, &column, fieldName, "list.")) return false;
    if (file->empty()) return reader.Fail(Cause::BadValue, fieldName, "list.file", reader.LineOfKey(*list, "file"));
    field->list.file = PathBeside(reader.file(), *file);
    field->list.column = *column;
  } else if (field->kind == FieldKind::Checksum) {
    const int rangeLine = reader.LineOfKey(table, "range");
    const toml::array* pair = range->as_array();
    if (pair == nullptr || pair->size() != 2 || !(*pair)[0].is_integer() || !(*pair)[1].is_integer())
      return reader.WrongType(table, "range", Problem::Type::IntegerPair, fieldName, "");
    const std::int64_t first = (*pair)[0].as_integer()->get();
    const std::int64_t rangeLast = (*pair)[1].as_integer()->get();
    problem.first = first;
    problem.last = rangeLast;
    if (first < 0 || first > rangeLast || rangeLast >= chipSize) return reader.Fail(Cause::RangeBad, fieldName, "range", rangeLine);
    field->rangeFirst = static_cast<int>(first);
    field->rangeLast = static_cast<int>(rangeLast);
    problem.otherFirst = field->address;
    problem.otherLast = last;
    if (Overlaps(field->rangeFirst, field->rangeLast, field->address, last))
      return reader.Fail(Cause::RangeCoversItself, fieldName, "range", rangeLine);
    std::optional<std::string> endian;
    if (!reader.GetString(table, "endian", false, &endian, fieldName)) return false;
    field->bigEndian = ChecksumBigEndianByDefault(field->format);
    if (endian) {
      const auto big = WordValue(*endian, {{"big", 1}, {"little", 0}});
      if (!big) return reader.Fail(Cause::BadValue, fieldName, "endian", reader.LineOfKey(table, "endian"), *endian);
      field->bigEndian = *big == 1;
    }
  }
  return true;
}

// The list's CSV file into field->list.rows, every cell checked.
bool ReadList(Field* field, Problem* problem) {
  const std::filesystem::path& file = field->list.file;
  problem->field = field->name;
  problem->key = "list.file";
  problem->format = field->format;
  problem->size = field->size;
  problem->largest = LargestValue(field->format, field->size);
  const auto bytes = ReadFileBytes(file, Cause::ListUnreadable, problem);
  if (!bytes) return false;
  const auto fail = [&](Cause cause, int line, std::string detail) {
    problem->cause = cause;
    problem->file = file;
    problem->line = line;
    problem->detail = std::move(detail);
    return false;
  };
  int errorLine = 0;
  const auto table = ParseCsv(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &errorLine);
  if (!table) return fail(Cause::ListSyntax, errorLine, {});
  problem->key = "list.column";
  if (table->records.empty()) return fail(Cause::ListMissingColumn, 1, field->list.column);
  const auto& header = table->records.front().cells;
  const auto at = std::find(header.begin(), header.end(), field->list.column);
  if (at == header.end()) return fail(Cause::ListMissingColumn, table->records.front().line, field->list.column);
  const std::size_t column = static_cast<std::size_t>(at - header.begin());
  if (table->records.size() == 1) return fail(Cause::ListEmpty, 0, {});

  std::map<std::vector<std::uint8_t>, int> seen;  // value as written -> its line
  field->list.rows.clear();
  for (std::size_t r = 1; r < table->records.size(); ++r) {
    const CsvRecord& record = table->records[r];
    if (record.cells.size() <= column) return fail(Cause::ListShortRow, record.line, {});
    const std::string& cell = record.cells[column];
    const auto value = CellBytes(field->format, field->size, cell);
    if (!value) return fail(Cause::ListBadCell, record.line, cell);
    const auto [where, inserted] = seen.emplace(*value, record.line);
    if (!inserted) {
      problem->otherLine = where->second;
      return fail(Cause::ListDuplicate, record.line, cell);
    }
    field->list.rows.push_back(cell);
  }
  problem->field.clear();
  problem->key.clear();
  return true;
}

// The image named in [job], loaded into the chip's size, with its digest.
bool ReadImage(Job* job, Problem* problem) {
  const int size = job->chipType->size;
  const std::string name = job->image.filename().string();
  const bool binary = name.size() >= 4 && text::EqualsIgnoringCase(std::string_view(name).substr(name.size() - 4), ".bin");
  problem->imageIsBinary = binary;
  problem->key = "image";
  const auto bytes = ReadFileBytes(job->image, Cause::ImageUnreadable, problem);
  if (!bytes) {
    if (binary) {
      problem->binary.cause =
          problem->notRegularFile ? BinaryLoadReport::Cause::NotRegularFile : BinaryLoadReport::Cause::CannotOpen;
      problem->binary.systemCode = problem->systemCode;
    } else {
      problem->hex.cause = problem->notRegularFile ? HexLoadReport::Cause::NotRegularFile : HexLoadReport::Cause::CannotOpen;
      problem->hex.systemCode = problem->systemCode;
    }
    return false;
  }
  const auto fail = [&](Cause cause) {
    problem->cause = cause;
    problem->file = job->image;
    problem->chipSize = size;
    return false;
  };
  job->imageBytes.assign(static_cast<std::size_t>(size), 0xFF);
  std::istringstream in(std::string(bytes->begin(), bytes->end()), std::ios::binary);
  if (binary) {
    if (!LoadBinaryStream(in, job->imageBytes.data(), size, &problem->binary)) {
      if (problem->binary.cause == BinaryLoadReport::Cause::WrongSize)
        problem->binary.fileSize = static_cast<std::int64_t>(bytes->size());
      return fail(Cause::ImageUnreadable);
    }
  } else {
    HexLoadReport& report = problem->hex;
    if (!LoadHexStream(in, job->imageBytes.data(), size, &report)) return fail(Cause::ImageUnreadable);
    if (report.records == 0) return fail(Cause::ImageNoRecords);
    if (report.highestAddress >= size) return fail(Cause::ImagePastChip);
    // Lines the reader passed over may have been records: eep25-cli write
    // refuses such a file without --force, and a job has no --force.
    if (report.strayColonLine != 0 || report.loneCrLine != 0) return fail(Cause::ImageSkippedLines);
  }
  job->imageSha256 = Sha256Hex(*bytes);
  problem->hex = {};
  problem->binary = {};
  problem->imageIsBinary = false;
  problem->key.clear();
  return true;
}

}  // namespace

LoadResult LoadJob(const std::filesystem::path& file) {
  LoadResult result;
  Problem& problem = result.problem;
  const auto bytes = ReadFileBytes(file, Cause::CannotRead, &problem);
  if (!bytes) return result;

  const std::string_view document(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  toml::parse_result parsed = toml::parse(document, std::string_view("job"));
  if (!parsed) {
    problem.cause = Cause::Syntax;
    problem.file = file;
    problem.line = static_cast<int>(parsed.error().source().begin.line);
    problem.detail = std::string(parsed.error().description());
    return result;
  }
  const toml::table& root = parsed.table();
  Reader reader(file, &problem);

  // Every key of the file first: a typo is told before what it causes.
  if (!reader.OnlyKeys(root, {"job", "field"}, "", "")) return result;
  const toml::node* jobNode = root.get("job");
  if (jobNode == nullptr) {
    reader.Fail(Cause::MissingKey, "", "job", 0);
    return result;
  }
  const toml::table* jobTable = jobNode->as_table();
  if (jobTable == nullptr) {
    reader.WrongType(root, "job", Problem::Type::Table, "", "");
    return result;
  }
  if (!reader.OnlyKeys(*jobTable, {"name", "chip", "image", "image_sha256", "verify", "protect", "on_failure", "store"},
                       "", ""))
    return result;
  const toml::array* fieldArray = nullptr;
  if (const toml::node* fields = root.get("field")) {
    fieldArray = fields->as_array();
    if (fieldArray == nullptr || !fieldArray->is_array_of_tables()) {
      reader.WrongType(root, "field", Problem::Type::ArrayOfTables, "", "");
      return result;
    }
  }

  Job job;
  job.file = file;
  job.sha256 = Sha256Hex(*bytes);
  std::optional<std::string> name, chip, image, imageSha, protect, onFailure, store;
  std::optional<bool> verify;
  if (!reader.GetString(*jobTable, "name", true, &name, "") || !reader.GetString(*jobTable, "chip", true, &chip, "") ||
      !reader.GetString(*jobTable, "image", true, &image, "") ||
      !reader.GetString(*jobTable, "image_sha256", false, &imageSha, "") ||
      !reader.GetBoolean(*jobTable, "verify", &verify, "") ||
      !reader.GetString(*jobTable, "protect", false, &protect, "") ||
      !reader.GetString(*jobTable, "on_failure", false, &onFailure, "") ||
      !reader.GetString(*jobTable, "store", false, &store, ""))
    return result;
  const auto lineOf = [&](std::string_view key) { return reader.LineOfKey(*jobTable, key); };
  if (name->empty()) {
    reader.Fail(Cause::BadValue, "", "name", lineOf("name"));
    return result;
  }
  job.name = *name;
  job.chipName = *chip;
  const auto part = FindPart(*chip);
  if (!part) {
    reader.Fail(Cause::UnknownChip, "", "chip", lineOf("chip"), *chip);
    return result;
  }
  job.chipType = part->type;
  job.page = part->page;
  if (part->permanent) job.permanent = AddressRange{part->permanent->first, part->permanent->last};
  if (image->empty()) {
    reader.Fail(Cause::BadValue, "", "image", lineOf("image"));
    return result;
  }
  job.image = PathBeside(file, *image);
  if (imageSha && !IsLowerHexDigest(*imageSha)) {
    reader.Fail(Cause::BadValue, "", "image_sha256", lineOf("image_sha256"), *imageSha);
    return result;
  }
  job.verify = verify.value_or(true);
  if (protect) {
    const auto value = WordValue(*protect, {{"none", static_cast<int>(Protect::None)},
                                            {"upper-quarter", static_cast<int>(Protect::UpperQuarter)},
                                            {"upper-half", static_cast<int>(Protect::UpperHalf)},
                                            {"all", static_cast<int>(Protect::All)}});
    if (!value) {
      reader.Fail(Cause::BadValue, "", "protect", lineOf("protect"), *protect);
      return result;
    }
    job.protect = static_cast<Protect>(*value);
  }
  if (onFailure) {
    const auto burn = WordValue(*onFailure, {{"burn", 1}, {"reuse", 0}});
    if (!burn) {
      reader.Fail(Cause::BadValue, "", "on_failure", lineOf("on_failure"), *onFailure);
      return result;
    }
    job.burnOnFailure = *burn == 1;
  }
  job.store = store.value_or("");

  // The fields' own keys and places, in file order.
  const int chipSize = job.chipType->size;
  problem.chipSize = chipSize;
  if (fieldArray != nullptr) {
    for (const toml::node& node : *fieldArray) {
      Field field;
      if (!ReadField(reader, *node.as_table(), chipSize, job.permanent, &field)) return result;
      for (const Field& other : job.fields)
        if (other.name == field.name) {
          problem.otherLine = other.line;
          reader.Fail(Cause::DuplicateField, field.name, "name", field.line);
          return result;
        }
      job.fields.push_back(std::move(field));
    }
  }

  // Between fields: overlaps, and checksums that would be computed before
  // a checksum they cover.
  for (std::size_t i = 0; i < job.fields.size(); ++i) {
    const Field& a = job.fields[i];
    for (std::size_t j = 0; j < i; ++j) {
      const Field& b = job.fields[j];
      if (Overlaps(a.address, a.address + a.size - 1, b.address, b.address + b.size - 1)) {
        problem.otherLine = b.line;
        problem.first = a.address;
        problem.last = a.address + a.size - 1;
        problem.otherFirst = b.address;
        problem.otherLast = b.address + b.size - 1;
        reader.Fail(Cause::Overlap, a.name, "address", a.line, b.name);
        return result;
      }
    }
  }
  for (std::size_t i = 0; i < job.fields.size(); ++i) {
    const Field& a = job.fields[i];
    if (a.kind != FieldKind::Checksum) continue;
    for (std::size_t j = i + 1; j < job.fields.size(); ++j) {
      const Field& b = job.fields[j];
      if (b.kind == FieldKind::Checksum && Overlaps(a.rangeFirst, a.rangeLast, b.address, b.address + b.size - 1)) {
        problem.otherLine = b.line;
        problem.first = a.rangeFirst;
        problem.last = a.rangeLast;
        problem.otherFirst = b.address;
        problem.otherLast = b.address + b.size - 1;
        reader.Fail(Cause::RangeCoversLaterChecksum, a.name, "range", a.line, b.name);
        return result;
      }
    }
  }

  // The files the job names: the image, then the lists.
  if (!ReadImage(&job, &problem)) return result;
  if (imageSha && LowerAscii(*imageSha) != job.imageSha256) {
    reader.Fail(Cause::ImageMismatch, "", "image_sha256", lineOf("image_sha256"), job.imageSha256);
    return result;
  }
  for (Field& field : job.fields)
    if (field.kind == FieldKind::List && !ReadList(&field, &problem)) return result;

  problem = Problem{};
  result.job = std::move(job);
  return result;
}

namespace {

// The unit's image and every field's text; `chip` null for a plan, where
// the chip's bytes are not known: those bytes, and the checksums over
// them, have no text.
struct Composed {
  std::vector<std::uint8_t> image;
  std::vector<std::optional<std::string>> texts;  // per field, file order
};

bool ComposeFailed(Problem* problem, Cause cause, const Field* field, std::string detail = {}) {
  if (problem != nullptr) {
    *problem = Problem{};
    problem->cause = cause;
    if (field != nullptr) problem->field = field->name;
    problem->detail = std::move(detail);
  }
  return false;
}

bool Compose(const Job& job, const UnitValues& values, const std::uint8_t* chip, Composed* out, Problem* problem) {
  const std::size_t size = job.imageBytes.size();
  out->image = job.imageBytes;
  out->texts.assign(job.fields.size(), std::nullopt);
  std::vector<bool> fromChip(size, false);
  const auto takeChip = [&](int first, int last) {
    for (int a = first; a <= last; ++a) {
      fromChip[static_cast<std::size_t>(a)] = true;
      if (chip != nullptr) out->image[static_cast<std::size_t>(a)] = chip[a];
    }
  };
  if (job.permanent) takeChip(job.permanent->first, job.permanent->last);

  for (std::size_t i = 0; i < job.fields.size(); ++i) {
    const Field& field = job.fields[i];
    const std::span<std::uint8_t> place(out->image.data() + field.address, static_cast<std::size_t>(field.size));
    switch (field.kind) {
      case FieldKind::FromChip:
        takeChip(field.address, field.address + field.size - 1);
        if (chip != nullptr) out->texts[i] = ValueText(FieldFormat::Raw, place);
        break;
      case FieldKind::Counter: {
        const auto found = values.counters.find(field.name);
        if (found == values.counters.end()) return ComposeFailed(problem, Cause::MissingValue, &field);
        const std::uint64_t value = found->second;
        const CounterSpec& c = field.counter;
        if (value < c.start || value > c.last || c.step == 0 || (value - c.start) % c.step != 0 ||
            value > LargestValue(field.format, field.size))
          return ComposeFailed(problem, Cause::CounterOutOfRange, &field, std::to_string(value));
        PlaceNumber(field.format, value, place);
        out->texts[i] = std::to_string(value);
        break;
      }
      case FieldKind::List: {
        const auto found = values.rows.find(field.name);
        if (found == values.rows.end()) return ComposeFailed(problem, Cause::MissingValue, &field);
        if (found->second >= field.list.rows.size())
          return ComposeFailed(problem, Cause::RowOutOfRange, &field, std::to_string(found->second));
        const auto bytes = CellBytes(field.format, field.size, field.list.rows[found->second]);
        if (!bytes) return ComposeFailed(problem, Cause::ListBadCell, &field, field.list.rows[found->second]);
        std::copy(bytes->begin(), bytes->end(), place.begin());
        out->texts[i] = ValueText(field.format, place);
        break;
      }
      case FieldKind::Checksum:
        break;  // below, once every other byte is in place
    }
  }
  for (std::size_t i = 0; i < job.fields.size(); ++i) {
    const Field& field = job.fields[i];
    if (field.kind != FieldKind::Checksum) continue;
    const std::span<std::uint8_t> place(out->image.data() + field.address, static_cast<std::size_t>(field.size));
    const auto first = static_cast<std::size_t>(field.rangeFirst);
    const auto count = static_cast<std::size_t>(field.rangeLast - field.rangeFirst + 1);
    const std::uint32_t sum = Checksum(field.format, std::span<const std::uint8_t>(out->image).subspan(first, count));
    PlaceUnsigned(sum, field.bigEndian, place);
    const bool known = std::none_of(fromChip.begin() + static_cast<std::ptrdiff_t>(first),
                                    fromChip.begin() + static_cast<std::ptrdiff_t>(first + count), [](bool b) { return b; });
    if (chip != nullptr || known) {
      out->texts[i] = ChecksumText(sum, field.size);
    } else {
      takeChip(field.address, field.address + field.size - 1);  // a checksum over it is not known either
    }
  }
  return true;
}

}  // namespace

std::optional<Unit> ComposeUnit(const Job& job, const UnitValues& values, std::span<const std::uint8_t> chip,
                                Problem* problem) {
  if (job.chipType == nullptr || chip.size() != job.imageBytes.size() ||
      chip.size() != static_cast<std::size_t>(job.chipType->size)) {
    ComposeFailed(problem, Cause::ChipSizeMismatch, nullptr, std::to_string(chip.size()));
    return std::nullopt;
  }
  Composed composed;
  if (!Compose(job, values, chip.data(), &composed, problem)) return std::nullopt;
  Unit unit;
  unit.image = std::move(composed.image);
  for (std::size_t i = 0; i < job.fields.size(); ++i)
    unit.values.push_back({job.fields[i].name, composed.texts[i].value_or("")});
  return unit;
}

std::optional<std::vector<PlannedField>> PlanUnit(const Job& job, const UnitValues& values, Problem* problem) {
  Composed composed;
  if (!Compose(job, values, nullptr, &composed, problem)) return std::nullopt;
  std::vector<PlannedField> plan;
  for (std::size_t i = 0; i < job.fields.size(); ++i) {
    const Field& field = job.fields[i];
    plan.push_back({field.name, field.kind, field.format, field.address, field.address + field.size - 1, composed.texts[i]});
  }
  return plan;
}

UnitValues FirstUnitValues(const Job& job) {
  UnitValues values;
  for (const Field& field : job.fields) {
    if (field.kind == FieldKind::Counter) values.counters[field.name] = field.counter.start;
    if (field.kind == FieldKind::List) values.rows[field.name] = 0;
  }
  return values;
}

}  // namespace job
