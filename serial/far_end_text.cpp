#include "serial/far_end_text.h"

namespace serial {
namespace {

bool IsText(std::uint8_t b) { return (b >= 0x20 && b < 0x7F) || b == '\r' || b == '\n' || b == '\t'; }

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
