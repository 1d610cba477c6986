#include "serprog/protocol.h"

#include <algorithm>

namespace serprog {
namespace {

constexpr std::uint8_t kFiller = 0xFF;  // what the engine sends where it wants the chip's answer

void PutLe(std::uint8_t* out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

bool CarriesData(std::uint8_t code) { return (code & ~kAddressBit8InCode) == kWrite || code == kWrsr; }

CommandMap::CommandMap(std::span<const std::uint8_t, kCmdMapBytes> bits) {
  std::copy(bits.begin(), bits.end(), bits_.begin());
}

std::uint16_t Le16(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

std::uint32_t Le24(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16;
}

std::uint32_t MaxLength(std::uint32_t answered) { return answered == 0 ? kMaxLength24 + 1 : answered; }

std::uint32_t Le32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

std::string ProgrammerName(std::span<const std::uint8_t, kNameBytes> field) {
  std::string name;
  for (std::uint8_t c : field) {
    if (c == 0) break;
    name += c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
  }
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

std::uint16_t StreamBuffer(std::uint16_t answered) { return answered == 0 ? 1 : answered; }

std::vector<std::uint8_t> EncodeSpiOp(std::span<const std::uint8_t> send, std::uint32_t receive) {
  std::vector<std::uint8_t> command(7 + send.size());
  command[0] = kCmdSpiOp;
  PutLe(&command[1], static_cast<std::uint32_t>(send.size()), 3);
  PutLe(&command[4], receive, 3);
  std::copy(send.begin(), send.end(), command.begin() + 7);
  return command;
}

std::array<std::uint8_t, 5> EncodeSpiFreq(std::uint32_t hz) {
  std::array<std::uint8_t, 5> command{kCmdSetSpiFreq};
  PutLe(&command[1], hz, 4);
  return command;
}

std::array<std::uint8_t, 3> EncodePollWip(std::uint16_t ms) {
  std::array<std::uint8_t, 3> command{kCmdPollWip};
  PutLe(&command[1], ms, 2);
  return command;
}

FrameSplit SplitFrame(std::span<const std::uint8_t> frame) {
  if (frame.empty()) return {};
  const std::uint8_t code = frame[0];
  if (CarriesData(code)) return {frame.size(), 0};
  std::size_t send = frame.size();
  while (send > 1 && frame[send - 1] == kFiller) --send;
  return {send, frame.size() - send};
}

}  // namespace serprog
