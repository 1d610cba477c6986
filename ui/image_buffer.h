// The window's image: the one copy of the 256-byte chip the window works on,
// which its menu fills from the chip or a HEX file and shows as its listing.
//
// ImageBuffer has static storage for the whole run and is zero-filled at
// process start; the window erases it to ErasedByte when it first becomes
// active. Index i holds the chip's byte at address i. Only the window keeps
// such a state: image/ offers the functions over any image (the listing,
// HEX and binary files), and the command line holds its images itself.
// Standard C++, no Qt.
#pragma once

#include <cstdint>

#include "image/image.h"

extern std::uint8_t ImageBuffer[ImageSize];

// Every byte of ImageBuffer becomes ErasedByte. The listing is not touched.
void ClearBuffer();
