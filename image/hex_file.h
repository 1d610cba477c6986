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
//   any other, so such a record normally fails its checksum, and that
//   failure is reported as NotHexDigit, which tells the user more.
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
//   buffer; a read error makes the load fail (ReadError).
// - Line numbers are counted in 64 bits.
//
// Writing replaces a file only once the new one is safe on the disk: the text
// goes to a new file beside the target (a hidden name of bounded length, so
// that any name the system takes can be saved), which is flushed to the disk
// and closed, every write and the close checked, and then renamed over the
// target in one step. Any failure removes the new file and leaves the target
// as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iosfwd>

// The value of the hexadecimal number written in exactly `width` characters
// at `field` (2 or 4), most significant digit first. Accepts 0-9, A-F, a-f;
// any other character counts as the digit 0. Reads only those characters.
int ParseHexField(const char* field, int width);

// The longest buffer SaveHexFile writes: 1 MiB, the reach of 20-bit
// segment addresses.
inline constexpr int MaxHexSaveLength = 1 << 20;

// Why a load failed, for messages that tell the user more than "failed",
// and what the reader saw on its way, whether the load failed or not.
struct HexLoadReport {
  enum class Cause {
    None,           // the load succeeded
    CannotOpen,     // the file could not be opened for reading
    BadChecksum,    // a record's bytes do not add up to 0 modulo 256
    NotHexDigit,    // a record failed its checksum and a field of it holds a
                    // character that is not a hexadecimal digit
    DamagedRecord,  // a record line ends before the fields its count announces
    NotRegularFile, // a device, FIFO or socket: refused without reading it
    ReadError,      // the system failed a read part-way through the file
    // Only from a stream read under StreamLimits (LoadHexStream):
    Stopped,        // the caller asked to stop before the stream ended
    TooLong,        // the text went on past StreamLimits::maxBytes
    DataPastEnd,    // a data record named a position past `len`, and the rest was not read
    // Never from the reader, which loads such files without a fault: set by
    // a caller that refuses a file that gives the buffer nothing
    // (EmptyLoadCause), where loading it would pass for an erased image.
    NoRecords,        // no line begins with ':'
    NothingInBuffer,  // data records there are, but every one lies at `len` or above
  };
  Cause cause = Cause::None;
  // 1-based line number of the first faulty record, or for ReadError the
  // line the reading had reached; 0 for None, CannotOpen and NotRegularFile.
  std::int64_t line = 0;
  // For CannotOpen and ReadError: errno or GetLastError(), 0 when unknown.
  int systemCode = 0;

  // What the reader saw, filled on success as on failure:
  // lines that begin with ':' (records of any type, faulty ones too);
  std::int64_t records = 0;
  // the first line that holds a ':' after other characters (a byte-order
  // mark, blanks), which the reader passes over; 0 when there is none;
  std::int64_t strayColonLine = 0;
  // the line in which a CR first stood alone, not before an LF: the file's
  // line ends are CR only, and what follows reads as the same line; 0 when
  // there is none.
  std::int64_t loneCrLine = 0;
  // The highest position a data record named (linear * 65536 + segment *
  // 16 + address + count - 1), stored or, at `len` and above, dropped; -1
  // when no data record named a byte. Damaged records name nothing.
  std::int64_t highestAddress = -1;
  // The lowest position a data record named (its first byte), stored or
  // dropped; -1 when no data record named a byte.
  std::int64_t lowestAddress = -1;
};

// After a load that succeeded into a buffer of `len` bytes: whether the file
// gave the buffer nothing although it should have, as a cause for `report`
// (NoRecords, NothingInBuffer), or Cause::None. A file of records that name
// no data at all (the End Of File record alone, which is what an erased
// image is saved as) is no such file.
HexLoadReport::Cause EmptyLoadCause(const HexLoadReport& report, int len);

// Bounds on reading a stream that may never end (standard input fed from
// /dev/zero, or by a pipe whose writer never stops). The defaults bound
// nothing.
struct StreamLimits {
  // Asked before every piece is read and once the reading ended; true fails
  // the load with Cause::Stopped. A read that a signal interrupted looks
  // like the end of the stream, so this is what tells the two apart.
  std::function<bool()> stopRequested;
  // HEX only: more bytes than this without the text ending fail the load
  // with Cause::TooLong; 0 for no bound.
  std::int64_t maxBytes = 0;
  // HEX only: a data record that names a position at `len` or above ends
  // the reading at once with Cause::DataPastEnd (its line in `line`), for a
  // caller that refuses such a file anyway.
  bool endAtDataPastEnd = false;
};

// Stores the data records of the file into buffer[0 .. len-1]; bytes no record
// names keep their values. Returns 1 on success, 0 on failure. When `report`
// is given it receives the first reason for a failure (a read error before
// any other: nothing is known of the rest of the file) and what was seen.
// Only a plain file is read: a device, FIFO or socket is refused at once.
int LoadHexFile(const std::filesystem::path& fileName, std::uint8_t* buffer, int len,
                HexLoadReport* report = nullptr);

// LoadHexFile on the text of a stream (standard input): read to its end, a
// stream that fails part-way is a ReadError; `limits` end it earlier.
int LoadHexStream(std::istream& in, std::uint8_t* buffer, int len, HexLoadReport* report = nullptr,
                  const StreamLimits& limits = {});

// Why a save failed.
struct HexSaveReport {
  enum class Cause {
    None,                // saved
    BadLength,           // the length is out of range; nothing was tried
    NotRegularFile,      // the name stands for a device, FIFO, socket or folder
    ReadOnlyFile,        // the existing file has no write permission
    NoPermission,        // the system refused to create or write the file
    ReadOnlyFileSystem,  // the disk or medium takes no writes
    NoSpace,             // the disk or the user's quota is full
    NameTooLong,         // the name or one of its parts is too long
    FolderNotFound,      // the folder of the name does not exist
    Other,               // any other error of the system (see systemCode)
  };
  Cause cause = Cause::None;
  int systemCode = 0;  // errno or GetLastError() behind the cause; 0 when none
  // The folder took no new file, so the existing file was written in place
  // (success or not): a failure part-way may then have damaged it.
  bool inPlace = false;
};

// Writes buffer[0 .. len-1] (len 0 to MaxHexSaveLength) as an Intel HEX file,
// replacing any file of that name. Returns 1 on success, 0 on failure; on
// failure an existing file of that name is left as it was, except after a
// failed write in place (below). `report`, when given, says why it failed.
// - A read-only target (no write permission bit, even for root), a target
//   that is not a regular file, a folder that does not exist or cannot take
//   a new file, and a length out of range all fail with nothing written.
// - A replaced file keeps its permission bits (and its owner, where the
//   system lets us). Through a symbolic link the file it points to is
//   replaced and the link kept. A hard link to the old file keeps the old
//   contents, as with any save that replaces by renaming.
// - Where the folder refuses the new file or the rename (a folder the user
//   may not write, a sticky folder and a file of another user) but the file
//   itself may be written, it is written in place, cut to its new length and
//   flushed to the disk. That is not atomic: a failure part-way leaves it
//   damaged.
int SaveHexFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len,
                HexSaveReport* report = nullptr);

// The same text as SaveHexFile writes, to a stream (standard output). False
// when the stream failed or the length is out of range.
bool WriteHexStream(std::ostream& out, const std::uint8_t* buffer, int len);
