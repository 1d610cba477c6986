// The lock that makes a chip file (sim:PATH) exclusive between processes,
// as a serial port is: held from the open of a port to its close.
//
// Every completed write cycle replaces the chip file by renaming a new file
// over it. On POSIX (chip_file_lock_posix.cpp, flock) the lock is on the chip
// file itself and moves with the contents: the new file is locked before it
// is renamed into place, and the old one let go after. Whoever takes the lock
// checks afterwards that the file it locked is still the one at the path, so
// a file that was replaced between its open and its lock is never taken for
// the chip.
//
// A chip file that does not exist yet is created the same way, but the
// rename is one that refuses to replace a file
// (image_file::RenameWithoutReplacing): of two programs creating the same
// chip file at the same moment, only one puts its locked file there; the
// other finds the file and then its lock taken. On POSIX that rename is a
// hard link made under the chip's name, which keeps the locked file; a file
// system without hard links (FAT, exFAT) creates it by a plain rename, and
// there two programs creating one file at the same instant can both go on.
//
// Windows (chip_file_lock_win32.cpp) refuses to rename over a file that is
// held open, so there the lock is a file beside the chip, PATH.lock, held
// open without sharing (a second opener is refused) and deleted by the
// system when it is closed, also when the program ends in any other way.
// It is taken before the chip file is created.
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

  // Whether Take must come before the chip file is created (the lock is not
  // the file itself), rather than the creation taking the lock with it.
  static bool TakenBeforeTheFileExists();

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
