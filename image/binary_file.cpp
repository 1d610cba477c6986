#include "image/binary_file.h"

#include <algorithm>
#include <istream>
#include <system_error>

#include "image/file_access.h"
#include "image/hex_file_internal.h"

namespace {

int Refuse(BinaryLoadReport* report, BinaryLoadReport::Cause cause, std::int64_t fileSize = 0, int systemCode = 0) {
  if (report != nullptr) *report = BinaryLoadReport{cause, fileSize, systemCode};
  return 0;
}

// The length of a file that turned out longer than `len`: what the system
// says, or -1 when it cannot tell (it keeps growing, or is no plain file).
std::int64_t LengthOf(const std::filesystem::path& fileName) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(fileName, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

}  // namespace

int LoadBinaryFile(const std::filesystem::path& fileName, std::uint8_t* buffer, int len, BinaryLoadReport* report) {
  image_file::InputFile file;
  if (len < 0) return Refuse(report, BinaryLoadReport::Cause::CannotOpen);
  if (!file.Open(fileName)) {
    const image_file::FileError& e = file.Error();
    return e.problem == image_file::Problem::NotRegular
               ? Refuse(report, BinaryLoadReport::Cause::NotRegularFile)
               : Refuse(report, BinaryLoadReport::Cause::CannotOpen, 0, e.systemCode);
  }
  std::int64_t got = 0;
  // One byte past `len` tells a longer file from one of the right length.
  char extra = 0;
  for (;;) {
    const bool intoBuffer = got < len;
    char* const into = intoBuffer ? reinterpret_cast<char*>(buffer) + got : &extra;
    const std::size_t room = intoBuffer ? static_cast<std::size_t>(len - got) : 1;
    const std::ptrdiff_t n = file.Read(into, room);
    if (n < 0) return Refuse(report, BinaryLoadReport::Cause::ReadError, 0, file.Error().systemCode);
    if (n == 0) break;
    got += n;
    if (got > len) {
      const std::int64_t length = LengthOf(fileName);
      return Refuse(report, BinaryLoadReport::Cause::WrongSize, length > len ? length : -1);
    }
  }
  if (got != len) return Refuse(report, BinaryLoadReport::Cause::WrongSize, got);
  if (report != nullptr) *report = BinaryLoadReport{};
  return 1;
}

int LoadBinaryStream(std::istream& in, std::uint8_t* buffer, int len, BinaryLoadReport* report,
                     const StreamLimits& limits) {
  if (len < 0) return Refuse(report, BinaryLoadReport::Cause::CannotOpen);
  const auto stopped = [&limits] { return limits.stopRequested && limits.stopRequested(); };
  // Pieces small enough that a stop is noticed soon on a slow pipe.
  constexpr std::int64_t kPiece = 4096;
  std::int64_t got = 0;
  char extra = 0;
  while (got <= len) {
    if (stopped()) return Refuse(report, BinaryLoadReport::Cause::Stopped);
    const bool intoBuffer = got < len;
    char* const into = intoBuffer ? reinterpret_cast<char*>(buffer) + got : &extra;
    const std::int64_t room = intoBuffer ? std::min<std::int64_t>(kPiece, len - got) : 1;
    in.read(into, static_cast<std::streamsize>(room));
    got += in.gcount();
    if (!in) break;
  }
  // A signal that interrupted the read ends it as the end of the stream does.
  if (stopped()) return Refuse(report, BinaryLoadReport::Cause::Stopped);
  if (in.bad()) return Refuse(report, BinaryLoadReport::Cause::ReadError);
  if (got > len) return Refuse(report, BinaryLoadReport::Cause::WrongSize, -1);
  if (got < len) return Refuse(report, BinaryLoadReport::Cause::WrongSize, got);
  if (report != nullptr) *report = BinaryLoadReport{};
  return 1;
}

int SaveBinaryFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len,
                   HexSaveReport* report) {
  if (len < 0) {
    if (report != nullptr) *report = HexSaveReport{HexSaveReport::Cause::BadLength};
    return 0;
  }
  return SaveFileContents(fileName, buffer, static_cast<std::size_t>(len), report);
}
