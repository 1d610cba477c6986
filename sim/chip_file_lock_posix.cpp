#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sim/chip_file_lock.h"

namespace sim {
namespace {

int OpenAndLock(const std::filesystem::path& file, int* code, bool* busy) {
  *busy = false;
  int fd;
  do {
    fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    *code = errno;
    return -1;
  }
  int r;
  do {
    r = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (r != 0 && errno == EINTR);
  if (r != 0) {
    *code = errno;
    *busy = errno == EWOULDBLOCK;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

ChipFileLock::Result ChipFileLock::Take(const std::filesystem::path& file, int* code) {
  Release();
  // A file replaced by its holder between the open and the lock is a file
  // nobody holds any more; trying again finds the one in its place.
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool busy = false;
    const int fd = OpenAndLock(file, code, &busy);
    if (fd < 0) return busy ? Result::Busy : Result::Failed;
    held_ = fd;
    if (LocksFileAt(file)) return Result::Held;
    Release();
  }
  *code = EWOULDBLOCK;
  return Result::Busy;
}

bool ChipFileLock::LockReplacement(const std::filesystem::path& replacement, int* code) {
  ReplacementFailed();
  bool busy = false;
  const int fd = OpenAndLock(replacement, code, &busy);
  if (fd < 0) return false;
  replacement_ = fd;
  return true;
}

void ChipFileLock::ReplacementInPlace() {
  if (replacement_ == kNone) return;
  Release();
  held_ = replacement_;
  replacement_ = kNone;
}

void ChipFileLock::ReplacementFailed() {
  if (replacement_ == kNone) return;
  ::close(static_cast<int>(replacement_));
  replacement_ = kNone;
}

bool ChipFileLock::TakenBeforeTheFileExists() { return false; }

bool ChipFileLock::LocksFileAt(const std::filesystem::path& file) const {
  if (held_ == kNone) return false;
  struct stat locked{};
  struct stat there{};
  if (::fstat(static_cast<int>(held_), &locked) != 0 || ::stat(file.c_str(), &there) != 0) return false;
  return locked.st_dev == there.st_dev && locked.st_ino == there.st_ino;
}

void ChipFileLock::Release() {
  if (held_ != kNone) ::close(static_cast<int>(held_));  // closing drops the lock
  held_ = kNone;
}

}  // namespace sim
