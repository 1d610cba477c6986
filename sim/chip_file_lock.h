// The lock that makes a chip file (sim:PATH) exclusive between processes,
// as a serial port is: held from the open of a port to its close.
//
// Every completed write cycle replaces the chip file by renaming a new file
// over it, so a lock on the file itself would stay behind on the replaced
// one. The lock therefore moves with the contents: the new file is locked
// before it is renamed into place, and the old one let go after. Whoever
// takes the lock checks afterwards that the file it locked is still the one
// at the path, so a file that was replaced between its open and its lock is
// never taken for the chip.
//
// flock() on POSIX (chip_file_lock_posix.cpp), LockFileEx on Windows
// (chip_file_lock_win32.cpp).
#pragma once

#include <filesystem>

namespace sim {

class ChipFileLock {
 public:
  ChipFileLock() = default;
  ~ChipFileLock() { Release(); }
  ChipFileLock(const ChipFileLock&) = delete;
  ChipFileLock& operator=(const ChipFileLock&) = delete;

  enum class Result { Held, Busy, Failed };
  // Takes the lock on the existing file `file`. Busy when another holder
  // has it; Failed with the system's code in *code when it cannot be tried.
  Result Take(const std::filesystem::path& file, int* code);

  // Locks `replacement`, a new file about to be renamed over the chip file.
  // False (code in *code) when it cannot be locked.
  bool LockReplacement(const std::filesystem::path& replacement, int* code);
  // After the rename: the lock is now the replacement's.
  void ReplacementInPlace();
  // The rename failed: the replacement's lock goes, the old one stays.
  void ReplacementFailed();

  // Whether the locked file is the one at `file` now.
  bool LocksFileAt(const std::filesystem::path& file) const;

  bool Held() const { return held_ != kNone; }
  void Release();

 private:
  // A descriptor on POSIX, a HANDLE on Windows.
  using Native = long long;
  static constexpr Native kNone = -1;
  Native held_ = kNone;
  Native replacement_ = kNone;
};

}  // namespace sim
