#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "sim/chip_file_lock.h"

namespace sim {
namespace {

HANDLE Handle(long long native) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(native)); }
long long ToNative(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }

std::filesystem::path LockFileOf(const std::filesystem::path& file) {
  std::filesystem::path lock = file;
  lock += ".lock";
  return lock;
}

}  // namespace

ChipFileLock::Result ChipFileLock::Take(const std::filesystem::path& file, int* code) {
  Release();
  // No sharing: another program's open of the same lock file fails with a
  // sharing violation for as long as this handle lives.
  HANDLE h = CreateFileW(LockFileOf(file).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    *code = static_cast<int>(error);
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ? Result::Busy : Result::Failed;
  }
  held_ = ToNative(h);
  return Result::Held;
}

// The lock is not the chip file, so a replacement of the file leaves it
// where it is.
bool ChipFileLock::LockReplacement(const std::filesystem::path&, int*) { return true; }
void ChipFileLock::ReplacementInPlace() {}
void ChipFileLock::ReplacementFailed() {}

bool ChipFileLock::TakenBeforeTheFileExists() { return true; }

bool ChipFileLock::LocksFileAt(const std::filesystem::path&) const { return held_ != kNone; }

void ChipFileLock::Release() {
  if (held_ != kNone) CloseHandle(Handle(held_));  // and the system deletes the lock file
  held_ = kNone;
}

}  // namespace sim
