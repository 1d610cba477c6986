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

FileError LastError() {
  const auto code = static_cast<int>(::GetLastError());
  return FileError{Classify(code), code};
}

// Opens `name` and keeps it only when it is a file on a disk: a console, a
// pipe or a device (NUL, COM1, \\.\pipe\...) is closed again before it is
// read or written. Opening such a name does not wait for a peer.
HANDLE OpenRegular(const std::filesystem::path& name, DWORD access, DWORD share, DWORD flags,
                   FileError& error) {
  const HANDLE h = ::CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    error = LastError();
    return h;
  }
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    error = FileError{Problem::NotRegular, 0};
    ::CloseHandle(h);
    return INVALID_HANDLE_VALUE;
  }
  error = FileError{};
  return h;
}

}  // namespace

Problem Classify(int systemCode) {
  switch (static_cast<DWORD>(systemCode)) {
    case 0:
      return Problem::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
      return Problem::NotFound;
    case ERROR_DIRECTORY:
      return Problem::IsFolder;
    case ERROR_ACCESS_DENIED:
    case ERROR_PRIVILEGE_NOT_HELD:
      return Problem::NoPermission;
    case ERROR_WRITE_PROTECT:
      return Problem::ReadOnlyFileSystem;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED, missing from some headers
      return Problem::NoSpace;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return Problem::NameTooLong;
    default:
      return Problem::Other;
  }
}

InputFile::~InputFile() {
  if (handle_ != -1) ::CloseHandle(Handle(handle_));
}

bool InputFile::Open(const std::filesystem::path& name) {
  const HANDLE h = OpenRegular(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               FILE_FLAG_SEQUENTIAL_SCAN, error_);
  handle_ = Stored(h);
  position_ = 0;
  return handle_ != -1;
}

std::ptrdiff_t InputFile::Read(char* data, std::size_t size) {
  int injected = 0;
  const std::ptrdiff_t allowed = detail::ReadAllowance(position_, size, injected);
  if (allowed < 0) {
    error_ = FileError{Classify(injected), injected};
    return -1;
  }
  DWORD got = 0;
  if (!::ReadFile(Handle(handle_), data,
                  static_cast<DWORD>(std::min(static_cast<std::size_t>(allowed), kMaxTransfer)), &got,
                  nullptr)) {
    error_ = LastError();
    return -1;
  }
  position_ += got;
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
    error_ = FileError{Classify(static_cast<int>(e)), static_cast<int>(e)};
    return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? CreateResult::Exists
                                                               : CreateResult::Failed;
  }
  handle_ = Stored(h);
  return CreateResult::Created;
}

bool OutputFile::OpenExisting(const std::filesystem::path& name) {
  handle_ = Stored(OpenRegular(name, GENERIC_WRITE, 0, FILE_ATTRIBUTE_NORMAL, error_));
  return handle_ != -1;
}

bool OutputFile::Truncate(std::int64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = size;
  if (::SetFilePointerEx(Handle(handle_), at, nullptr, FILE_BEGIN) && ::SetEndOfFile(Handle(handle_)))
    return true;
  error_ = LastError();
  return false;
}

void OutputFile::TakeAttributesOf(const std::filesystem::path&) {
  // A replaced file takes the folder's inherited security like any newly
  // saved file; the read-only attribute never gets here (MayWrite).
}

bool OutputFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD put = 0;
    const DWORD chunk = static_cast<DWORD>(std::min(size, kMaxTransfer));
    if (!::WriteFile(Handle(handle_), data, chunk, &put, nullptr)) {
      error_ = LastError();
      return false;
    }
    if (put == 0) {
      error_ = FileError{Problem::NoSpace, static_cast<int>(ERROR_DISK_FULL)};
      return false;
    }
    data += put;
    size -= put;
  }
  return true;
}

bool OutputFile::Sync() {
  if (::FlushFileBuffers(Handle(handle_))) return true;
  error_ = LastError();
  return false;
}

bool OutputFile::Close() {
  const HANDLE h = Handle(handle_);
  handle_ = -1;
  if (::CloseHandle(h)) return true;
  error_ = LastError();
  return false;
}

Kind KindOf(const std::filesystem::path& name, FileError* error) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND || e == ERROR_PATH_NOT_FOUND) return Kind::Missing;
    if (error) *error = FileError{Classify(static_cast<int>(e)), static_cast<int>(e)};
    return Kind::Other;
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return Kind::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return Kind::Other;
  return Kind::Regular;
}

bool MayWrite(const std::filesystem::path& name, FileError* why) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    if (why) *why = LastError();
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) {
    if (why) *why = FileError{};
    return false;
  }
  return true;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, FileError* error) {
  if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  if (error) *error = LastError();
  return false;
}

// Without MOVEFILE_REPLACE_EXISTING a move onto an existing name fails.
RenameResult RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                    FileError* error) {
  if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return RenameResult::Renamed;
  const FileError failed = LastError();
  if (error) *error = failed;
  const auto code = static_cast<DWORD>(failed.systemCode);
  return code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS ? RenameResult::Exists : RenameResult::Failed;
}

bool RemoveFile(const std::filesystem::path& name) { return ::DeleteFileW(name.c_str()) != 0; }

// GetLastError()'s codes are the system category's; the library maps them to
// std::errc.
std::error_code ErrorCodeOf(const FileError& error) {
  if (error.systemCode == 0) return std::make_error_code(std::errc::io_error);
  return std::error_code(error.systemCode, std::system_category());
}

}  // namespace image_file
