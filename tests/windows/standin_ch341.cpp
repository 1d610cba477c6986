// A stand-in for WCH's CH341DLLA64.DLL, for the Windows checks under Wine:
// the functions eep25 calls, by the same names, answered by the tests' fake
// of the library (tests/usb/fake_wch.h), which turns each call into the
// packets the library would send and hands them to the model of the
// CH341A's command stream (tests/usb/fake_ch341a.h) with the simulated chip
// (sim::Eeprom) on its pins: the bit order the stream mode asks for and the
// chip select of each call are the model's to see.
//
// What is plugged in comes from the environment, read on the first call:
//   EEP25_STANDIN_CH341   "CHIP,FILE;..." one programmer per item, at index
//                         0, 1, ...; FILE keeps the chip's bytes between runs
//   EEP25_STANDIN_UNPLUG_AFTER
//                         the programmers go after this many CH341StreamSPI4
//                         calls after the open
//   EEP25_STANDIN_LOG     "CH341StreamSPI4 LENGTH FIRST" appended per call
// Built a second time with EEP25_STANDIN_OLD, it lacks CH341StreamSPI4.
// What it shares with the FTDI stand-in is standin_common.h.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fake_ch341a.h"
#include "fake_wch.h"
#include "serial/clock.h"
#include "standin_common.h"

// After the models' headers: its macros (interface) would break them.
#include <windows.h>

namespace {

using standin::Log;

struct Programmer {
  Programmer(const sim::ChipModel& chipModel, std::string chipFile)
      : file(std::move(chipFile)), model(serial::SystemClock()) {
    model.chip.SetModel(chipModel);
  }
  std::string file;
  usb_fake::Ch341aModel model;  // its chip on the real clock: write cycles take their time

  void Load() { standin::LoadChip(model.chip, file); }
  void Save() { standin::SaveChip(model.chip, file); }
};

struct Plugged {
  std::vector<std::unique_ptr<Programmer>> programmers;
  usb_fake::FakeWchLibrary library;
};

Plugged& State() {
  static Plugged plugged = [] {
    Plugged made;
    for (const standin::Plugged& item : standin::PluggedFrom("EEP25_STANDIN_CH341", 2)) {
      made.programmers.push_back(std::make_unique<Programmer>(*item.model, item.file));
      made.library.programmers.push_back(&made.programmers.back()->model);
    }
    if (const std::optional<int> unplug = standin::UnplugAfter()) made.library.unplugAfterStreams = *unplug;
    return made;
  }();
  return plugged;
}

void ReportErrors(usb_fake::Ch341aModel& model) {
  for (const std::string& error : model.errors) Log("error " + error);
  model.errors.clear();
}

}  // namespace

#define STANDIN(type) extern "C" __declspec(dllexport) type WINAPI

STANDIN(HANDLE) CH341OpenDevice(ULONG index) {
  Plugged& plugged = State();
  const bool wasOpen = plugged.library.IsOpen(index);
  if (!plugged.library.OpenDevice(index)) return INVALID_HANDLE_VALUE;
  if (!wasOpen) plugged.programmers[index]->Load();
  // The real library hands out a handle of the driver; any valid one will do.
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x100 + index));
}

STANDIN(VOID) CH341CloseDevice(ULONG index) {
  Plugged& plugged = State();
  if (!plugged.library.IsOpen(index)) return;
  plugged.library.CloseDevice(index);
  plugged.programmers[index]->Save();
  ReportErrors(plugged.programmers[index]->model);
}

STANDIN(ULONG) CH341GetVersion() { return State().library.Version(); }

STANDIN(ULONG) CH341GetDrvVersion() { return State().library.DriverVersion(); }

STANDIN(BOOL) CH341SetStream(ULONG index, ULONG mode) { return State().library.SetStream(index, mode) ? TRUE : FALSE; }

STANDIN(BOOL) CH341Set_D5_D0(ULONG index, ULONG directions, ULONG levels) {
  return State().library.SetPins(index, static_cast<std::uint8_t>(directions), static_cast<std::uint8_t>(levels))
             ? TRUE
             : FALSE;
}

#ifndef EEP25_STANDIN_OLD
STANDIN(BOOL) CH341StreamSPI4(ULONG index, ULONG chipSelect, ULONG length, PVOID buffer) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  Log("CH341StreamSPI4 " + std::to_string(length) + " " + (length > 0 ? standin::Hex(bytes[0]) : "-"));
  Plugged& plugged = State();
  const bool done = plugged.library.StreamSpi(index, chipSelect, bytes, length);
  if (index < plugged.programmers.size()) ReportErrors(plugged.programmers[index]->model);
  return done ? TRUE : FALSE;
}
#endif
