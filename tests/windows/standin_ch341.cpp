// A stand-in for WCH's CH341DLLA64.DLL, for the Windows checks under Wine:
// the functions eep25 calls, by the same names, answered by the project's
// model of the CH341A's command stream (tests/usb/fake_ch341a.h) with the
// simulated chip (sim::Eeprom) on its pins. Each call is turned into the
// packets the library would send the programmer (usb/ch341a_stream.h), so
// the model sees what a real CH341A would: the pins through the UIO stream,
// the SPI stream least significant bit first, and the bit order the stream
// mode asks for (bit 7 of CH341SetStream: most significant first, which the
// library then reverses itself; clear: the bytes go as given, and a
// 25-series chip sees them reversed).
//
// What is plugged in comes from the environment, read on the first call:
//   EEP25_STANDIN_CH341   "CHIP,FILE;..." one programmer per item, at index
//                         0, 1, ...; FILE keeps the chip's bytes between runs
//   EEP25_STANDIN_UNPLUG_AFTER
//                         the programmers go after this many CH341StreamSPI4
//                         calls after the open
//   EEP25_STANDIN_LOG     "CH341StreamSPI4 LENGTH FIRST" appended per call
// Built a second time with EEP25_STANDIN_OLD, it lacks CH341StreamSPI4.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "fake_ch341a.h"
#include "serial/clock.h"
#include "sim/chip_models.h"
#include "usb/ch341a_stream.h"

// After the models' headers: its macros (interface) would break them.
#include <windows.h>

namespace {

namespace c = usb::ch341a;

constexpr ULONG kMaxStream = 4096;  // mMAX_BUFFER_LENGTH of the real library

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

std::vector<std::string> Split(const std::string& text, char at) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, at))
    if (!part.empty()) parts.push_back(part);
  return parts;
}

void Log(const std::string& line) {
  const std::string path = Env("EEP25_STANDIN_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app | std::ios::binary) << line << '\n';
}

struct Programmer {
  Programmer(const sim::ChipModel& chipModel, std::string chipFile)
      : file(std::move(chipFile)), model(serial::SystemClock()) {
    model.chip.SetModel(chipModel);
  }
  std::string file;
  usb_fake::Ch341aModel model;
  bool open = false;
  ULONG mode = 0;
  int streams = 0;  // CH341StreamSPI4 calls since the open
  int unplugAfter = -1;

  void Load() {
    std::ifstream in(file, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() == model.chip.Size()) model.chip.SetBytes(bytes);
  }
  void Save() {
    const std::span<const std::uint8_t> bytes = model.chip.Bytes();
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  void ReportErrors() {
    for (const std::string& error : model.errors) Log("error " + error);
    model.errors.clear();
  }
};

std::vector<std::unique_ptr<Programmer>>& Programmers() {
  static std::vector<std::unique_ptr<Programmer>> made = [] {
    std::vector<std::unique_ptr<Programmer>> list;
    for (const std::string& item : Split(Env("EEP25_STANDIN_CH341"), ';')) {
      const std::vector<std::string> fields = Split(item, ',');
      if (fields.size() != 2) continue;
      const sim::ChipModel* chip = sim::FindChipModel(fields[0]);
      if (chip == nullptr) continue;
      list.push_back(std::make_unique<Programmer>(*chip, fields[1]));
    }
    return list;
  }();
  return made;
}

Programmer* Opened(ULONG index) {
  if (index >= Programmers().size()) return nullptr;
  Programmer* programmer = Programmers()[index].get();
  return programmer->open ? programmer : nullptr;
}

}  // namespace

#define STANDIN(type) extern "C" __declspec(dllexport) type WINAPI

STANDIN(HANDLE) CH341OpenDevice(ULONG index) {
  if (index >= Programmers().size()) return INVALID_HANDLE_VALUE;
  Programmer& programmer = *Programmers()[index];
  if (!programmer.open) {
    programmer.open = true;
    programmer.streams = 0;
    const std::string unplug = Env("EEP25_STANDIN_UNPLUG_AFTER");
    programmer.unplugAfter = unplug.empty() ? -1 : std::atoi(unplug.c_str());
    programmer.Load();
  }
  // The real library hands out a handle of the driver; any valid one will do.
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x100 + index));
}

STANDIN(VOID) CH341CloseDevice(ULONG index) {
  Programmer* programmer = Opened(index);
  if (programmer == nullptr) return;
  programmer->open = false;
  programmer->Save();
  programmer->ReportErrors();
}

STANDIN(ULONG) CH341GetVersion() { return 0x22; }

STANDIN(ULONG) CH341GetDrvVersion() { return 0x30; }

STANDIN(BOOL) CH341SetStream(ULONG index, ULONG mode) {
  Programmer* programmer = Opened(index);
  if (programmer == nullptr || programmer->model.gone) return FALSE;
  programmer->mode = mode;
  // The library sends the settings as an I2C stream packet.
  programmer->model.ReadPacket({c::kCmdI2cStream, static_cast<std::uint8_t>(c::kI2cSet | (mode & 0x07)), c::kI2cEnd});
  return TRUE;
}

STANDIN(BOOL) CH341Set_D5_D0(ULONG index, ULONG directions, ULONG levels) {
  Programmer* programmer = Opened(index);
  if (programmer == nullptr || programmer->model.gone) return FALSE;
  programmer->model.ReadPacket({c::kCmdUioStream, static_cast<std::uint8_t>(c::kUioOut | (levels & 0x3F)),
                                static_cast<std::uint8_t>(c::kUioDir | (directions & 0x3F)), c::kUioEnd});
  return TRUE;
}

#ifndef EEP25_STANDIN_OLD
STANDIN(BOOL) CH341StreamSPI4(ULONG index, ULONG chipSelect, ULONG length, PVOID buffer) {
  Programmer* programmer = Opened(index);
  if (programmer == nullptr) return FALSE;
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  char first[3] = "-";
  if (length > 0) std::snprintf(first, sizeof first, "%02x", bytes[0]);
  Log("CH341StreamSPI4 " + std::to_string(length) + " " + first);
  if (length == 0 || length > kMaxStream) return FALSE;
  if (programmer->unplugAfter >= 0 && programmer->streams >= programmer->unplugAfter) programmer->model.gone = true;
  if (programmer->model.gone) return FALSE;
  ++programmer->streams;

  // On the wire the CH341A shifts least significant bit first; in the
  // most-significant-first mode the library reverses each byte on the way.
  const bool msbFirst = (programmer->mode & 0x80) != 0;
  std::vector<std::uint8_t> wire(bytes, bytes + length);
  if (!msbFirst)
    for (std::uint8_t& value : wire) value = c::Reverse(value);
  std::vector<c::Packet> packets = c::TransactionPackets(wire);
  // Without bit 7 of the chip select, the library leaves the pins alone.
  if ((chipSelect & 0x80) == 0) {
    packets.erase(packets.begin());
    packets.pop_back();
  } else if ((chipSelect & 0x03) != 0) {
    Log("error chip select on a line other than D0");
  }
  programmer->model.answers.clear();
  for (const c::Packet& packet : packets) programmer->model.ReadPacket(packet);
  ULONG at = 0;
  for (const usb_fake::Bytes& answer : programmer->model.answers)
    for (const std::uint8_t value : answer)
      if (at < length) bytes[at++] = msbFirst ? c::Reverse(value) : value;
  programmer->model.answers.clear();
  programmer->ReportErrors();
  return at == length ? TRUE : FALSE;
}
#endif
