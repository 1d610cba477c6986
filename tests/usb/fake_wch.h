// WCH's CH341 library at its boundary (usb/wch_library.h), for tests and for
// the stand-in DLL of the Windows checks (tests/windows/standin_ch341.cpp):
// each call is turned into the packets the library sends the programmer
// (usb/ch341a_stream.h) and read by the model of the CH341A
// (fake_ch341a.h), so the model sees what a real CH341A would: the pins
// through the UIO stream, the settings through the I2C stream, the SPI
// stream least significant bit first. The stream mode's bit 7 (most
// significant bit first) has the library reverse each byte on the way out
// and back; without it the bytes go as given, and a 25-series chip sees
// them reversed. Without bit 7 of the chip select the library leaves CS#
// alone.
//
// Faults: the programmers go after so many CH341StreamSPI4 calls (every
// call fails from then on); a call longer than the library's buffer fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_ch341a.h"
#include "usb/ch341a_stream.h"
#include "usb/wch_library.h"

namespace usb_fake {

class FakeWchLibrary final : public usb::wch::Library {
 public:
  // The programmers at index 0, 1, ...; they must outlive the library.
  std::vector<Ch341aModel*> programmers;
  int unplugAfterStreams = -1;  // >= 0: gone after this many CH341StreamSPI4 calls
  std::uint32_t version = 0x22;
  std::uint32_t driverVersion = 0x30;

  // What happened.
  std::vector<std::uint32_t> streamLengths;  // every CH341StreamSPI4 call's length
  std::vector<std::uint32_t> chipSelects;    // and its chip select
  int opens = 0, closes = 0;

  bool IsOpen(unsigned index) const { return index < open_.size() && open_[index]; }

  bool OpenDevice(unsigned index) override {
    if (index >= programmers.size() || programmers[index]->gone) return false;
    open_.resize(programmers.size());
    mode_.resize(programmers.size());
    open_[index] = true;
    ++opens;
    return true;
  }
  void CloseDevice(unsigned index) override {
    if (!IsOpen(index)) return;
    open_[index] = false;
    ++closes;
  }
  bool SetStream(unsigned index, std::uint32_t mode) override {
    Ch341aModel* model = Opened(index);
    if (model == nullptr) return false;
    mode_[index] = mode;
    model->ReadPacket({usb::ch341a::kCmdI2cStream, static_cast<std::uint8_t>(usb::ch341a::kI2cSet | (mode & 0x07)),
                       usb::ch341a::kI2cEnd});
    return true;
  }
  bool SetPins(unsigned index, std::uint8_t directions, std::uint8_t levels) override {
    Ch341aModel* model = Opened(index);
    if (model == nullptr) return false;
    model->ReadPacket({usb::ch341a::kCmdUioStream, static_cast<std::uint8_t>(usb::ch341a::kUioOut | (levels & 0x3F)),
                       static_cast<std::uint8_t>(usb::ch341a::kUioDir | (directions & 0x3F)), usb::ch341a::kUioEnd});
    return true;
  }
  bool StreamSpi(unsigned index, std::uint32_t chipSelect, std::uint8_t* buffer, std::uint32_t length) override {
    namespace c = usb::ch341a;
    streamLengths.push_back(length);
    chipSelects.push_back(chipSelect);
    Ch341aModel* model = Opened(index);
    if (model == nullptr) return false;
    if (unplugAfterStreams >= 0 && static_cast<int>(streamLengths.size()) > unplugAfterStreams) model->gone = true;
    if (model->gone || length == 0 || length > static_cast<std::uint32_t>(usb::wch::kMaxStream)) return false;
    const bool msbFirst = (mode_[index] & 0x80) != 0;
    std::vector<std::uint8_t> wire(buffer, buffer + length);
    if (!msbFirst)
      for (std::uint8_t& value : wire) value = c::Reverse(value);
    std::vector<c::Packet> packets = c::TransactionPackets(wire);
    if ((chipSelect & 0x80) == 0) {
      packets.erase(packets.begin());
      packets.pop_back();
    } else if ((chipSelect & 0x03) != 0) {
      model->errors.push_back("chip select on a line other than D0");
    }
    model->answers.clear();
    for (const c::Packet& packet : packets) model->ReadPacket(packet);
    std::uint32_t at = 0;
    for (const Bytes& answer : model->answers)
      for (const std::uint8_t value : answer)
        if (at < length) buffer[at++] = msbFirst ? c::Reverse(value) : value;
    model->answers.clear();
    return at == length;
  }
  std::uint32_t Version() override { return version; }
  std::uint32_t DriverVersion() override { return driverVersion; }

 private:
  Ch341aModel* Opened(unsigned index) { return IsOpen(index) ? programmers[index] : nullptr; }

  std::vector<bool> open_;
  std::vector<std::uint32_t> mode_;
};

}  // namespace usb_fake
