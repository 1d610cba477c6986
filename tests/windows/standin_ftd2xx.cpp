// A stand-in for FTDI's ftd2xx.dll, for the Windows checks under Wine: the
// D2XX functions eep25 calls, by the same names, answered by the project's
// model of an FT232H (tests/usb/fake_ftdi.h) with the simulated chip
// (sim::Eeprom) on its pins. eep25-cli.exe loads it by name like the real
// one, from its own folder.
//
// What is plugged in comes from the environment, read on the first call:
//   EEP25_STANDIN_BOARDS  "SERIAL,CHIP,FILE;..." one FT232H per item, listed
//                         in this order; CHIP a chip of the family
//                         ("25x640"), FILE where the chip's bytes are kept
//                         between runs (read at the open, written at the
//                         close; erased when there is none)
//   EEP25_STANDIN_BUSY    a SERIAL that another program holds open
//   EEP25_STANDIN_UNPLUG_AFTER
//                         the boards go after this many accepted FT_Write
//                         calls after the open, in the middle of the next
//   EEP25_STANDIN_LOG     a file each call of the transfer is appended to:
//                         "FT_Write LENGTH FIRST" (FIRST the transaction's
//                         first SPI byte in hexadecimal, "-" for the setup),
//                         "FT_Read ASKED GOT"
// Built a second time with EEP25_STANDIN_OLD, it lacks FT_SetLatencyTimer,
// as a library older than the bus needs would.
// What it shares with the CH341 stand-in is standin_common.h.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_ftdi.h"
#include "serial/clock.h"
#include "standin_common.h"
#include "usb/ftdi_mpsse.h"

// After the models' headers: its macros (interface) would break them.
#include <windows.h>

namespace {

using FtStatus = ULONG;
constexpr FtStatus kOk = 0;
constexpr FtStatus kInvalidHandle = 1;
constexpr FtStatus kDeviceNotFound = 2;
constexpr FtStatus kDeviceNotOpened = 3;
constexpr FtStatus kIoError = 4;
constexpr FtStatus kInvalidParameter = 6;
constexpr DWORD kTypeFt232h = 8;
constexpr DWORD kOpenBySerial = 1;
constexpr DWORD kOpenByLocation = 4;
constexpr DWORD kLocationBase = 0x1001;

using standin::Env;
using standin::Log;

struct Board {
  Board(std::string serialNumber, const sim::ChipModel& model, std::string chipFile)
      : serial(std::move(serialNumber)), file(std::move(chipFile)), chip(model) {
    device.serial = serial;
  }
  std::string serial;
  std::string file;
  serial::FakeClock latencyClock;  // what the model's empty reads wait on
  sim::Eeprom chip;                 // on the real clock: its write cycles take their time
  usb::ftdi::FakeFtdi device{chip, latencyClock};
  std::unique_ptr<usb::ftdi::Context> context;
  bool heldElsewhere = false;

  void Load() { standin::LoadChip(chip, file); }
  void Save() { standin::SaveChip(chip, file); }
};

std::vector<std::unique_ptr<Board>>& Boards() {
  static std::vector<std::unique_ptr<Board>> boards = [] {
    std::vector<std::unique_ptr<Board>> made;
    const std::string busy = Env("EEP25_STANDIN_BUSY");
    for (const standin::Plugged& item : standin::PluggedFrom("EEP25_STANDIN_BOARDS", 3)) {
      made.push_back(std::make_unique<Board>(item.leading[0], *item.model, item.file));
      made.back()->heldElsewhere = item.leading[0] == busy;
    }
    return made;
  }();
  return boards;
}

Board* Open(void* handle) {
  for (auto& board : Boards())
    if (board.get() == handle && board->context != nullptr) return board.get();
  return nullptr;
}

FtStatus Result(int code) { return code < 0 ? kIoError : kOk; }

}  // namespace

#define STANDIN extern "C" __declspec(dllexport) FtStatus WINAPI

STANDIN FT_CreateDeviceInfoList(DWORD* count) {
  if (count == nullptr) return kInvalidParameter;
  *count = static_cast<DWORD>(Boards().size());
  return kOk;
}

STANDIN FT_GetDeviceInfoDetail(DWORD index, DWORD* flags, DWORD* type, DWORD* id, DWORD* location, char* serial,
                               char* description, void** handle) {
  if (index >= Boards().size()) return kDeviceNotFound;
  const Board& board = *Boards()[index];
  *flags = 0x2 | (board.context != nullptr || board.heldElsewhere ? 0x1 : 0x0);  // high speed; open
  *type = kTypeFt232h;
  *id = 0x04036014;
  *location = kLocationBase + index;
  std::snprintf(serial, 16, "%s", board.serial.c_str());
  std::snprintf(description, 64, "%s", "Single RS232-HS");
  *handle = board.context != nullptr ? const_cast<Board*>(&board) : nullptr;
  return kOk;
}

STANDIN FT_OpenEx(void* argument, DWORD flags, void** handle) {
  Board* found = nullptr;
  std::vector<std::unique_ptr<Board>>& boards = Boards();
  for (std::size_t i = 0; i < boards.size(); ++i) {
    if (flags == kOpenByLocation && reinterpret_cast<std::uintptr_t>(argument) == kLocationBase + i)
      found = boards[i].get();
    if (flags == kOpenBySerial && boards[i]->serial == static_cast<const char*>(argument)) found = boards[i].get();
  }
  if (found == nullptr) return kDeviceNotFound;
  if (found->context != nullptr || found->heldElsewhere) return kDeviceNotOpened;
  found->context = found->device.NewContext();
  if (found->context->OpenIndex(found->device.vendor, found->device.product, 0) < 0) {
    found->context.reset();
    return kDeviceNotOpened;
  }
  if (const std::optional<int> unplug = standin::UnplugAfter()) {
    found->device.unplugAfterWrites = *unplug;
    found->device.midTransfer = true;
  }
  found->Load();
  *handle = found;
  return kOk;
}

STANDIN FT_Close(void* handle) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  board->context->UsbClose();
  board->context.reset();
  board->Save();
  return kOk;
}

STANDIN FT_ResetDevice(void* handle) {
  Board* board = Open(handle);
  return board == nullptr ? kInvalidHandle : Result(board->context->UsbReset());
}

STANDIN FT_SetUSBParameters(void* handle, ULONG in, ULONG out) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  return in >= 64 && out >= 64 ? kOk : kInvalidParameter;
}

STANDIN FT_SetTimeouts(void* handle, ULONG, ULONG) { return Open(handle) == nullptr ? kInvalidHandle : kOk; }

#ifndef EEP25_STANDIN_OLD
STANDIN FT_SetLatencyTimer(void* handle, UCHAR milliseconds) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  Log("FT_SetLatencyTimer " + std::to_string(milliseconds));
  return Result(board->context->SetLatencyTimer(milliseconds));
}
#endif

STANDIN FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode) {
  Board* board = Open(handle);
  return board == nullptr ? kInvalidHandle : Result(board->context->SetBitmode(mask, mode));
}

STANDIN FT_Purge(void* handle, ULONG mask) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  return (mask & 0x1) != 0 ? Result(board->context->PurgeReplies()) : kOk;
}

STANDIN FT_Write(void* handle, void* data, DWORD length, DWORD* written) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  *written = 0;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A transaction's batch: select (3 bytes), then clock out and in (3), the frame.
  const bool transaction = length > 6 && bytes[0] == usb::ftdi::kSetBitsLow && bytes[3] == usb::ftdi::kClockBytesInOut;
  const std::string first = transaction ? standin::Hex(bytes[6]) : "-";
  Log("FT_Write " + std::to_string(length) + " " + first);
  const int sent = board->context->WriteData(bytes, static_cast<int>(length));
  if (sent < 0) return kIoError;
  *written = static_cast<DWORD>(sent);
  return kOk;
}

STANDIN FT_Read(void* handle, void* data, DWORD length, DWORD* got) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  *got = 0;
  auto* bytes = static_cast<std::uint8_t*>(data);
  // The model hands over what the engine has read, a packet at a time; the
  // real library waits for all of it up to its timeout.
  int empty = 0;
  while (*got < length && empty < 2) {
    const int n = board->context->ReadData(bytes + *got, static_cast<int>(length - *got));
    if (n < 0) {
      Log("FT_Read " + std::to_string(length) + " failed");
      return kIoError;
    }
    if (n == 0) ++empty;
    *got += static_cast<DWORD>(n);
  }
  Log("FT_Read " + std::to_string(length) + " " + std::to_string(*got));
  return kOk;
}

STANDIN FT_GetQueueStatus(void* handle, DWORD* queued) {
  Board* board = Open(handle);
  if (board == nullptr) return kInvalidHandle;
  *queued = static_cast<DWORD>(board->device.Unread());
  return kOk;
}
