// Native file access for the Intel HEX reader and writer. One implementation
// per platform, each a whole file (file_access_posix.cpp,
// file_access_win32.cpp); CMake picks the one that fits. Only hex_file.cpp
// uses this.
//
// Files are opened by std::filesystem::path so that names outside the ANSI
// code page (Japanese names on Windows) reach the system unchanged. Nothing
// here throws; every call reports failure through its result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

namespace image_file {

// A file opened for reading from the start.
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

 private:
  std::intptr_t handle_ = -1;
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
  // Gives the open file the permission bits (and, where the system allows,
  // the owner) of `original`, so that replacing a file keeps them.
  void TakeAttributesOf(const std::filesystem::path& original);
  // All `size` bytes, or false.
  bool Write(const char* data, std::size_t size);
  // Everything written so far to the disk, not just to the system's cache.
  bool Sync();
  bool Close();
  bool IsOpen() const { return handle_ != -1; }

 private:
  std::intptr_t handle_ = -1;
};

// Whether we may change the existing file `name`. A file without any write
// permission bit counts as read-only even for a user (root) whom the system
// would let write it anyway.
bool MayWrite(const std::filesystem::path& name);

// Renames `from` to `to` in one step, replacing `to` if it exists.
bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to);

bool RemoveFile(const std::filesystem::path& name);

}  // namespace image_file
