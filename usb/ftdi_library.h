// The few calls of libftdi (Debian's libftdi1) that the FTDI bus makes,
// behind an interface of our own, so that tests put a model of the chip at
// the library's boundary: the real implementation (usb/libftdi_library.cpp)
// passes each call on to libftdi and nothing more; on Windows
// usb/ftdi_d2xx_library_win32.cpp passes them on to FTDI's own D2XX library
// (ftd2xx.dll, which FTDI's driver installs), loaded when first needed and
// declared here by ourselves, never linked or shipped. One Context is one libftdi
// context: made by NewContext() (ftdi_new), freed when it goes
// (ftdi_usb_close if it is still open, then ftdi_free).
//
// Every call returns what libftdi returns: 0 or a count of bytes for
// success, a negative code for a failure (kNotFound and the others below).
// Nothing here retries, sleeps or words anything. A Context serves one
// thread, like libftdi itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace usb::ftdi {

// The MPSSE-capable interfaces of an FT2232H (the FT232H has only A).
enum class Interface { A, B };

// libftdi's modes for ftdi_set_bitmode.
inline constexpr std::uint8_t kBitmodeReset = 0x00;  // back to the UART or FIFO the chip powers up in
inline constexpr std::uint8_t kBitmodeMpsse = 0x02;  // the MPSSE takes over the interface's pins

// What ftdi_usb_open_desc_index returns when it fails, as far as a user can
// act on it (libftdi 1.5).
inline constexpr int kNotFound = -3;      // no such device (also: its configuration could not be set)
inline constexpr int kCannotOpen = -4;    // libusb_open refused: on Linux, no right to the device node
inline constexpr int kCannotClaim = -5;   // the interface is held by another program, or by a kernel driver
                                          // that could not be detached
inline constexpr int kNoPermission = -8;  // the kernel driver could not be detached: no right to
// What ftdi_write_data and ftdi_read_data return when the bulk transfer
// fails, as it does once the device has been unplugged.
inline constexpr int kTransferFailed = -1;
// The open's results of a library that is loaded when first needed (FTDI's
// D2XX on Windows), beyond libftdi's own: the library is not installed, or
// it lacks a function the bus calls (MissingFunction names it).
inline constexpr int kNoLibrary = -100;
inline constexpr int kLibraryTooOld = -101;

// An FTDI board as a library lists it, for choosing one: its vendor and
// product, and the serial number that OpenSerial finds it by (empty where
// the board has none or the library could not read it). A board with
// several interfaces (FT2232H) is listed once, by its serial without the
// interface's letter.
struct ListedBoard {
  int vendor = 0;
  int product = 0;
  std::string serial;
};

class Context {
 public:
  virtual ~Context() = default;
  Context() = default;
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  virtual int SetInterface(Interface which) = 0;  // ftdi_set_interface, before the open
  // ftdi_usb_open_desc_index without description or serial: the index-th
  // device (from 0) with this vendor and product. libftdi detaches the
  // ftdi_sio kernel driver from the interface itself.
  virtual int OpenIndex(int vendor, int product, unsigned index) = 0;
  // The device whose serial number is `serial` (as the library lists it;
  // on an FT2232H also the serial without the interface's letter, then
  // SetInterface's interface), of FTDI's H-series chips.
  virtual int OpenSerial(const std::string& serial) = 0;
  virtual int UsbReset() = 0;                                            // ftdi_usb_reset
  virtual int SetLatencyTimer(std::uint8_t milliseconds) = 0;           // ftdi_set_latency_timer, 1 to 255
  virtual int SetBitmode(std::uint8_t pinMask, std::uint8_t mode) = 0;  // ftdi_set_bitmode
  virtual int WriteData(const std::uint8_t* data, int size) = 0;        // ftdi_write_data: all, or a failure
  // ftdi_read_data: what has arrived, up to `size`; 0 when nothing did
  // within one USB read (the chip sends a packet every latency period).
  virtual int ReadData(std::uint8_t* data, int size) = 0;
  // ftdi_tciflush: what the chip holds for the host, and what libftdi has
  // buffered of it, thrown away.
  virtual int PurgeReplies() = 0;
  virtual int UsbClose() = 0;  // ftdi_usb_close

  // The FT232H and FT2232H boards plugged in now, in the order OpenIndex
  // counts them (per vendor and product), into *boards: 0, or a negative
  // code (kNoLibrary, kLibraryTooOld, a failure of the library's own) with
  // *boards empty. Needs no open and leaves the context as it was; a board
  // in use by another program is listed too (libftdi: without its serial,
  // which it reads by opening the board).
  virtual int ListBoards(std::vector<ListedBoard>* boards) = 0;

  // The library behind the context, for what the user is told: the maker's
  // DLL ("ftd2xx.dll") where it is one loaded at run time, empty for libftdi.
  virtual std::string LibraryName() const { return {}; }
  // After kLibraryTooOld: the function the library lacks.
  virtual std::string MissingFunction() const { return {}; }
};

// What makes a context: NewContext in the programs, a fake's in tests. Null
// from it: no context could be made.
using ContextFactory = std::function<std::unique_ptr<Context>()>;

// A context of the system's library, or null when none could be made (no
// memory, or libusb cannot start). On Windows the context is made even when
// ftd2xx.dll is missing or too old: its open says so (kNoLibrary,
// kLibraryTooOld).
std::unique_ptr<Context> NewContext();

// NewContext where the build has a library for the FTDI chips: libftdi on
// Linux, FTDI's D2XX (ftd2xx.dll, loaded when first needed) on Windows.
ContextFactory SystemContexts();

// The backends NewContext chooses from (usb/ftdi_contexts.cpp on Linux:
// libftdi; usb/ftdi_contexts_win32.cpp on Windows: D2XX first, then libftdi
// for a board bound to WinUSB, where the build has it). NewLibftdiContext
// is null where the build has no libftdi (usb/no_libftdi_library.cpp);
// NewD2xxContext exists on Windows only.
std::unique_ptr<Context> NewLibftdiContext();
std::unique_ptr<Context> NewD2xxContext();

}  // namespace usb::ftdi
