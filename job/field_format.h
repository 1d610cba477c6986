// How a field's value becomes the chip's bytes and the log's text: the
// formats of job/job.h, a list's cells read in them, and the checksums.
// Pure functions, for LoadJob and ComposeUnit and their tests.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "job/job.h"

namespace job {

// The format a job file names ("u32le"), or nothing; Raw is named by none.
std::optional<FieldFormat> FormatFromName(std::string_view name);

// The unsigned numbers (u16le .. u64be).
bool IsNumberFormat(FieldFormat format);
bool IsChecksumFormat(FieldFormat format);
// The formats a counter takes: the numbers, bcd, ascii-dec, ascii-hex.
bool IsCounterFormat(FieldFormat format);

// The size the format must have: 2, 4 or 8 for the numbers, 2 for
// crc16-ccitt, 4 for crc32, 1 for sum8; 0 where any size > 0 will do.
int FormatWidth(FieldFormat format);

// The largest value a counter format holds in `size` bytes (bcd: 2 * size
// decimal digits, ascii-dec: size digits, ascii-hex: size hex digits),
// UINT64_MAX when more digits than a 64-bit value has.
std::uint64_t LargestValue(FieldFormat format, int size);

// A counter's value in `out` (its size); the value fits (LargestValue).
void PlaceNumber(FieldFormat format, std::uint64_t value, std::span<std::uint8_t> out);

// A list's cell as the bytes the field writes (`size` of them), or nothing
// when it does not fit the format or size. Blanks around the cell are not
// part of it.
std::optional<std::vector<std::uint8_t>> CellBytes(FieldFormat format, int size, std::string_view cell);

// The text of a written list value or a from_chip field (Raw), from the
// bytes placed (the rules in job/job.h). Counters and checksums are told
// by their number instead.
std::string ValueText(FieldFormat format, std::span<const std::uint8_t> bytes);

// A checksum's text: "0x" and 2 * size upper-case digits ("0x29B1").
std::string ChecksumText(std::uint32_t value, int size);

// Upper-case hex of `bytes`, `separator` between them when it is not '\0'.
std::string HexBytes(std::span<const std::uint8_t> bytes, char separator);

// CRC-16/CCITT-FALSE: polynomial 0x1021, initial 0xFFFF, not reflected, no
// final XOR.
std::uint16_t Crc16Ccitt(std::span<const std::uint8_t> bytes);
// The zlib/Ethernet CRC-32: reflected polynomial 0xEDB88320, initial and
// final XOR 0xFFFFFFFF.
std::uint32_t Crc32(std::span<const std::uint8_t> bytes);
// The low byte of the sum of the bytes.
std::uint8_t Sum8(std::span<const std::uint8_t> bytes);

// The checksum `format` of `bytes`, as a number.
std::uint32_t Checksum(FieldFormat format, std::span<const std::uint8_t> bytes);

// The checksum's default byte order: big-endian for crc16-ccitt, little for
// crc32 (sum8 has one byte).
bool ChecksumBigEndianByDefault(FieldFormat format);

// `value` in `out.size()` bytes, most significant first when `bigEndian`.
void PlaceUnsigned(std::uint64_t value, bool bigEndian, std::span<std::uint8_t> out);

}  // namespace job
