// The kernel's SPI device (Linux spidev, /dev/spidevB.C) as an SPI bus
// (device/spi_bus.h), over the seam of spidev/spidev_system.h.
//
// A transaction is one SPI_IOC_MESSAGE with one transfer: the kernel's SPI
// controller holds chip select for it and shifts the frame out while it
// shifts the answer in, at the speed set at open. Mode 0 (the clock idles
// low, data sampled on the rising edge), 8 bits per word, most significant
// bit first, as every 25-series chip takes it. The ioctl is synchronous and
// bounded by the kernel; nothing here waits of its own.
//
// Failures: an ioctl that fails is ReadFailed with its errno (a device that
// went away, ENODEV, with the fault DeviceGone; a message longer than the
// driver's buffer, EMSGSIZE, with the fault TransferTooLong); one that
// reports fewer bytes than the frame is ShortReply with the fault
// DeviceNoAnswer.
//
// Opening: the device must open for reading and writing (ENOENT: no such
// device; EACCES: not in the spi group), take mode 0 and 8 bits, and take
// the speed asked for (?spi=HZ, default kSpidevDefaultHz); a controller that
// refuses it (EINVAL) is SpiClockRefused. Nothing here shows anything.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serial/serial_port.h"
#include "spidev/spidev_system.h"

namespace spidev {

inline constexpr std::uint8_t kSpiMode0 = 0x00;   // SPI_MODE_0: CPOL 0, CPHA 0
inline constexpr std::uint8_t kBitsPerWord = 8;   // whole bytes, as the chips count
// Every 25-series chip takes 1 MHz at its lowest rated voltage (1.8 V), and
// a Raspberry Pi's short leads carry it cleanly.
inline constexpr std::uint32_t kSpidevDefaultHz = 1'000'000;

// The longest transaction the bus takes (FrameLimit): the spidev driver
// copies a message through a buffer of its own and refuses one longer than
// it (EMSGSIZE). That buffer is the driver's bufsiz parameter, 4096 bytes
// unless the system sets it otherwise, so a transaction of this length is
// still one ioctl. A whole 8 KiB chip is three READs. A system that sets a
// smaller buffer (spidev.bufsiz=) gets frames of that, read at open, but
// never below MaxFrame, which every bus takes; a transfer the driver still
// refuses fails with the fault TransferTooLong.
inline constexpr int kMaxTransaction = 4096;

// The frame limit for a driver whose buffer is `bufsiz` bytes (0: not
// known, kMaxTransaction).
int FrameLimitFor(std::uint32_t bufsiz);

class SpidevBus final : public SpiBus {
 public:
  // Over `device`, whose mode, word size and speed are set. The clock must
  // outlive the bus.
  // `frameLimit`: the longest transaction (FrameLimitFor the driver's buffer).
  SpidevBus(std::unique_ptr<Device> device, std::uint32_t hz, serial::Clock& clock, int frameLimit = kMaxTransaction);

  serial::Clock& Clock() override { return clock_; }
  int FrameLimit() const override { return frameLimit_; }
  std::uint32_t Hz() const { return hz_; }

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) override;

 private:
  std::unique_ptr<Device> device_;
  std::uint32_t hz_;
  serial::Clock& clock_;
  int frameLimit_;
};

// Opens `path` through `system` (null: this system has no spidev) at
// `spiHz` (kSpidevDefaultHz when not given). Null with the reason in *why
// when given: its backend is serial::Backend::Spidev, its kind and cause
// say what refused it (cause.item is the path).
std::unique_ptr<SpidevBus> OpenSpidevBus(const std::string& path, std::optional<std::uint32_t> spiHz, System* system,
                                         serial::Clock& clock, serial::OpenError* why);

}  // namespace spidev
