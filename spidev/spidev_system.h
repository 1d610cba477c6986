// The few calls of the kernel's SPI device interface (Linux spidev) that the
// spidev bus makes, behind an interface of our own, so that tests put a fake
// device at the system's boundary: spidev_system_linux.cpp passes each call
// on to open, ioctl and close and nothing more; on other systems
// spidev_system_none.cpp has none to offer.
//
// Results are the system's errno values (0 for success), so that the bus
// can tell a missing device from a refused permission or speed; a device
// that went away during a transfer is ENODEV.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace spidev {

// One open SPI device. Destroying it closes the descriptor.
class Device {
 public:
  virtual ~Device() = default;
  // SPI_IOC_WR_MODE, SPI_IOC_WR_BITS_PER_WORD, SPI_IOC_WR_MAX_SPEED_HZ and
  // SPI_IOC_RD_MAX_SPEED_HZ: the settings for every later transfer.
  virtual int SetMode(std::uint8_t mode) = 0;
  virtual int SetBitsPerWord(std::uint8_t bits) = 0;
  virtual int SetMaxSpeed(std::uint32_t hz) = 0;
  virtual int MaxSpeed(std::uint32_t* hz) = 0;
  // SPI_IOC_MESSAGE(1): one transfer of `length` bytes, chip select held
  // throughout, `tx` shifted out and `rx` filled at `hz` (0: the device's
  // speed). On success *done is the byte count the kernel reports.
  virtual int Transfer(const std::uint8_t* tx, std::uint8_t* rx, std::uint32_t length, std::uint32_t hz,
                       int* done) = 0;
};

class System {
 public:
  virtual ~System() = default;
  // Opens `path` for reading and writing.
  virtual int Open(const std::string& path, std::unique_ptr<Device>* device) = 0;
  // The spidev driver's buffer in bytes, its bufsiz parameter
  // (/sys/module/spidev/parameters/bufsiz): the longest message it takes.
  // An errno value when it cannot be read (ENOENT: no such parameter).
  virtual int BufferSize(std::uint32_t* bytes) = 0;
};

// The system's own spidev, or null where the system has none (not Linux).
System* SystemSpidev();

}  // namespace spidev
