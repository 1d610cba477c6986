// The FTDI chips on Windows, through FTDI's own D2XX library (ftd2xx.dll),
// which FTDI's standard driver installs in System32: the library most owners
// of an FT232H board already have, where libftdi would need the driver
// replaced by WinUSB. The DLL is loaded when first needed and never linked
// or shipped; the few functions called are declared here from D2XX's
// published interface (WINAPI: stdcall on 32-bit Windows, the one calling
// convention on x64).
//
// Each call of usb/ftdi_library.h becomes the D2XX call of the same effect.
// D2XX lists each interface of an FT2232H as a device of its own (its
// description and serial number end in " A", "A" and " B", "B"), so the
// interface chosen picks among the listed devices; the device found is
// opened by its location, which is unique even without a serial number.
// D2XX's FT_Read waits for as many bytes as asked for, up to its timeout,
// where libftdi hands over what came within one USB read: ReadData asks
// for what is already queued when there is any, and otherwise waits at most
// kEmptyReadMs, so that the bus's own bound decides how long a missing
// reply is waited for.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "usb/ftdi_library.h"
#include "usb/makers_dll_win32.h"

namespace usb::ftdi {
namespace {

// D2XX's types and the values used, as its documentation gives them.
using FtHandle = void*;
using FtStatus = ULONG;
constexpr FtStatus kFtOk = 0;
constexpr FtStatus kFtDeviceNotFound = 2;
constexpr FtStatus kFtDeviceNotOpened = 3;  // also: the device is open in another program
constexpr DWORD kFlagOpened = 0x1;          // FT_FLAGS_OPENED in the device list
constexpr DWORD kOpenByLocation = 0x4;      // FT_OPEN_BY_LOCATION
constexpr ULONG kPurgeRx = 0x1;             // FT_PURGE_RX: what waits for the host
constexpr DWORD kTypeFt2232h = 6;           // FT_DEVICE_2232H
constexpr DWORD kTypeFt4232h = 7;           // FT_DEVICE_4232H
constexpr std::size_t kSerialRoom = 16;     // the list's serial number buffer
constexpr std::size_t kDescriptionRoom = 64;
constexpr int kFtdiVendor = 0x0403;
constexpr int kFt232hProduct = 0x6014;
constexpr int kFt2232hProduct = 0x6010;

// One transaction stays one USB transfer each way (usb/ftdi_bus.h).
constexpr ULONG kTransferSize = 4096;
// A write that the chip does not take within this is given up, as libftdi's is.
constexpr ULONG kWriteTimeoutMs = 1000;
// How long a read waits when nothing is queued yet.
constexpr ULONG kEmptyReadMs = 50;

using CreateDeviceInfoListFn = FtStatus(WINAPI*)(DWORD*);
using GetDeviceInfoDetailFn = FtStatus(WINAPI*)(DWORD, DWORD*, DWORD*, DWORD*, DWORD*, void*, void*, FtHandle*);
using OpenExFn = FtStatus(WINAPI*)(void*, DWORD, FtHandle*);
using HandleFn = FtStatus(WINAPI*)(FtHandle);
using SetUsbParametersFn = FtStatus(WINAPI*)(FtHandle, ULONG, ULONG);
using SetTimeoutsFn = FtStatus(WINAPI*)(FtHandle, ULONG, ULONG);
using SetLatencyTimerFn = FtStatus(WINAPI*)(FtHandle, UCHAR);
using SetBitModeFn = FtStatus(WINAPI*)(FtHandle, UCHAR, UCHAR);
using PurgeFn = FtStatus(WINAPI*)(FtHandle, ULONG);
using TransferFn = FtStatus(WINAPI*)(FtHandle, void*, DWORD, DWORD*);
using GetQueueStatusFn = FtStatus(WINAPI*)(FtHandle, DWORD*);

// The library, loaded once for the program's life.
struct D2xx {
  bool present = false;
  std::string missing;  // the first function it lacks
  CreateDeviceInfoListFn createDeviceInfoList = nullptr;
  GetDeviceInfoDetailFn getDeviceInfoDetail = nullptr;
  OpenExFn openEx = nullptr;
  HandleFn resetDevice = nullptr;
  SetUsbParametersFn setUsbParameters = nullptr;
  SetTimeoutsFn setTimeouts = nullptr;
  SetLatencyTimerFn setLatencyTimer = nullptr;
  SetBitModeFn setBitMode = nullptr;
  PurgeFn purge = nullptr;
  TransferFn write = nullptr;
  TransferFn read = nullptr;
  GetQueueStatusFn getQueueStatus = nullptr;
  HandleFn close = nullptr;
};

const D2xx& Library() {
  static const D2xx library = [] {
    D2xx d2xx;
    HMODULE module = LoadMakersDll(L"ftd2xx.dll");
    if (module == nullptr) return d2xx;
    d2xx.present = true;
    std::string& missing = d2xx.missing;
    FindFunction(module, "FT_CreateDeviceInfoList", d2xx.createDeviceInfoList, missing);
    FindFunction(module, "FT_GetDeviceInfoDetail", d2xx.getDeviceInfoDetail, missing);
    FindFunction(module, "FT_OpenEx", d2xx.openEx, missing);
    FindFunction(module, "FT_ResetDevice", d2xx.resetDevice, missing);
    FindFunction(module, "FT_SetUSBParameters", d2xx.setUsbParameters, missing);
    FindFunction(module, "FT_SetTimeouts", d2xx.setTimeouts, missing);
    FindFunction(module, "FT_SetLatencyTimer", d2xx.setLatencyTimer, missing);
    FindFunction(module, "FT_SetBitMode", d2xx.setBitMode, missing);
    FindFunction(module, "FT_Purge", d2xx.purge, missing);
    FindFunction(module, "FT_Write", d2xx.write, missing);
    FindFunction(module, "FT_Read", d2xx.read, missing);
    FindFunction(module, "FT_GetQueueStatus", d2xx.getQueueStatus, missing);
    FindFunction(module, "FT_Close", d2xx.close, missing);
    return d2xx;
  }();
  return library;
}

bool EndsWith(const char* text, const char* tail) {
  const std::size_t n = std::strlen(text);
  const std::size_t m = std::strlen(tail);
  return n >= m && std::strcmp(text + n - m, tail) == 0;
}

// One device of D2XX's list.
struct Listed {
  DWORD flags = 0;
  DWORD type = 0;
  DWORD id = 0;  // vendor << 16 | product
  DWORD location = 0;
  char serial[kSerialRoom + 1] = {};
  char description[kDescriptionRoom + 1] = {};
};

class D2xxContext final : public Context {
 public:
  ~D2xxContext() override { UsbClose(); }

  int SetInterface(Interface which) override {
    channel_ = which;
    return 0;
  }

  int OpenIndex(int vendor, int product, unsigned index) override {
    const DWORD id = static_cast<DWORD>(vendor) << 16 | static_cast<DWORD>(product);
    unsigned seen = 0;
    return OpenFirst([&](const Listed& device) {
      return device.id == id && OnInterface(device) && seen++ == index;
    });
  }

  int OpenSerial(const std::string& serial) override {
    const std::string withLetter = serial + (channel_ == Interface::A ? "A" : "B");
    return OpenFirst([&](const Listed& device) {
      return device.serial == serial || (IsMultiInterface(device) && device.serial == withLetter);
    });
  }

  int UsbReset() override { return Call(Library().resetDevice); }
  int SetLatencyTimer(std::uint8_t milliseconds) override {
    if (handle_ == nullptr) return kNotFound;
    return Library().setLatencyTimer(handle_, milliseconds) == kFtOk ? 0 : kTransferFailed;
  }
  int SetBitmode(std::uint8_t pinMask, std::uint8_t mode) override {
    if (handle_ == nullptr) return kNotFound;
    return Library().setBitMode(handle_, pinMask, mode) == kFtOk ? 0 : kTransferFailed;
  }
  int WriteData(const std::uint8_t* data, int size) override {
    if (handle_ == nullptr) return kNotFound;
    DWORD written = 0;
    if (Library().write(handle_, const_cast<std::uint8_t*>(data), static_cast<DWORD>(size), &written) != kFtOk)
      return kTransferFailed;
    return static_cast<int>(written);
  }
  int ReadData(std::uint8_t* data, int size) override {
    if (handle_ == nullptr) return kNotFound;
    const D2xx& d2xx = Library();
    DWORD queued = 0;
    if (d2xx.getQueueStatus(handle_, &queued) != kFtOk) return kTransferFailed;
    // Nothing queued: wait for the whole of it, up to the read timeout.
    const DWORD want = queued > 0 && queued < static_cast<DWORD>(size) ? queued : static_cast<DWORD>(size);
    DWORD got = 0;
    if (d2xx.read(handle_, data, want, &got) != kFtOk) return kTransferFailed;
    return static_cast<int>(got);
  }
  int PurgeReplies() override {
    if (handle_ == nullptr) return kNotFound;
    return Library().purge(handle_, kPurgeRx) == kFtOk ? 0 : kTransferFailed;
  }
  int UsbClose() override {
    if (handle_ == nullptr) return 0;
    const FtStatus status = Library().close(handle_);
    handle_ = nullptr;
    return status == kFtOk ? 0 : kTransferFailed;
  }

  // Each board once: an FT2232H's interface A stands for the board, by
  // its serial without the letter, as OpenSerial takes it.
  int ListBoards(std::vector<ListedBoard>* boards) override {
    boards->clear();
    const D2xx& d2xx = Library();
    if (!d2xx.present) return kNoLibrary;
    if (!d2xx.missing.empty()) return kLibraryTooOld;
    return ForEachListed([&](const Listed& device) {
      const int vendor = static_cast<int>(device.id >> 16);
      const int product = static_cast<int>(device.id & 0xFFFF);
      if (vendor != kFtdiVendor || (product != kFt232hProduct && product != kFt2232hProduct)) return false;
      std::string serial = device.serial;
      if (IsMultiInterface(device)) {
        if (!OnInterface(device, Interface::A)) return false;
        if (!serial.empty() && serial.back() == 'A') serial.pop_back();
      }
      boards->push_back(ListedBoard{vendor, product, std::move(serial)});
      return false;
    }) < 0 ? kNotFound : 0;
  }

  std::string LibraryName() const override { return "ftd2xx.dll"; }
  std::string MissingFunction() const override { return Library().missing; }

 private:
  static bool IsMultiInterface(const Listed& device) {
    return device.type == kTypeFt2232h || device.type == kTypeFt4232h;
  }

  // A single-interface chip is on A; the others carry their interface's
  // letter at the end of the description (or, unprogrammed, of the serial).
  bool OnInterface(const Listed& device) const { return OnInterface(device, channel_); }
  static bool OnInterface(const Listed& device, Interface channel) {
    if (!IsMultiInterface(device)) return channel == Interface::A;
    const char* space = channel == Interface::A ? " A" : " B";
    const char* letter = channel == Interface::A ? "A" : "B";
    return EndsWith(device.description, space) || (device.description[0] == '\0' && EndsWith(device.serial, letter));
  }

  int Call(HandleFn function) {
    if (handle_ == nullptr) return kNotFound;
    return function(handle_) == kFtOk ? 0 : kTransferFailed;
  }

  // Opens the first device of the list that `wanted` accepts.
  template <typename Wanted>
  int OpenFirst(Wanted wanted) {
    const D2xx& d2xx = Library();
    if (!d2xx.present) return kNoLibrary;
    if (!d2xx.missing.empty()) return kLibraryTooOld;
    if (handle_ != nullptr) return kCannotOpen;
    Listed found;
    const int index = ForEachListed([&](const Listed& device) {
      if (!wanted(device)) return false;
      found = device;
      return true;
    });
    if (index < 0 || index == kNoneTaken) return kNotFound;
    if ((found.flags & kFlagOpened) != 0) return kCannotClaim;
    return Open(found.location);
  }

  // Hands each device of D2XX's list to `take` until it returns true: the
  // index of that device, kNoneTaken, or -1 when the list cannot be made.
  static constexpr int kNoneTaken = 1 << 30;
  template <typename Take>
  static int ForEachListed(Take take) {
    const D2xx& d2xx = Library();
    DWORD count = 0;
    if (d2xx.createDeviceInfoList(&count) != kFtOk) return -1;
    for (DWORD i = 0; i < count; ++i) {
      Listed device;
      FtHandle ignored = nullptr;
      if (d2xx.getDeviceInfoDetail(i, &device.flags, &device.type, &device.id, &device.location, device.serial,
                                   device.description, &ignored) != kFtOk)
        continue;
      device.serial[kSerialRoom] = '\0';
      device.description[kDescriptionRoom] = '\0';
      if (take(device)) return static_cast<int>(i);
    }
    return kNoneTaken;
  }

  int Open(DWORD location) {
    const D2xx& d2xx = Library();
    FtHandle handle = nullptr;
    const FtStatus opened =
        d2xx.openEx(reinterpret_cast<void*>(static_cast<std::uintptr_t>(location)), kOpenByLocation, &handle);
    if (opened == kFtDeviceNotOpened) return kCannotClaim;
    if (opened == kFtDeviceNotFound) return kNotFound;
    if (opened != kFtOk || handle == nullptr) return kCannotOpen;
    handle_ = handle;
    if (d2xx.setUsbParameters(handle_, kTransferSize, kTransferSize) != kFtOk ||
        d2xx.setTimeouts(handle_, kEmptyReadMs, kWriteTimeoutMs) != kFtOk) {
      UsbClose();
      return kCannotOpen;
    }
    return 0;
  }

  Interface channel_ = Interface::A;
  FtHandle handle_ = nullptr;
};

}  // namespace

std::unique_ptr<Context> NewD2xxContext() { return std::make_unique<D2xxContext>(); }

}  // namespace usb::ftdi
