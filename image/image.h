// The memory image of a chip: its size for the 256-byte chip of the window,
// the erased byte, and the hexadecimal listing through which the user sees
// an image (the window's 16 lines, or a chip of any size). Index i of an
// image holds the chip's byte at address i. No state: the window's own image
// is ui/image_buffer.h's. Nothing here knows the window: the listing is
// produced as plain text and handed to whoever shows it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

inline constexpr int ImageSize = 256;
inline constexpr std::uint8_t ErasedByte = 0xFF;  // value of an unprogrammed EEPROM byte

inline constexpr int ListingLines = ImageSize / 16;
inline constexpr int ListingLineLength = 54;  // "%04X: " then sixteen "%02X "

using Listing = std::array<std::string, ListingLines>;

// The 16 lines of the listing of an image, in ascending address order. Each
// line is exactly ListingLineLength characters and ends with a blank, e.g.
// "0000: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F ".
Listing FormatListing(std::span<const std::uint8_t, ImageSize> image);

// The listing of an image of any length (a chip of the 25-series family, 128
// bytes to 128 KiB): 16 bytes a line, the last line shorter when the length
// is not a multiple of 16, each line headed by its address in as many digits
// as the last address needs, at least 4 ("00000: " for 128 KiB). For 256
// bytes these are the lines of FormatListing.
std::vector<std::string> FormatListingOf(std::span<const std::uint8_t> image);

// The hexadecimal digits an address of an image of `length` bytes needs: 1
// for lengths up to 16, 4 for up to 64 KiB, 5 for up to 1 MiB.
int AddressDigits(std::size_t length);
