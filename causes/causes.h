// The causes of failures, as data: which backend a name selected, why an
// open failed (OpenError, with its OpenCause: exactly what refused it, set
// where it was found), and what a backend knew of a failed transfer beyond
// the system's code (PortFault). They travel up from where they are found
// to messages/, which words them in Japanese without taking a name apart
// again; nothing here words them, opens anything or knows how a backend
// works.
//
// One table for every backend: the values of OpenCause::What and
// PortFault::What are grouped by the backends that find them, each with the
// fields it sets. The ground floor of the program: standard C++ only, so
// that the serial-port interface (serial/serial_port.h), the SPI bus
// (device/spi_bus.h) and every backend can carry them. They are in
// namespace serial, where the port interface that first carried them
// lives.
#pragma once

#include <chrono>
#include <cstdint>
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

}  // namespace serial
