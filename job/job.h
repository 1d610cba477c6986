// A production job: the TOML file that says which image goes on every chip
// of a run and which fields differ from unit to unit, read and checked
// whole before any chip is touched, and what one unit's chip gets.
//
// The job file:
//   [job]     name, chip (a part number as --chip takes it), image (.hex or
//             .bin, relative to the job file), image_sha256 (optional),
//             verify (default true), protect (none | upper-quarter |
//             upper-half | all), on_failure (burn | reuse), store
//   [[field]] name, address, size, and one of
//             counter = { start, step, last }   format u16le u16be u32le u32be
//                                               u64le u64be bcd ascii-dec ascii-hex
//             list = { file, column }           those formats or bytes; the file is
//                                               CSV (RFC 4180) with a header row
//             range = [first, last]             format crc16-ccitt crc32 sum8,
//                                               endian = "big" | "little"
//             from_chip = true                  read from the chip, never written
// Required: name, chip and image; a field's name, address and size, and
// its format except for from_chip, which takes none; a counter's start and
// last (step defaults to 1). `endian` is a checksum's alone. TOML's
// integers are signed 64-bit, so a counter reaches 2^63 - 1 at most. The
// image is HEX unless its name ends in .bin (in any case); a HEX file
// without a single record, with data past the chip or with lines the
// reader passes over is refused, as eep25-cli write refuses it without
// --force. A list's column is the first header cell of that name, exactly.
// Every key is checked: an unknown key, a key of the wrong type or a
// missing one is refused with its line, so a typo is never ignored.
//
// What LoadJob promises of a Job it returns: every field lies inside the
// chip, no two fields overlap, no written field lies in the part's
// permanent block, every counter's start and last fit its size and format,
// step > 0 and start <= last, every list has a row and no two rows with the
// same value (as written to the chip), every cell fits, a checksum's range
// lies inside the chip and does not cover the checksum itself nor a
// checksum that comes after it in the file (checksums are computed in file
// order), and the image matches image_sha256 when that is given.
//
// Formats, as placed on the chip:
//   u16le .. u64be  an unsigned number, size = its width
//   bcd             packed BCD, most significant digit first, 2 * size digits
//   ascii-dec       decimal digits, zero-padded to size characters
//   ascii-hex       hexadecimal digits, upper case, zero-padded to size characters
//   bytes           (lists only) the cell's hex bytes, exactly size of them; the
//                   cell may separate them with ':', '-', '.' or blanks
//   crc16-ccitt     CRC-16/CCITT-FALSE (0x1021, init 0xFFFF, no reflection, no
//                   final XOR), size 2, big-endian unless `endian` says otherwise
//   crc32           the zlib/Ethernet CRC-32, size 4, little-endian by default
//   sum8            the low byte of the sum of the range's bytes, size 1
// A list cell of a number format is decimal (leading zeros allowed) or
// 0x-prefixed hexadecimal; of bcd and ascii-dec decimal digits, of
// ascii-hex hexadecimal digits, at most as many as the field holds; blanks
// around a cell are not part of it. Two cells that write the same bytes
// ("00:11" and "0011") are the same value.
//
// Field texts (what the log and the operator see): a counter's value in
// decimal; a list cell of a number format in decimal, of bcd, ascii-dec and
// ascii-hex as the digits written (zero-padded); bytes in upper-case hex,
// with ':' between the bytes when there are 6 or 8 of them (an EUI-48 or
// EUI-64) and nothing between otherwise; a checksum as "0x" and 2 * size
// upper-case digits; a from_chip field as upper-case hex bytes with ':'
// between them.
//
// Pure functions: nothing here knows a bus, a store or a terminal. The
// causes travel as data (Problem) and are worded in messages/job_messages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "chips/chip_table.h"
#include "image/binary_file.h"
#include "image/hex_file.h"

namespace job {

enum class FieldKind { Counter, List, Checksum, FromChip };

enum class FieldFormat {
  U16le, U16be, U32le, U32be, U64le, U64be,
  Bcd, AsciiDec, AsciiHex,
  Bytes,
  Crc16Ccitt, Crc32, Sum8,
  Raw,  // from_chip: the chip's bytes as they are
};

// The format's name as the job file spells it ("u32le", "crc16-ccitt";
// "raw" for Raw, which no job file names).
std::string_view FormatName(FieldFormat format);

enum class Protect { None, UpperQuarter, UpperHalf, All };

// Addresses `first` to `last` of the chip, both included.
struct AddressRange {
  int first = 0;
  int last = 0;
  friend bool operator==(const AddressRange&, const AddressRange&) = default;
};

struct CounterSpec {
  std::uint64_t start = 0, step = 1, last = 0;
};

struct ListSpec {
  std::filesystem::path file;        // as resolved: relative names are the job file's folder's
  std::string column;
  std::vector<std::string> rows;     // the column's cells as written, file order
};

struct Field {
  std::string name;
  int address = 0;
  int size = 0;
  FieldKind kind = FieldKind::FromChip;
  FieldFormat format = FieldFormat::Raw;
  bool bigEndian = false;            // checksums: their byte order after `endian`
  CounterSpec counter;               // kind Counter
  ListSpec list;                     // kind List
  int rangeFirst = 0, rangeLast = 0; // kind Checksum, inclusive
  int line = 0;                      // the job file's line of its [[field]]
};

struct Job {
  std::filesystem::path file;        // the job file as given
  std::string sha256;                // of the job file's bytes, lowercase hex
  std::string name;
  std::string chipName;              // as written
  const ChipType* chipType = nullptr;  // the family's row (never null in a loaded job)
  int page = 0;                      // the part's page: GeometryOf(*chipType, page)
  std::optional<AddressRange> permanent;  // the part's block write-protected for ever
  std::filesystem::path image;       // as resolved against the job file's folder
  std::vector<std::uint8_t> imageBytes;  // chipType->size bytes; unnamed bytes of a HEX file 0xFF
  std::string imageSha256;           // of the image file's bytes, lowercase hex
  bool verify = true;
  Protect protect = Protect::None;
  bool burnOnFailure = true;         // on_failure = "burn"
  std::string store;                 // as written; "" = the default SQLite beside the job
  std::vector<Field> fields;         // file order
};

// Why a job was refused, or a unit could not be composed. `field` names
// the [[field]] concerned (empty for [job] and the file as a whole), `key`
// the key as the job file spells it ("counter.last", "list.column"),
// `line` the line in `file` (the job file, or a list's CSV file), 0 when
// none applies.
struct Problem {
  enum class Cause {
    None,
    // The job file itself.
    CannotRead,         // the job file could not be read (systemCode, notRegularFile)
    Syntax,             // not TOML: detail = the parser's own words (English)
    UnknownKey,         // key: the key that is no key of its table
    WrongType,          // key: a value of another type than `expected`
    MissingKey,         // key: a required key is not there
    BadValue,           // key: a word outside its set (detail = the word), an empty name,
                        //      an image_sha256 that is no 64 hex digits
    DuplicateField,     // two [[field]]s with one name
    // [job]
    UnknownChip,        // detail: the name
    ImageUnreadable,    // the image file did not load: hexReport or binaryReport
    ImageNoRecords,     // a HEX file without a single record
    ImageSkippedLines,  // a HEX file with lines the reader passed over (hexReport)
    ImagePastChip,      // a HEX file's data past the chip's end (hexReport.highestAddress)
    ImageMismatch,      // image_sha256 differs: detail = the image's SHA-256
    // A field's place.
    NoKind,             // none of counter, list, range, from_chip
    TwoKinds,           // more than one of them; key: the second
    KeyNotForKind,      // key: a key that this kind of field does not take
    FormatNotForKind,   // key "format": detail = the format; e.g. crc32 for a counter
    BadSize,            // size < 1 (detail: the size)
    SizeNotFormatWidth, // the size is not the format's width (`width`)
    OutsideChip,        // `first` .. `last` (address .. address + size - 1) not all in the chip
    InPermanentBlock,   // a written field (or checksum) inside the part's permanent block
    Overlap,            // detail: the other field's name
    // Values.
    ValueTooLarge,      // key: counter.start or counter.last does not fit the size and format
    CounterStartPastLast,  // detail: start; `largest`: last
    CounterStepZero,
    RangeBad,           // range `first`, `last`: first > last, or not inside the chip
    RangeCoversItself,  // a checksum's range includes the checksum's own bytes
    RangeCoversLaterChecksum,  // detail: the later checksum, which is not yet computed
    // A list's CSV file (`file`, `line`).
    ListUnreadable,     // the file could not be read (systemCode, notRegularFile)
    ListSyntax,         // not RFC 4180: a stray quote, an unterminated quoted cell
    ListMissingColumn,  // detail: the column the header lacks
    ListShortRow,       // a row without a cell in the column
    ListEmpty,          // no row under the header: the list is exhausted before it starts
    ListBadCell,        // detail: the cell; it does not fit the size or format
    ListDuplicate,      // detail: the cell; `otherLine`: where the same value was first
    // ComposeUnit.
    ChipSizeMismatch,   // the chip's reading is not chipType->size bytes
    MissingValue,       // no counter value or list row for the field
    CounterOutOfRange,  // the value is below start, past last, or off the step
    RowOutOfRange,      // the row index is not one of the list's rows
  };
  // What a WrongType's key should have held.
  enum class Type { None, Integer, String, Boolean, Table, ArrayOfTables, IntegerPair };

  Cause cause = Cause::None;
  std::string field;
  std::string key;
  std::string detail;
  int line = 0;
  std::filesystem::path file;
  Type expected = Type::None;
  int otherLine = 0;
  int systemCode = 0;                // errno, 0 when unknown
  bool notRegularFile = false;       // CannotRead, ListUnreadable: a device, FIFO or folder
  int chipSize = 0;                  // for addresses: the chip's size, when known
  // The field's place and format, where the cause concerns them: `first`
  // to `last` its addresses (or a checksum's range), `otherFirst` to
  // `otherLast` what it meets (Overlap: the other field; InPermanentBlock:
  // the block); `width` the size its format needs (SizeNotFormatWidth);
  // `largest` the largest value that fits (ValueTooLarge, ListBadCell).
  FieldFormat format = FieldFormat::Raw;
  int size = 0;
  std::int64_t first = 0, last = 0, otherFirst = 0, otherLast = 0;
  int width = 0;
  std::uint64_t largest = 0;
  // The image's load (ImageUnreadable, ImageNoRecords, ImageSkippedLines,
  // ImagePastChip): the reader's report of the file's kind.
  bool imageIsBinary = false;
  HexLoadReport hex;
  BinaryLoadReport binary;
};

struct LoadResult {
  std::optional<Job> job;
  Problem problem;  // Cause::None when job is there
};

// Reads the job file, its image and its lists, and checks all of it
// (above). The first problem found is returned; nothing is partly loaded.
LoadResult LoadJob(const std::filesystem::path& file);

// What a unit gets of every counter and list: the store's reservation.
struct UnitValues {
  std::map<std::string, std::uint64_t> counters;  // field -> value
  std::map<std::string, std::size_t> rows;        // field -> row index in ListSpec::rows
};

struct FieldValue {
  std::string name;
  std::string text;  // as logged (above)
};

struct Unit {
  std::vector<std::uint8_t> image;  // what the chip must hold: chipType->size bytes
  std::vector<FieldValue> values;   // every field, file order
};

// The unit for `values` on the chip whose reading is `chip` (chipType->size
// bytes): the job's image; the part's permanent block and every from_chip
// field as the chip holds them; the counters and lists placed; then the
// checksums computed over the result, in file order. Null with *problem
// (when given) if a value is missing or out of its counter or list, or the
// reading has another size.
std::optional<Unit> ComposeUnit(const Job& job, const UnitValues& values, std::span<const std::uint8_t> chip,
                                Problem* problem);

// What `job check` shows of a unit before any chip is read: each field's
// place, format and the value it would get from `values`. A from_chip field
// has no value yet, nor does a checksum whose range covers a byte that
// comes from the chip (a from_chip field or the permanent block).
struct PlannedField {
  std::string name;
  FieldKind kind = FieldKind::FromChip;
  FieldFormat format = FieldFormat::Raw;
  int first = 0, last = 0;           // its addresses
  std::optional<std::string> text;   // as logged; empty when only the chip tells
};
// Null with *problem as ComposeUnit.
std::optional<std::vector<PlannedField>> PlanUnit(const Job& job, const UnitValues& values, Problem* problem);

// The values of the job's first unit: every counter's start and every
// list's first row.
UnitValues FirstUnitValues(const Job& job);

}  // namespace job
