/*
 * Builds the lines of a byte-by-byte comparison in two passes over the same pair of spans. The
 * first takes the finished listing of the chip and keeps each equal row as it is, while a row with
 * a difference is rebuilt as a chip line and a file line beneath it. The second ignores rows and
 * gathers neighbouring differences into runs, one line each. Nothing is kept between calls.
 */
#include "cli/diff_listing.h"

#include <algorithm>
#include <cstddef>

#include "image/image.h"
#include "messages/chip_messages.h"

namespace cli {
namespace {

constexpr char kDigits[] = "0123456789ABCDEF";
constexpr std::string_view kChipColour = "\x1b[1;31m";
constexpr std::string_view kFileColour = "\x1b[32m";
constexpr std::string_view kNoColour = "\x1b[0m";
constexpr std::string_view kFileLabel = "file";
constexpr int kBytesPerLine = 16;

// Two digits even for small values (0x0A gives "0A"), which the column layout relies on.
void AppendByte(std::string& text, std::uint8_t b) {
  text += kDigits[b >> 4];
  text += kDigits[b & 0xF];
}

std::string RunBytes(std::span<const std::uint8_t> bytes) {
  std::string text;
  // A run of 16 bytes is listed whole; one of 20 shows 16 and then the ellipsis.
  const std::size_t shown = std::min<std::size_t>(bytes.size(), kDiffRunBytesShown);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ' ';
    AppendByte(text, bytes[i]);
  }
  if (shown < bytes.size()) text += " …";
  return text;
}

}  // namespace

std::vector<std::string> FormatDiff(std::span<const std::uint8_t> chip, std::span<const std::uint8_t> file,
                                    DiffMarking marking) {
  // Only the common length is compared, so no index below can pass the end of the shorter span.
  const std::size_t size = std::min(chip.size(), file.size());
  std::vector<std::string> listing = FormatListingOf(chip.first(size));
  std::vector<std::string> lines;
  lines.reserve(listing.size() * 2);

  for (std::size_t row = 0; row < listing.size(); ++row) {
    const std::size_t base = row * kBytesPerLine;
    // The last row may be short: with 20 bytes, row 1 covers 16 to 19.
    const std::size_t end = std::min(size, base + kBytesPerLine);
    bool differs = false;
    for (std::size_t i = base; i < end; ++i) differs = differs || chip[i] != file[i];
    if (!differs) {
      lines.push_back(std::move(listing[row]));
      continue;
    }
    // The listing's own line, its address and layout kept: the bytes start
    // after the first ": ", three characters each.
    const std::string& plain = listing[row];
    const std::size_t head = plain.find(": ") + 2;
    std::string chipLine = plain.substr(0, head);
    // Right-aligns the label so that both colons share a column: a four-digit address needs no
    // padding, a five-digit one needs one blank.
    std::string fileLine(head - 2 > kFileLabel.size() ? head - 2 - kFileLabel.size() : 0, ' ');
    fileLine += kFileLabel;
    fileLine += ": ";
    for (std::size_t i = base; i < end; ++i) {
      const bool cellDiffers = chip[i] != file[i];
      if (cellDiffers && marking == DiffMarking::Colour) {
        chipLine += kChipColour;
        AppendByte(chipLine, chip[i]);
        chipLine += kNoColour;
        chipLine += ' ';
        fileLine += kFileColour;
        AppendByte(fileLine, file[i]);
        fileLine += kNoColour;
        fileLine += ' ';
      } else if (cellDiffers) {
        AppendByte(chipLine, chip[i]);
        // The marker replaces the blank after the byte, so later columns do not shift.
        chipLine += kDiffMarker;
        AppendByte(fileLine, file[i]);
        fileLine += ' ';
      } else {
        AppendByte(chipLine, chip[i]);
        chipLine += ' ';
        fileLine += "   ";
      }
    }
    fileLine.erase(fileLine.find_last_not_of(' ') + 1);
    lines.push_back(std::move(chipLine));
    lines.push_back(std::move(fileLine));
  }

  const int chipSize = static_cast<int>(size);
  for (std::size_t i = 0; i < size;) {
    if (chip[i] == file[i]) {
      ++i;
      continue;
    }
    // A run may cross a row border: differences at 0x1F and 0x20 make one run.
    std::size_t last = i;
    while (last + 1 < size && chip[last + 1] != file[last + 1]) ++last;
    std::string line = messages::ChipAddress(static_cast<int>(i), chipSize);
    if (last > i) line += "–" + messages::ChipAddress(static_cast<int>(last), chipSize);
    line += ": chip " + RunBytes(chip.subspan(i, last - i + 1)) + ", file " + RunBytes(file.subspan(i, last - i + 1));
    lines.push_back(std::move(line));
    i = last + 1;
  }
  return lines;
}

}  // namespace cli
