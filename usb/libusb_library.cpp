// usb/usb_library.h over libusb-1.0: each call passed on, the library's
// codes turned into ours. The context is made on first use and lives as long
// as the program (libusb_exit would race other users at exit).
#include <libusb.h>

#include <mutex>

#include "usb/usb_library.h"

namespace usb {
namespace {

Status StatusOf(int code) {
  if (code >= 0) return Status::Ok;
  switch (code) {
    case LIBUSB_ERROR_IO: return Status::Io;
    case LIBUSB_ERROR_INVALID_PARAM: return Status::InvalidParam;
    case LIBUSB_ERROR_ACCESS: return Status::Access;
    case LIBUSB_ERROR_NO_DEVICE: return Status::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND: return Status::NotFound;
    case LIBUSB_ERROR_BUSY: return Status::Busy;
    case LIBUSB_ERROR_TIMEOUT: return Status::Timeout;
    case LIBUSB_ERROR_OVERFLOW: return Status::Overflow;
    case LIBUSB_ERROR_PIPE: return Status::Pipe;
    case LIBUSB_ERROR_INTERRUPTED: return Status::Interrupted;
    case LIBUSB_ERROR_NO_MEM: return Status::NoMemory;
    case LIBUSB_ERROR_NOT_SUPPORTED: return Status::NotSupported;
    default: return Status::Other;
  }
}

TransferStatus TransferStatusOf(libusb_transfer_status status) {
  switch (status) {
    case LIBUSB_TRANSFER_COMPLETED: return TransferStatus::Completed;
    case LIBUSB_TRANSFER_TIMED_OUT: return TransferStatus::TimedOut;
    case LIBUSB_TRANSFER_CANCELLED: return TransferStatus::Cancelled;
    case LIBUSB_TRANSFER_STALL: return TransferStatus::Stall;
    case LIBUSB_TRANSFER_NO_DEVICE: return TransferStatus::NoDevice;
    case LIBUSB_TRANSFER_OVERFLOW: return TransferStatus::Overflow;
    case LIBUSB_TRANSFER_ERROR: break;
  }
  return TransferStatus::Error;
}

// The libusb transfer behind one of ours; freed once it is no longer in
// flight.
struct InFlight {
  libusb_transfer* transfer = nullptr;
  BulkTransfer* ours = nullptr;
  bool done = false;
};

void LIBUSB_CALL Completed(libusb_transfer* transfer) {
  auto* flight = static_cast<InFlight*>(transfer->user_data);
  flight->ours->actual = transfer->actual_length;
  flight->ours->status = TransferStatusOf(transfer->status);
  flight->done = true;
}

class LibusbDevice final : public Device {
 public:
  LibusbDevice(libusb_context* context, libusb_device_handle* handle) : context_(context), handle_(handle) {}
  ~LibusbDevice() override {
    // Nothing may stay in flight past libusb_close: cancel, and give the
    // library a bounded time to hand the transfers back.
    for (InFlight* flight : flights_)
      if (!flight->done) libusb_cancel_transfer(flight->transfer);
    for (int round = 0; round < 20 && Reap() > 0; ++round) {
      timeval tv{0, 10'000};
      libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    }
    libusb_close(handle_);
    // Any transfer still not handed back is left allocated rather than freed
    // under the library's feet.
  }

  Status KernelDriverActive(int interface, bool* active) override {
    const int code = libusb_kernel_driver_active(handle_, interface);
    if (code < 0) return StatusOf(code);
    *active = code == 1;
    return Status::Ok;
  }
  Status DetachKernelDriver(int interface) override { return StatusOf(libusb_detach_kernel_driver(handle_, interface)); }
  Status AttachKernelDriver(int interface) override { return StatusOf(libusb_attach_kernel_driver(handle_, interface)); }
  Status ClaimInterface(int interface) override { return StatusOf(libusb_claim_interface(handle_, interface)); }
  Status ReleaseInterface(int interface) override { return StatusOf(libusb_release_interface(handle_, interface)); }

  Status Submit(BulkTransfer& ours) override {
    libusb_transfer* transfer = libusb_alloc_transfer(0);
    if (transfer == nullptr) return Status::NoMemory;
    auto* flight = new InFlight{transfer, &ours, false};
    // No timeout of the transfer's own: the bus bounds the whole exchange and cancels.
    libusb_fill_bulk_transfer(transfer, handle_, ours.endpoint, ours.buffer, ours.length, Completed, flight, 0);
    ours.status = TransferStatus::Pending;
    ours.actual = 0;
    const int code = libusb_submit_transfer(transfer);
    if (code < 0) {
      libusb_free_transfer(transfer);
      delete flight;
      return StatusOf(code);
    }
    flights_.push_back(flight);
    return Status::Ok;
  }

  Status Cancel(BulkTransfer& ours) override {
    for (InFlight* flight : flights_)
      if (flight->ours == &ours && !flight->done) return StatusOf(libusb_cancel_transfer(flight->transfer));
    return Status::NotFound;
  }

  Status HandleEvents(std::chrono::milliseconds bound) override {
    const long long us = std::chrono::duration_cast<std::chrono::microseconds>(bound).count();
    timeval tv{static_cast<decltype(tv.tv_sec)>(us / 1'000'000), static_cast<decltype(tv.tv_usec)>(us % 1'000'000)};
    const int code = libusb_handle_events_timeout_completed(context_, &tv, nullptr);
    Reap();
    return StatusOf(code);
  }

 private:
  // Frees what the library has handed back; the number still in flight.
  int Reap() {
    int left = 0;
    std::vector<InFlight*> keep;
    for (InFlight* flight : flights_) {
      if (flight->done) {
        libusb_free_transfer(flight->transfer);
        delete flight;
      } else {
        keep.push_back(flight);
        ++left;
      }
    }
    flights_.swap(keep);
    return left;
  }

  libusb_context* context_;
  libusb_device_handle* handle_;
  std::vector<InFlight*> flights_;
};

class Libusb final : public Library {
 public:
  Status List(std::vector<DeviceInfo>* devices) override {
    if (const Status ready = Ready(); ready != Status::Ok) return ready;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    if (n < 0) return StatusOf(static_cast<int>(n));
    devices->clear();
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device_descriptor descriptor{};
      if (libusb_get_device_descriptor(list[i], &descriptor) != 0) continue;
      devices->push_back(DeviceInfo{descriptor.idVendor, descriptor.idProduct, libusb_get_bus_number(list[i]),
                                    libusb_get_device_address(list[i])});
    }
    libusb_free_device_list(list, 1);
    return Status::Ok;
  }

  Status Open(int bus, int address, std::unique_ptr<Device>* device) override {
    if (const Status ready = Ready(); ready != Status::Ok) return ready;
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(context_, &list);
    if (n < 0) return StatusOf(static_cast<int>(n));
    int code = LIBUSB_ERROR_NOT_FOUND;
    for (ssize_t i = 0; i < n; ++i) {
      if (libusb_get_bus_number(list[i]) != bus || libusb_get_device_address(list[i]) != address) continue;
      libusb_device_handle* handle = nullptr;
      code = libusb_open(list[i], &handle);
      if (code == 0) *device = std::make_unique<LibusbDevice>(context_, handle);
      break;
    }
    libusb_free_device_list(list, 1);
    return StatusOf(code);
  }

 private:
  Status Ready() {
    std::call_once(once_, [this] { initCode_ = libusb_init(&context_); });
    return StatusOf(initCode_);
  }

  std::once_flag once_;
  int initCode_ = 0;
  libusb_context* context_ = nullptr;
};

}  // namespace

Library* SystemLibrary() {
  static Libusb library;
  return &library;
}

}  // namespace usb
