// The check most message tests make: a text holds each of some parts and
// none of others. Each part that fails is named, with the whole text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace support {

inline void ExpectParts(const std::string& text, const std::vector<std::string>& present,
                        const std::vector<std::string>& absent) {
  for (const std::string& part : present)
    EXPECT_NE(text.find(part), std::string::npos) << "missing: " << part << "\n" << text;
  for (const std::string& part : absent)
    EXPECT_EQ(text.find(part), std::string::npos) << "not wanted: " << part << "\n" << text;
}

}  // namespace support
