// The serprog protocol, as flashrom's serial programmers speak it: the
// command codes, the answers, and the few encodings and decodings of its
// bytes. Pure functions over bytes; the conversation itself (who waits for
// what, how much is in flight) is serprog/programmer.h.
//
// Every command is one code byte and its parameters; every answer starts
// with ACK, then the command's return bytes, or is NAK alone. Multi-byte
// values are little-endian; lengths and addresses are 24 bits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "chips/instructions.h"

namespace serprog {

inline constexpr std::uint8_t kAck = 0x06;  // the command was carried out; its return bytes follow
inline constexpr std::uint8_t kNak = 0x15;  // the command is unknown or was refused

inline constexpr std::uint8_t kCmdNop = 0x00;           // nothing; answers ACK
inline constexpr std::uint8_t kCmdQueryIface = 0x01;    // protocol version: ACK, 16 bits
inline constexpr std::uint8_t kCmdQueryCmdMap = 0x02;   // commands offered: ACK, 32 bytes of flags
inline constexpr std::uint8_t kCmdQueryName = 0x03;     // programmer's name: ACK, 16 bytes padded with NUL
inline constexpr std::uint8_t kCmdQuerySerBuf = 0x04;   // stream buffer: ACK, 16 bits of command bytes
inline constexpr std::uint8_t kCmdQueryBusType = 0x05;  // buses offered: ACK, 8 bits of flags
inline constexpr std::uint8_t kCmdQueryOpBuf = 0x07;    // operation buffer: ACK, 16 bits of bytes
inline constexpr std::uint8_t kCmdQueryWrnMaxLen = 0x08;  // longest write: ACK, 24 bits of bytes (0: 2^24)
inline constexpr std::uint8_t kCmdSyncNop = 0x10;       // synchronise: answers NAK, then ACK
inline constexpr std::uint8_t kCmdQueryRdnMaxLen = 0x11;  // longest read: ACK, 24 bits of bytes (0: 2^24)
inline constexpr std::uint8_t kCmdSetBusType = 0x12;    // choose the bus: 8 bits of flags; ACK
inline constexpr std::uint8_t kCmdSpiOp = 0x13;         // one selection: 24-bit slen, rlen, slen bytes; ACK, rlen bytes
inline constexpr std::uint8_t kCmdSetSpiFreq = 0x14;    // SCK: 32-bit Hz, not 0; ACK, the 32-bit Hz set
inline constexpr std::uint8_t kCmdSetPinState = 0x15;   // pin drivers: 8 bits, 0 off, else on; ACK
// Not of the protocol: eep25's own serprog firmware offers it in its command
// map. Parameter: 16-bit milliseconds N. The firmware sends RDSR again and
// again until the status shows WIP clear, then answers ACK and that status;
// NAK alone when WIP is still set after N ms (N = 0: one poll).
inline constexpr std::uint8_t kCmdPollWip = 0x80;

inline constexpr std::uint16_t kProtocolVersion = 1;  // the only version this client speaks
inline constexpr std::uint8_t kBusSpi = 0x08;         // the SPI bit of the bus flags
inline constexpr std::size_t kNameBytes = 16;         // the name's field in Q_PGMNAME's answer
inline constexpr std::size_t kCmdMapBytes = 32;       // one bit per command code
inline constexpr std::uint32_t kMaxLength24 = 0xFFFFFF;  // the largest 24-bit length
// The stream buffer when the programmer does not say: what flashrom assumes.
inline constexpr std::uint16_t kDefaultSerBuf = 16;

// The commands a programmer offers (Q_CMDMAP): command n is bit n % 8 of
// byte n / 8.
class CommandMap {
 public:
  CommandMap() = default;
  explicit CommandMap(std::span<const std::uint8_t, kCmdMapBytes> bits);
  bool Offers(std::uint8_t command) const { return (bits_[command / 8] >> (command % 8)) & 1; }
  void Set(std::uint8_t command) { bits_[command / 8] |= static_cast<std::uint8_t>(1u << (command % 8)); }
  const std::array<std::uint8_t, kCmdMapBytes>& Bits() const { return bits_; }

 private:
  std::array<std::uint8_t, kCmdMapBytes> bits_{};
};

// Little-endian values of the answers.
std::uint16_t Le16(const std::uint8_t* bytes);
std::uint32_t Le24(const std::uint8_t* bytes);
std::uint32_t Le32(const std::uint8_t* bytes);

// The length Q_WRNMAXLEN or Q_RDNMAXLEN answered: 0 stands for 2^24.
std::uint32_t MaxLength(std::uint32_t answered);

// The printable part of Q_PGMNAME's 16 bytes: up to the first NUL, with
// every byte outside printable ASCII shown as '?', trailing blanks dropped.
std::string ProgrammerName(std::span<const std::uint8_t, kNameBytes> field);

// The stream buffer to honour for Q_SERBUF's answer: 0 would let nothing be
// sent, so it counts as 1 (one byte in flight: every command waits for the
// answer of the one before).
std::uint16_t StreamBuffer(std::uint16_t answered);

// O_SPIOP for `send` (at most kMaxLength24 bytes) followed by `receive`
// bytes read, with chip select held for both.
std::vector<std::uint8_t> EncodeSpiOp(std::span<const std::uint8_t> send, std::uint32_t receive);
// S_SPI_FREQ for `hz` (not 0).
std::array<std::uint8_t, 5> EncodeSpiFreq(std::uint32_t hz);
// The firmware's poll for `ms` milliseconds at most.
std::array<std::uint8_t, 3> EncodePollWip(std::uint16_t ms);

// How a frame of a 25-series instruction travels as one O_SPIOP. serprog
// sends, then receives, and gives back only the bytes clocked in after the
// sent ones; a full-duplex frame (the bytes shifted out, the answer over
// them) is therefore split into its sent part and the trailing filler
// bytes (0xFF) whose answer is wanted. The chip drives MISO only in the
// data phase of READ and RDSR, so the answer over the sent part is the
// undriven 0xFF and is filled in as such. The frames that carry data to the
// chip (WRITE, WRSR) are sent whole with nothing read: their data may end
// in 0xFF bytes, which must reach the chip as sent, and a programmer may
// clock out another value while it reads. An address that ends in 0xFF
// cannot be told from filler here: this is what the bus falls back on when
// the engine does not say where the sent part ends (SpiBus::Transfer with
// `sent`), exact only for a programmer that clocks out 0xFF while it reads.
// Whether an instruction carries data to the chip, with a write cycle after
// it: WRITE (also with address bit 8 in its code) and WRSR.
bool CarriesData(std::uint8_t code);

struct FrameSplit {
  std::size_t send = 0;     // bytes of the frame sent
  std::size_t receive = 0;  // bytes read after them
};
FrameSplit SplitFrame(std::span<const std::uint8_t> frame);

}  // namespace serprog
