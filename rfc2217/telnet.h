// The Telnet layer under RFC 2217: a byte stream of data with commands mixed
// in. The parser is one small state machine that takes the stream in pieces
// of any size (a TCP read can end anywhere, also inside a command) and
// separates the data bytes from the commands; the encoders build what goes
// the other way. No I/O here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rfc2217 {

// Telnet command bytes (RFC 854) and the options this program deals with.
namespace telnet {
inline constexpr std::uint8_t kSe = 240;    // end of subnegotiation
inline constexpr std::uint8_t kNop = 241;
inline constexpr std::uint8_t kSb = 250;    // start of subnegotiation
inline constexpr std::uint8_t kWill = 251;
inline constexpr std::uint8_t kWont = 252;
inline constexpr std::uint8_t kDo = 253;
inline constexpr std::uint8_t kDont = 254;
inline constexpr std::uint8_t kIac = 255;

inline constexpr std::uint8_t kBinary = 0;               // RFC 856
inline constexpr std::uint8_t kSuppressGoAhead = 3;      // RFC 858
inline constexpr std::uint8_t kTimingMark = 6;           // RFC 860: its answer marks where the far end has read to
inline constexpr std::uint8_t kComPortOption = 44;       // RFC 2217

// COM-PORT-OPTION commands, client to server; the server answers with the
// command + 100.
inline constexpr std::uint8_t kSetBaudRate = 1;
inline constexpr std::uint8_t kSetControl = 5;
inline constexpr std::uint8_t kServerOffset = 100;
// SET-CONTROL values.
inline constexpr std::uint8_t kDtrOn = 8;
inline constexpr std::uint8_t kDtrOff = 9;
}  // namespace telnet

// One command found in the stream.
struct TelnetEvent {
  enum class Kind {
    Negotiation,     // IAC WILL/WONT/DO/DONT option: `verb` and `option`
    Subnegotiation,  // IAC SB option ... IAC SE: `option` and `payload`, undoubled
    Command,         // IAC and any other command byte (NOP, GA, ...): `verb`
  };
  Kind kind = Kind::Command;
  std::uint8_t verb = 0;
  std::uint8_t option = 0;
  std::vector<std::uint8_t> payload;

  friend bool operator==(const TelnetEvent&, const TelnetEvent&) = default;
};

class TelnetParser {
 public:
  // A subnegotiation longer than this keeps only its first bytes: the
  // commands this program reads carry 1 to 4 bytes, and a server must not be
  // able to make the client hold an unbounded amount.
  static constexpr std::size_t kMaxPayload = 64;

  // Takes the next n bytes of the stream. Data bytes (IAC IAC as one 0xFF)
  // are appended to `data`, commands to `events`, in the order they were
  // completed; a command cut off at the end of the piece is finished by a
  // later call.
  void Feed(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& data,
            std::vector<TelnetEvent>& events);

  // True when the stream so far ended inside a command.
  bool InsideCommand() const { return state_ != State::Data; }

 private:
  enum class State { Data, Iac, Option, Sub, SubOption, SubIac };
  State state_ = State::Data;
  TelnetEvent pending_;
};

// Appends `data` with every 0xFF doubled.
void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n);
// Appends IAC verb option.
void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option);
// Appends IAC SB COM-PORT-OPTION command value... IAC SE, the value escaped.
void AppendComPortCommand(std::vector<std::uint8_t>& out, std::uint8_t command, const std::uint8_t* value,
                          std::size_t n);

}  // namespace rfc2217
