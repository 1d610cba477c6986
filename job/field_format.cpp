#include "job/field_format.h"

#include <array>
#include <limits>

namespace job {
namespace {

struct FormatRow {
  FieldFormat format;
  std::string_view name;
};

constexpr std::array<FormatRow, 14> kFormats = {{
    {FieldFormat::U16le, "u16le"},
    {FieldFormat::U16be, "u16be"},
    {FieldFormat::U32le, "u32le"},
    {FieldFormat::U32be, "u32be"},
    {FieldFormat::U64le, "u64le"},
    {FieldFormat::U64be, "u64be"},
    {FieldFormat::Bcd, "bcd"},
    {FieldFormat::AsciiDec, "ascii-dec"},
    {FieldFormat::AsciiHex, "ascii-hex"},
    {FieldFormat::Bytes, "bytes"},
    {FieldFormat::Crc16Ccitt, "crc16-ccitt"},
    {FieldFormat::Crc32, "crc32"},
    {FieldFormat::Sum8, "sum8"},
    {FieldFormat::Raw, "raw"},
}};

constexpr char kUpperDigits[] = "0123456789ABCDEF";

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// 10^digits - 1 or 16^digits - 1, saturated.
std::uint64_t LargestOfDigits(int digits, int base) {
  std::uint64_t value = 1;
  for (int i = 0; i < digits; ++i) {
    if (value > std::numeric_limits<std::uint64_t>::max() / static_cast<std::uint64_t>(base))
      return std::numeric_limits<std::uint64_t>::max();
    value *= static_cast<std::uint64_t>(base);
  }
  return value - 1;
}

// Digits (0-9 or 0-F) of `value`, zero-padded to `digits`.
std::string Digits(std::uint64_t value, int digits, int base) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int i = digits - 1; i >= 0 && value != 0; --i) {
    text[static_cast<std::size_t>(i)] = kUpperDigits[value % static_cast<std::uint64_t>(base)];
    value /= static_cast<std::uint64_t>(base);
  }
  return text;
}

// A number written in decimal (leading zeros allowed: a list's serials are
// often padded) or as 0x and hex digits, or nothing when it has no digit,
// another character or more than 64 bits.
std::optional<std::uint64_t> ParseCellNumber(std::string_view text) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    const int digit = base == 16 ? HexDigitValue(c) : (IsDecimalDigit(c) ? c - '0' : -1);
    if (digit < 0) return std::nullopt;
    const auto b = static_cast<std::uint64_t>(base);
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(digit)) / b)
      return std::nullopt;
    value = value * b + static_cast<std::uint64_t>(digit);
  }
  return value;
}

bool IsLittleEndianNumber(FieldFormat format) {
  return format == FieldFormat::U16le || format == FieldFormat::U32le || format == FieldFormat::U64le;
}

}  // namespace

std::string_view FormatName(FieldFormat format) {
  for (const FormatRow& row : kFormats)
    if (row.format == format) return row.name;
  return "raw";
}

std::optional<FieldFormat> FormatFromName(std::string_view name) {
  for (const FormatRow& row : kFormats)
    if (row.name == name && row.format != FieldFormat::Raw) return row.format;
  return std::nullopt;
}

bool IsNumberFormat(FieldFormat format) {
  switch (format) {
    case FieldFormat::U16le: case FieldFormat::U16be: case FieldFormat::U32le:
    case FieldFormat::U32be: case FieldFormat::U64le: case FieldFormat::U64be:
      return true;
    default:
      return false;
  }
}

bool IsChecksumFormat(FieldFormat format) {
  return format == FieldFormat::Crc16Ccitt || format == FieldFormat::Crc32 || format == FieldFormat::Sum8;
}

bool IsCounterFormat(FieldFormat format) {
  return IsNumberFormat(format) || format == FieldFormat::Bcd || format == FieldFormat::AsciiDec ||
         format == FieldFormat::AsciiHex;
}

int FormatWidth(FieldFormat format) {
  switch (format) {
    case FieldFormat::U16le: case FieldFormat::U16be: case FieldFormat::Crc16Ccitt: return 2;
    case FieldFormat::U32le: case FieldFormat::U32be: case FieldFormat::Crc32: return 4;
    case FieldFormat::U64le: case FieldFormat::U64be: return 8;
    case FieldFormat::Sum8: return 1;
    default: return 0;
  }
}

std::uint64_t LargestValue(FieldFormat format, int size) {
  if (IsNumberFormat(format)) return LargestOfDigits(2 * FormatWidth(format), 16);
  switch (format) {
    case FieldFormat::Bcd: return LargestOfDigits(2 * size, 10);
    case FieldFormat::AsciiDec: return LargestOfDigits(size, 10);
    case FieldFormat::AsciiHex: return LargestOfDigits(size, 16);
    default: return 0;
  }
}

void PlaceUnsigned(std::uint64_t value, bool bigEndian, std::span<std::uint8_t> out) {
  const std::size_t n = out.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = i < 8 ? static_cast<std::uint8_t>(value >> (8 * i)) : 0;
    out[bigEndian ? n - 1 - i : i] = byte;
  }
}

void PlaceNumber(FieldFormat format, std::uint64_t value, std::span<std::uint8_t> out) {
  const int size = static_cast<int>(out.size());
  if (IsNumberFormat(format)) {
    PlaceUnsigned(value, !IsLittleEndianNumber(format), out);
    return;
  }
  if (format == FieldFormat::Bcd) {
    const std::string digits = Digits(value, 2 * size, 10);
    for (std::size_t i = 0; i < out.size(); ++i)
      out[i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
    return;
  }
  const std::string digits = Digits(value, size, format == FieldFormat::AsciiHex ? 16 : 10);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(digits[i]);
}

std::optional<std::vector<std::uint8_t>> CellBytes(FieldFormat format, int size, std::string_view cell) {
  cell = Trimmed(cell);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (IsNumberFormat(format)) {
    const auto value = ParseCellNumber(cell);
    if (!value || *value > LargestValue(format, size)) return std::nullopt;
    PlaceNumber(format, *value, bytes);
    return bytes;
  }
  switch (format) {
    case FieldFormat::Bcd:
    case FieldFormat::AsciiDec:
    case FieldFormat::AsciiHex: {
      const bool hex = format == FieldFormat::AsciiHex;
      const std::size_t room = static_cast<std::size_t>(format == FieldFormat::Bcd ? 2 * size : size);
      if (cell.empty() || cell.size() > room) return std::nullopt;
      std::string digits(room - cell.size(), '0');
      for (char c : cell) {
        if (hex ? HexDigitValue(c) < 0 : !IsDecimalDigit(c)) return std::nullopt;
        digits += kUpperDigits[HexDigitValue(c)];
      }
      if (format == FieldFormat::Bcd) {
        for (std::size_t i = 0; i < bytes.size(); ++i)
          bytes[i] = static_cast<std::uint8_t>((digits[2 * i] - '0') << 4 | (digits[2 * i + 1] - '0'));
      } else {
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(digits[i]);
      }
      return bytes;
    }
    case FieldFormat::Bytes: {
      std::size_t count = 0;
      int high = -1;
      for (char c : cell) {
        if (c == ':' || c == '-' || c == '.' || c == ' ' || c == '\t') {
          if (high >= 0) return std::nullopt;  // a separator inside a byte: "0:11"
          continue;
        }
        const int digit = HexDigitValue(c);
        if (digit < 0) return std::nullopt;
        if (high < 0) {
          high = digit;
          continue;
        }
        if (count == bytes.size()) return std::nullopt;
        bytes[count++] = static_cast<std::uint8_t>(high << 4 | digit);
        high = -1;
      }
      if (high >= 0 || count != bytes.size()) return std::nullopt;
      return bytes;
    }
    default:
      return std::nullopt;
  }
}

std::string HexBytes(std::span<const std::uint8_t> bytes, char separator) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i > 0 && separator != '\0') text += separator;
    text += kUpperDigits[bytes[i] >> 4];
    text += kUpperDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string ValueText(FieldFormat format, std::span<const std::uint8_t> bytes) {
  if (IsNumberFormat(format)) {
    const bool little = IsLittleEndianNumber(format);
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      const std::size_t at = little ? bytes.size() - 1 - i : i;
      value = value << 8 | bytes[at];
    }
    return std::to_string(value);
  }
  switch (format) {
    case FieldFormat::Bcd: return HexBytes(bytes, '\0');  // each nibble is a decimal digit
    case FieldFormat::AsciiDec:
    case FieldFormat::AsciiHex: return std::string(bytes.begin(), bytes.end());
    case FieldFormat::Bytes: return HexBytes(bytes, bytes.size() == 6 || bytes.size() == 8 ? ':' : '\0');
    case FieldFormat::Raw: return HexBytes(bytes, ':');
    default: return HexBytes(bytes, '\0');
  }
}

std::string ChecksumText(std::uint32_t value, int size) { return "0x" + Digits(value, 2 * size, 16); }

std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t byte : bytes) {
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::uint32_t Crc32(std::span<const std::uint8_t> bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) != 0 ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return crc ^ 0xFFFFFFFFu;
}

std::uint8_t Sum8(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t byte : bytes) sum += byte;
  return static_cast<std::uint8_t>(sum);
}

std::uint32_t Checksum(FieldFormat format, std::span<const std::uint8_t> bytes) {
  switch (format) {
    case FieldFormat::Crc16Ccitt: return Crc16Ccitt(bytes);
    case FieldFormat::Crc32: return Crc32(bytes);
    default: return Sum8(bytes);
  }
}

bool ChecksumBigEndianByDefault(FieldFormat format) { return format != FieldFormat::Crc32; }

}  // namespace job
