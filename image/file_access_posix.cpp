// POSIX implementation of image/file_access.h.
#include "image/file_access.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace image_file {
namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

FileError LastError() { return FileError{Classify(errno), errno}; }

// Opens `name` without waiting for anything: a FIFO with no writer, a
// terminal or a device would otherwise block the open itself. Only a plain
// file is kept, and then put back to ordinary blocking reads and writes.
int OpenRegular(const std::filesystem::path& name, int access, FileError& error) {
  int fd;
  do {
    fd = ::open(name.c_str(), access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    error = LastError();
    // A FIFO opened for writing with nobody reading it says ENXIO.
    if (errno == ENXIO) error.problem = Problem::NotRegular;
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = LastError();
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    // A folder opens for reading on POSIX but is not a file anyone can load.
    error = S_ISDIR(st.st_mode) ? FileError{Problem::IsFolder, EISDIR} : FileError{Problem::NotRegular, 0};
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  error = FileError{};
  return fd;
}

}  // namespace

Problem Classify(int systemCode) {
  switch (systemCode) {
    case 0:
      return Problem::None;
    case ENOENT:
    case ENOTDIR:
      return Problem::NotFound;
    case EISDIR:
      return Problem::IsFolder;
    case EACCES:
    case EPERM:
      return Problem::NoPermission;
    case EROFS:
      return Problem::ReadOnlyFileSystem;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
      return Problem::NoSpace;
    case ENAMETOOLONG:
      return Problem::NameTooLong;
    case ENXIO:
    case ENODEV:
      return Problem::NotRegular;
    default:
      return Problem::Other;
  }
}

InputFile::~InputFile() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

bool InputFile::Open(const std::filesystem::path& name) {
  const int fd = OpenRegular(name, O_RDONLY, error_);
  if (fd < 0) return false;
  handle_ = fd;
  position_ = 0;
  return true;
}

std::ptrdiff_t InputFile::Read(char* data, std::size_t size) {
  int injected = 0;
  const std::ptrdiff_t allowed = detail::ReadAllowance(position_, size, injected);
  if (allowed < 0) {
    error_ = FileError{Classify(injected), injected};
    return -1;
  }
  for (;;) {
    const ssize_t got = ::read(Fd(handle_), data, static_cast<std::size_t>(allowed));
    if (got >= 0) {
      position_ += got;
      return got;
    }
    if (errno != EINTR) {
      error_ = LastError();
      return -1;
    }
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
  if (fd < 0) {
    error_ = LastError();
    return errno == EEXIST ? CreateResult::Exists : CreateResult::Failed;
  }
  handle_ = fd;
  return CreateResult::Created;
}

bool OutputFile::OpenExisting(const std::filesystem::path& name) {
  const int fd = OpenRegular(name, O_WRONLY, error_);
  if (fd < 0) return false;
  handle_ = fd;
  return true;
}

bool OutputFile::Truncate(std::int64_t size) {
  int rc;
  do {
    rc = ::ftruncate(Fd(handle_), static_cast<off_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) error_ = LastError();
  return rc == 0;
}

void OutputFile::TakeAttributesOf(const std::filesystem::path& original) {
  struct stat st {};
  if (::stat(original.c_str(), &st) != 0) return;
  // Owner first: changing the owner may clear set-id bits, the mode then
  // puts back what the old file had. Only root may give a file away, and a
  // user who may not keeps a file of their own, as any editor's save does.
  // A change of owner is a write to the disk's metadata even when nothing
  // changes, and the simulator saves its chip file after every write cycle:
  // ask only when the new file's owner differs.
  struct stat made {};
  const bool sameOwner = ::fstat(Fd(handle_), &made) == 0 && made.st_uid == st.st_uid && made.st_gid == st.st_gid;
  if (!sameOwner && ::fchown(Fd(handle_), st.st_uid, st.st_gid) != 0) {
    // Not allowed here; the new file stays ours.
  }
  ::fchmod(Fd(handle_), st.st_mode & 07777);
}

bool OutputFile::Write(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(Fd(handle_), data, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      error_ = LastError();
      return false;
    }
    if (put == 0) {
      error_ = FileError{Problem::NoSpace, ENOSPC};
      return false;
    }
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

// The data and what reading it back needs (its blocks and size) reach the
// disk; the file's times and mode may follow with the next write-back.
bool OutputFile::Sync() {
  if (::fdatasync(Fd(handle_)) == 0) return true;
  error_ = LastError();
  return false;
}

bool OutputFile::Close() {
  const int fd = Fd(handle_);
  handle_ = -1;
  // After a failed close the descriptor is gone on Linux; retrying could
  // close someone else's.
  if (::close(fd) == 0) return true;
  error_ = LastError();
  return false;
}

Kind KindOf(const std::filesystem::path& name, FileError* error) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Kind::Missing;
    if (error) *error = LastError();
    return Kind::Other;
  }
  if (S_ISREG(st.st_mode)) return Kind::Regular;
  if (S_ISDIR(st.st_mode)) return Kind::Folder;
  return Kind::Other;
}

bool MayWrite(const std::filesystem::path& name, FileError* why) {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) {
    if (why) *why = LastError();
    return false;
  }
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    if (why) *why = FileError{};
    return false;
  }
  if (::access(name.c_str(), W_OK) == 0) return true;
  if (why) *why = LastError();
  return false;
}

bool RenameOver(const std::filesystem::path& from, const std::filesystem::path& to, FileError* error) {
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  if (error) *error = LastError();
  return false;
}

RenameResult RenameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to,
                                    FileError* error) {
  // A link fails when the name is taken, where a rename would replace the
  // file there.
  if (::link(from.c_str(), to.c_str()) == 0) {
    ::unlink(from.c_str());
    return RenameResult::Renamed;
  }
  const int code = errno;
  if (code == EEXIST) {
    if (error) *error = FileError{Classify(code), code};
    return RenameResult::Exists;
  }
  bool noHardLinks = code == EPERM || code == EOPNOTSUPP || code == ENOSYS;
#if ENOTSUP != EOPNOTSUPP
  noHardLinks = noHardLinks || code == ENOTSUP;
#endif
  if (!noHardLinks) {
    if (error) *error = FileError{Classify(code), code};
    return RenameResult::Failed;
  }
  return RenameOver(from, to, error) ? RenameResult::Renamed : RenameResult::Failed;
}

bool RemoveFile(const std::filesystem::path& name) { return ::unlink(name.c_str()) == 0; }

std::error_code ErrorCodeOf(const FileError& error) {
  return std::error_code(error.systemCode != 0 ? error.systemCode : EIO, std::generic_category());
}

}  // namespace image_file
