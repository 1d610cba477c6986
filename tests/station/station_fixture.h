// What the station's tests share: a job for a 25AA02E48 board built in
// code (a serial counter, the chip's EUI-48, a CRC over the rest), a port
// on a simulated chip in a socket whose flag file the test creates and
// deletes, and a clock that runs the operator's script as time passes on
// it. Everything runs on fake clocks: no test waits in real time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "chips/part_table.h"
#include "device/dtr_bridge.h"
#include "job/job.h"
#include "job/sha256.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "station/station.h"
#include "tests/support/file_bytes.h"

namespace station_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fake clock on which actions are due at given times: each runs once,
// when the clock has reached its time, as whoever sleeps on it moves it.
class ScriptedClock final : public serial::Clock {
 public:
  Duration Now() override { return now_; }
  void SleepFor(Duration d) override {
    now_ += d;
    while (!script_.empty() && script_.begin()->first <= now_) {
      auto action = std::move(script_.begin()->second);
      script_.erase(script_.begin());
      action();
    }
  }
  void At(Duration when, std::function<void()> action) { script_.emplace(when, std::move(action)); }

 private:
  Duration now_{};
  std::multimap<Duration, std::function<void()>> script_;
};

inline void Touch(const fs::path& file) { std::ofstream(file) << "in\n"; }
inline void Remove(const fs::path& file) { fs::remove(file); }

// CRC-16/CCITT-FALSE, bit by bit: the test's own, not the job's.
inline std::uint16_t Crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int b = 0; b < 8; ++b)
      crc =
          (crc & 0x8000) != 0 ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021) : static_cast<std::uint16_t>(crc << 1);
  }
  return crc;
}

constexpr int kSerialAddress = 0x10;
constexpr int kCrcAddress = 0xBE;
constexpr int kEuiAddress = 0xFA;

// The board's job: an image with a byte pattern, the serial from 1000 up
// (u32le at 0x10), the EUI-48 logged from the chip, a CRC-16 over 0x00 to
// 0xBD at 0xBE.
inline job::Job BoardJob(bool burn = true, job::Protect protect = job::Protect::None, bool verify = true) {
  job::Job j;
  j.file = "board.toml";
  j.sha256 = std::string(64, 'a');
  j.name = "board";
  j.chipName = "25AA02E48";
  const std::optional<Part> part = FindPart("25AA02E48");
  j.chipType = part->type;
  j.page = part->page;
  j.permanent = job::AddressRange{part->permanent->first, part->permanent->last};
  j.imageBytes.resize(static_cast<std::size_t>(j.chipType->size));
  for (std::size_t i = 0; i < j.imageBytes.size(); ++i) j.imageBytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  j.imageSha256 = job::Sha256Hex(j.imageBytes);
  j.verify = verify;
  j.protect = protect;
  j.burnOnFailure = burn;
  job::Field serial;
  serial.name = "serial";
  serial.address = kSerialAddress;
  serial.size = 4;
  serial.kind = job::FieldKind::Counter;
  serial.format = job::FieldFormat::U32le;
  serial.counter = {1000, 1, 999999};
  job::Field eui;
  eui.name = "eui48";
  eui.address = kEuiAddress;
  eui.size = 6;
  eui.kind = job::FieldKind::FromChip;
  eui.format = job::FieldFormat::Raw;
  job::Field crc;
  crc.name = "crc";
  crc.address = kCrcAddress;
  crc.size = 2;
  crc.kind = job::FieldKind::Checksum;
  crc.format = job::FieldFormat::Crc16Ccitt;
  crc.bigEndian = true;
  crc.rangeFirst = 0;
  crc.rangeLast = kCrcAddress - 1;
  j.fields = {serial, eui, crc};
  return j;
}

// The serial a chip file holds.
inline std::uint32_t SerialIn(const std::vector<std::uint8_t>& chip) {
  return static_cast<std::uint32_t>(chip[kSerialAddress]) | static_cast<std::uint32_t>(chip[kSerialAddress + 1]) << 8 |
         static_cast<std::uint32_t>(chip[kSerialAddress + 2]) << 16 |
         static_cast<std::uint32_t>(chip[kSerialAddress + 3]) << 24;
}

inline std::string EuiIn(const std::vector<std::uint8_t>& chip) {
  std::string text;
  for (int i = 0; i < 6; ++i) {
    char cell[4];
    std::snprintf(cell, sizeof cell, i == 0 ? "%02X" : ":%02X", chip[static_cast<std::size_t>(kEuiAddress + i)]);
    text += cell;
  }
  return text;
}

// One simulated socket: a 25AA02E48 in the file `chip`, in its socket while
// the file `flag` exists, on its own scripted clock.
class SimSocket {
 public:
  SimSocket(const fs::path& folder, const std::string& name)
      : chip_(folder / (name + ".bin")), flag_(folder / (name + ".in")),
        bridge_(*sim::FindChipModel("25AA02E48"), chip_) {
    bridge_.SetClock(clock_);
  }

  // The port for the station (the bridge must outlive it).
  station::Port Open(const std::string& name) {
    sim::AdapterSettings adapter;
    adapter.socket = flag_;
    std::unique_ptr<serial::Port> port = sim::OpenBridgePort(bridge_, adapter);
    station::Port p;
    p.name = name;
    p.programmer = "sim";
    p.bus = std::make_unique<DtrBridge>(std::move(port), clock_);
    return p;
  }

  void Insert() { Touch(flag_); }
  void TakeOut() { Remove(flag_); }
  std::vector<std::uint8_t> ChipBytes() const { return support::FileBytes(chip_); }

  ScriptedClock& Clock() { return clock_; }
  sim::Bridge& Bridge() { return bridge_; }
  const fs::path& ChipFile() const { return chip_; }

 private:
  fs::path chip_, flag_;
  ScriptedClock clock_;
  sim::Bridge bridge_;
};

}  // namespace station_test
