#include "ports/ports.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "ports/port_map.h"
#include "ports/programmers.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "text/ascii.h"
#include "text/decimal.h"

namespace ports {
namespace {

constexpr std::string_view kComPrefix = "\\\\.\\COM";

// The n of "\\.\COMn" (1 to 999, decimal, no leading zero), or 0.
int ComNumber(std::string_view path) {
  if (path.substr(0, kComPrefix.size()) != kComPrefix) return 0;
  return text::ParseDecimal<int>(path.substr(kComPrefix.size()), 1, 999).value_or(0);
}

// A line speed or an SPI clock: 1 to 2^32 - 1.
std::optional<std::uint32_t> ParseSpeed(std::string_view digits) {
  return text::ParseDecimal<std::uint32_t>(digits, 1, std::numeric_limits<std::uint32_t>::max());
}

// The row whose prefix or bare word fits `name` (options already split
// off); the device row when none does.
const ProgrammerRow& RowFor(std::string_view name) {
  const std::span<const ProgrammerRow> rows = ProgrammerRows();
  for (const ProgrammerRow& row : rows) {
    if (!row.prefix.empty() && text::StartsWithIgnoringCase(name, row.prefix)) return row;
    if (!row.bare.empty() && text::EqualsIgnoringCase(name, row.bare)) return row;
  }
  return rows.back();
}

// Whether `a` and `b` are one insertion, deletion or change apart, in any case.
bool OneEditApart(std::string_view a, std::string_view b) {
  if (a.size() > b.size()) std::swap(a, b);
  if (b.size() - a.size() > 1) return false;
  std::size_t i = 0;
  while (i < a.size() && text::AsciiLower(a[i]) == text::AsciiLower(b[i])) ++i;
  if (i == a.size()) return a.size() != b.size();
  const std::size_t skip = a.size() == b.size() ? 1 : 0;  // a change, or b's extra letter
  return text::EqualsIgnoringCase(a.substr(i + skip), b.substr(i + 1));
}

bool IsWordCharacter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The option the row takes not of those given, in the order a refusal names
// them: the socket and the latency first (a simulator's own), the line
// speed last (what most names take).
std::string FirstNotTaken(unsigned notTaken) {
  if (notTaken & kSocket) return "socket";
  if (notTaken & kLatency) return "latency";
  if (notTaken & kSpi) return "spi";
  if (notTaken & kInterface) return "interface";
  return "baud";
}

// The cause of a problem SplitPortOptions found.
serial::OpenCause OptionsCause(const SplitName& split) {
  using What = serial::OpenCause::What;
  serial::OpenCause cause;
  cause.item = split.item;
  switch (split.problem) {
    case SplitName::Problem::None:
      break;
    case SplitName::Problem::Malformed:
      cause.what = What::OptionsMalformed;
      break;
    case SplitName::Problem::UnknownKey:
      cause.what = What::OptionUnknown;
      break;
    case SplitName::Problem::BadValue:
      cause.what = What::OptionBadValue;
      cause.option = split.item.substr(0, split.item.find('='));
      if (cause.option == "latency") cause.bound = std::chrono::milliseconds(kLatencyLimitMs);
      break;
    case SplitName::Problem::Repeated:
      cause.what = What::OptionRepeated;
      break;
  }
  return cause;
}

// Reads `device` (a resolved name with its options) into `resolved`.
void ReadName(ResolvedName& resolved) {
  using What = serial::OpenCause::What;
  const SplitName split = SplitPortOptions(resolved.device);
  const ProgrammerRow& row = RowFor(split.name);
  resolved.row = &row;
  resolved.backend = row.backend;
  resolved.network = row.network;
  resolved.port = row.port;
  // The prefix as the table spells it, so that every backend reads one form.
  if (!row.prefix.empty() && text::StartsWithIgnoringCase(split.name, row.prefix)) {
    resolved.name = std::string(row.prefix) + split.name.substr(row.prefix.size());
    resolved.field = split.name.substr(row.prefix.size());
  } else if (!row.bare.empty()) {
    resolved.name = std::string(row.bare);
  } else {
    resolved.name = split.name;
    resolved.field = split.name;
  }
  if (split.problem != SplitName::Problem::None) {
    resolved.problem = NameProblem::BadOptions;
    resolved.cause = OptionsCause(split);
    return;
  }
  resolved.options = split.options;
  if (row.backend == Backend::Device) {
    if (const std::string_view nearest = NearestPrefix(split.name); !nearest.empty()) {
      resolved.problem = NameProblem::UnknownPrefix;
      resolved.cause.what = What::UnknownPrefix;
      resolved.cause.item = split.name;
      resolved.cause.option = std::string(nearest);
      return;
    }
  }
  if (const unsigned notTaken = OptionsGiven(split.options) & ~row.options; notTaken != 0) {
    resolved.problem = NameProblem::OptionNotSupported;
    resolved.cause.what = What::OptionNotSupported;
    resolved.cause.option = FirstNotTaken(notTaken);
    return;
  }
  if (row.check != nullptr) {
    resolved.cause = row.check(resolved.name);
    if (resolved.cause.what == What::UnknownChip) resolved.problem = NameProblem::UnknownChip;
    else if (resolved.cause.what != What::None) resolved.problem = NameProblem::BadProgrammer;
  }
}

ResolvedName ReadWithoutMapping(std::string_view name) {
  ResolvedName resolved;
  resolved.device = std::string(name);
  ReadName(resolved);
  return resolved;
}

}  // namespace

Backend BackendOf(std::string_view name) { return RowFor(name).backend; }

bool IsNetworkName(std::string_view name) { return RowFor(name).network; }

ResolvedName Resolve(const std::string& path) {
  ResolvedName resolved;
  resolved.device = ResolvePortName(path);
  ReadName(resolved);
  return resolved;
}

std::string_view NearestPrefix(std::string_view text) {
  const std::string_view name = text.substr(0, text.find('?'));
  const std::size_t colon = name.find(':');
  if (colon == std::string_view::npos || colon < 2) return {};
  const std::string_view word = name.substr(0, colon);
  if (!std::all_of(word.begin(), word.end(), IsWordCharacter)) return {};
  std::string_view nearest;
  for (const ProgrammerRow& row : ProgrammerRows()) {
    if (row.prefix.empty()) continue;
    const std::string_view rowWord = row.prefix.substr(0, row.prefix.find(':'));
    if (text::EqualsIgnoringCase(word, rowWord)) return {};
    if (!OneEditApart(word, rowWord)) continue;
    // "serprg://HOST:PORT" is serprog://, "serprg:DEVICE" serprog:.
    if (name.substr(colon).starts_with(row.prefix.substr(rowWord.size()))) return row.prefix;
    if (nearest.empty()) nearest = row.prefix;
  }
  return nearest;
}

bool IsPortName(std::string_view text) {
  const std::string name = SplitPortOptions(text).name;
  if (!NearestPrefix(name).empty()) return false;
  const ProgrammerRow& row = RowFor(name);
  if (row.backend != Backend::Device) return !(row.needsField && name.size() == row.prefix.size());
  return name.find_first_of("/\\") != std::string::npos;
}

SplitName SplitPortOptions(std::string_view text) {
  SplitName split;
  const std::size_t mark = text.find('?');
  split.name = std::string(text.substr(0, mark));
  if (mark == std::string_view::npos) return split;
  const auto fail = [&split](SplitName::Problem problem, std::string_view item) {
    split.options = PortOptions{};
    split.problem = problem;
    split.item = std::string(item);
    return split;
  };
  std::string_view rest = text.substr(mark + 1);
  if (rest.empty()) return fail(SplitName::Problem::Malformed, "?");
  for (;;) {
    const std::size_t amp = rest.find('&');
    const std::string_view item = rest.substr(0, amp);
    const std::size_t eq = item.find('=');
    if (item.empty() || eq == std::string_view::npos || eq == 0) return fail(SplitName::Problem::Malformed, item);
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = item.substr(eq + 1);
    if (key == "baud") {
      if (split.options.baud) return fail(SplitName::Problem::Repeated, item);
      split.options.baud = ParseSpeed(value);
      if (!split.options.baud) return fail(SplitName::Problem::BadValue, item);
    } else if (key == "interface") {
      if (split.options.ftdiInterface) return fail(SplitName::Problem::Repeated, item);
      if (value == "A" || value == "a")
        split.options.ftdiInterface = 'A';
      else if (value == "B" || value == "b")
        split.options.ftdiInterface = 'B';
      else
        return fail(SplitName::Problem::BadValue, item);
    } else if (key == "latency") {
      if (split.options.latencyMs) return fail(SplitName::Problem::Repeated, item);
      split.options.latencyMs = text::ParseDecimal<std::uint32_t>(value, 0, kLatencyLimitMs);
      if (!split.options.latencyMs) return fail(SplitName::Problem::BadValue, item);
    } else if (key == "socket") {
      if (split.options.socket) return fail(SplitName::Problem::Repeated, item);
      if (value.empty()) return fail(SplitName::Problem::BadValue, item);
      split.options.socket = std::string(value);
    } else if (key == "spi") {
      if (split.options.spiHz) return fail(SplitName::Problem::Repeated, item);
      split.options.spiHz = ParseSpeed(value);
      if (!split.options.spiHz) return fail(SplitName::Problem::BadValue, item);
    } else {
      return fail(SplitName::Problem::UnknownKey, item);
    }
    if (amp == std::string_view::npos) break;
    rest = rest.substr(amp + 1);
  }
  return split;
}

std::string_view ProgrammerField(std::string_view name) {
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view() : name.substr(colon + 1);
}

NameProblem CheckPortName(std::string_view name) { return ReadWithoutMapping(name).problem; }

UnknownChip UnknownChipOf(std::string_view name) {
  UnknownChip unknown;
  unknown.field = sim::ReadSimulatorName(SplitPortOptions(name).name).chipField;
  for (const sim::ChipModel& model : sim::ChipModels()) unknown.known.emplace_back(model.name);
  return unknown;
}

std::string ComPortPath(long long number) {
  if (number < 1) return {};
  return std::string(kComPrefix) + std::to_string(number);
}

std::string ResolvePortName(const std::string& path) {
  const int n = ComNumber(path);
  if (n == 0) return path;
  if (PortMapping mapped = MappingOf(n); mapped.source != PortMapping::Source::None) return mapped.name;
#ifdef _WIN32
  return path;
#else
  return "/dev/ttyS" + std::to_string(n - 1);
#endif
}

std::unique_ptr<serial::Port> OpenResolvedPort(const ResolvedName& name, serial::OpenError& why,
                                               const std::function<bool()>& stop) {
  using serial::OpenError;
  why = OpenError{};
  std::unique_ptr<serial::Port> port;
  if (name.problem != NameProblem::None) {
    why.kind = OpenError::Kind::BadName;
    why.cause = name.cause;
  } else if (!name.port) {
    // A programmer, not a port: OpenBus opens it.
    why.kind = OpenError::Kind::BadName;
  } else {
    port = name.row->openPort(name, why, stop);
  }
  why.device = name.device;
  why.backend = name.backend;
  if (port == nullptr && why.kind == OpenError::Kind::None) why.kind = OpenError::Kind::Other;
  if (port != nullptr) {
    why = OpenError{OpenError::Kind::None, name.device, 0, {}};
    why.backend = name.backend;
  }
  return port;
}

std::unique_ptr<serial::Port> OpenSerialPort(const std::string& path, serial::OpenError* error,
                                             const std::function<bool()>& stop) {
  serial::OpenError local;
  return OpenResolvedPort(Resolve(path), error != nullptr ? *error : local, stop);
}

}  // namespace ports
