#pragma once

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace text {

// A decimal number as our names and options spell it ("COM3", "?baud=9600",
// "--page 32", "ftdi:0403:6014:1"): digits only, no sign, no space, no leading
// zero except "0" itself, and from `low` to `high`. Anything else is nothing,
// never a number read from a prefix, so "96OO" or "0x10" is refused rather
// than taken for 96 or 0.
template <typename T>
constexpr std::optional<T> ParseDecimal(std::string_view digits, T low, T high) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  T value{};
  const char* const end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;  // out of T's range, or not all digits
  if (value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace text
