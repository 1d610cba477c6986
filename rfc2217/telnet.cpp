#include "rfc2217/telnet.h"

namespace rfc2217 {

using namespace telnet;

void TelnetParser::Feed(const std::uint8_t* bytes, std::size_t n, std::vector<std::uint8_t>& data,
                        std::vector<TelnetEvent>& events) {
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t b = bytes[i];
    switch (state_) {
      case State::Data:
        if (b == kIac)
          state_ = State::Iac;
        else
          data.push_back(b);
        break;
      case State::Iac:
        if (b == kIac) {
          data.push_back(b);
          state_ = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          pending_ = TelnetEvent{TelnetEvent::Kind::Negotiation, b, 0, {}};
          state_ = State::Option;
        } else if (b == kSb) {
          pending_ = TelnetEvent{TelnetEvent::Kind::Subnegotiation, b, 0, {}};
          state_ = State::SubOption;
        } else {
          // NOP, GA, DM, AYT, a stray SE...: nothing for the data.
          events.push_back(TelnetEvent{TelnetEvent::Kind::Command, b, 0, {}});
          state_ = State::Data;
        }
        break;
      case State::Option:
        pending_.option = b;
        events.push_back(std::move(pending_));
        state_ = State::Data;
        break;
      case State::SubOption:
        // IAC SB IAC would be a malformed command; taking 255 as the option
        // keeps the machine simple, and no option of that number is read.
        pending_.option = b;
        state_ = State::Sub;
        break;
      case State::Sub:
        if (b == kIac)
          state_ = State::SubIac;
        else if (pending_.payload.size() < kMaxPayload)
          pending_.payload.push_back(b);
        break;
      case State::SubIac:
        if (b == kIac) {
          if (pending_.payload.size() < kMaxPayload) pending_.payload.push_back(b);
          state_ = State::Sub;
        } else {
          // IAC SE ends it. Any other command inside a subnegotiation is a
          // fault of the sender; it ends the subnegotiation too, and the
          // command is taken as if it had come after it, so that the data
          // that follows is not swallowed waiting for an SE that never comes.
          events.push_back(std::move(pending_));
          state_ = State::Data;
          if (b != kSe) {
            state_ = State::Iac;
            --i;  // look at b again, as the byte after an IAC
          }
        }
        break;
    }
  }
}

void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(data[i]);
    if (data[i] == kIac) out.push_back(kIac);
  }
}

void AppendNegotiation(std::vector<std::uint8_t>& out, std::uint8_t verb, std::uint8_t option) {
  out.push_back(kIac);
  out.push_back(verb);
  out.push_back(option);
}

void AppendComPortCommand(std::vector<std::uint8_t>& out, std::uint8_t command, const std::uint8_t* value,
                          std::size_t n) {
  out.push_back(kIac);
  out.push_back(kSb);
  out.push_back(kComPortOption);
  AppendEscaped(out, &command, 1);
  AppendEscaped(out, value, n);
  out.push_back(kIac);
  out.push_back(kSe);
}

}  // namespace rfc2217
