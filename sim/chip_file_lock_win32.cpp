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

// Windows locks are mandatory: a lock on the chip's bytes would stop this
// very program from reading them through another handle. The lock is on one
// byte far beyond the end of the file, which nobody reads or writes.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

HANDLE Handle(long long native) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(native)); }
long long ToNative(HANDLE h) { return static_cast<long long>(reinterpret_cast<intptr_t>(h)); }

// The file is opened with every sharing allowed: the program replaces it by
// a rename while it holds it, and reads it through a stream of its own.
HANDLE OpenShared(const std::filesystem::path& file, DWORD access) {
  return CreateFileW(file.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE OpenAndLock(const std::filesystem::path& file, int* code, bool* busy) {
  *busy = false;
  HANDLE h = OpenShared(file, GENERIC_READ | GENERIC_WRITE);
  if (h == INVALID_HANDLE_VALUE) {
    *code = static_cast<int>(GetLastError());
    return INVALID_HANDLE_VALUE;
  }
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
    const DWORD error = GetLastError();
    *code = static_cast<int>(error);
    *busy = error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING;
    CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  return h;
}

bool SameFile(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{};
  BY_HANDLE_FILE_INFORMATION y{};
  if (!GetFileInformationByHandle(a, &x) || !GetFileInformationByHandle(b, &y)) return false;
  return x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

}  // namespace

ChipFileLock::Result ChipFileLock::Take(const std::filesystem::path& file, int* code) {
  Release();
  for (int attempt = 0; attempt < 8; ++attempt) {
    bool busy = false;
    HANDLE h = OpenAndLock(file, code, &busy);
    if (h == INVALID_HANDLE_VALUE) return busy ? Result::Busy : Result::Failed;
    held_ = ToNative(h);
    if (LocksFileAt(file)) return Result::Held;
    Release();
  }
  *code = ERROR_LOCK_VIOLATION;
  return Result::Busy;
}

bool ChipFileLock::LockReplacement(const std::filesystem::path& replacement, int* code) {
  ReplacementFailed();
  bool busy = false;
  HANDLE h = OpenAndLock(replacement, code, &busy);
  if (h == INVALID_HANDLE_VALUE) return false;
  replacement_ = ToNative(h);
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
  CloseHandle(Handle(replacement_));
  replacement_ = kNone;
}

bool ChipFileLock::LocksFileAt(const std::filesystem::path& file) const {
  if (held_ == kNone) return false;
  HANDLE there = OpenShared(file, FILE_READ_ATTRIBUTES);
  if (there == INVALID_HANDLE_VALUE) return false;
  const bool same = SameFile(Handle(held_), there);
  CloseHandle(there);
  return same;
}

void ChipFileLock::Release() {
  if (held_ != kNone) CloseHandle(Handle(held_));  // closing drops the lock
  held_ = kNone;
}

}  // namespace sim
