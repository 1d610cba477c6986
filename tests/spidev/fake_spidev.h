// The kernel's spidev at the system's boundary, for tests: a fake of
// spidev::System and spidev::Device with the project's chip model on the
// controller's pins. One SPI_IOC_MESSAGE with one transfer selects the chip,
// shifts every byte through it and deselects it, as the kernel's SPI core
// does for a transfer without cs_change; the settings ioctls are recorded and
// checked as a controller would (mode 0 to 3, 8 bits, a speed up to the
// controller's limit), and a message longer than the driver's buffer
// (its bufsiz parameter) refused with EMSGSIZE, nothing shifted. Faults: open refused with an errno, a device that is
// no SPI device (its settings ioctls refused), the controller
// gone after N transfers, a transfer the kernel reports short.
#pragma once

#include <cerrno>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "sim/eeprom.h"
#include "spidev/spidev_system.h"

namespace spidev_fake {

using Bytes = std::vector<std::uint8_t>;

struct SpidevModel {
  explicit SpidevModel(serial::Clock& clock) : chip(clock) {}

  sim::Eeprom chip;
  int openErrno = 0;          // Open fails with this (0: opens)
  int settingsErrno = 0;      // the settings ioctls fail with this (ENOTTY: no SPI device)
  std::uint32_t maxHz = 125'000'000;  // faster is EINVAL, as a controller that cannot go there
  int goneAfterTransfers = -1;  // ENODEV from then on (-1: never)
  int shortenNextBy = 0;        // the next transfer reports this many bytes fewer
  std::uint32_t bufsiz = 4096;  // the driver's buffer: a longer message is EMSGSIZE

  std::uint8_t mode = 0xFF;  // as set; 0xFF: never set
  std::uint8_t bits = 0;
  std::uint32_t hz = 0;
  int transfers = 0;           // SPI_IOC_MESSAGE ioctls
  std::vector<Bytes> sent;     // the frame of each
  std::vector<std::uint32_t> transferHz;
  bool open = false;
};

class FakeSpidevDevice final : public spidev::Device {
 public:
  explicit FakeSpidevDevice(SpidevModel& model) : model_(model) { model_.open = true; }
  ~FakeSpidevDevice() override { model_.open = false; }

  int SetMode(std::uint8_t mode) override {
    if (model_.settingsErrno != 0) return model_.settingsErrno;
    if (mode > 3) return EINVAL;
    model_.mode = mode;
    return 0;
  }
  int SetBitsPerWord(std::uint8_t bits) override {
    if (bits != 8) return EINVAL;
    model_.bits = bits;
    return 0;
  }
  int SetMaxSpeed(std::uint32_t hz) override {
    if (hz == 0 || hz > model_.maxHz) return EINVAL;
    model_.hz = hz;
    return 0;
  }
  int MaxSpeed(std::uint32_t* hz) override {
    *hz = model_.hz != 0 ? model_.hz : 500'000;
    return 0;
  }
  int Transfer(const std::uint8_t* tx, std::uint8_t* rx, std::uint32_t length, std::uint32_t hz, int* done) override {
    if (model_.goneAfterTransfers >= 0 && model_.transfers >= model_.goneAfterTransfers) return ENODEV;
    if (length > model_.bufsiz) return EMSGSIZE;
    ++model_.transfers;
    model_.sent.emplace_back(tx, tx + length);
    model_.transferHz.push_back(hz);
    model_.chip.Select();
    for (std::uint32_t i = 0; i < length; ++i) rx[i] = model_.chip.Shift(tx[i]);
    model_.chip.Deselect();
    *done = static_cast<int>(length) - model_.shortenNextBy;
    model_.shortenNextBy = 0;
    return 0;
  }

 private:
  SpidevModel& model_;
};

// Devices by path.
class FakeSpidevSystem final : public spidev::System {
 public:
  std::map<std::string, SpidevModel*> devices;
  int opens = 0;
  // What /sys/module/spidev/parameters/bufsiz says, or its errno.
  std::uint32_t bufsizParameter = 4096;
  int bufsizErrno = 0;

  int BufferSize(std::uint32_t* bytes) override {
    if (bufsizErrno != 0) return bufsizErrno;
    *bytes = bufsizParameter;
    return 0;
  }

  int Open(const std::string& path, std::unique_ptr<spidev::Device>* device) override {
    ++opens;
    const auto found = devices.find(path);
    if (found == devices.end()) return ENOENT;
    if (found->second->openErrno != 0) return found->second->openErrno;
    *device = std::make_unique<FakeSpidevDevice>(*found->second);
    return 0;
  }
};

}  // namespace spidev_fake
