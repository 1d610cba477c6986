// Which backend serves a port name. The one place that knows every backend:
// the operating system's serial ports (serial/), the simulated bridge and
// chip (sim/), and bridges on another machine. Each backend depends only on
// the Port interface of serial/serial_port.h; callers open every kind of port
// through OpenSerialPort here and never pick a backend themselves.
//
// Port names. The link always asks for "\\.\COMn". When the environment
// variable EEP25_COMn is set (EEP25_COM3=/dev/ttyUSB0), its value names the
// port instead, else the mapping saved for COMn (ports/port_map.h);
// otherwise Windows opens "\\.\COMn" itself and POSIX opens
// /dev/ttyS<n-1>. The values "sim" (contents in memory for the run) and
// "sim:PATH" (256 bytes kept in the file PATH) name the simulator (also with
// a chip, "sim:25x640" and "sim:25x640:PATH", or a maker's part of
// chips/part_table.h, "sim:25AA02E48"; a first field shaped like a chip's
// name that no chip has is refused, UnknownChip), and
// "rfc2217://HOST:PORT" a port that a server on another machine exports over
// RFC 2217 (rfc2217/rfc2217_port.h). Nothing falls back to the simulator on
// its own: only a mapping selects it.
//
// Options. A name may end in options after a question mark:
// "NAME?baud=115200". The first '?' of the name starts them; they are
// key=value pairs separated by '&', each key at most once. A value runs to
// the next '&' or the end: it can hold a '?' or a '=', never a '&'; and the
// name before the options (a simulator's chip file too) never holds a '?'.
// Known keys:
//   baud   the line speed to set, a decimal number from 1 to 4294967295
//          without leading zeros; taken by the system's own ports and by
//          rfc2217:// ports, not by the simulator. Without it the port keeps
//          the speed it has.
//   latency  the simulator only: milliseconds (0 to kLatencyLimitMs,
//          decimal) that a USB serial adapter adds to each reply
//          ("sim:25x640?latency=16"), for benchmarks of what a real adapter
//          costs.
//   socket the simulator only: a path, as text (UTF-8, not empty, without
//          '&'): the chip is in its socket while a file of that path exists
//          and the bridge reads as no chip while it does not, looked at as
//          each transaction begins ("sim:25AA02E48:chip.bin?socket=in",
//          sim/bridge.h), so that a test or a trial run inserts and removes
//          chips by creating and deleting the file. A relative path is taken
//          from the current folder at each look.
//   spi    serprog programmers and the programmers that are not serial
//          ports: the SPI clock in Hz, a decimal number from 1 to
//          4294967295. A serprog programmer is asked for it at open
//          (S_CMD_S_SPI_FREQ; without it the programmer keeps its own);
//          for "ch341a:" and "spidev:" it is the fastest clock to use
//          ("spidev:/dev/spidev0.0?spi=500000").
//
// "serprog:DEVICE" (a programmer on the local port DEVICE, which takes
// ?baud=N) and "serprog://HOST:PORT" (one over plain TCP) name serprog
// programmers (serprog/serprog_open.h). "ch341a:" (the first CH341A USB
// programmer) or "ch341a:BUS-ADDRESS" (the one at that USB bus number and
// address, as lsusb shows them: "ch341a:1-4") and "spidev:/dev/spidevB.C"
// (the kernel's SPI device on Linux) name programmers that are not serial
// ports, as do "ftdi:" and "ftdi:VID:PID[:INDEX]" (an FTDI board's MPSSE).
// All of them are SPI buses of their own, not serial ports: OpenBus
// (ports/bus.h) opens them, OpenSerialPort refuses them (BadName).
// A backend that cannot honour an option refuses the name (BadName) rather
// than ignore it.
//
// Every prefix is read in any case ("CH341A:" is "ch341a:") and handed to
// its backend as the table spells it; a prefix one edit away from a
// backend's ("ch341:", "serprg:") is refused with that backend's prefix
// (UnknownPrefix) rather than taken for a device path. The prefixes, the
// options each backend takes and how each is opened are one table,
// ports/programmers.h; Resolve reads a name against it once, and the open,
// the message of a refusal and the hint about a line speed all use that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial/serial_port.h"

namespace ports {

// The longest ?latency= taken: the link waits 500 ms for a reply
// (kReplyBound, device/dtr_bridge.h), so with a longer one no reply would
// ever come in time and every run would fail as if no bridge answered.
inline constexpr std::uint32_t kLatencyLimitMs = 500;

// The backends a name can select (serial/serial_port.h, where an
// OpenError carries the one that refused).
using Backend = serial::Backend;

// The backend that serves `name`, a resolved name without its options
// (Resolve(name).backend).
Backend BackendOf(std::string_view name);
// Whether `name` (resolved, without options) is reached over TCP
// (rfc2217://, serprog://), so that no line speed of this machine applies.
bool IsNetworkName(std::string_view name);

// What the options of a name ask for.
struct PortOptions {
  std::optional<std::uint32_t> baud;       // ?baud=N
  std::optional<std::uint32_t> latencyMs;  // ?latency=N
  std::optional<std::uint32_t> spiHz;      // ?spi=N
  std::optional<char> ftdiInterface;       // ?interface=A|B, as 'A' or 'B'
  std::optional<std::string> socket;       // ?socket=PATH, the path as written (UTF-8)

  bool empty() const {
    return !baud.has_value() && !latencyMs.has_value() && !spiHz.has_value() && !ftdiInterface.has_value() &&
           !socket.has_value();
  }
  friend bool operator==(const PortOptions&, const PortOptions&) = default;
};

// A name split into the bare name and its options.
struct SplitName {
  enum class Problem {
    None,
    Malformed,   // a '?' with nothing after it, an empty pair, a pair without '='
    UnknownKey,  // a key this program does not know
    BadValue,    // a value out of range or not a number, or an empty path
    Repeated,    // the same key twice
  };
  std::string name;     // everything before the first '?'
  PortOptions options;  // empty when there are none or on a problem
  Problem problem = Problem::None;
  std::string item;  // for a problem: the key=value pair (or text) at fault
};

// Splits `text` at its first '?' and reads the options after it.
SplitName SplitPortOptions(std::string_view text);

// Why a resolved name cannot be opened as it stands, before any backend is
// asked: a problem of its options, options its backend cannot honour, or a
// simulator's chip that does not exist.
enum class NameProblem {
  None,
  BadOptions,          // SplitPortOptions found a problem
  OptionNotSupported,  // the backend of the name takes no such option
  UnknownChip,         // "sim:25x999", "sim:25x64:PATH": shaped like a chip's name, but no chip has it
  BadProgrammer,       // "ch341a:" with something else than BUS-ADDRESS, "spidev:" without a path,
                       // "ftdi:" with something else than VID:PID[:INDEX]
  UnknownPrefix,       // "ch341:", "serprg:": a prefix one edit away from a backend's
};
// Resolve(name).problem.
NameProblem CheckPortName(std::string_view name);

struct ProgrammerRow;

// A port name read once: what EEP25_COMn or the saved mapping made of it,
// the backend its prefix selects (ports/programmers.h), its options, and
// what is wrong with it, if anything. The open, the message of a refusal
// and the hint about a line speed all take this one value.
struct ResolvedName {
  std::string device;  // the resolved name with its options, as a refusal shows it
  std::string name;    // the bare name, without options; its prefix in lower case ("ch341a:1-4")
  std::string field;   // what follows the prefix ("1-4", "/dev/spidev0.0"); the whole name for a device path
  PortOptions options;
  Backend backend = Backend::Device;
  bool network = false;  // reached over TCP (rfc2217://, serprog://)
  bool port = true;      // a serial port (under the DTR bridge), not an SPI bus of its own
  const ProgrammerRow* row = nullptr;
  NameProblem problem = NameProblem::None;
  serial::OpenCause cause;  // for a problem: what exactly, as an open refused with it carries it
};

// Maps `path` as ResolvePortName does (reading the environment and the
// saved mapping once), then reads the result's options and prefix.
ResolvedName Resolve(const std::string& path);

// Whether eep25-cli's --port takes `text` as a port name (COMn aside, which
// it reads itself): a name a backend's prefix or word selects, or a path
// (holding '/' or '\\'). A prefix alone that names nothing ("sim:") and a
// word without either ("ch341") are not.
bool IsPortName(std::string_view text);

// For a name whose prefix is one edit away from a backend's ("ch341:",
// "serprg:/dev/ttyACM0"): that backend's prefix ("ch341a:"); else empty.
std::string_view NearestPrefix(std::string_view text);

// For a name whose problem is UnknownChip: the field taken for a chip
// ("25x999"), and the chips a simulator can hold, smallest first.
struct UnknownChip {
  std::string field;
  std::vector<std::string> known;
};
UnknownChip UnknownChipOf(std::string_view name);

// The path that names COM`number`: "\\.\COM<number>", the form every
// program asks for and ResolvePortName maps. A number below 1 names no port
// and gives an empty path.
std::string ComPortPath(long long number);

// What EEP25_COMn maps "\\.\COMn" to, else what the saved mapping of the
// window's "ポートの割り当て" dialog does (ports/port_map.h, COM1 to COM10),
// else the platform's own name for it ("\\.\COMn" on Windows,
// /dev/ttyS<n-1> on POSIX). Any other path is returned unchanged. Reads the
// environment and the saved mapping at each call.
std::string ResolvePortName(const std::string& path);

// Resolves `path`, then opens the bare name with the backend that serves it
// and the options it carries. Returns null on failure, with the reason in
// *error when given; error->device is the resolved name with its options,
// error->backend the backend the name selected, and error->cause what was
// wrong with the name's options or its chip when that refused it. A
// programmer's name (Ch341a, Spidev) gives BadName here: it is no serial
// port.
// `stop`, when given, is asked while the open waits on a far end (an RFC
// 2217 server's negotiation): once it says true, the open ends with the
// cause Stopped.
std::unique_ptr<serial::Port> OpenSerialPort(const std::string& path, serial::OpenError* error = nullptr,
                                             const std::function<bool()>& stop = {});

// What follows "ch341a:" or "spidev:" in a programmer's bare name: the
// selector or the path (empty for a bare "ch341a").
std::string_view ProgrammerField(std::string_view name);

}  // namespace ports
