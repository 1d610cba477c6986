// Intel HEX reader and writer for the memory image (and for any buffer of up
// to 1 MiB).
//
// Written: data records (type 00) of 16 bytes for every 16-byte block that
// holds a byte other than ErasedByte, Extended Segment Address records (02)
// only past 64 KiB, and the End Of File record ":00000001FF". Upper-case
// digits, CR LF line ends.
// Read: types 00, 01, 02 and 04; 03, 05 and unknown types are ignored. Digits
// of either case; every CR is dropped and lines end at LF; the text ends at
// the end of the file or at the first 0x1A. A bad checksum makes the result 0
// but the record still takes effect.
//
// Reading, in detail:
// - A character that is not a hexadecimal digit counts as the digit 0 where
//   it stands in a field ("1G" is 0x10, "  " is 0x00). The record is not
//   rejected for it: the field's value enters the checksum and is used like
//   any other, so such a record normally fails its checksum.
// - At most 255 characters of a line are examined (dropped CRs not counted);
//   the rest of a longer line is passed over up to its LF and never read as
//   a line of its own.
// - A record line that ends before the last field its count announces (or,
//   for types 02 and 04, before column 13, where their value ends) is a
//   damaged record: the load fails and nothing of that record takes effect.
//   A record of more than 122 data bytes therefore always counts as damaged.
//   Nothing beyond a line's end is ever read.
// - Positions are computed in 64 bits (linear * 65536 + segment * 16 +
//   address + i); only positions 0 .. len-1 are stored, others dropped.
// - The text is read in large pieces through one fixed 256-character line
//   buffer; a read error ends the text like the end of the file.
//
// Writing replaces a file only once the new one is safe on the disk: the text
// goes to a new file beside the target, which is flushed to the disk and
// closed, every write and the close checked, and then renamed over the
// target in one step. Any failure removes the new file and leaves the target
// as it was.
#pragma once

#include <cstdint>
#include <filesystem>

// The value of the hexadecimal number written in exactly `width` characters
// at `field` (2 or 4), most significant digit first. Accepts 0-9, A-F, a-f;
// any other character counts as the digit 0. Reads only those characters.
int ParseHexField(const char* field, int width);

// The longest buffer SaveHexFile writes: 1 MiB, the reach of 20-bit
// segment addresses.
inline constexpr int MaxHexSaveLength = 1 << 20;

// Why a load failed, for messages that tell the user more than "failed".
struct HexLoadReport {
  enum class Cause {
    None,           // the load succeeded
    CannotOpen,     // the file could not be opened for reading
    BadChecksum,    // a record's bytes do not add up to 0 modulo 256
    DamagedRecord,  // a record line ends before the fields its count announces
  };
  Cause cause = Cause::None;
  int line = 0;  // 1-based line number of the first faulty record; 0 for None and CannotOpen
};

// Stores the data records of the file into buffer[0 .. len-1]; bytes no record
// names keep their values. Returns 1 on success, 0 on failure. When `report`
// is given it receives the first reason for a failure.
int LoadHexFile(const std::filesystem::path& fileName, std::uint8_t* buffer, int len,
                HexLoadReport* report = nullptr);

// Writes buffer[0 .. len-1] (len 0 to MaxHexSaveLength) as an Intel HEX file,
// replacing any file of that name. Returns 1 on success, 0 on failure; on
// failure an existing file of that name is left as it was.
// - A read-only target (no write permission bit, even for root), a target
//   that is not a regular file, a folder that does not exist or cannot take
//   a new file, and a length out of range all fail with nothing written.
// - A replaced file keeps its permission bits (and its owner, where the
//   system lets us). Through a symbolic link the file it points to is
//   replaced and the link kept. A hard link to the old file keeps the old
//   contents, as with any save that replaces by renaming.
int SaveHexFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len);
