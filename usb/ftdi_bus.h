// An FTDI H-series chip (FT232H, or one interface of an FT2232H) in its MPSSE
// mode as an SPI bus (device/spi_bus.h) for a 25-series chip, through libftdi
// (usb/ftdi_library.h). The pins and the command bytes are in
// usb/ftdi_mpsse.h: ADBUS0 SCK, ADBUS1 MOSI, ADBUS2 MISO, ADBUS3 CS#, SPI
// mode 0.
//
// Opening (OpenFtdiBus): the interface chosen, the device opened (libftdi
// detaches the ftdi_sio driver from it), reset, its latency timer at 1 ms,
// the pins handed to the MPSSE, what it held for the host purged, a probe byte the engine must answer as a bad
// command (so a chip that has no MPSSE, or a reply left over from an earlier
// session, is found before the chip is touched), then the clock and the idle
// pins. A failure on the way closes the device again and says which cause.
//
// A transaction is one ftdi_write_data of the whole command batch (select,
// clock out and in, deselect, send immediate) and one read of the frame's
// length, gathered by ftdi_read_data until it is all there. The wait is
// bounded by kReplyMargin plus the time the bits take at the bus's clock, on
// the bus's clock, and by a count of empty reads, so that a clock that does
// not move cannot hold a read forever. A device unplugged before or during a
// transaction is WriteFailed or ReadFailed with the fault DeviceGone
// (libftdi tells a failed bulk transfer by no other sign, and on a working
// bus one fails only when the device has gone or been reset; its code is no
// system error code, so systemCode stays 0), a reply that stops short NoReply
// or ShortReply with the fault DeviceNoAnswer. A reply that did not come in time may still come: before
// the next transaction the chip's replies are purged (ftdi_tciflush), so
// that a late one cannot pass for the next one's. Nothing is retried.
//
// The bus owns its libftdi context and closes the device when it goes; the
// last transaction left CS# high, and the pins stay driven that way until
// the chip is reset or replugged.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "usb/ftdi_library.h"
#include "usb/ftdi_mpsse.h"

namespace usb::ftdi {

inline constexpr std::uint16_t kVendorId = 0x0403;          // FTDI's USB vendor ID
inline constexpr std::uint16_t kFt232hProductId = 0x6014;   // the FT232H
inline constexpr std::uint16_t kFt2232hProductId = 0x6010;  // the FT2232H (interfaces A and B)

// The latency timer: the longest the chip holds a partly filled packet. The
// batches end in "send immediate", so this only bounds how soon an empty
// read returns.
inline constexpr std::uint8_t kLatencyMs = 1;

// Added to the time the bits of a reply take on the wire: the USB round
// trip, with room for a busy host.
inline constexpr std::chrono::milliseconds kReplyMargin{500};

// The longest transaction the bus takes (FrameLimit): 1 KiB. The batch is
// written whole before its reply is read, and while nothing reads, the
// engine's replies pile up in the chip's buffer towards the host: 1 KiB on
// the FT232H, 4 KiB per interface on the FT2232H. A reply that outgrew it
// would stop the engine, and the rest of the batch would then wait for room
// that only the read behind it makes, until the write timed out. A 1 KiB
// frame fits the smaller buffer whole, with the chip's buffer from the host
// (as large) as a margin; its batch (kTransactionOverhead more) and its
// reply are each within one of libftdi's 4096-byte transfers
// (writebuffer_chunksize, readbuffer_chunksize, less the two status bytes
// of each 512-byte packet), so that a transaction stays one write and one
// read. A whole 256-byte chip is then one READ, 8 KiB nine.
inline constexpr int kMaxTransaction = 1024;

// The wait inside a page write's batch before its status is read: the
// write cycle of a 25-series chip, 5 ms for most (10 ms at most for a few,
// which the polls after it then wait for).
inline constexpr std::chrono::milliseconds kCycleWait{5};

// Which device, and how fast.
struct FtdiSettings {
  std::uint16_t vendor = kVendorId;
  std::uint16_t product = kFt232hProductId;
  unsigned index = 0;  // the index-th such device, from 0
  Interface channel = Interface::A;  // not "interface": a macro of the Windows headers
  std::uint32_t spiHz = kDefaultSckHz;
  std::string serial;  // not empty: the device with this serial number, whatever its IDs and index
};

// Which device "ftdi:SELECTOR" names: the first FT232H (empty selector),
// the first device of VID:PID ("0403:6010", one to four hexadecimal digits
// each, as lsusb shows them), or the INDEX-th of them counted from 0
// ("0403:6014:1", decimal, 0 to kMaxIndex), or the device with a serial
// number ("FT1ZX9QB": 1 to kMaxSerial letters and digits, no colon, as the
// library lists it).
struct FtdiSelector {
  std::uint16_t vendor = kVendorId;
  std::uint16_t product = kFt232hProductId;
  unsigned index = 0;
  std::string serial;
  friend bool operator==(const FtdiSelector&, const FtdiSelector&) = default;
};
inline constexpr unsigned kMaxIndex = 127;  // a USB bus holds 127 devices
inline constexpr std::size_t kMaxSerial = 16;  // what FTDI's chips keep of a serial number
// Null when `selector` is none of these.
std::optional<FtdiSelector> ParseFtdiSelector(std::string_view selector);

// Why a bus could not be opened.
enum class OpenCause {
  None,
  NoContext,          // libftdi could not be set up (no memory, or libusb would not start)
  BadInterface,       // the interface cannot be chosen
  NotFound,           // no such device on the USB buses
  NoPermission,       // the device may not be opened: no udev rule gives this user access
  Busy,               // the interface is claimed by another program, or a kernel driver held on to it
  DriverNotDetached,  // the ftdi_sio driver holds the interface and may not be detached by this user
  OpenFailed,         // any other refusal of the open; see libraryCode
  SetupFailed,        // the device refused its reset, latency timer or MPSSE mode; see step
  NoMpsse,            // the device did not answer as an MPSSE engine (no H-series chip, or no MPSSE on
                      // that interface)
  SpeedRefused,       // the SPI clock asked for cannot be made (kSlowestSckHz to kFastestSckHz)
  NoLibrary,          // the library loaded at run time (D2XX) is not installed
  LibraryTooOld,      // that library lacks a function the bus calls (OpenFailure::function)
};

// The call that failed during the setup, for SetupFailed and NoMpsse.
enum class SetupStep { None, Reset, LatencyTimer, BitmodeReset, BitmodeMpsse, Purge, Write, Read };

struct OpenFailure {
  OpenCause cause = OpenCause::None;
  int libraryCode = 0;              // libftdi's negative result, when a call gave one
  SetupStep step = SetupStep::None;
  std::uint32_t requestedHz = 0;    // SpeedRefused: the speed asked for
  FtdiSettings settings = {};       // what was asked for
  std::string library;              // Context::LibraryName() of the context it was opened on
  std::string function;             // LibraryTooOld: the function missing
};

class FtdiBus final : public SpiBus {
 public:
  // A bus on `context`, already open and set up by OpenFtdiBus at `clock`
  // (the SCK setting), waiting on `waitClock`, which must outlive the bus.
  FtdiBus(std::unique_ptr<Context> context, const ClockSetting& clock, serial::Clock& waitClock);
  ~FtdiBus() override;

  serial::Clock& Clock() override { return waitClock_; }
  int FrameLimit() const override { return kMaxTransaction; }
  // Each page in one batch (PageWriteCommands): WREN, the WRITE, the
  // cycle's wait as clock with the chip deselected, RDSR; a page whose
  // chip is still busy then is polled with RDSR at most once a millisecond
  // up to `bound`. A page costs one round trip where the cycle ends within
  // kCycleWait.
  std::optional<LinkResult> StreamWriteCycles(std::span<const Transaction> writes, std::chrono::milliseconds bound,
                                              const CycleDone& done, std::size_t* sent) override;

  // The SCK setting in use.
  const ClockSetting& Sck() const { return sck_; }

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) override;

 private:
  // Writes `batch` and reads `length` reply bytes into `reply`, as
  // Exchange does; the failure's details go to `failure`.
  LinkResult Run(const std::vector<std::uint8_t>& batch, std::uint8_t* reply, int length, int clocked,
                 LinkFailure& failure);

  std::unique_ptr<Context> context_;
  ClockSetting sck_;
  serial::Clock& waitClock_;
  bool stale_ = false;  // the last reply did not all come: purge before the next
};

// What OpenFtdiBus gives: the bus, or null and the failure.
struct FtdiOpened {
  std::unique_ptr<FtdiBus> bus;
  OpenFailure failure;
};

// Opens and sets up the device `settings` names on `context` (null: none
// could be made, NoContext), as described above. The speed is checked before
// anything reaches the device.
FtdiOpened OpenFtdiBus(const FtdiSettings& settings, std::unique_ptr<Context> context,
                       serial::Clock& waitClock = serial::SystemClock());

// Opens the device "ftdi:SELECTOR?spi=HZ&interface=A|B" names, as the
// programs do (ports::OpenBus): through `contexts` (empty: this build has no
// libftdi, NotAvailable), at `spiHz` (none: kDefaultSckHz) on `channel`
// (the interface; none: A). Null with the reason in *why when given:
// why->backend is Ftdi, the kind NotFound, AccessDenied or Busy for those
// refusals, otherwise the cause says (ProgrammerName, NotAvailable,
// NoSuchInterface for B on an FT232H, KernelDriver, SpiClockRefused with the
// speed asked for and the limit it passed, SetupFailed), with libftdi's own
// code in cause.libraryCode.
std::unique_ptr<FtdiBus> OpenFtdiBus(std::string_view selector, std::optional<std::uint32_t> spiHz,
                                     std::optional<Interface> channel, const ContextFactory& contexts,
                                     serial::Clock& clock, serial::OpenError* why);

}  // namespace usb::ftdi
