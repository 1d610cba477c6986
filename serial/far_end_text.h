// Text that the far end of a port sent where data was expected: a network
// serial server's message ("Port already in use") in place of the chip's
// answer or of the negotiation. The backend that meets it and messages/,
// which words it, read it the same way from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace serial {

// `bytes` as one line of text when they are printable text (ASCII letters,
// digits, punctuation and blanks, line ends and tabs, and printable UTF-8),
// with a terminal's control sequences (ESC [ ... : colours, clearing) left
// out, the blanks at either end and the line ends dropped and the lines
// joined by " / "; empty when they are not text (any other control byte, a
// byte of no valid UTF-8) or nothing is left.
std::string ServerText(const std::uint8_t* bytes, std::size_t n);

// True when a server's text says that its port is in use (ser2net's "Port
// already in use"), in any case of letters.
bool SaysPortInUse(std::string_view text);

}  // namespace serial
