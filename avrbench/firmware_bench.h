// The bench: the bridge's real firmware, running on an emulated ATmega328P
// (simavr), with the project's simulated 25-series EEPROM (sim/eeprom.h) on
// its SPI bus, behind a serial::Port. Tests and benchmarks open that port
// and drive the link, the whole-chip operations, eep25-cli and the window
// through machine code that a real board would run.
//
// What is emulated, and how closely:
//   - Time is the AVR's: its cycle count over its clock. The bench is a
//     serial::Clock on that time, so the link's status-poll waits and the
//     chip's write cycle run on it, and a test takes as long as the
//     emulation needs, never as long as the line would.
//   - The serial line is a waveform in each direction (uart_line.h). The
//     host's bytes go out at the line's speed and the AVR's UART samples them
//     at the speed its firmware set, and the other way round; a firmware
//     built for another speed than the line gets what a real one would.
//   - The AVR's receive buffer holds 2 bytes and its shift register a third;
//     a byte that arrives while all three are full is lost (a data overrun),
//     counted in Overruns(), and the reply comes back short.
//   - SPI transfers take 8 periods of the SCK the firmware set. Chip select
//     is the adapter's DTR#: wired to CS# directly, or to PD2 with the
//     firmware driving CS# from PB2 (Wiring); or PB2 alone, driven by a
//     firmware that carries chip select in its commands (serprog), with
//     DTR# wired to nothing.
//   - A DTR change acts once every byte written before it has gone through
//     the firmware and come back, as on a host that waits for its reply.
//     A firmware that answers commands rather than bytes is never idle in a
//     way the bench can see, so on that wiring the bench runs every cycle
//     instead of skipping the firmware's idle loop.
//
// simavr 1.6 differs from the part in ways that matter here, and the bench
// corrects them: it raises receive-complete a frame after a byte is handed
// in and queues 64 bytes (the bench hands in each byte when its stop bit is
// sampled, raises the flag then, and keeps the real depth), it counts a
// parity bit in every frame (the bench sets the frame time from the divisor
// and the frame format), and it ends every SPI transfer 100 us after SPDR is
// written (the bench re-arms that at 8 SCK periods). Its UART's poll sleep
// and console echo are turned off.
//
// One bench, one AVR, one port at a time. Not thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "avrbench/uart_line.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "sim/eeprom.h"

struct avr_t;
struct avr_irq_t;

namespace avrbench {

enum class Wiring {
  Direct,  // DTR# to the EEPROM's CS#
  Pd2,     // DTR# to PD2; the firmware drives CS# from PB2
  InBand,  // DTR# unconnected; the firmware drives CS# from PB2 as its commands say
};

struct BenchConfig {
  std::filesystem::path firmware;   // the ELF image
  std::uint32_t clockHz = 16000000;  // the board's crystal
  Wiring wiring = Wiring::Direct;
  std::uint32_t lineBaud = 9600;     // the host port's speed
};

class FirmwareBench final : public serial::Clock {
 public:
  // Loads and starts the firmware; check Ok() before use.
  explicit FirmwareBench(const BenchConfig& config);
  ~FirmwareBench() override;
  FirmwareBench(const FirmwareBench&) = delete;
  FirmwareBench& operator=(const FirmwareBench&) = delete;

  bool Ok() const { return avr_ != nullptr; }
  const std::string& Error() const { return error_; }
  const BenchConfig& Config() const { return config_; }

  // The chip in the socket; its clock is the bench.
  sim::Eeprom& Chip() { return chip_; }
  // No chip in the socket: MISO floats and its pull-up reads 0xFF.
  void SetChipPresent(bool present) { chipPresent_ = present; }

  // The speed the firmware's UART runs at, from its divisor (0 before the
  // firmware set one).
  double FirmwareBaud() const;
  std::uint32_t LineBaud() const { return config_.lineBaud; }
  // The SCK the firmware set, from SPCR and SPSR.
  std::uint32_t FirmwareSpiHz() const;

  // serial::Clock: the AVR's time; sleeping runs the AVR.
  Duration Now() override;
  void SleepFor(Duration d) override;

  // Counters for tests.
  int Overruns() const { return overruns_; }
  int FramingErrors() const { return framingErrors_; }  // at the AVR's receiver
  int SpiTransfers() const { return spiTransfers_; }
  std::uint64_t HostBytesSent() const { return hostSent_; }  // bytes the host wrote
  std::uint64_t HostSelections() const { return selections_; }  // times DTR was asserted
  bool ChipSelected() const { return chip_.Selected(); }
  std::uint64_t Cycle() const;

  // The host's side, as the port uses it.
  void HostWrite(const std::uint8_t* data, std::size_t n);
  serial::ReadResult HostRead(std::uint8_t* data, std::size_t n, Duration bound);
  void HostSetDtr(bool on);
  std::size_t HostPending();
  void HostDiscard();
  bool HostDtr() const { return dtr_; }

  // Runs the AVR until `cycle` (at least), handling the line on the way;
  // while a read waits, only until its bytes have come.
  void RunUntil(std::uint64_t cycle);

 private:
  static void OnUartOutput(avr_irq_t* irq, std::uint32_t value, void* param);
  static void OnSpiOutput(avr_irq_t* irq, std::uint32_t value, void* param);
  static void OnChipSelectPin(avr_irq_t* irq, std::uint32_t value, void* param);
  static void OnUartSetup(avr_t* avr, std::uint16_t addr, std::uint8_t v, void* param);
  static void OnSpdrWrite(avr_t* avr, std::uint16_t addr, std::uint8_t v, void* param);

  double FirmwareBitCycles() const;
  double LineBitCycles() const;
  unsigned FifoCount() const;
  void PushToUart(std::uint8_t byte);
  void HandleDue();
  bool Quiet() const;
  void Settle();
  std::uint64_t ToCycles(Duration d) const;
  void ApplyChipSelect(bool selected);
  void FollowDtrOnPd2(bool on);

  BenchConfig config_;
  std::string error_;
  avr_t* avr_ = nullptr;
  void* uart_ = nullptr;  // simavr's avr_uart_t of UART0
  void* spi_ = nullptr;   // simavr's avr_spi_t
  avr_irq_t* uartIrq_ = nullptr;
  avr_irq_t* spiIrq_ = nullptr;
  avr_irq_t* pd2Irq_ = nullptr;

  sim::Eeprom chip_;
  bool chipPresent_ = true;
  bool booted_ = false;  // the firmware's start-up has run
  bool spiBusy_ = false;
  bool dtr_ = false;
  bool pb2High_ = true;

  UartLine toAvr_;     // the host's TXD
  UartLine fromAvr_;   // the AVR's TXD
  UartReceiver avrRx_;
  UartReceiver hostRx_;
  double avrRxDue_ = kNever;
  double hostRxDue_ = kNever;
  std::optional<std::uint8_t> shiftHeld_;  // a byte in the receive shift register
  double heldSince_ = 0;
  struct HostByte {
    std::uint8_t byte;
    double at;
  };
  std::deque<HostByte> hostQueue_;  // decoded by the host, in order
  static constexpr std::size_t kNoWant = static_cast<std::size_t>(-1);
  std::size_t hostWant_ = kNoWant;  // RunUntil stops once the host has this many

  friend std::unique_ptr<serial::Port> OpenBenchPort(FirmwareBench& bench, serial::OpenError* error);
  bool portOpen_ = false;

  std::uint64_t pushed_ = 0;  // bytes handed to the firmware
  std::uint64_t echoed_ = 0;  // bytes the firmware sent back
  std::uint64_t hostSent_ = 0;
  std::uint64_t selections_ = 0;
  int overruns_ = 0;
  int framingErrors_ = 0;
  int spiTransfers_ = 0;
};

// A port on the bench: SetDtr is chip select, Write feeds the AVR's UART at
// the line's speed, Read takes what its UART sent, with the bound on the
// bench's time. The bench must outlive the port; one port at a time.
std::unique_ptr<serial::Port> OpenBenchPort(FirmwareBench& bench, serial::OpenError* error = nullptr);

// Where the build put the firmware images (EEP25_FIRMWARE_DIR), or empty
// when they were not built.
std::filesystem::path FirmwareDir();
// The image NAME.elf there, or in its folder of the images only the tests
// use, or empty when it is missing.
std::filesystem::path FirmwareImage(const std::string& name);

}  // namespace avrbench
