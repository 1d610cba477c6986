// The serial-port layer: the few things the SPI bridge link needs from a
// serial port, behind one small interface.
//
//   open a port by its path, exclusively;  set or clear DTR;
//   write a whole frame;  read exactly N bytes, with a bound on the wait;
//   throw away input nobody asked for;  say whether input is waiting;  close.
//
// Backends, each in whole files of its own and each depending only on this
// interface: POSIX (termios), Win32, and the simulated bridge-and-chip of
// sim/. Which one serves a port name is decided above them, in ports/.
//
// No call throws. Failures come back as results; the operating system's
// reason travels with them for messages and diagnostics.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace serial {

// The kinds of port a name can select (ports/ picks one for each name).
enum class Backend {
  Device,     // a serial port of the operating system, by its path
  Simulator,  // "sim", "sim:CHIP", "sim:PATH" or "sim:CHIP:PATH"
  Rfc2217,    // "rfc2217://HOST:PORT", a port on another machine
  Serprog,    // "serprog:DEVICE" or "serprog://HOST:PORT", a serprog programmer (an SPI bus, not a port)
  // Programmers that are not serial ports: ports/ opens them as SPI buses.
  Ch341a,     // "ch341a:", "ch341a:INDEX" or "ch341a:BUS-ADDRESS", a CH341A USB programmer
  Spidev,     // "spidev:/dev/spidevB.C", the kernel's SPI device on Linux
  Ftdi,       // "ftdi:", "ftdi:VID:PID[:INDEX]" or "ftdi:SERIAL", an FTDI chip's MPSSE (FT232H, FT2232H)
};

// What exactly stopped an open, set where it was found, so that the message
// for it needs to take nothing apart again. Only the fields its `what` names
// are set.
struct OpenCause {
  enum class What {
    None,                // nothing more than the kind of the error says
    OptionsMalformed,    // `item`: the text after '?' that is no key=value pair
    OptionUnknown,       // `item`: the pair whose key no backend knows
    OptionBadValue,      // `item`: the pair; `option`: its key ("baud", "latency"); for
                         // latency, `bound`: the longest taken
    OptionRepeated,      // `item`: the pair given again
    OptionNotSupported,  // `option`: the key the selected backend does not take
    UnknownChip,         // `item`: the simulator's field taken for a chip; `known`: the chips there are
    UnknownPrefix,       // `item`: the name, whose prefix no backend has; `option`: the backend's prefix
                         // one edit away ("ch341a:" for "ch341:")
    ChipFileSize,        // the simulator's chip file holds `have` bytes, its chip `want`
    SpeedRefused,        // `speed`: the line speed the port cannot be set to
    BadAddress,          // the name is no rfc2217://HOST:PORT
    HostNotFound,        // `host` does not resolve
    ConnectionRefused,   // nothing listens at `host`, port `port`
    NoAnswer,            // no answer from `host` within `bound`
    // The connection to `host` was made, but the server (its text, if any,
    // in the error's message):
    ServerBusy,     // closed it saying that its port is in use
    ServerClosed,   // closed it before it had negotiated
    NoNegotiation,  // did not negotiate within `bound`
    Flooded,        // sent without end (`have` bytes) and never negotiated within `bound`
    // A serprog programmer's handshake (serprog/programmer.h); `host` and
    // `port` set when it is reached over TCP (serprog://):
    ProgrammerSilent,    // not one byte back within `bound`
    NotSerprog,          // bytes came back, but no serprog programmer's answers
    ProgrammerSlow,      // it answered the sync, then not command `have` within `bound`
    ProtocolVersion,     // the programmer speaks protocol version `have`, not 1
    NoSpi,               // the programmer offers no SPI transaction or no SPI bus
    SpiClockRefused,     // `speed`: the SPI clock asked for, which it cannot set
    // A programmer that is not a serial port (backend Ch341a, Spidev or
    // Ftdi); `item` is what follows its prefix ("1-4", "/dev/spidev0.0",
    // "0403:6010"); `libraryCode`, where set, the programmer's library's own
    // result (libftdi's negative codes); with
    // SpiClockRefused, `limit`: the slowest clock the programmer has, or the
    // fastest it takes, 0 when unknown (kind BadName):
    ProgrammerName,   // `item` names no programmer (not BUS-ADDRESS, no path)
    KernelDriver,     // a kernel driver holds it and could not be detached (kind Busy)
    NotAvailable,     // this build or this system has no such programmer (kind BadName)
    SetupFailed,      // it opened, but it would not take its settings (kind Other)
    NoSuchInterface,  // `option`: the interface asked for (?interface=), which the chip has not
                      // (an FT232H has A only) (kind BadName)
    // A programmer reached through its maker's library on Windows
    // (`library`: "ftd2xx.dll", "CH341DLLA64.DLL"):
    NoDriver,       // the library is not installed: neither it nor another way to the programmer
                    // (for the CH341A: no libusb either) (kind NotFound)
    DriverTooOld,   // the library lacks `function`, one the bus calls (kind Other)
    WrongDriver,    // the programmer is there, but bound to a driver that libusb cannot use (on
                    // Windows: not WinUSB) (kind Other)
    // The open was waiting (a programmer's handshake, a server's
    // negotiation) when the caller's stop request said to stop (kind Other).
    Stopped,
  };
  What what = What::None;
  std::string item;
  std::string option;
  std::vector<std::string> known;
  long long have = 0;
  long long want = 0;
  std::uint32_t speed = 0;
  std::string host;
  int port = 0;
  std::chrono::milliseconds bound{};
  std::uint32_t limit = 0;
  // With SpiClockRefused, the clocks the programmer can set, where it has a
  // range (an FTDI MPSSE): the slowest and the fastest, 0 when unknown.
  std::uint32_t slowest = 0;
  std::uint32_t fastest = 0;
  int libraryCode = 0;
  // The maker's library that looked for the programmer (Windows: "ftd2xx.dll",
  // "CH341DLLA64.DLL"); empty when libusb or libftdi did. With NotFound, that
  // library saw no such device (the device may be bound to another driver).
  std::string library;
  std::string function;  // DriverTooOld: the function the library lacks
};

// Why an open failed.
struct OpenError {
  enum class Kind {
    None,          // the open succeeded
    NotFound,      // no such device
    AccessDenied,  // no right to open it (on Linux: not in the dialout group)
    Busy,          // another program holds the port (Windows says "access
                   // denied" for that, so there every such refusal is Busy)
    BadName,       // the name or its EEP25_COMn mapping cannot be used, or it
                   // names no serial port (a file, a folder, /dev/null)
    Other,         // any other refusal; see message
  };
  Kind kind = Kind::None;
  std::string device;   // what the name resolved to: a device path, "sim" or "sim:PATH"
  int systemCode = 0;   // errno or GetLastError(), 0 when none applies
  std::string message;  // the system's own text for systemCode, if any
  // The backend the name selected, and what exactly refused it.
  Backend backend = Backend::Device;
  OpenCause cause = {};
};

// What a backend knows of a failed write or read beyond its system code.
struct PortFault {
  enum class What {
    None,
    ConnectionLost,    // the far end closed or reset the connection
    NotRfc2217Server,  // the far end refused the COM port option: no DTR, so no chip select
    FileNotSaved,      // the far end could not save a file of its own (the simulated chip's); see `file`
    CommandRefused,    // a serprog programmer answered NAK where ACK was due
    NotAnAnswer,       // a serprog programmer answered a byte that is neither ACK nor NAK
    AnswerOutOfStep,   // a serprog programmer's answers came, but out of step: a status where a write
                       // cycle had ended still held WEL (an answer byte went missing before it)
    TransferTooLong,   // the kernel's spidev refused a transfer longer than its buffer (EMSGSIZE);
                       // LinkFailure::expected is the transfer's length
    DeviceGone,        // the device went away during the transfer (a USB programmer unplugged)
    DeviceNoAnswer,    // a programmer that is not a serial port answered none or part of the transfer
  };
  What what = What::None;
  std::string file;  // FileNotSaved: the file, as UTF-8 text
};

// The result of reading a reply.
struct ReadResult {
  enum class Status {
    Ok,       // all requested bytes arrived
    Timeout,  // the bound passed first; `got` bytes had arrived
    Failed,   // an I/O error, end of file or hang-up; `got` bytes had arrived
  };
  Status status = Status::Failed;
  std::size_t got = 0;
  int systemCode = 0;  // for Failed: errno or GetLastError(); EIO for end of file or hang-up
};

// The bounds of a look at pending input (see Port): short beside the link's
// reply bound of 500 ms, long enough to take in several replies' worth.
inline constexpr std::chrono::milliseconds kDrainBound{20};
inline constexpr std::size_t kDrainBytes = 16 * 1024;
inline constexpr std::size_t kMaxHeldInput = 64 * 1024;

// An open serial port. Destroying it closes the port: DTR is cleared and,
// where the backend changed them, the port's earlier settings are restored.
//
// Bytes that nobody asked for (noise, a bridge's greeting at power-up, the
// tail of a reply that came too late) would shift every later reply, so a
// port starts empty: whatever had arrived before the open is discarded by
// the open itself. Read never takes more than it is asked for; whatever else
// has arrived stays waiting, where PendingInput sees it and DiscardInput
// throws it away.
//
// A far end may send without pause (a broken adapter, a hostile server), so
// PendingInput and DiscardInput are bounded, whatever keeps arriving: each
// returns within kDrainBound and takes at most kDrainBytes into the
// program's memory, and a backend never holds more than kMaxHeldInput bytes
// that have not been read. The link asks for a stop between transactions,
// so a drain that returns is also what lets a stop request be heeded; what
// is left of an endless stream then fails the next read or the check after
// it, as any stray input does.
class Port {
 public:
  virtual ~Port() = default;
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;

  // Asserts (true) or clears (false) DTR. False when the system refused.
  virtual bool SetDtr(bool on) = 0;
  // Writes all n bytes, surviving interrupted and partial writes. False on an
  // error, with the reason in LastSystemCode().
  virtual bool Write(const std::uint8_t* data, std::size_t n) = 0;
  // Reads exactly n bytes into data, or stops when `bound` has passed since
  // the call began.
  virtual ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) = 0;
  // Throws away every byte that has arrived and not been read, without
  // waiting for any more (of a stream that does not stop, what the bounds
  // above allow). Bytes still on their way arrive afterwards as usual. False
  // when the system refused, with the reason in LastSystemCode().
  virtual bool DiscardInput() = 0;
  // How many bytes have arrived and wait to be read, at this moment, without
  // waiting for any: 0 when none (or when the system cannot tell). Right after
  // a complete reply, anything here is more than the far end was sent.
  virtual std::size_t PendingInput() = 0;
  virtual int LastSystemCode() const = 0;
  // What the last failed call's failure was, when the backend knows more
  // than LastSystemCode() says (for FileNotSaved the code is an errno
  // value); What::None otherwise, and always for a backend that never does.
  virtual PortFault LastFault() const { return {}; }
};

}  // namespace serial
