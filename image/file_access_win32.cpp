// Win32 implementation of image/file_access.h. Names go to the wide-character
// API so that Japanese file names work whatever the ANSI code page is.
#include "image/file_access.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace image_file {
namespace {

HANDLE Handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
std::intptr_t Stored(HANDLE h) {
  return h == INVALID_HANDLE_VALUE ? -1 : reinterpret_cast<std::intptr_t>(h);
}

// ReadFile and WriteFile take a DWORD count.
constexpr std::size_t kMaxTransfer = 1u << 30;

}  // namespace

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
}

bool InputFile::Open(const std::filesystem::path& name) {
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  handle_ = Stored(h);
  return handle_ != -1;
}

std::ptrdiff_t InputFile::Read(char* data, std::size_t size) {
  DWORD got = 0;
  if (!::ReadFile(Handle(handle_), data, static_cast<DWORD>(std::min(size, kMaxTransfer)), &got,
                  nullptr)) {
    return -1;
  }
  return static_cast<std::ptrdiff_t>(got);
}

OutputFile::~OutputFile() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
}

OutputFile::CreateResult OutputFile::Create(const std::filesystem::path& name) {
  const HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD e = ::GetLastError();
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? CreateResult::Exists
                                                               : CreateResult::Failed;
  }
  handle_ = Stored(h);
  return CreateResult::Created;
}

void OutputFile::TakeAttributesOf(const std::filesystem::path&) {
  // A replaced file takes the folder's inherited security like any newly
  // saved file; the read-only attribute never gets here (MayWrite).
}

bool OutputFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!::WriteFile(Handle(handle_), data, chunk, &put, nullptr) || put == 0) return false;
    data += put;
    size -= put;
  }
  return true;
}

bool OutputFile::Sync() { return ::FlushFileBuffers(Handle(handle_)) != 0; }

bool OutputFile::Close() {
  const HANDLE h = Handle(handle_);
  handle_ = -1;
  return ::CloseHandle(h) != 0;
}

bool MayWrite(const std::filesystem::path& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::MoveFileExW(from.c_str(), to.c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::filesystem::path& name) { return ::DeleteFileW(name.c_str()) != 0; }

}  // namespace image_file
