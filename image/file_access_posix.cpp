// POSIX implementation of image/file_access.h.
#include "image/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image_file {
namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

}  // namespace

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

bool InputFile::Open(const std::filesystem::path& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  struct stat st {};
  // A folder opens for reading on POSIX but is not a file anyone can load.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  handle_ = fd;
  return true;
}

std::ptrdiff_t InputFile::Read(char* data, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(Fd(handle_), data, size);
    if (got >= 0) return got;
    if (errno != EINTR) return -1;
  }
}

OutputFile::~OutputFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

OutputFile::CreateResult OutputFile::Create(const std::filesystem::path& name) {
  int fd;
  do {
    fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
  handle_ = fd;
  return CreateResult::Created;
}

void OutputFile::TakeAttributesOf(const std::filesystem::path& original) {
  struct stat st {};
  if (::stat(original.c_str(), &st) != 0) return;
  // Owner first: changing the owner may clear set-id bits, the mode then
  // puts back what the old file had. Only root may give a file away, and a
  // user who may not keeps a file of their own, as any editor's save does.
  if (::fchown(Fd(handle_), st.st_uid, st.st_gid) != 0) {
    // Not allowed here; the new file stays ours.
  }
  ::fchmod(Fd(handle_), st.st_mode & 07777);
}

bool OutputFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(Fd(handle_), data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (put == 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// The data and what reading it back needs (its blocks and size) reach the
// disk; the file's times and mode may follow with the next write-back.
bool OutputFile::Sync() { return ::fdatasync(Fd(handle_)) == 0; }

bool OutputFile::Close() {
  const int fd = Fd(handle_);
  handle_ = -1;
  // After a failed close the descriptor is gone on Linux; retrying could
  // close someone else's.
  return ::close(fd) == 0;
}

bool MayWrite(const std::filesystem::path& name) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return false;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::access(name.c_str(), W_OK) == 0;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::filesystem::path& name) { return ::unlink(name.c_str()) == 0; }

}  // namespace image_file
