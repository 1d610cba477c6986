#include <ftdi.h>

#include <utility>

#include "usb/ftdi_library.h"

namespace usb::ftdi {
namespace {

constexpr int kTransferTimeoutMs = 1000;
constexpr int kVendor = 0x0403;
constexpr int kListedProducts[] = {0x6014, 0x6010};  // FT232H, FT2232H
constexpr std::size_t kSerialRoom = 64;

class LibFtdi final : public Context {
 public:
  explicit LibFtdi(ftdi_context* context) : context_(context) {
    // libftdi waits 5 s for a USB transfer by default; a chip that stopped
    // answering is given up after one.
    context_->usb_read_timeout = kTransferTimeoutMs;
    context_->usb_write_timeout = kTransferTimeoutMs;
  }
  ~LibFtdi() override {
    if (open_) ftdi_usb_close(context_);
    ftdi_free(context_);
  }

  int SetInterface(Interface which) override {
    return ftdi_set_interface(context_, which == Interface::A ? INTERFACE_A : INTERFACE_B);
  }
  int OpenIndex(int vendor, int product, unsigned index) override {
    const int result = ftdi_usb_open_desc_index(context_, vendor, product, nullptr, nullptr, index);
    open_ = result == 0;
    return result;
  }
  int OpenSerial(const std::string& serial) override {
    // libftdi matches the serial only among devices of one vendor and
    // product: FTDI's H-series chips in turn.
    int result = kNotFound;
    for (const int product : {0x6014, 0x6010, 0x6011}) {
      result = ftdi_usb_open_desc_index(context_, 0x0403, product, nullptr, serial.c_str(), 0);
      if (result != kNotFound) break;
    }
    open_ = result == 0;
    return result;
  }
  int UsbReset() override { return ftdi_usb_reset(context_); }
  int SetLatencyTimer(std::uint8_t milliseconds) override { return ftdi_set_latency_timer(context_, milliseconds); }
  int SetBitmode(std::uint8_t pinMask, std::uint8_t mode) override { return ftdi_set_bitmode(context_, pinMask, mode); }
  int WriteData(const std::uint8_t* data, int size) override { return ftdi_write_data(context_, data, size); }
  int ReadData(std::uint8_t* data, int size) override { return ftdi_read_data(context_, data, size); }
  int PurgeReplies() override { return ftdi_tciflush(context_); }
  int UsbClose() override {
    open_ = false;
    return ftdi_usb_close(context_);
  }
  int ListBoards(std::vector<ListedBoard>* boards) override {
    boards->clear();
    if (open_) return kCannotOpen;  // ftdi_usb_get_strings would read the open board's strings
    for (const int product : kListedProducts) {
      ftdi_device_list* list = nullptr;
      const int count = ftdi_usb_find_all(context_, &list, kVendor, product);
      if (count < 0) {
        boards->clear();
        return count;
      }
      for (ftdi_device_list* entry = list; entry != nullptr; entry = entry->next) {
        ListedBoard board{kVendor, product, {}};
        // libftdi reads the strings by opening the board: one that another
        // program holds, or that the user may not open, keeps no serial.
        char serial[kSerialRoom] = {};
        if (ftdi_usb_get_strings(context_, entry->dev, nullptr, 0, nullptr, 0, serial, static_cast<int>(sizeof serial)) == 0)
          board.serial = serial;
        boards->push_back(std::move(board));
      }
      ftdi_list_free(&list);
    }
    return 0;
  }

 private:
  ftdi_context* context_;
  bool open_ = false;
};

}  // namespace

std::unique_ptr<Context> NewLibftdiContext() {
  ftdi_context* context = ftdi_new();
  if (context == nullptr) return nullptr;
  return std::make_unique<LibFtdi>(context);
}

}  // namespace usb::ftdi
