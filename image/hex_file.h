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
// Contract details (field values for characters that are not hex digits,
// long lines, short records, how a save keeps the old file) are documented
// with the implementation below each declaration.
#pragma once

#include <cstdint>
#include <filesystem>

// The value of the hexadecimal number written in exactly `width` characters
// at `field` (2 or 4), most significant digit first. Accepts 0-9, A-F, a-f.
int ParseHexField(const char* field, int width);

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

// Writes buffer[0 .. len-1] (len 0 to 1 MiB) as an Intel HEX file, replacing
// any file of that name. Returns 1 on success, 0 on failure; on failure an
// existing file of that name is left as it was.
int SaveHexFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len);
