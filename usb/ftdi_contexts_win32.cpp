// Windows: an FTDI board through FTDI's D2XX first, the driver FTDI's boards
// come with, and through libftdi (over libusb and WinUSB) when D2XX does not
// see it, where the build has libftdi: a board whose driver was replaced by
// WinUSB (Zadig) is invisible to D2XX and visible only to libusb. The
// context is the one that opened the board; until one did, D2XX's answer
// stands for both, as the cause that helps most (no D2XX installed, too old,
// no such board), unless libftdi refused the board with a cause of its own.
#include <algorithm>
#include <utility>
#include <vector>

#include "usb/ftdi_library.h"

namespace usb::ftdi {
namespace {

class FirstThatOpens final : public Context {
 public:
  FirstThatOpens(std::unique_ptr<Context> d2xx, std::unique_ptr<Context> libftdi)
      : d2xx_(std::move(d2xx)), libftdi_(std::move(libftdi)) {}

  int SetInterface(Interface which) override {
    channel_ = which;
    return 0;
  }
  int OpenIndex(int vendor, int product, unsigned index) override {
    return Open([&](Context& context) { return context.OpenIndex(vendor, product, index); });
  }
  int OpenSerial(const std::string& serial) override {
    return Open([&](Context& context) { return context.OpenSerial(serial); });
  }
  int UsbReset() override { return active_ != nullptr ? active_->UsbReset() : kNotFound; }
  int SetLatencyTimer(std::uint8_t milliseconds) override {
    return active_ != nullptr ? active_->SetLatencyTimer(milliseconds) : kNotFound;
  }
  int SetBitmode(std::uint8_t pinMask, std::uint8_t mode) override {
    return active_ != nullptr ? active_->SetBitmode(pinMask, mode) : kNotFound;
  }
  int WriteData(const std::uint8_t* data, int size) override {
    return active_ != nullptr ? active_->WriteData(data, size) : kNotFound;
  }
  int ReadData(std::uint8_t* data, int size) override {
    return active_ != nullptr ? active_->ReadData(data, size) : kNotFound;
  }
  int PurgeReplies() override { return active_ != nullptr ? active_->PurgeReplies() : kNotFound; }
  int UsbClose() override {
    if (active_ == nullptr) return 0;
    const int result = active_->UsbClose();
    active_ = nullptr;
    return result;
  }
  // D2XX's boards, then those that only libftdi sees (a board bound to
  // WinUSB): libusb lists a board whatever its driver, but reads the serial
  // only of one bound to WinUSB, so libftdi's boards without a serial are
  // left out once D2XX answered.
  int ListBoards(std::vector<ListedBoard>* boards) override {
    const int first = d2xx_->ListBoards(boards);
    if (first < 0) boards->clear();
    std::vector<ListedBoard> more;
    if (libftdi_ == nullptr || libftdi_->ListBoards(&more) < 0) return first;
    for (ListedBoard& board : more) {
      if (first == 0 && board.serial.empty()) continue;
      const bool listed = std::any_of(boards->begin(), boards->end(), [&](const ListedBoard& b) {
        return !b.serial.empty() && b.serial == board.serial;
      });
      if (!listed) boards->push_back(std::move(board));
    }
    return 0;
  }
  std::string LibraryName() const override { return (active_ != nullptr ? *active_ : *d2xx_).LibraryName(); }
  std::string MissingFunction() const override { return d2xx_->MissingFunction(); }

 private:
  template <typename OpenFn>
  int Open(OpenFn open) {
    if (active_ != nullptr) return kCannotOpen;
    d2xx_->SetInterface(channel_);
    const int first = open(*d2xx_);
    if (first == 0) {
      active_ = d2xx_.get();
      return 0;
    }
    const bool unseen = first == kNotFound || first == kNoLibrary || first == kLibraryTooOld;
    if (!unseen || libftdi_ == nullptr) return first;
    if (const int code = libftdi_->SetInterface(channel_); code < 0) return code;
    const int second = open(*libftdi_);
    if (second == 0) {
      active_ = libftdi_.get();
      return 0;
    }
    return second == kNotFound ? first : second;
  }

  std::unique_ptr<Context> d2xx_;
  std::unique_ptr<Context> libftdi_;
  Context* active_ = nullptr;
  Interface channel_ = Interface::A;
};

}  // namespace

std::unique_ptr<Context> NewContext() {
  return std::make_unique<FirstThatOpens>(NewD2xxContext(), NewLibftdiContext());
}

ContextFactory SystemContexts() { return NewContext; }

}  // namespace usb::ftdi
