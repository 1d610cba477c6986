// The 25-series chips eep25-cli knows by name (--chip), with what the
// program may assume of each: its size, how its address is sent, and the
// page that every maker of that size at least has. A larger page is never
// assumed: the user names it (--page), because nothing on the wire tells the
// page size and a write that wraps inside a smaller page corrupts data.
#pragma once

#include <span>
#include <string_view>

struct ChipType {
  std::string_view name;          // "25x640"
  int size;                       // bytes, a power of two
  int addressBytes;               // 1, 2 or 3 bytes after the READ or WRITE code
  bool addressBit8InInstruction;  // 512 bytes, one address byte: bit 8 is bit 3 of READ and WRITE
  int page;                       // bytes, the smallest page of any maker
};

// The family, smallest first: 25x010 (128 bytes) to 25x1024 (128 KiB).
std::span<const ChipType> ChipTypes();

// The chip named `name`, in any case ("25X640" too), or null.
const ChipType* FindChipType(std::string_view name);
