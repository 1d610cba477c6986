// spidev/spidev_system.h over open, ioctl and close on Linux.
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "spidev/spidev_system.h"

namespace spidev {
namespace {

int ErrnoOf(int result) { return result < 0 ? errno : 0; }

class LinuxDevice final : public Device {
 public:
  explicit LinuxDevice(int fd) : fd_(fd) {}
  ~LinuxDevice() override { ::close(fd_); }

  int SetMode(std::uint8_t mode) override { return ErrnoOf(::ioctl(fd_, SPI_IOC_WR_MODE, &mode)); }
  int SetBitsPerWord(std::uint8_t bits) override { return ErrnoOf(::ioctl(fd_, SPI_IOC_WR_BITS_PER_WORD, &bits)); }
  int SetMaxSpeed(std::uint32_t hz) override { return ErrnoOf(::ioctl(fd_, SPI_IOC_WR_MAX_SPEED_HZ, &hz)); }
  int MaxSpeed(std::uint32_t* hz) override { return ErrnoOf(::ioctl(fd_, SPI_IOC_RD_MAX_SPEED_HZ, hz)); }

  int Transfer(const std::uint8_t* tx, std::uint8_t* rx, std::uint32_t length, std::uint32_t hz, int* done) override {
    spi_ioc_transfer transfer;
    std::memset(&transfer, 0, sizeof transfer);
    transfer.tx_buf = reinterpret_cast<unsigned long>(tx);
    transfer.rx_buf = reinterpret_cast<unsigned long>(rx);
    transfer.len = length;
    transfer.speed_hz = hz;
    transfer.bits_per_word = 8;
    const int result = ::ioctl(fd_, SPI_IOC_MESSAGE(1), &transfer);
    // A controller that is shutting down (its USB bridge unplugged, its
    // module removed) is as gone for us as one that is no more.
    if (result < 0) return errno == ESHUTDOWN ? ENODEV : errno;
    *done = result;
    return 0;
  }

 private:
  int fd_;
};

// The driver's parameters, as the kernel shows them.
constexpr char kBufsizParameter[] = "/sys/module/spidev/parameters/bufsiz";

class LinuxSystem final : public System {
 public:
  int BufferSize(std::uint32_t* bytes) override {
    const int fd = ::open(kBufsizParameter, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    char text[32] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    const int code = n < 0 ? errno : 0;
    ::close(fd);
    if (n <= 0) return code != 0 ? code : EINVAL;
    std::uint64_t value = 0;
    ssize_t i = 0;
    for (; i < n && text[i] >= '0' && text[i] <= '9'; ++i) {
      value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
      if (value > 0xFFFFFFFFu) return EINVAL;
    }
    if (i == 0) return EINVAL;
    *bytes = static_cast<std::uint32_t>(value);
    return 0;
  }

  int Open(const std::string& path, std::unique_ptr<Device>* device) override {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return errno;
    *device = std::make_unique<LinuxDevice>(fd);
    return 0;
  }
};

}  // namespace

System* SystemSpidev() {
  static LinuxSystem system;
  return &system;
}

}  // namespace spidev
