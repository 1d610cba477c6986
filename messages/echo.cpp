#include "messages/echo.h"

#include <cstdint>
#include <cstdio>

namespace messages {
namespace {

// The length of the valid UTF-8 sequence at `text[at]`, or 0.
std::size_t SequenceLength(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(at);
  std::size_t n = 0;
  std::uint32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (at + n > text.size()) return 0;
  for (std::size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are no UTF-8.
  if ((n == 3 && code < 0x800) || (n == 4 && code < 0x10000) || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return n;
}

// The code point of a valid sequence of `n` bytes at `at`.
std::uint32_t CodePoint(std::string_view text, std::size_t at, std::size_t n) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  std::uint32_t code = n == 1 ? lead : n == 2 ? lead & 0x1Fu : n == 3 ? lead & 0x0Fu : lead & 0x07u;
  for (std::size_t i = 1; i < n; ++i) code = code << 6 | (static_cast<std::uint8_t>(text[at + i]) & 0x3Fu);
  return code;
}

void AppendQuoted(std::string& out, std::uint8_t byte) {
  switch (byte) {
    case '\t':
      out += "\\t";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    default: {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    }
  }
}

}  // namespace

std::string EchoText(std::string_view text, std::size_t limit, std::size_t head) {
  const bool cut = text.size() > limit;
  std::string out;
  std::size_t at = 0;
  while (at < text.size() && (!cut || at < head)) {
    const std::size_t n = SequenceLength(text, at);
    if (n == 0) {
      AppendQuoted(out, static_cast<std::uint8_t>(text[at]));
      ++at;
      continue;
    }
    if (cut && at + n > head) break;  // a character is never cut in two
    const std::uint32_t code = CodePoint(text, at, n);
    if (code < 0x20 || code == 0x7F || (code >= 0x80 && code <= 0x9F)) {
      for (std::size_t i = 0; i < n; ++i) AppendQuoted(out, static_cast<std::uint8_t>(text[at + i]));
    } else {
      out.append(text.substr(at, n));
    }
    at += n;
  }
  if (cut) out += "…（全 " + std::to_string(text.size()) + " バイトのうち先頭の " + std::to_string(at) + " バイト）";
  return out;
}

}  // namespace messages
