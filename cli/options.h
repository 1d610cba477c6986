// The command line of eep25-cli as data: the verbs, what each one's FILE
// is, and one table of options saying which verbs each applies to, whether
// it takes a value and how it is stored. Parse reads the arguments against
// the two tables and returns the command, or the first usage problem in
// the order the arguments gave it, as eep25-cli reports it.
//
// The usage errors that concern an option ("given twice", "only with
// write") come from the table's columns; the words of every error are
// those of messages/cli_messages.h. Parse opens nothing and reads no file:
// whether a name is a file is found when the command runs.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/family_ops.h"

namespace cli {

// The job verbs are two words on the command line ("job run").
enum class Verb { Read, Write, Compare, Dump, JobCheck, JobRun, JobLog };

// What a verb's FILE is: "-" stands for standard output as a file to be
// written, for standard input as a file to be read. A job file (JOB) is
// always a file of its own: its image and lists are named relative to it.
enum class FileRole { None, Written, Read, Job };

struct VerbRow {
  std::string_view name;
  Verb verb;
  FileRole file;
};

inline constexpr VerbRow kVerbs[] = {
    {"read", Verb::Read, FileRole::Written},
    {"write", Verb::Write, FileRole::Read},
    {"compare", Verb::Compare, FileRole::Read},
    {"dump", Verb::Dump, FileRole::None},
    {"job check", Verb::JobCheck, FileRole::Job},
    {"job run", Verb::JobRun, FileRole::Job},
    {"job log", Verb::JobLog, FileRole::Job},
};

// The first word of the job verbs.
inline constexpr std::string_view kJobWord = "job";

// Whether `verb` is one of the job verbs.
constexpr bool IsJobVerb(Verb verb) { return verb == Verb::JobCheck || verb == Verb::JobRun || verb == Verb::JobLog; }

const VerbRow& RowOf(Verb verb);

// Where the chip is: COMn, opened as the window opens it, or a name the
// serial-port layer resolves.
struct PortChoice {
  int comNumber = 0;  // 1 to 10, or 0 when `name` is used
  std::string name;
};

// COM1 to COM10 in any case, or any name ports::IsPortName takes (a name a
// backend's prefix selects, or a path: anything with a folder separator in
// it); this keeps no list of prefixes of its own. Windows spells its other
// ports "\\.\COM11".
std::optional<PortChoice> ParsePort(const std::string& text);

enum class ImageFormat { Hex, Binary };
enum class ColourWhen { Auto, Always, Never };
enum class LogFormat { Csv, Jsonl };

// "-" stands for standard input or output, so that pipes stay possible
// although named files must be plain files.
inline constexpr std::string_view kStandardStream = "-";

inline constexpr int kDefaultComNumber = 3;  // the window starts on COM3 too

struct Command {
  Verb verb = Verb::Dump;
  std::string file;  // FILE of read, write and compare
  PortChoice port{kDefaultComNumber, {}};
  bool help = false;
  bool version = false;
  bool verify = true;  // --no-verify clears it
  // The chip: the window's 256-byte chip in 4-byte blocks unless --chip or
  // --page names it.
  ChipGeometry chip = WindowChipGeometry();
  bool chipNamed = false;
  // --chip auto: the chip is found from its answers when the command runs
  // (device/chip_detect.h), and `chip` is then that chip's; autoPage is
  // --page beside it (0: the chip's smallest page).
  bool detectChip = false;
  int autoPage = 0;
  // The part number of the table's row that --chip named ("25AA02E48"),
  // for the messages about its permanent block; empty otherwise.
  std::string part;
  bool probe = true;       // --no-probe clears it
  bool all = false;        // --all: write every chunk
  bool unprotect = false;  // --unprotect: clear BP1:BP0 before writing
  bool force = false;      // --force: write a file with passed-over lines
  // The file's format: --format, or else the file's name decides.
  std::optional<ImageFormat> format;
  bool diff = false;  // compare --diff: the picture of the differences
  ColourWhen colour = ColourWhen::Auto;
  bool verbose = false;  // --verbose: say what is behind the port once it is open
  // job run: every --port, in the order given (`port` is the first).
  std::vector<PortChoice> ports;
  std::string station;       // job run --station NAME; empty: the machine's name
  std::optional<int> count;  // job run --count N: stop after N passed units
  bool once = false;         // job run --once: the chip there now, then exit
  std::string db;            // --db URL: the store, instead of the job's `store`
  LogFormat logFormat = LogFormat::Csv;  // job log --format csv|jsonl
};

// The standard streams a command reads or writes as its file, so that the
// program can switch them to binary before the run.
struct StandardStreams {
  bool input = false;   // write - and compare -
  bool output = false;  // read -
};

struct Parsed {
  Command command;
  std::string problem;  // empty when the command line was understood
  StandardStreams streams;
};

// `args` are the arguments after the program's name. With --help or
// --version the command is not checked further.
Parsed Parse(std::span<const std::string> args);

}  // namespace cli
