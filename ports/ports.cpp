#include "ports/ports.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "ports/port_map.h"
#include "rfc2217/rfc2217_port.h"
#include "serial/platform_port.h"
#include "serprog/serprog_open.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "sim/sim_port.h"
#include "text/decimal.h"
#include "usb/ch341a_bus.h"
#include "usb/ftdi_bus.h"

namespace ports {
namespace {

constexpr std::string_view kComPrefix = "\\\\.\\COM";
constexpr std::string_view kCh341aPrefix = "ch341a:";
constexpr std::string_view kSpidevPrefix = "spidev:";
constexpr std::string_view kFtdiPrefix = "ftdi:";

// The n of "\\.\COMn" (1 to 999, decimal, no leading zero), or 0.
int ComNumber(std::string_view path) {
  if (path.substr(0, kComPrefix.size()) != kComPrefix) return 0;
  return text::ParseDecimal<int>(path.substr(kComPrefix.size()), 1, 999).value_or(0);
}

// A line speed or an SPI clock: 1 to 2^32 - 1.
std::optional<std::uint32_t> ParseSpeed(std::string_view digits) {
  return text::ParseDecimal<std::uint32_t>(digits, 1, std::numeric_limits<std::uint32_t>::max());
}

// Whether the backend can honour every option given.
bool Supports(Backend backend, std::string_view name, const PortOptions& options) {
  // Only a simulated chip can be taken out of its socket by a file.
  if (options.socket.has_value() && backend != Backend::Simulator) return false;
  switch (backend) {
    case Backend::Device:
      // A local port sets the speed while it is open (serial/platform_port.h);
      // its latency is the adapter's own.
      return !options.latencyMs.has_value() && !options.spiHz.has_value() && !options.ftdiInterface.has_value();
    case Backend::Simulator:
      // The simulated bridge has no line, but can play an adapter's latency.
      return !options.baud.has_value() && !options.spiHz.has_value() && !options.ftdiInterface.has_value();
    case Backend::Rfc2217:
      // The speed by SET-BAUDRATE; the latency is the network's own.
      return !options.latencyMs.has_value() && !options.spiHz.has_value() && !options.ftdiInterface.has_value();
    case Backend::Serprog:
      // The SPI clock by S_CMD_S_SPI_FREQ; a line speed only where there is
      // a local line, not over plain TCP.
      return !options.latencyMs.has_value() && !options.ftdiInterface.has_value() &&
             !(options.baud.has_value() && serprog::IsTcpName(name));
    case Backend::Ch341a:
    case Backend::Spidev:
      // No line between host and programmer: only the SPI clock.
      return !options.baud.has_value() && !options.latencyMs.has_value() && !options.ftdiInterface.has_value();
    case Backend::Ftdi:
      // The SPI clock, and which of an FT2232H's two MPSSEs.
      return !options.baud.has_value() && !options.latencyMs.has_value();
  }
  return false;
}

}  // namespace

Backend BackendOf(std::string_view name) {
  if (name == "sim" || name.substr(0, 4) == "sim:") return Backend::Simulator;
  if (rfc2217::IsRfc2217Name(name)) return Backend::Rfc2217;
  if (serprog::IsSerprogName(name)) return Backend::Serprog;
  if (name == "ch341a" || name.substr(0, kCh341aPrefix.size()) == kCh341aPrefix) return Backend::Ch341a;
  if (name.substr(0, kSpidevPrefix.size()) == kSpidevPrefix) return Backend::Spidev;
  if (name == "ftdi" || name.substr(0, kFtdiPrefix.size()) == kFtdiPrefix) return Backend::Ftdi;
  return Backend::Device;
}

bool IsNetworkName(std::string_view name) { return rfc2217::IsRfc2217Name(name) || serprog::IsTcpName(name); }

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

namespace {

NameProblem ProblemOf(const SplitName& split) {
  if (split.problem != SplitName::Problem::None) return NameProblem::BadOptions;
  if (!Supports(BackendOf(split.name), split.name, split.options)) return NameProblem::OptionNotSupported;
  // Refused here, before the simulator is asked, so that no file is made.
  if (BackendOf(split.name) == Backend::Simulator &&
      sim::ReadSimulatorName(split.name).problem == sim::SimulatorName::Problem::UnknownChip)
    return NameProblem::UnknownChip;
  if (BackendOf(split.name) == Backend::Ch341a && !ProgrammerField(split.name).empty() &&
      !usb::ParseCh341aSelector(ProgrammerField(split.name)))
    return NameProblem::BadProgrammer;
  if (BackendOf(split.name) == Backend::Spidev && ProgrammerField(split.name).empty())
    return NameProblem::BadProgrammer;
  if (BackendOf(split.name) == Backend::Ftdi && !usb::ftdi::ParseFtdiSelector(ProgrammerField(split.name)))
    return NameProblem::BadProgrammer;
  return NameProblem::None;
}

}  // namespace

namespace {

// What ProblemOf found in `split`, as the cause of the refused open.
serial::OpenCause NameCause(const SplitName& split, Backend backend) {
  using What = serial::OpenCause::What;
  serial::OpenCause cause;
  cause.item = split.item;
  switch (split.problem) {
    case SplitName::Problem::None:
      break;
    case SplitName::Problem::Malformed:
      cause.what = What::OptionsMalformed;
      return cause;
    case SplitName::Problem::UnknownKey:
      cause.what = What::OptionUnknown;
      return cause;
    case SplitName::Problem::BadValue:
      cause.what = What::OptionBadValue;
      cause.option = split.item.substr(0, split.item.find('='));
      if (cause.option == "latency") cause.bound = std::chrono::milliseconds(kLatencyLimitMs);
      return cause;
    case SplitName::Problem::Repeated:
      cause.what = What::OptionRepeated;
      return cause;
  }
  cause.item.clear();
  if (!Supports(backend, split.name, split.options)) {
    cause.what = What::OptionNotSupported;
    // The first option given that the backend does not take on its own.
    const PortOptions& given = split.options;
    const auto alone = [&](PortOptions one) { return Supports(backend, split.name, one); };
    const auto only = [](auto PortOptions::*member, const auto& value) {
      PortOptions one;
      one.*member = value;
      return one;
    };
    if (given.socket && !alone(only(&PortOptions::socket, given.socket)))
      cause.option = "socket";
    else if (given.latencyMs && !alone(only(&PortOptions::latencyMs, given.latencyMs)))
      cause.option = "latency";
    else if (given.spiHz && !alone(only(&PortOptions::spiHz, given.spiHz)))
      cause.option = "spi";
    else if (given.ftdiInterface && !alone(only(&PortOptions::ftdiInterface, given.ftdiInterface)))
      cause.option = "interface";
    else
      cause.option = "baud";
    return cause;
  }
  if (ProblemOf(split) == NameProblem::BadProgrammer) {
    cause.what = What::ProgrammerName;
    cause.item = std::string(ProgrammerField(split.name));
    return cause;
  }
  if (ProblemOf(split) == NameProblem::UnknownChip) {
    cause.what = What::UnknownChip;
    const UnknownChip unknown = UnknownChipOf(split.name);
    cause.item = unknown.field;
    cause.known = unknown.known;
  }
  return cause;
}

}  // namespace

NameProblem CheckPortName(std::string_view name) { return ProblemOf(SplitPortOptions(name)); }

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

std::unique_ptr<serial::Port> OpenSerialPort(const std::string& path, serial::OpenError* error,
                                             const std::function<bool()>& stop) {
  using serial::OpenError;
  OpenError local;
  OpenError& why = error != nullptr ? *error : local;
  why = OpenError{};
  const std::string device = ResolvePortName(path);
  why.device = device;
  const SplitName split = SplitPortOptions(device);
  const Backend backend = BackendOf(split.name);
  why.backend = backend;
  if (ProblemOf(split) != NameProblem::None) {
    why.kind = OpenError::Kind::BadName;
    why.cause = NameCause(split, backend);
    return nullptr;
  }
  std::unique_ptr<serial::Port> port;
  switch (backend) {
    case Backend::Simulator: {
      sim::AdapterSettings adapter;
      adapter.latency = std::chrono::milliseconds(split.options.latencyMs.value_or(0));
      // Port names are UTF-8 text, whatever the platform's narrow encoding.
      if (const std::optional<std::string>& socket = split.options.socket)
        adapter.socket = std::filesystem::path(std::u8string(socket->begin(), socket->end()));
      port = sim::OpenSimulatedPort(split.name, adapter, &why);
      break;
    }
    case Backend::Device:
      port = serial::OpenPlatformPort(split.name, &why, serial::LineSettings{split.options.baud});
      break;
    case Backend::Rfc2217: {
      rfc2217::Settings settings;
      settings.baud = split.options.baud;
      settings.stop = stop;
      port = rfc2217::OpenRfc2217Port(split.name, settings, &why);
      break;
    }
    case Backend::Serprog:
    case Backend::Ch341a:
    case Backend::Spidev:
    case Backend::Ftdi:
      // A programmer, not a port: OpenBus opens it.
      why.kind = OpenError::Kind::BadName;
      break;
  }
  why.device = device;
  why.backend = backend;
  if (port == nullptr && why.kind == OpenError::Kind::None) why.kind = OpenError::Kind::Other;
  if (port != nullptr) {
    why = OpenError{OpenError::Kind::None, device, 0, {}};
    why.backend = backend;
  }
  return port;
}

}  // namespace ports
