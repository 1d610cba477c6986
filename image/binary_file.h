// Raw binary images: a file that holds the chip's bytes and nothing else,
// byte i at offset i, as most programmers read and write chip dumps. Unlike a
// HEX file, a binary file says nothing about which bytes it means, so it
// must be exactly as long as the chip: a shorter or longer file is refused
// rather than padded or cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>

#include "image/hex_file.h"

struct BinaryLoadReport {
  enum class Cause {
    None,            // loaded
    CannotOpen,      // the file could not be opened for reading (or is a folder)
    NotRegularFile,  // a device, FIFO or socket: refused without reading it
    ReadError,       // the system failed a read part-way through the file
    WrongSize,       // the file is not exactly the expected length
    Stopped,         // a stream only: the caller asked to stop (StreamLimits::stopRequested)
  };
  Cause cause = Cause::None;
  // For WrongSize: the file's length in bytes, or -1 when it is longer than
  // could be told.
  std::int64_t fileSize = 0;
  // For CannotOpen and ReadError: errno or GetLastError(), 0 when unknown.
  int systemCode = 0;
};

// Reads the file into buffer[0 .. len-1]. Only a plain file is read, as for
// HEX files (image/hex_file.h). It must hold exactly `len` bytes;
// otherwise, or when it cannot be read, the result is 0, the cause goes to
// `report` when given, and the buffer's contents are unspecified. 1 on
// success.
int LoadBinaryFile(const std::filesystem::path& fileName, std::uint8_t* buffer, int len,
                   BinaryLoadReport* report = nullptr);

// The same from a stream (standard input). The reading stops one byte past
// `len`: a longer stream is WrongSize with fileSize -1, however long it
// would have gone on (/dev/zero never ends). `limits.stopRequested` is asked
// before every piece and once the reading ended; the other limits are the
// HEX reader's.
int LoadBinaryStream(std::istream& in, std::uint8_t* buffer, int len, BinaryLoadReport* report = nullptr,
                     const StreamLimits& limits = {});

// Writes buffer[0 .. len-1] as the whole file, replacing any file of that
// name exactly as SaveHexFile does (image/hex_file.h): a new file beside the
// target, flushed to the disk and renamed over it, so that a failure leaves
// an existing file as it was; where the folder takes no new file, a file the
// user may write is written in place. 1 on success, 0 on failure, and why in
// `report` when given.
int SaveBinaryFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len,
                   HexSaveReport* report = nullptr);
