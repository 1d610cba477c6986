#include "ports/settings_ini.h"

#include <cstdio>
#include <vector>

namespace ports::ini {
namespace {

// The lines of `text`, without their line ends (LF, or CR LF).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The name of a "[group]" line, or false for any other line.
bool GroupLine(std::string_view line, std::string_view* name) {
  line = Trimmed(line);
  if (line.size() < 2 || line.front() != '[' || line.back() != ']') return false;
  *name = line.substr(1, line.size() - 2);
  return true;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A code point as UTF-8.
void PutUtf8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

std::string EscapeValue(std::string_view value) {
  std::string out;
  bool quote = !value.empty() && (value.front() == ' ' || value.back() == ' ');
  // After \xHH a hexadecimal digit would read as part of the escape.
  bool escapeDigit = false;
  if (!value.empty() && value.front() == '@') out += '@';
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == ';' || c == ',' || c == '=') quote = true;
    if (escapeDigit && HexValue(c) >= 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%x", u);
      out += hex;
      continue;
    }
    escapeDigit = false;
    switch (c) {
      case '\0': out += "\\0"; escapeDigit = true; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      default:
        if (u <= 0x1F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%x", u);
          out += hex;
          escapeDigit = true;
        } else {
          out += c;  // UTF-8 passes as it is
        }
    }
  }
  return quote ? "\"" + out + "\"" : out;
}

bool UnescapeValue(std::string_view written, std::string* value) {
  std::string out;
  bool inQuotes = false;
  // Blanks outside quotes are dropped at both ends, as Qt drops them.
  written = Trimmed(written);
  for (std::size_t i = 0; i < written.size(); ++i) {
    const char c = written[i];
    if (c == '"') {
      inQuotes = !inQuotes;
      continue;
    }
    if (c == ',' && !inQuotes) return false;  // a list to Qt
    if (c != '\\' || i + 1 == written.size()) {
      out += c;
      continue;
    }
    const char e = written[++i];
    switch (e) {
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x': {
        unsigned code = 0;
        while (i + 1 < written.size() && HexValue(written[i + 1]) >= 0 && code < 0x1000)
          code = code * 16 + static_cast<unsigned>(HexValue(written[++i]));
        PutUtf8(out, code);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          unsigned code = static_cast<unsigned>(e - '0');
          while (i + 1 < written.size() && written[i + 1] >= '0' && written[i + 1] <= '7' && code < 0100)
            code = code * 8 + static_cast<unsigned>(written[++i] - '0');
          PutUtf8(out, code);
        } else {
          out += e;  // '"', '\\', and what Qt takes as itself
        }
    }
  }
  if (out.rfind("@Variant(", 0) == 0 || out.rfind("@ByteArray(", 0) == 0) return false;
  if (out.rfind("@@", 0) == 0) out.erase(0, 1);
  *value = out;
  return true;
}

Values ReadGroup(std::string_view text, std::string_view group) {
  Values values;
  bool inGroup = false;
  for (const std::string_view line : Lines(text)) {
    std::string_view name;
    if (GroupLine(line, &name)) {
      inGroup = name == group;
      continue;
    }
    if (!inGroup) continue;
    const std::string_view trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed.front() == ';' || trimmed.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = Trimmed(line.substr(0, eq));
    std::string value;
    if (!key.empty() && UnescapeValue(line.substr(eq + 1), &value)) values[std::string(key)] = value;
  }
  return values;
}

std::string WriteGroup(std::string_view text, std::string_view group, const Values& values) {
  std::string block;
  if (!values.empty()) {
    block = "[" + std::string(group) + "]\n";
    for (const auto& [key, value] : values) block += key + "=" + EscapeValue(value) + "\n";
  }
  std::string out;
  bool inGroup = false;
  bool placed = false;
  for (const std::string_view line : Lines(text)) {
    std::string_view name;
    if (GroupLine(line, &name)) {
      inGroup = name == group;
      if (inGroup) {
        if (!placed) out += block;
        placed = true;
        continue;
      }
    }
    if (inGroup) {
      // The blank line that ends the group stays, so that groups stay apart.
      if (Trimmed(line).empty()) out += "\n";
      continue;
    }
    out += std::string(line) + "\n";
  }
  if (!placed && !block.empty()) {
    if (!out.empty() && out.size() >= 2 && out.substr(out.size() - 2) != "\n\n") out += "\n";
    out += block;
  }
  return out;
}

}  // namespace ports::ini
