// A fake FT232H (or FT2232H) at libftdi's boundary: the calls of
// usb::ftdi::Context answered by a small model of the chip and its MPSSE,
// with the project's chip model (sim::Eeprom) on its SPI pins.
//
// The model follows FTDI's description of the MPSSE command set, as far as
// the bus uses it: the clock (divisor, divide-by-5 on by default at power-up),
// SET BITS LOW with its direction byte, bytes clocked out on the falling edge
// and in on the rising edge MSB first (0x11, 0x20, 0x31), clock without data
// (0x8F, the one command whose time moves the test's clock), loopback, send
// immediate, and 0xFA plus the byte for any command it does not know. What is
// read goes into the engine's buffer and reaches USB on send immediate, or
// once a latency period has passed: an empty read moves the test's clock on
// by the latency timer, as a real read waits for the chip's next packet.
// Bytes written before the MPSSE mode is set go to the UART, not the engine.
// A purge (ftdi_tciflush) empties what waits for the host; a reset does not,
// as nothing promises that it does. What the engine has read and the host
// has not is held in the chip's buffer towards the host (1 KiB on the
// FT232H): a write whose replies would outgrow it is refused as a write
// that timed out, since a real engine would stop with its buffer full and
// the rest of the write wait for a read that comes only after it. (A real
// chip also buffers some of the write from the host, so this is stricter.)
//
// It records what a test checks: every write as sent, the chip select edges
// with the SCK level at each, the bytes clocked with the chip deselected,
// and the calls made. Faults: no device, an open refused with a code, a
// setup step refused, no MPSSE at all, an unplug after so many writes (the
// writes after it fail; with `midTransfer`, the write that unplugs is
// accepted and only the read fails), a reply that loses its last bytes, a
// reply that comes late.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "sim/eeprom.h"
#include "usb/ftdi_library.h"
#include "usb/ftdi_mpsse.h"

namespace usb::ftdi {

class FakeFtdi {
 public:
  FakeFtdi(sim::Eeprom& chip, serial::FakeClock& clock) : chip_(chip), clock_(clock) {}

  // A libftdi context on this device; the device must outlive it.
  std::unique_ptr<Context> NewContext();

  // The device on the bus.
  int devices = 1;                    // how many of vendor:product are plugged in
  std::uint16_t vendor = 0x0403;
  std::uint16_t product = 0x6014;
  std::string serial = "FT0TEST0";  // what OpenSerial finds it by
  std::string library;                // what the context says it is (LibraryName)
  std::string missingFunction;        // and lacks, after kLibraryTooOld (MissingFunction)
  int interfaces = 1;                 // 1: FT232H; 2: FT2232H
  bool hasMpsse = true;               // false: a chip without one (it ignores the engine's bytes)
  int openResult = 0;                 // a negative code: what OpenIndex returns instead
  int listResult = 0;                 // a negative code: what ListBoards returns instead; else it lists
                                      // the `devices` boards, the first by `serial`, the others
                                      // without one (strings that could not be read)
  int resetResult = 0, latencyResult = 0, bitmodeResult = 0;

  // Faults during use.
  int unplugAfterWrites = -1;         // >= 0: the device goes after this many accepted writes
  bool midTransfer = false;           // the unplugging write is accepted, then the device is gone
  int dropReplyBytes = 0;             // the next reply loses this many of its last bytes,
  int repliesBeforeDrop = 0;          // after this many replies have gone whole
  int lateReplyMs = 0;                // the next reply reaches USB only this much later
  std::size_t hostBuffer = 1024;      // the chip's buffer towards the host (the FT232H's)
  int overflows = 0;                  // writes refused because their replies outgrew it

  // What happened.
  struct Edge {
    bool falling;  // CS# went low
    bool sckHigh;  // SCK's level at that moment
  };
  std::vector<std::vector<std::uint8_t>> writes;  // each accepted WriteData, as sent
  std::vector<Edge> edges;
  int clockedDeselected = 0;   // bytes clocked while CS# was high
  int waitedBytes = 0;         // bytes of clock without data (0x8F), which move the clock on
  int clockedSelectedWithoutData = 0;  // of them, those with CS# low (the chip would see them)
  int reads = 0;               // ReadData calls
  int readsWithData = 0;       // of them, those that returned bytes
  int closes = 0;
  int purges = 0;              // PurgeReplies calls
  bool open = false;
  bool mpsse = false;          // the MPSSE mode is set
  bool divideBy5 = true;
  std::uint16_t divisor = 0;
  bool loopback = false;
  bool threePhase = false;
  bool adaptive = false;
  std::uint8_t pins = 0, direction = 0;
  std::uint8_t latency = 16;
  Interface interfaceSet = Interface::A;
  std::uint32_t SckHz() const { return ftdi::SckHz(divideBy5, divisor); }
  bool Selected() const { return selected_; }

  // Zeroes the counts and the records (not the settings).
  void ClearRecords();
  // Bytes an earlier session left unread, waiting for the host.
  // What the chip holds for the host, whether handed to USB or not yet.
  std::size_t Unread() const { return ready_.size() + pending_.size() + late_.size(); }
  void LeaveUnread(const std::vector<std::uint8_t>& bytes) { ready_.insert(ready_.end(), bytes.begin(), bytes.end()); }

 private:
  friend class FakeContext;
  int Open(int vendorId, int productId, unsigned index);
  int Write(const std::uint8_t* data, int size);
  int Read(std::uint8_t* data, int size);
  void Run();  // executes the complete commands in input_
  void SetPins(std::uint8_t value, std::uint8_t dir);
  std::uint8_t Clock(std::uint8_t mosi);

  sim::Eeprom& chip_;
  serial::FakeClock& clock_;
  bool selected_ = false;
  bool unplugged_ = false;
  int acceptedWrites_ = 0;
  std::vector<std::uint8_t> input_;    // written, not yet executed
  std::vector<std::uint8_t> pending_;  // read from the chip, not yet handed to USB
  std::vector<std::uint8_t> ready_;    // handed to USB, not yet read
  std::vector<std::uint8_t> late_;     // a late reply, and when it reaches USB
  serial::Clock::Duration lateAt_{};
};

}  // namespace usb::ftdi
