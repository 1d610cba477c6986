#include "usb/ch341a_stream.h"

#include <algorithm>

namespace usb::ch341a {
namespace {

Packet PinsPacket(std::uint8_t levels) { return {kCmdUioStream, static_cast<std::uint8_t>(kUioOut | levels), kUioEnd}; }

}  // namespace

std::uint8_t Reverse(std::uint8_t byte) {
  std::uint8_t reversed = 0;
  for (int bit = 0; bit < 8; ++bit)
    if ((byte >> bit) & 1u) reversed = static_cast<std::uint8_t>(reversed | (0x80u >> bit));
  return reversed;
}

std::vector<Packet> OpenPackets() {
  return {
      {kCmdI2cStream, static_cast<std::uint8_t>(kI2cSet | kI2c100k), kI2cEnd},
      // Levels before direction, so that no line glitches as it turns into an output.
      {kCmdUioStream, static_cast<std::uint8_t>(kUioOut | kPinsIdle), static_cast<std::uint8_t>(kUioDir | kPinsOutput),
       kUioEnd},
  };
}

Packet ClosePacket() {
  return {kCmdUioStream, static_cast<std::uint8_t>(kUioOut | kPinsIdle),
          static_cast<std::uint8_t>(kUioDir | kPinsReleased), kUioEnd};
}

std::vector<Packet> TransactionPackets(std::span<const std::uint8_t> frame) {
  std::vector<Packet> packets;
  if (frame.empty()) return packets;
  packets.push_back(PinsPacket(kPinsSelected));
  for (std::size_t at = 0; at < frame.size(); at += kSpiPerPacket) {
    const std::size_t n = std::min<std::size_t>(kSpiPerPacket, frame.size() - at);
    Packet packet{kCmdSpiStream};
    for (std::size_t i = 0; i < n; ++i) packet.push_back(Reverse(frame[at + i]));
    packets.push_back(std::move(packet));
  }
  packets.push_back(PinsPacket(kPinsIdle));
  return packets;
}

std::vector<int> AnswerSizes(int length) {
  std::vector<int> sizes;
  for (int at = 0; at < length; at += kSpiPerPacket) sizes.push_back(std::min(kSpiPerPacket, length - at));
  return sizes;
}

}  // namespace usb::ch341a
