// Native file access for the Intel HEX reader and writer and for the files
// replaced as a whole (image/replacement_file.h). One implementation per
// platform, each a whole file (file_access_posix.cpp, file_access_win32.cpp,
// with file_access.cpp shared); CMake picks the one that fits.
//
// Files are opened by std::filesystem::path so that names outside the ANSI
// code page (Japanese names on Windows) reach the system unchanged. Nothing
// here throws; every call reports failure through its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <system_error>

namespace image_file {

// Why a call failed, sorted by what the user can do about it.
enum class Problem {
  None,
  NotFound,            // the file, or a folder on its way, does not exist
  NotRegular,          // a device, FIFO, socket or other thing that is no plain file
  IsFolder,            // a folder where a file was asked for
  NoPermission,        // the system refused access (file or folder rights)
  ReadOnlyFileSystem,  // the file system, or the medium, takes no writes
  NoSpace,             // the disk, or the user's quota, is full
  NameTooLong,         // the name, or one of its parts, is longer than the system takes
  Other,               // anything else (an input/output error, ...)
};

struct FileError {
  Problem problem = Problem::None;
  int systemCode = 0;  // errno or GetLastError(); 0 where the system gave none
};

// The problem a system error code stands for (errno on POSIX, GetLastError()
// on Windows); Problem::None for 0.
Problem Classify(int systemCode);

// The system's code of `error` in the category it belongs to (errno's on
// POSIX, the system's on Windows), so that it compares with std::errc and
// says its own message; EIO for a failure the system gave no code for.
std::error_code ErrorCodeOf(const FileError& error);

// A file opened for reading from the start. Only plain files open: a device,
// FIFO or socket is refused at once (NotRegular) and never read, so that
// neither the open nor the reading can block or go on for ever.
class InputFile {
 public:
  InputFile() = default;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile();

  bool Open(const std::filesystem::path& name);
  // Up to `size` bytes into `data`: the count read, 0 at the end, -1 on a
  // read error.
  std::ptrdiff_t Read(char* data, std::size_t size);
  // Why the last Open or Read failed.
  const FileError& Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  std::int64_t position_ = 0;
  FileError error_;
};

// A file created new for writing. The destructor closes it without checking;
// a caller that keeps the file calls Sync and Close and looks at both.
class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  enum class CreateResult { Created, Exists, Failed };
  // Creates `name`, which must not exist yet; a new file gets the mode a
  // plain create would give it (the umask applies).
  CreateResult Create(const std::filesystem::path& name);
  // Opens the existing plain file `name` for writing, keeping its contents
  // until Truncate; a device, FIFO or socket is refused (NotRegular) without
  // blocking.
  bool OpenExisting(const std::filesystem::path& name);
  // Cuts the open file to `size` bytes.
  bool Truncate(std::int64_t size);
  // Gives the open file the permission bits (and, where the system allows,
  // the owner) of `original`, so that replacing a file keeps them.
  void TakeAttributesOf(const std::filesystem::path& original);
  // All `size` bytes, or false.
  bool Write(const char* data, std::size_t size);
  // Everything written so far to the disk, not just to the system's cache.
  bool Sync();
  bool Close();
  bool IsOpen() const { return handle_ != -1; }
  // Why the last Create, OpenExisting, Truncate, Write, Sync or Close failed.
  const FileError& Error() const { return error_; }

 private:
  std::intptr_t handle_ = -1;
  FileError error_;
};

// What stands at `name`, following symbolic links.
enum class Kind { Missing, Regular, Folder, Other };
// Kind::Missing also when a folder on the way does not exist; `error`, when
// given, receives why the system could not tell (the result is then Other).
Kind KindOf(const std::filesystem::path& name, FileError* error = nullptr);

// Whether we may change the existing file `name`. A file without any write
// permission bit counts as read-only even for a user (root) whom the system
// would let write it anyway. When not, `why` receives the system's refusal,
// or no problem at all for a file that is read-only by its own bits.
bool MayWrite(const std::filesystem::path& name, FileError* why = nullptr);

// Renames `from` to `to` in one step, replacing `to` if it exists.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to,
                FileError* error = nullptr);

// Renames `from` to `to` in one step only while nothing is at `to`: Exists,
// with `from` left as it is, when something is. On POSIX a hard link made
// under the new name, then the old name removed, so that the file (and a lock
// held on it) is the same one; on a file system without hard links (FAT,
// exFAT) a plain rename, so there two programs doing it at the same instant
// can both go on.
enum class RenameResult { Renamed, Exists, Failed };
RenameResult RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                    FileError* error = nullptr);

bool RemoveFile(const std::filesystem::path& name);

}  // namespace image_file

// Fault injection for tests of the reader's failure paths.
namespace file_testing {

// From now on every InputFile fails its reads with `systemCode` once
// `afterBytes` bytes have been read from it; a negative `afterBytes` ends that.
void InjectReadError(std::int64_t afterBytes, int systemCode);

}  // namespace file_testing

namespace image_file::detail {

// How many of `size` bytes a read at `position` may still return before the
// injected error; -1 with `systemCode` set when the read must fail now.
std::ptrdiff_t ReadAllowance(std::int64_t position, std::size_t size, int& systemCode);

}  // namespace image_file::detail
