// What eep25-cli says, in Japanese, about a raw binary image (.bin) it
// cannot load. Plain UTF-8 text, lines separated by "\n", no final line end;
// shown under the window's fixed text for a failed read, as every cause is.
#pragma once

#include <string>

#include "image/binary_file.h"

namespace messages {

// The cause of a failed LoadBinaryFile for a chip of `chipSize` bytes; a
// file of the wrong length names both lengths.
std::string DescribeBinaryLoad(const BinaryLoadReport& report, int chipSize);

}  // namespace messages
