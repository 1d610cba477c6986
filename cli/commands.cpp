#include "cli/commands.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <sstream>
#include <vector>

#include "cli/diff_listing.h"
#include "cli/job_commands.h"
#include "device/chip_detect.h"
#include "device/dtr_bridge.h"
#include "device/eeprom.h"
#include "device/family_ops.h"
#include "image/binary_file.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "messages/binary_messages.h"
#include "messages/chip_messages.h"
#include "messages/cli_messages.h"
#include "messages/messages.h"
#include "ports/bus.h"
#include "ports/ports.h"
#include "text/ascii.h"

namespace cli {

void Report(std::ostream& err, std::string_view text, const std::string& cause) {
  err << "eep25-cli: " << text << '\n';
  if (!cause.empty()) err << cause << '\n';
}

namespace {

// The stop request of the run under way, and whether its stop has been told.
StopRequest runStop;
bool stopReported = false;

int StopSignal() { return runStop ? runStop() : 0; }

// The name that ports/ opens for `port`.
std::string PathOf(const PortChoice& port) {
  return port.comNumber != 0 ? ports::ComPortPath(port.comNumber) : port.name;
}

// The port as it is mapped now, for the hint about its line speed: COMn
// with what EEP25_COMn maps it to, or the device named.
messages::ChosenPort ChosenPortOf(const PortChoice& port) {
  messages::ChosenPort chosen;
  chosen.number = port.comNumber;
  const ports::ResolvedName resolved = ports::Resolve(PathOf(port));
  chosen.device = resolved.name;
  chosen.backend = resolved.backend;
  chosen.network = resolved.network;
  return chosen;
}

// The bridge for one command, its port closed when the command ends on any
// path.
class PortSession {
 public:
  PortSession() = default;
  PortSession(const PortSession&) = delete;
  PortSession& operator=(const PortSession&) = delete;

  // `verbose` (--verbose): one line on `err` says what is behind the port.
  bool Open(const PortChoice& port, const PortAccess& access, std::ostream& err, bool verbose) {
    serial::OpenError why;
    const std::string path = PathOf(port);
    // A stop asked for while the open waits on a far end ends the open at
    // once; the run then tells only that it was stopped.
    const std::function<bool()> stop = [] { return StopSignal() != 0; };
    bus_ = access.openBus ? access.openBus(path, &why)
                          : ports::OpenBus(path, access.clock != nullptr ? *access.clock : serial::SystemClock(), &why,
                                           access.open, {}, runStop ? stop : std::function<bool()>{});
    if (bus_ == nullptr) {
      if (StopSignal() == 0)
        Report(err, messages::kPortOpenFailed, messages::DescribeOpenError(why, port.comNumber));
      return false;
    }
    if (verbose) {
      const std::string shown = port.comNumber != 0 ? "COM" + std::to_string(port.comNumber) : port.name;
      Report(err, messages::DescribeBus(shown, ports::DescribeBus(*bus_)));
      err.flush();
    }
    // The bus asks the run's request before every transaction.
    if (runStop) bus_->SetStopRequest([] { return StopSignal() != 0; });
    return true;
  }

  SpiBus& Bus() { return *bus_; }

 private:
  std::unique_ptr<SpiBus> bus_;
};

// Not an exit status: a command that failed after a stop was asked for
// (the link refused its next transaction, or the one running failed) says
// so with what it had done, instead of the failure.
constexpr int kStopPending = -1;

// A failed transaction on the bus of `port`, the hint about the line speed
// written for that port.
int LinkFailed(std::ostream& err, const PortChoice& port, const SpiBus& bus, LinkResult result) {
  if (StopSignal() != 0) return kStopPending;
  const LinkFailure failure = bus.LastFailure();
  Report(err, messages::LinkFailureText(result, failure.fault), messages::DescribeLinkFailure(failure, ChosenPortOf(port)));
  // A server that answers that its port is in use gave no port to use.
  return messages::SaysPortInUse(failure) ? kExitPortFailed : kExitLinkFailed;
}

// Tells that the run stopped on request and what it had done by then; the
// status for it. The port is closed already.
int Interrupted(std::ostream& err, const std::string& done) {
  const int signal = StopSignal();
  Report(err, messages::DescribeInterrupted(signal), done);
  stopReported = true;
  return 128 + signal;
}

// For the whole run: the run's request, which each command's bus asks.
class StopWatch {
 public:
  explicit StopWatch(const StopRequest& stop) {
    runStop = stop;
    stopReported = false;
  }
  StopWatch(const StopWatch&) = delete;
  StopWatch& operator=(const StopWatch&) = delete;
  ~StopWatch() { runStop = nullptr; }
};

using Image = std::vector<std::uint8_t>;

// Arguments are UTF-8 (on Windows through the programs' manifest), but a
// narrow string given to std::filesystem::path is read in the platform's own
// narrow encoding there; spelled as UTF-8 it means the same file everywhere.
std::filesystem::path FilePath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

bool EndsWithIgnoringCase(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text::EqualsIgnoringCase(text.substr(text.size() - end.size()), end);
}

// --format, or else the name: ".bin" in any case is a binary image,
// anything else Intel HEX, as before binary images were known.
ImageFormat FormatOf(const Command& c) {
  if (c.format) return *c.format;
  return EndsWithIgnoringCase(c.file, ".bin") ? ImageFormat::Binary : ImageFormat::Hex;
}

// The most HEX text read from standard input. The longest text eep25
// writes, for the largest chip, is about 360 KB, and even a writer that
// puts one byte in each record stays under 2.5 MB; a stream that goes on
// far past that is no file (/dev/zero, a pipe whose writer never stops).
constexpr std::int64_t kHexStreamBytes = std::int64_t{64} << 20;

// The file into an image of the chip's size: a HEX file into one erased to
// ErasedByte, as the window opens one, `report` telling what the reader saw,
// also when the load succeeded; a binary image must be exactly the chip's
// size. Data past the chip's last address is refused (the first line is
// `refused`), or with --force left out with a warning. Standard input is
// read only as far as a file can reach, and a stop request ends the
// reading. kExitOk, kExitFileFailed when it was reported, or kStopPending.
int LoadImage(const Command& c, Image& image, std::istream& in, std::ostream& err, HexLoadReport& report,
              std::string_view refused) {
  const std::string& file = c.file;
  const int size = c.chip.size;
  image.assign(static_cast<std::size_t>(size), ErasedByte);
  StreamLimits limits;
  limits.stopRequested = [] { return StopSignal() != 0; };
  if (FormatOf(c) == ImageFormat::Binary) {
    BinaryLoadReport binary;
    const int loaded = file == kStandardStream ? LoadBinaryStream(in, image.data(), size, &binary, limits)
                                               : LoadBinaryFile(FilePath(file), image.data(), size, &binary);
    if (loaded != 0) return kExitOk;
    if (binary.cause == BinaryLoadReport::Cause::Stopped) return kStopPending;
    Report(err, messages::kFileReadFailed,
           messages::DescribeFileLine(file, false) + "\n" + messages::DescribeBinaryLoad(binary, size));
    return kExitFileFailed;
  }
  limits.maxBytes = kHexStreamBytes;
  // Refused anyway: no need to read on.
  limits.endAtDataPastEnd = !c.force;
  const int loaded = file == kStandardStream ? LoadHexStream(in, image.data(), size, &report, limits)
                                             : LoadHexFile(FilePath(file), image.data(), size, &report);
  const bool cut = report.cause == HexLoadReport::Cause::DataPastEnd;
  if (loaded == 0 && !cut) {
    if (report.cause == HexLoadReport::Cause::Stopped) return kStopPending;
    const std::string cause = report.cause == HexLoadReport::Cause::TooLong
                                  ? messages::DescribeHexStreamTooLong(kHexStreamBytes)
                                  : messages::DescribeHexLoad(report);
    Report(err, messages::kFileReadFailed, messages::DescribeFileLine(file, false) + "\n" + cause);
    return kExitFileFailed;
  }
  // The reader drops what lies past the image; writing or comparing the
  // rest would report a match for a file that does not fit the chip.
  if (report.highestAddress < size) return kExitOk;
  const std::string past =
      messages::DescribeFileLine(file, false) + "\n" + messages::DescribeDataPastEnd(report.highestAddress, size, !cut);
  if (!c.force) {
    Report(err, refused, past + "\n" + messages::DescribeForcePastEnd(c.verb == Verb::Write));
    return kExitFileFailed;
  }
  Report(err, messages::kDataPastEndIgnored, past);
  return kExitOk;
}

// What the reader passed over that may have been records, and a file
// without any record, as one warning; empty when there was nothing.
std::string Oddities(const HexLoadReport& report) {
  std::string text = messages::DescribeHexOddities(report);
  if (report.records == 0) text = messages::DescribeHexNoRecords() + (text.empty() ? "" : "\n" + text);
  return text;
}

int ShowComparison(const CompareResult& result, const Command& c, const SpiBus& bus, std::ostream& err) {
  if (result.link != LinkResult::Ok) return LinkFailed(err, c.port, bus, result.link);
  if (result.permanentLeftOut && c.chip.permanent)
    Report(err, messages::DescribePermanentLeftOut(*c.chip.permanent, *result.permanentLeftOut, c.part, c.chip.size));
  if (result.equal) {
    Report(err, messages::kDataMatched);
    return kExitOk;
  }
  Report(err, messages::kDataMismatched,
         messages::DescribeFirstDifference(messages::ChipAddress(result.address, c.chip.size), result.chipByte,
                                           result.imageByte));
  return kExitDiffers;
}

// A bar that redraws its one line in place, so it is only drawn on a
// terminal; in a log or a pipe it would be 64 lines of noise.
class ProgressBar {
 public:
  ProgressBar(std::ostream& err, bool shown) : err_(err), shown_(shown) {}
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;
  ~ProgressBar() { Finish(); }

  void Show(int written, int total) {
    if (!shown_) return;
    constexpr int kCells = 32;
    const int filled = static_cast<int>(static_cast<long long>(written) * kCells / total);
    const int digits = static_cast<int>(std::to_string(total).size());
    char count[32];
    std::snprintf(count, sizeof count, "%*d/%d", digits, written, total);
    err_ << '\r'
         << messages::DescribeWriteProgress(std::string(static_cast<std::size_t>(filled), '#') +
                                                std::string(static_cast<std::size_t>(kCells - filled), '-'),
                                            count)
         << std::flush;
    drawn_ = true;
  }

  // Ends the bar's line, so that what follows starts on a line of its own.
  void Finish() {
    if (drawn_) err_ << '\n' << std::flush;
    drawn_ = false;
  }

 private:
  std::ostream& err_;
  bool shown_;
  bool drawn_ = false;
};

// Before a command's first look at the chip: that a chip answers (unless
// --no-probe), and its status register for the write's protection check.
// kExitOk, or the exit status of what was reported.
int CheckChip(const Command& c, SpiBus& bus, std::ostream& err, std::uint8_t& status) {
  status = 0;
  if (!c.probe && c.verb != Verb::Write) return kExitOk;
  if (!c.probe) {
    LinkResult r = LinkResult::Ok;
    status = ReadStatus(bus, &r);
    if (r != LinkResult::Ok) return LinkFailed(err, c.port, bus, r);
    // MISO that nothing drives reads 0xFF; taken for a status it would
    // read as a chip block-protected throughout and busy for ever.
    if (status == 0xFF) {
      Report(err, messages::kCommunicationFailed, messages::DescribeStatusAllOnes());
      return kExitLinkFailed;
    }
    return kExitOk;
  }
  const ProbeResult probe = ProbeChip(bus);
  switch (probe.answer) {
    case ProbeResult::Answer::Answered:
      status = probe.status;
      return kExitOk;
    case ProbeResult::Answer::LinkFailed:
      return LinkFailed(err, c.port, bus, probe.link);
    default:
      Report(err, messages::kCommunicationFailed, messages::DescribeNoChip(probe.answer, ChosenPortOf(c.port).backend));
      return kExitLinkFailed;
  }
}

// A reading made as the 256-byte chip that --chip did not name, given by a
// wider chip: every READ started with the byte it does not drive, and its
// width's READs say more than one address byte. The width then, or 0. A
// chip that --chip names is taken at its word: the look costs an erased
// chip one more round trip, which a 256-byte read would otherwise do in one.
int WiderChipAnswered(const Command& c, SpiBus& bus, std::span<const std::uint8_t> reading) {
  if (c.chipNamed || c.chip.addressBytes != 1 || c.chip.addressBit8InInstruction) return 0;
  if (!MayAnswerAsWiderChip(c.chip, bus.FrameLimit(), reading)) return 0;
  const ChipDetection width = AddressWidthBehind(bus, reading);
  return width.outcome == ChipDetection::Outcome::Found && width.addressBytes > 1 ? width.addressBytes : 0;
}

// Reads the whole chip into `chip`, twice unless --no-verify. Messages go
// to `err` only after the port is closed again; a stop on the way is told
// with `stoppedText`.
int ReadWholeChipChecked(const Command& c, const PortAccess& access, Image& chip, std::ostream& err,
                         const std::string& stoppedText) {
  chip.assign(static_cast<std::size_t>(c.chip.size), ErasedByte);
  std::ostringstream said;
  const int status = [&]() -> int {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    SpiBus& bus = port.Bus();
    std::uint8_t register_ = 0;
    if (const int checked = CheckChip(c, bus, said, register_); checked != kExitOk) return checked;
    StableReadResult read;
    if (c.verify)
      read = ReadWholeChipTwice(bus, c.chip, chip);
    else
      read.link = ReadWholeChip(bus, c.chip, chip);
    if (read.link != LinkResult::Ok) return LinkFailed(said, c.port, bus, read.link);
    if (read.unstable) {
      Report(said, messages::kCommunicationFailed, messages::DescribeUnstableRead(*read.unstable, c.chip.size));
      return kExitLinkFailed;
    }
    // The reading is still given, as it was asked for; the warning says
    // what it is.
    if (const int width = WiderChipAnswered(c, bus, chip); width != 0)
      Report(said, messages::kWiderChipWarning, messages::DescribeWiderChip(width));
    return kExitOk;
  }();
  err << said.str();
  return status == kStopPending ? Interrupted(err, stoppedText) : status;
}

int Read(const Command& c, const PortAccess& access, std::ostream& out, std::ostream& err) {
  Image chip;
  const std::string& file = c.file;
  if (const int status = ReadWholeChipChecked(c, access, chip, err,
                                              messages::DescribeStoppedReading(messages::DescribeFileLeftAlone(file)));
      status != kExitOk)
    return status;
  // Whole, but not saved: a stop asked for now leaves the file as it was.
  if (StopSignal() != 0) return Interrupted(err, messages::DescribeStoppedBeforeSaving(file));
  const bool binary = FormatOf(c) == ImageFormat::Binary;
  if (file == kStandardStream) {
    const bool written = binary ? static_cast<bool>(out.write(reinterpret_cast<const char*>(chip.data()),
                                                              static_cast<std::streamsize>(chip.size()))
                                                        .flush())
                                : WriteHexStream(out, chip.data(), c.chip.size);
    if (!written) {
      Report(err, messages::kFileWriteFailed,
             messages::DescribeFileLine(file, true) + "\n" + messages::kCliStandardOutputFailed);
      return kExitFileFailed;
    }
    return kExitOk;
  }
  HexSaveReport report;
  const int saved = binary ? SaveBinaryFile(FilePath(file), chip.data(), c.chip.size, &report)
                           : SaveHexFile(FilePath(file), chip.data(), c.chip.size, &report);
  if (saved == 0) {
    Report(err, messages::kFileWriteFailed,
           messages::DescribeFileLine(file, true) + "\n" + messages::DescribeHexSave(report));
    return kExitFileFailed;
  }
  return kExitOk;
}

// Block protection over what the write is to change: cleared with
// --unprotect, otherwise reported before anything is written. kExitOk when
// the write may go on.
int HandleProtection(const Command& c, SpiBus& bus, const WritePlan& plan, std::uint8_t status, std::ostream& err) {
  const std::optional<ProtectedRange> range = ProtectionOf(c.chip, status);
  if (!range) return kExitOk;
  if (c.unprotect) {
    std::uint8_t after = status;
    if (const LinkResult r = ClearBlockProtection(bus, status, &after); r != LinkResult::Ok)
      return LinkFailed(err, c.port, bus, r);
    if ((after & kStatusBlockProtect) != 0) {
      Report(err, messages::kWriteNotCompleted, messages::DescribeProtectionKept(after));
      return kExitLinkFailed;
    }
    Report(err, messages::DescribeUnprotected(status, after));
    return kExitOk;
  }
  const int first = FirstPlannedIn(plan, *range);
  if (first < 0) return kExitOk;
  // The first byte the write would change inside the range.
  int address = std::max(first, range->first);
  Report(err, messages::kWriteNotCompleted, messages::DescribeProtection(*range, address, c.chip.size));
  return kExitLinkFailed;
}

// The write over the open port: `said` gets the messages, `err` the bar.
int WriteToChip(const Command& c, SpiBus& bus, const Image& image, std::ostream& said, std::ostream& err,
                bool errIsTerminal, messages::WriteProgress& state) {
  std::uint8_t status = 0;
  if (const int checked = CheckChip(c, bus, said, status); checked != kExitOk) return checked;

  // What the chip holds already is left as it is.
  std::optional<Image> held;
  if (!c.all) {
    held.emplace(image.size());
    if (const LinkResult r = ReadWholeChip(bus, c.chip, *held); r != LinkResult::Ok)
      return LinkFailed(said, c.port, bus, r);
    // A wider chip takes a WRITE's first data byte for an address byte and
    // the rest at that address: nothing is written to it in this shape.
    if (const int width = WiderChipAnswered(c, bus, *held); width != 0) {
      Report(said, messages::kWriteRefused, messages::DescribeWiderChip(width));
      return kExitLinkFailed;
    }
  }
  // The block a part keeps for ever (its factory ID) takes no write: an
  // image that differs there cannot be written as it is, and is refused
  // before anything is sent (the WRSR of --unprotect too). With --all only
  // that block is read for it.
  if (c.chip.permanent) {
    Image reading;
    if (!held) {
      reading.assign(image.size(), ErasedByte);
      if (const LinkResult r = ReadPermanentBlock(bus, c.chip, reading); r != LinkResult::Ok)
        return LinkFailed(said, c.port, bus, r);
    }
    if (const std::optional<PermanentChange> change = FirstPermanentChange(c.chip, held ? *held : reading, image)) {
      Report(said, messages::kWriteRefused, messages::DescribePermanentChange(*change, c.part, c.chip.size));
      return kExitLinkFailed;
    }
  }
  state.blocks = !c.chipNamed;
  state.plan = PlanWrite(c.chip, bus.FrameLimit(), image, held ? std::optional<std::span<const std::uint8_t>>(*held) : std::nullopt);
  const WritePlan& plan = state.plan;
  if (const int protection = HandleProtection(c, bus, plan, status, said); protection != kExitOk) return protection;

  PlanResult& written = state.written;
  {
    ProgressBar bar(err, errIsTerminal);
    state.writing = true;
    written = WritePlanned(bus, c.chip, image, plan, [&bar](int done, int total) { bar.Show(done, total); });
  }
  if (written.link != LinkResult::Ok) {
    const int failed = LinkFailed(said, c.port, bus, written.link);
    // Part of the image may be in the chip now: say which part.
    if (failed == kExitLinkFailed)
      said << messages::DescribeWriteCut(state, messages::WriteCut::Failed, c.chip.size) << '\n';
    return failed;
  }
  Report(said, messages::PagesWritten(plan.pagesTouched, plan.totalPages, !c.chipNamed));
  if (!c.verify) return kExitOk;
  state.checking = true;
  const int checked = ShowComparison(CompareWholeChip(bus, c.chip, image), c, bus, said);
  if (checked == kExitLinkFailed)
    said << messages::DescribeWriteCut(state, messages::WriteCut::Failed, c.chip.size) << '\n';
  return checked;
}

int Write(const Command& c, const PortAccess& access, std::istream& in, std::ostream& err, bool errIsTerminal) {
  Image image;
  const std::string& file = c.file;
  HexLoadReport report;
  if (const int loaded = LoadImage(c, image, in, err, report, messages::kWriteRefused); loaded != kExitOk)
    return loaded == kStopPending ? Interrupted(err, messages::kStoppedWhileLoading) : loaded;
  const bool hex = FormatOf(c) == ImageFormat::Hex;
  // Random bytes, a UTF-16 text or a binary image named .hex load without
  // a fault, as nothing: writing that would erase the chip. A file of the
  // End Of File record alone is the saved erased image and is written.
  if (hex && report.records == 0) {
    Report(err, messages::kWriteRefused,
           messages::DescribeFileLine(file, false) + "\n" + messages::DescribeHexNoRecords());
    return kExitFileFailed;
  }
  if (const std::string odd = hex ? Oddities(report) : std::string(); !odd.empty()) {
    if (!c.force) {
      Report(err, messages::kWriteRefused,
             messages::DescribeFileLine(file, false) + "\n" + odd + "\n" + messages::kCliForceOddities);
      return kExitFileFailed;
    }
    Report(err, messages::kHexFileOdd, messages::DescribeFileLine(file, false) + "\n" + odd);
  }
  std::ostringstream said;
  int status = kExitOk;
  messages::WriteProgress state;
  {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    status = WriteToChip(c, port.Bus(), image, said, err, errIsTerminal, state);
  }
  err << said.str();
  if (status != kStopPending) return status;
  return Interrupted(err, messages::DescribeWriteCut(state, messages::WriteCut::Stopped, c.chip.size));
}

// Whether the picture of --diff is drawn in colour: --color, or by itself
// only on a terminal and not when NO_COLOR is set to anything.
bool UseColour(const Command& c, bool outIsTerminal) {
  if (c.colour != ColourWhen::Auto) return c.colour == ColourWhen::Always;
  const char* noColour = std::getenv("NO_COLOR");
  return outIsTerminal && (noColour == nullptr || *noColour == '\0');
}

int Compare(const Command& c, const PortAccess& access, std::istream& in, std::ostream& out, std::ostream& err,
            bool outIsTerminal) {
  Image image;
  const std::string& file = c.file;
  HexLoadReport report;
  if (const int loaded = LoadImage(c, image, in, err, report, messages::kCompareRefused); loaded != kExitOk)
    return loaded == kStopPending ? Interrupted(err, messages::kStoppedWhileLoading) : loaded;
  if (const std::string odd = FormatOf(c) == ImageFormat::Hex ? Oddities(report) : std::string(); !odd.empty())
    Report(err, messages::kHexFileOdd, messages::DescribeFileLine(file, false) + "\n" + odd);
  std::ostringstream said;
  int status = kExitOk;
  // --diff needs every byte of the chip, not just the reading up to the
  // first difference.
  Image chip;
  {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    SpiBus& bus = port.Bus();
    std::uint8_t register_ = 0;
    status = CheckChip(c, bus, said, register_);
    if (status == kExitOk && c.diff) {
      chip.assign(image.size(), ErasedByte);
      const LinkResult r = ReadWholeChip(bus, c.chip, chip);
      if (r == LinkResult::Ok) {
        // The part's permanent block is the chip's: neither counted nor
        // marked in the picture.
        const std::optional<PermanentChange> change = FirstPermanentChange(c.chip, chip, image);
        if (change)
          std::copy(chip.begin() + change->block.first, chip.begin() + change->block.last + 1,
                    image.begin() + change->block.first);
        CompareResult result = CompareBytes(chip, image);
        if (change) result.permanentLeftOut = change->address;
        if (const int width = WiderChipAnswered(c, bus, chip); width != 0)
          Report(said, messages::kWiderChipWarning, messages::DescribeWiderChip(width));
        status = ShowComparison(result, c, bus, said);
      } else {
        status = LinkFailed(said, c.port, bus, r);
      }
    } else if (status == kExitOk) {
      status = ShowComparison(CompareWholeChip(bus, c.chip, image), c, bus, said);
    }
  }
  err << said.str() << std::flush;
  if (status == kStopPending) return Interrupted(err, messages::kCliStoppedComparing);
  if (c.diff && (status == kExitOk || status == kExitDiffers)) {
    const DiffMarking marking = UseColour(c, outIsTerminal) ? DiffMarking::Colour : DiffMarking::Marker;
    for (const std::string& line : FormatDiff(chip, image, marking)) out << line << '\n';
  }
  return status;
}

int Dump(const Command& c, const PortAccess& access, std::ostream& out, std::ostream& err) {
  Image chip;
  if (const int status =
          ReadWholeChipChecked(c, access, chip, err, messages::DescribeStoppedReading(messages::kCliListingNotShown));
      status != kExitOk)
    return status;
  for (const std::string& line : FormatListingOf(chip)) out << line << '\n';
  return kExitOk;
}

int Run(const Command& c, const PortAccess& access, const RunStreams& s) {
  switch (c.verb) {
    case Verb::Read:
      return Read(c, access, s.out, s.err);
    case Verb::Write:
      return Write(c, access, s.in, s.err, s.errIsTerminal);
    case Verb::Compare:
      return Compare(c, access, s.in, s.out, s.err, s.outIsTerminal);
    case Verb::Dump:
    case Verb::JobCheck:
    case Verb::JobRun:
    case Verb::JobLog:
      break;
  }
  return Dump(c, access, s.out, s.err);
}

// --chip auto: the chip found from its answers, in a session of its own
// before the command's, so that the command then runs as for --chip NAME.
// kExitOk with `found` the command for that chip, or the status of what
// was reported.
int DetectChipFirst(const Command& c, const PortAccess& access, std::ostream& err, Command& found) {
  std::ostringstream said;
  ChipDetection detection;
  const int status = [&]() -> int {
    PortSession port;
    if (!port.Open(c.port, access, err, c.verbose)) return kExitPortFailed;
    SpiBus& bus = port.Bus();
    std::uint8_t register_ = 0;
    if (const int checked = CheckChip(c, bus, said, register_); checked != kExitOk) return checked;
    detection = DetectChip(bus);
    if (detection.outcome == ChipDetection::Outcome::LinkFailed) return LinkFailed(said, c.port, bus, detection.link);
    return kExitOk;
  }();
  err << said.str();
  if (status == kStopPending) return Interrupted(err, "");
  if (status != kExitOk) return status;
  if (detection.outcome != ChipDetection::Outcome::Found || detection.type == nullptr) {
    Report(err, messages::kChipNotDetected, messages::DescribeChipNotDetected(detection));
    return kExitLinkFailed;
  }
  if (c.autoPage > detection.type->size) {
    Report(err, messages::DescribeBadValue(messages::OptionValue::Page, std::to_string(c.autoPage),
                                           detection.type->size),
           "");
    return kExitUsage;
  }
  found = c;
  found.chip = GeometryOf(*detection.type, c.autoPage);
  found.detectChip = false;
  found.verbose = false;  // the bus was told once
  Report(err, messages::DescribeChipDetected(*detection.type, found.chip.page), "");
  return kExitOk;
}

}  // namespace

int RunCommand(const Command& c, const PortAccess& access, const RunStreams& streams, const StopRequest& stop) {
  // A job's station keeps its own stop request for its threads.
  if (IsJobVerb(c.verb)) return RunJobCommand(c, access, streams, stop);
  const StopWatch watch(stop);
  Command detected;
  if (c.detectChip) {
    if (const int status = DetectChipFirst(c, access, streams.err, detected); status != kExitOk) return status;
  }
  const int status = Run(c.detectChip ? detected : c, access, streams);
  // A stop that came when no transaction was left to refuse, or while a
  // file was being read, still ends the run as a stopped one.
  if (const int signal = StopSignal(); signal != 0 && !stopReported)
    return Interrupted(streams.err, status == kExitOk ? messages::kCliStoppedAfterEnd : "");
  return status;
}

}  // namespace cli
