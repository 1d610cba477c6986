#include "serial/far_end_text.h"

namespace serial {
namespace {

bool IsText(std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t'; }

// The length of a UTF-8 sequence of two to four bytes at bytes[at] whose
// character is printable (not a C1 control), or 0.
std::size_t Utf8Length(const std::uint8_t* bytes, std::size_t n, std::size_t at) {
  const std::uint8_t lead = bytes[at];
  std::size_t len = 0;
  std::uint32_t code = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    len = 2;
    code = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    len = 3;
    code = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + len > n) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((bytes[at + i] & 0xC0) != 0x80) return 0;
    code = code << 6 | (bytes[at + i] & 0x3Fu);
  }
  if ((len == 3 && code < 0x800) || (len == 4 && code < 0x10000) || code > 0x10FFFF ||
      (code >= 0xD800 && code <= 0xDFFF) || code <= 0x9F)
    return 0;
  return len;
}

// The length of a terminal's control sequence at bytes[at] (ESC [, its
// parameters and its final byte: colours, cursor moves, clearing), or 0.
std::size_t ControlSequenceLength(const std::uint8_t* bytes, std::size_t n, std::size_t at) {
  if (bytes[at] != 0x1B || at + 1 >= n || bytes[at + 1] != '[') return 0;
  for (std::size_t i = at + 2; i < n && i < at + 32; ++i) {
    if (bytes[i] >= 0x40 && bytes[i] <= 0x7E) return i - at + 1;
    if (bytes[i] < 0x20 || bytes[i] > 0x3F) return 0;
  }
  return 0;
}

}  // namespace

bool SaysPortInUse(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return lower.find("in use") != std::string::npos;
}

std::string ServerText(const std::uint8_t* bytes, std::size_t n) {
  std::string text;
  std::string line;
  const auto endLine = [&] {
    const std::size_t first = line.find_first_not_of(" \t");
    if (first != std::string::npos) {
      const std::size_t last = line.find_last_not_of(" \t");
      if (!text.empty()) text += " / ";
      text += line.substr(first, last - first + 1);
    }
    line.clear();
  };
  for (std::size_t i = 0; i < n; ++i) {
    // A banner in UTF-8 is text; a terminal's colours and cursor moves in
    // it are left out, never passed on.
    if (const std::size_t sequence = ControlSequenceLength(bytes, n, i); sequence > 0) {
      i += sequence - 1;
      continue;
    }
    if (const std::size_t character = Utf8Length(bytes, n, i); character > 0) {
      line.append(reinterpret_cast<const char*>(bytes + i), character);
      i += character - 1;
      continue;
    }
    if (!IsText(bytes[i])) return {};
    if (bytes[i] == '\r' || bytes[i] == '\n')
      endLine();
    else
      line += static_cast<char>(bytes[i]);
  }
  endLine();
  return text;
}

}  // namespace serial
