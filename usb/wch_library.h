// The few calls of WCH's own library for the CH341A (CH341DLLA64.DLL, which
// WCH's CH341PAR driver installs) that the CH341A bus of usb/ch341a_wch_bus.h
// makes, behind an interface of our own, so that tests put a model of the
// programmer at the library's boundary: the real implementation
// (usb/wch_library_win32.cpp) loads the DLL when first needed and passes each
// call on to it and nothing more; other systems have none
// (usb/no_wch_library.cpp).
//
// A device is named by its index in the library (0 to kMaxIndex), as the
// library numbers the programmers it finds. Nothing here retries, sleeps or
// words anything. One Library serves one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace usb::wch {

inline constexpr unsigned kMaxIndex = 15;  // the library serves 16 programmers

// CH341SetStream's mode: bits 1:0 the I2C clock (01: 100 kHz), bit 2 clear
// for one SPI data line each way (DOUT D5, DIN D7), bit 7 set for the bits
// of each SPI byte most significant first, as a 25-series chip takes them.
inline constexpr std::uint32_t kStreamMsbFirst = 0x81;
// CH341StreamSPI4's chip select: bit 7 set to have the library drive one,
// bits 1:0 which (00: D0, the socket's CS#), low for the whole call.
inline constexpr std::uint32_t kChipSelectD0 = 0x80;
// The longest buffer CH341StreamSPI4 takes in one call.
inline constexpr int kMaxStream = 4096;

class Library {
 public:
  virtual ~Library() = default;
  // CH341OpenDevice: false when the library has no programmer at `index`.
  virtual bool OpenDevice(unsigned index) = 0;
  virtual void CloseDevice(unsigned index) = 0;                             // CH341CloseDevice
  virtual bool SetStream(unsigned index, std::uint32_t mode) = 0;           // CH341SetStream
  // CH341Set_D5_D0: D5:D0 as outputs where `directions` has a bit set,
  // driven to `levels`.
  virtual bool SetPins(unsigned index, std::uint8_t directions, std::uint8_t levels) = 0;
  // CH341StreamSPI4: `length` bytes of `buffer` shifted out while as many are
  // shifted in over them, with `chipSelect` as the library takes it.
  virtual bool StreamSpi(unsigned index, std::uint32_t chipSelect, std::uint8_t* buffer, std::uint32_t length) = 0;
  virtual std::uint32_t Version() = 0;        // CH341GetVersion: the DLL's
  virtual std::uint32_t DriverVersion() = 0;  // CH341GetDrvVersion: the driver's, 0 when none is running
};

// The library as loaded: none (not installed, or not on this system), one
// that lacks a function (named), or one to call.
struct Loaded {
  enum class State { Absent, TooOld, Ready };
  State state = State::Absent;
  std::string name;      // the DLL ("CH341DLLA64.DLL")
  std::string function;  // TooOld: the first function it lacks
  Library* library = nullptr;  // Ready: lives as long as the program
};

// What loads it: SystemLibrary in the programs, a fake's in tests. Empty:
// this system has no such library (anything but Windows).
using Loader = std::function<Loaded()>;

// WCH's DLL where the system has one (Windows), else an empty loader.
Loader SystemLoader();

}  // namespace usb::wch
