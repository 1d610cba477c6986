// The picture of a comparison that `compare --diff` prints: the chip's
// listing, laid out as `dump` lays it out, with every byte that differs from
// the file marked and the file's bytes on a line beneath, then one line per
// run of differing bytes:
//
//   0020: FF FF 12*34*56*FF FF FF FF FF FF FF FF FF FF FF
//   file:       A5 A5 A5
//   ...
//   0x22–0x24: chip 12 34 56, file A5 A5 A5
//
// Marked with a character, the picture survives copying it out of a
// terminal or a log; in colour (for a terminal) the chip's differing bytes
// stand out instead and the file's bytes are shown in a colour of their own.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace cli {

enum class DiffMarking {
  Marker,  // a '*' after each differing byte, in the blank between bytes
  Colour,  // ANSI colours: the chip's byte bold red, the file's byte green
};

inline constexpr char kDiffMarker = '*';

// Runs listed with all their bytes up to this length; a longer run lists
// this many and then "…" (its first and last address say how long it is).
inline constexpr int kDiffRunBytesShown = 16;

// The lines of the picture of `chip` against `file` (the same length), each
// without its line end. When nothing differs, the plain listing.
std::vector<std::string> FormatDiff(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> file,
                                    DiffMarking marking);

}  // namespace cli
