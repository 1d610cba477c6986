// libFuzzer target for the Intel HEX reader.
//
// The first bytes of an input choose the buffer length and how the text is
// cut into pieces; the rest is the file. The buffer is allocated at exactly
// its length so that AddressSanitizer sees any store outside it. The text is
// read once whole and once in pieces through the reader LoadHexFile uses, and
// both readings must agree, so a line split between two reads of the file
// can never read differently.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "image/hex_file_internal.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Lengths 0 to 16,383; with the top bits set, negative ones, or ones just
  // under 1 MiB, which the segment and linear pages reach.
  int len = (data[0] & 0x3F) << 8 | data[1];
  if (data[0] & 0x80) len = -len;
  else if (data[0] & 0x40) len = (1 << 20) - len;
  const std::size_t piece = data[2] == 0 ? size : data[2];
  const char* text = reinterpret_cast<const char*>(data + 3);
  const std::size_t textSize = size - 3;

  const std::size_t allocated = len > 0 ? static_cast<std::size_t>(len) : 0;
  auto whole = std::make_unique<std::uint8_t[]>(allocated);
  auto pieces = std::make_unique<std::uint8_t[]>(allocated);
  std::memset(whole.get(), 0xFF, allocated);
  std::memset(pieces.get(), 0xFF, allocated);

  HexLoadReport wholeReport;
  const int wholeResult = LoadHexText(text, textSize, whole.get(), len, &wholeReport);
  Require(wholeResult == 0 || wholeResult == 1);
  Require((wholeResult == 1) == (wholeReport.cause == HexLoadReport::Cause::None));

  HexReader reader(pieces.get(), len);
  for (std::size_t at = 0; at < textSize; at += piece) {
    const std::size_t n = piece < textSize - at ? piece : textSize - at;
    if (!reader.Feed(text + at, n)) break;
  }
  HexLoadReport piecesReport;
  Require(reader.Finish(&piecesReport) == wholeResult);
  Require(piecesReport.cause == wholeReport.cause && piecesReport.line == wholeReport.line);
  Require(piecesReport.records == wholeReport.records &&
          piecesReport.strayColonLine == wholeReport.strayColonLine &&
          piecesReport.loneCrLine == wholeReport.loneCrLine &&
          piecesReport.highestAddress == wholeReport.highestAddress &&
          piecesReport.lowestAddress == wholeReport.lowestAddress);
  Require(std::memcmp(whole.get(), pieces.get(), allocated) == 0);
  return 0;
}
