#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "text/ascii.h"
#include "text/decimal.h"

namespace {

struct DecimalCase {
  std::string_view digits;
  std::optional<std::uint32_t> want;  // within 1 to 4294967295
};

TEST(ParseDecimal, TakesOnlyPlainDigitsWithinTheRange) {
  const DecimalCase cases[] = {
      {"1", 1u},
      {"9600", 9600u},
      {"4294967295", 4294967295u},
      {"0", std::nullopt},           // below the range
      {"4294967296", std::nullopt},  // past the type, not wrapped
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"09600", std::nullopt},  // a leading zero
      {"+9600", std::nullopt},
      {"-1", std::nullopt},
      {" 9600", std::nullopt},
      {"9600 ", std::nullopt},
      {"96OO", std::nullopt},  // not taken for 96
      {"0x10", std::nullopt},
      {"1e3", std::nullopt},
  };
  for (const DecimalCase& c : cases) {
    SCOPED_TRACE(std::string(c.digits));
    EXPECT_EQ(text::ParseDecimal<std::uint32_t>(c.digits, 1, 4294967295u), c.want);
  }
}

TEST(ParseDecimal, ZeroItselfIsANumberWhenTheRangeHoldsIt) {
  EXPECT_EQ(text::ParseDecimal<int>("0", 0, 10), 0);
  EXPECT_EQ(text::ParseDecimal<int>("00", 0, 10), std::nullopt);
  EXPECT_EQ(text::ParseDecimal<int>("10", 0, 10), 10);
  EXPECT_EQ(text::ParseDecimal<int>("11", 0, 10), std::nullopt);
  // A signed type still refuses a sign: "-0" is not zero.
  EXPECT_EQ(text::ParseDecimal<int>("-0", -5, 5), std::nullopt);
}

struct CaseCompare {
  std::string_view a, b;
  bool equal;
};

TEST(IgnoringCase, FoldsAsciiLettersOnly) {
  const CaseCompare cases[] = {
      {"COM3", "com3", true},
      {"25X640", "25x640", true},
      {"com", "co", false},
      {"", "", true},
      {"a[", "A{", false},         // '[' and '{' are 0x20 apart but not letters
      {"\xc3\x84", "\xc3\xa4", false},  // Ä and ä: UTF-8 bytes are not folded
  };
  for (const CaseCompare& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(text::EqualsIgnoringCase(c.a, c.b), c.equal);
  }
  EXPECT_TRUE(text::StartsWithIgnoringCase("Sim:25X640:chip.bin", "sim:25x640"));
  EXPECT_FALSE(text::StartsWithIgnoringCase("sim", "sim:"));
}

}  // namespace
