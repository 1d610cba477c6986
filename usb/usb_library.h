// The few calls of the USB library (libusb-1.0) that the USB programmers
// make, behind an interface of our own, so that tests put a fake device at
// the library's boundary: the real implementation (usb/libusb_library.cpp)
// passes each call on to libusb and nothing more.
//
//   - Library: the devices on the buses (vendor and product IDs, bus number
//     and address) and opening one of them.
//   - Device: an opened device: the kernel driver on an interface (asked,
//     detached), claiming and releasing the interface, and bulk transfers
//     submitted without waiting (libusb's asynchronous interface): each is
//     queued on its endpoint in the order submitted, and HandleEvents waits
//     up to a bound for completions and records them in the transfers.
//
// The results are Status, libusb's error codes in our own names; transfers
// end with a TransferStatus. Nothing here retries, sleeps or shows anything.
// A Device serves one thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace usb {

// The library's results.
enum class Status {
  Ok,
  Io,           // an input/output error
  InvalidParam, // the call was malformed
  Access,       // no permission to open the device
  NoDevice,     // the device is gone (unplugged)
  NotFound,     // no such device or entity
  Busy,         // the interface is claimed by another program or driver
  Timeout,      // the bound passed
  Overflow,     // the device sent more than the buffer holds
  Pipe,         // the endpoint stalled
  Interrupted,  // a system call was interrupted
  NoMemory,     // the library ran out of memory
  NotSupported, // the operation is not supported on this system
  Other,        // any other error
};

// How a submitted transfer ended.
enum class TransferStatus {
  Pending,    // not completed yet
  Completed,  // done; `actual` bytes went or came
  Error,      // failed
  TimedOut,   // the transfer's own bound passed
  Cancelled,  // cancelled by Cancel
  Stall,      // the endpoint stalled
  NoDevice,   // the device went away
  Overflow,   // the device sent more than was asked for
};

// One bulk transfer. The submitter owns it and its buffer, and keeps both
// until the transfer is no longer Pending.
struct BulkTransfer {
  unsigned char endpoint = 0;       // bit 7 set: IN
  std::uint8_t* buffer = nullptr;   // what is sent, or where what comes goes
  int length = 0;                   // bytes to send, or room for what comes
  int actual = 0;                   // bytes that went or came
  TransferStatus status = TransferStatus::Pending;
};

struct DeviceInfo {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  int bus = 0;      // the bus number, 1 and up
  int address = 0;  // the address on that bus, 1 to 127
};

class Device {
 public:
  virtual ~Device() = default;  // closes the device
  virtual Status KernelDriverActive(int interface, bool* active) = 0;
  virtual Status DetachKernelDriver(int interface) = 0;
  virtual Status AttachKernelDriver(int interface) = 0;
  virtual Status ClaimInterface(int interface) = 0;
  virtual Status ReleaseInterface(int interface) = 0;
  // Queues `transfer` on its endpoint, behind the transfers already queued
  // there. Not Ok: the transfer was not queued (and stays Pending).
  virtual Status Submit(BulkTransfer& transfer) = 0;
  // Asks for a queued transfer to end as Cancelled (or as whatever it ended
  // with first); the change is seen by a later HandleEvents.
  virtual Status Cancel(BulkTransfer& transfer) = 0;
  // Waits up to `bound` for transfers to complete; returns once at least
  // one did, or the bound passed. Completed transfers have their status set.
  virtual Status HandleEvents(std::chrono::milliseconds bound) = 0;
};

class Library {
 public:
  virtual ~Library() = default;
  // The devices on all buses now.
  virtual Status List(std::vector<DeviceInfo>* devices) = 0;
  // Opens the device at `bus` and `address`.
  virtual Status Open(int bus, int address, std::unique_ptr<Device>* device) = 0;
};

// libusb-1.0 itself, set up on first use; null where this build has no USB
// library (the Windows build). The library lives as long as the program.
Library* SystemLibrary();

}  // namespace usb
