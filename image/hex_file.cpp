// Intel HEX reader and writer. The reader is one pass over the file, read in
// large pieces, with one fixed line buffer; the writer formats records into
// a large buffer and replaces the target only once the new file is complete
// on the disk.
#include "image/hex_file.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <cstring>
#include <istream>
#include <ostream>
#include <string_view>
#include <system_error>

#include "image/file_access.h"
#include "image/hex_file_internal.h"
#include "image/image.h"
#include "image/replacement_file.h"

namespace {

// Value of each character as a hexadecimal digit; every other character
// counts as the digit 0 (see ParseHexField in the header).
constexpr std::array<std::uint8_t, 256> kDigitValue = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = '0'; c <= '9'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - '0');
  for (int c = 'A'; c <= 'F'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'A' + 10);
  for (int c = 'a'; c <= 'f'; ++c) t[static_cast<std::size_t>(c)] = static_cast<std::uint8_t>(c - 'a' + 10);
  return t;
}();

constexpr char kUpperDigits[] = "0123456789ABCDEF";

constexpr std::array<bool, 256> kIsDigit = [] {
  std::array<bool, 256> t{};
  for (const char c : std::string_view("0123456789ABCDEFabcdef")) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

inline int Digit(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }

// Whether one of the `n` characters at `p` is not a hexadecimal digit.
bool HoldsNonDigit(const char* p, int n) {
  return std::any_of(p, p + n, [](char c) { return !kIsDigit[static_cast<unsigned char>(c)]; });
}
inline int ByteAt(const char* p) { return Digit(p[0]) * 16 + Digit(p[1]); }

// Pieces the reader and writer move to and from the system at a time.
constexpr std::size_t kIoChunk = 64 * 1024;

struct SaveFault {
  hex_testing::SaveStep step = hex_testing::SaveStep::None;
  std::int64_t afterBytes = 0;
  int systemCode = 0;
};
SaveFault g_saveFault;

}  // namespace

int ParseHexField(const char* field, int width) {
  unsigned value = 0;
  for (int i = 0; i < width; ++i) value = value * 16u + kDigitValue[static_cast<unsigned char>(field[i])];
  return static_cast<int>(value);
}

// ---------------------------------------------------------------- reading

HexReader::HexReader(std::uint8_t* buffer, int len, std::int64_t firstLine)
    : lineNumber_(firstLine), buffer_(buffer), len_(len) {
  line_[0] = '\0';
}

void HexReader::NoteFault(HexLoadReport::Cause cause) {
  error_ = true;
  if (firstFault_.cause == HexLoadReport::Cause::None) {
    firstFault_.cause = cause;
    firstFault_.line = lineNumber_;
  }
}

bool HexReader::ExamineLine() {
  if (lineLength_ == 0) return true;
  if (line_[0] != ':') {
    // Passed over like any text, but a ':' further on is likely a record
    // that something in front of it (a byte-order mark, blanks) hides.
    if (strayColonLine_ == 0 && std::memchr(line_, ':', static_cast<std::size_t>(lineLength_)))
      strayColonLine_ = lineNumber_;
    return true;
  }
  ++records_;
  // Count, address and type must all be there before the count can say how
  // long the record is; a line that ends earlier (or that a length limit cut
  // short) is damaged, and nothing of it may take effect.
  if (lineLength_ < 11) {
    NoteFault(HexLoadReport::Cause::DamagedRecord);
    return true;
  }
  const int count = ByteAt(line_ + 1);
  const int type = ByteAt(line_ + 7);
  int needed = 11 + 2 * count;
  // Types 02 and 04 take their value from columns 9 to 12 whatever the count.
  if ((type == 0x02 || type == 0x04) && needed < 13) needed = 13;
  if (lineLength_ < needed) {
    NoteFault(HexLoadReport::Cause::DamagedRecord);
    return true;
  }

  // The data bytes are decoded once, for the checksum and for storing.
  std::uint8_t data[kMaxLine / 2];
  const char* in = line_ + 9;
  unsigned sum = static_cast<unsigned>(count + ByteAt(line_ + 3) + ByteAt(line_ + 5) + type +
                                       ByteAt(in + 2 * count));
  for (int i = 0; i < count; ++i) {
    data[i] = static_cast<std::uint8_t>(ByteAt(in + 2 * i));
    sum += data[i];
  }
  // A character that is no digit read as 0 is the likelier cause of a sum
  // that fails, and the one the user can see in the line; looked for only
  // then, so that good records cost nothing more. The fields are the
  // `needed` characters after the colon.
  if ((sum & 0xFFu) != 0)
    NoteFault(HoldsNonDigit(line_ + 1, needed - 1) ? HexLoadReport::Cause::NotHexDigit
                                                   : HexLoadReport::Cause::BadChecksum);

  switch (type) {
    case 0x00: {
      const std::int64_t base = std::int64_t{linear_} * 65536 + std::int64_t{segment_} * 16 +
                                ParseHexField(line_ + 3, 4);
      if (count > 0) {
        const std::int64_t last = base + count - 1;
        highest_ = std::max(highest_, last);
        lowest_ = lowest_ < 0 ? base : std::min(lowest_, base);
        if (last >= len_ && firstLinePastEnd_ == 0) firstLinePastEnd_ = lineNumber_;
      }
      if (base < len_) {
        const auto stored = static_cast<std::size_t>(std::min<std::int64_t>(count, len_ - base));
        std::memcpy(buffer_ + base, data, stored);
      }
      return true;
    }
    case 0x01:
      endRecordSeen_ = true;
      return false;
    case 0x02:
      segment_ = ParseHexField(line_ + 9, 4);
      return true;
    case 0x04:
      linear_ = ParseHexField(line_ + 9, 4);
      return true;
    default:
      return true;
  }
}

void HexReader::Append(const char* from, const char* to, bool endsLine) {
  // Past 255 characters the rest of the line is passed over, never taken
  // for the start of another line.
  const std::size_t room = static_cast<std::size_t>(kMaxLine - lineLength_);
  const auto n = static_cast<std::size_t>(to - from);
  // A CR stands alone when something other than an LF (or another CR)
  // follows it; a piece never holds an LF, so only its end needs the next one.
  if (n > 0) {
    if (crPending_ && from[0] != '\r' && loneCrLine_ == 0) loneCrLine_ = lineNumber_;
    crPending_ = from[n - 1] == '\r' && !endsLine;
  } else if (endsLine) {
    crPending_ = false;
  }
  // Most lines have no CR, or one right before the LF.
  const std::size_t body = n > 0 && from[n - 1] == '\r' ? n - 1 : n;
  const char* cr = static_cast<const char*>(std::memchr(from, '\r', body));
  if (cr == nullptr) {
    const std::size_t take = std::min(body, room);
    std::memcpy(line_ + lineLength_, from, take);
    lineLength_ += static_cast<int>(take);
    return;
  }
  for (const char* const last = from + body; loneCrLine_ == 0 && cr != nullptr;) {
    if (cr[1] != '\r') loneCrLine_ = lineNumber_;
    ++cr;
    cr = static_cast<const char*>(std::memchr(cr, '\r', static_cast<std::size_t>(last - cr)));
  }
  int length = lineLength_;
  for (const char* p = from; p < to && length < kMaxLine; ++p) {
    if (*p != '\r') line_[length++] = *p;
  }
  lineLength_ = length;
}

bool HexReader::Feed(const char* data, std::size_t size) {
  if (textEnded_) return false;
  const char* p = data;
  const char* const end = data + size;
  // Nothing after a 0x1A belongs to the text; the line it cuts is the last.
  if (const void* sub = std::memchr(data, '\x1A', size)) {
    textEnded_ = true;
    const char* const stop = static_cast<const char*>(sub);
    while (p < stop) {
      const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(stop - p)));
      if (!lf) {
        Append(p, stop, false);
        break;
      }
      Append(p, lf, true);
      if (!EndLine()) return false;
      p = lf + 1;
    }
    return false;
  }
  while (p < end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) {
      Append(p, end, false);
      return true;
    }
    Append(p, lf, true);
    if (!EndLine()) {
      textEnded_ = true;
      return false;
    }
    p = lf + 1;
  }
  return true;
}

bool HexReader::EndLine() {
  line_[lineLength_] = '\0';
  const bool more = ExamineLine();
  lineLength_ = 0;
  ++lineNumber_;
  return more;
}

void HexReader::ReadFailed(int systemCode) {
  readFailed_ = true;
  readError_ = systemCode;
  textEnded_ = true;
}

void HexReader::EndEarly(HexLoadReport::Cause cause) {
  earlyEnd_ = cause;
  textEnded_ = true;
}

int HexReader::Finish(HexLoadReport* report) {
  // After a read error or an early end the last line may be cut anywhere:
  // it is not a line.
  if (!endRecordSeen_ && !readFailed_ && earlyEnd_ == HexLoadReport::Cause::None && lineLength_ > 0) {
    line_[lineLength_] = '\0';
    ExamineLine();
    lineLength_ = 0;
  }
  const bool failed = error_ || readFailed_ || earlyEnd_ != HexLoadReport::Cause::None;
  if (report) {
    if (earlyEnd_ == HexLoadReport::Cause::DataPastEnd) {
      *report = HexLoadReport{earlyEnd_, firstLinePastEnd_, 0};
    } else if (earlyEnd_ != HexLoadReport::Cause::None) {
      *report = HexLoadReport{earlyEnd_, lineNumber_, 0};
    } else if (readFailed_) {
      *report = HexLoadReport{HexLoadReport::Cause::ReadError, lineNumber_, readError_};
    } else {
      *report = error_ ? firstFault_ : HexLoadReport{};
    }
    report->records = records_;
    report->strayColonLine = strayColonLine_;
    report->loneCrLine = loneCrLine_;
    report->highestAddress = highest_;
    report->lowestAddress = lowest_;
  }
  return failed ? 0 : 1;
}

HexLoadReport::Cause EmptyLoadCause(const HexLoadReport& report, int len) {
  if (report.records == 0) return HexLoadReport::Cause::NoRecords;
  if (report.lowestAddress >= len) return HexLoadReport::Cause::NothingInBuffer;
  return HexLoadReport::Cause::None;
}

int LoadHexText(const char* text, std::size_t size, std::uint8_t* buffer, int len,
                HexLoadReport* report) {
  HexReader reader(buffer, len);
  reader.Feed(text, size);
  return reader.Finish(report);
}

int LoadHexFile(const std::filesystem::path& fileName, std::uint8_t* buffer, int len,
                HexLoadReport* report) {
  image_file::InputFile file;
  if (!file.Open(fileName)) {
    if (report) {
      const image_file::FileError& e = file.Error();
      *report = e.problem == image_file::Problem::NotRegular
                    ? HexLoadReport{HexLoadReport::Cause::NotRegularFile, 0, 0}
                    : HexLoadReport{HexLoadReport::Cause::CannotOpen, 0, e.systemCode};
    }
    return 0;
  }
  HexReader reader(buffer, len);
  char chunk[kIoChunk];
  for (;;) {
    const std::ptrdiff_t got = file.Read(chunk, sizeof chunk);
    if (got < 0) {
      // What was not read may hold anything: the load cannot be good.
      reader.ReadFailed(file.Error().systemCode);
      break;
    }
    if (got == 0 || !reader.Feed(chunk, static_cast<std::size_t>(got))) break;
  }
  return reader.Finish(report);
}

int LoadHexStream(std::istream& in, std::uint8_t* buffer, int len, HexLoadReport* report,
                  const StreamLimits& limits) {
  HexReader reader(buffer, len);
  const auto stopped = [&limits] { return limits.stopRequested && limits.stopRequested(); };
  char chunk[kIoChunk];
  std::int64_t total = 0;
  for (;;) {
    if (stopped()) {
      reader.EndEarly(HexLoadReport::Cause::Stopped);
      break;
    }
    in.read(chunk, sizeof chunk);
    const auto got = static_cast<std::size_t>(in.gcount());
    total += static_cast<std::int64_t>(got);
    if (got > 0 && !reader.Feed(chunk, got)) break;
    if (limits.endAtDataPastEnd && reader.FirstLinePastEnd() != 0) {
      reader.EndEarly(HexLoadReport::Cause::DataPastEnd);
      break;
    }
    if (in.bad()) {
      reader.ReadFailed(0);
      break;
    }
    if (!in) break;  // the end of the stream
    if (limits.maxBytes > 0 && total > limits.maxBytes) {
      reader.EndEarly(HexLoadReport::Cause::TooLong);
      break;
    }
  }
  // A signal that interrupted the read ends it as the end of the stream does.
  if (stopped()) reader.EndEarly(HexLoadReport::Cause::Stopped);
  return reader.Finish(report);
}

// ---------------------------------------------------------------- writing

namespace {

// Collects the text of the file and hands it to the file (or a stream) in
// large writes.
class RecordSink {
 public:
  explicit RecordSink(image_file::OutputFile& file) : file_(&file) {}
  explicit RecordSink(std::ostream& stream) : stream_(&stream) {}

  // Longest line written: ":" count address type, 16 data bytes, checksum, CR LF.
  static constexpr std::size_t kMaxRecord = 1 + 2 + 4 + 2 + 2 * 16 + 2 + 2;

  char* Reserve() {
    if (used_ + kMaxRecord > sizeof buffer_ && !Flush()) return nullptr;
    return buffer_ + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

  // Bytes as they are, for files that are not HEX text.
  bool Put(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      if (used_ == sizeof buffer_ && !Flush()) return false;
      const std::size_t n = std::min(size, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, data, n);
      used_ += n;
      data += n;
      size -= n;
    }
    return true;
  }

  bool Flush() {
    const std::size_t n = used_;
    used_ = 0;
    if (stream_ != nullptr) {
      stream_->write(buffer_, static_cast<std::streamsize>(n));
      return !stream_->fail();
    }
    if (g_saveFault.step == hex_testing::SaveStep::Write && written_ + std::int64_t(n) > g_saveFault.afterBytes) {
      const std::int64_t part = std::max<std::int64_t>(0, g_saveFault.afterBytes - written_);
      file_->Write(buffer_, static_cast<std::size_t>(part));
      return false;
    }
    if (!file_->Write(buffer_, n)) return false;
    written_ += std::int64_t(n);
    return true;
  }

 private:
  image_file::OutputFile* file_ = nullptr;
  std::ostream* stream_ = nullptr;
  char buffer_[2 * kIoChunk];
  std::size_t used_ = 0;
  std::int64_t written_ = 0;
};

// The two upper-case digits of every byte value, side by side.
constexpr std::array<char, 512> kBytePairs = [] {
  std::array<char, 512> t{};
  for (unsigned b = 0; b < 256; ++b) {
    t[2 * b] = kUpperDigits[b >> 4];
    t[2 * b + 1] = kUpperDigits[b & 0xF];
  }
  return t;
}();

inline char* PutByte(char* w, unsigned b) {
  std::memcpy(w, &kBytePairs[2 * (b & 0xFFu)], 2);
  return w + 2;
}

inline char* PutLineEnd(char* w) {
  w[0] = '\r';
  w[1] = '\n';
  return w + 2;
}

// Nearly every block of a large image is a whole one of 16 bytes, so those
// are formatted eight digits at a time in a 64-bit word rather than byte by
// byte from the table; the text is the same. The word is stored as it lies
// in memory, so this needs a little-endian machine.
constexpr bool kWordFormatting = std::endian::native == std::endian::little;

inline std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The 16 bytes at `block` differ from ErasedByte somewhere.
inline bool BlockHoldsData(const std::uint8_t* block, int n) {
  if (kWordFormatting && n == 16) return (Load64(block) & Load64(block + 8)) != ~std::uint64_t{0};
  return std::any_of(block, block + n, [](std::uint8_t b) { return b != ErasedByte; });
}

// Four bytes as their eight upper-case digits, first byte first.
inline char* PutFourBytes(char* w, const std::uint8_t* bytes) {
  std::uint32_t x;
  std::memcpy(&x, bytes, sizeof x);
  // Each byte into a 16-bit lane of its own, then its high digit into the
  // lane's first byte and its low digit into the second.
  std::uint64_t v = x;
  v = (v | (v << 16)) & 0x0000FFFF0000FFFFull;
  v = (v | (v << 8)) & 0x00FF00FF00FF00FFull;
  std::uint64_t digits = ((v >> 4) & 0x000F000F000F000Full) | ((v & 0x000F000F000F000Full) << 8);
  // '0' + d, and 7 more for d of 10 and above ('A' is '9' + 8).
  const std::uint64_t letters = ((digits + 0x0606060606060606ull) >> 4) & 0x0101010101010101ull;
  digits += 0x3030303030303030ull + letters * 7;
  std::memcpy(w, &digits, sizeof digits);
  return w + 8;
}

// The sum of the 16 bytes at `block`.
inline unsigned SumOfSixteen(const std::uint8_t* block) {
  constexpr std::uint64_t kLowBytes = 0x00FF00FF00FF00FFull;
  const std::uint64_t a = Load64(block);
  const std::uint64_t b = Load64(block + 8);
  // Four 16-bit lanes of at most 4 x 255, added up in the top lane.
  const std::uint64_t lanes = (a & kLowBytes) + ((a >> 8) & kLowBytes) + (b & kLowBytes) + ((b >> 8) & kLowBytes);
  return static_cast<unsigned>((lanes * 0x0001000100010001ull) >> 48);
}

bool WriteRecords(RecordSink& sink, const std::uint8_t* buffer, int len) {
  int s0 = 0;
  for (int p = 0; p < len;) {
    const int n = std::min(16, len - p);
    const std::uint8_t* block = buffer + p;
    if (BlockHoldsData(block, n)) {
      char* w = sink.Reserve();
      if (!w) return false;
      const unsigned address = static_cast<unsigned>(p) & 0xFFFFu;
      unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFFu);
      *w++ = ':';
      if (kWordFormatting && n == 16) {
        const std::uint8_t head[4] = {16, static_cast<std::uint8_t>(address >> 8),
                                      static_cast<std::uint8_t>(address & 0xFFu), 0x00};
        w = PutFourBytes(w, head);
        for (int i = 0; i < 16; i += 4) w = PutFourBytes(w, block + i);
        sum += SumOfSixteen(block);
      } else {
        w = PutByte(w, static_cast<unsigned>(n));
        w = PutByte(w, address >> 8);
        w = PutByte(w, address & 0xFFu);
        w = PutByte(w, 0x00);
        for (int i = 0; i < n; ++i) {
          w = PutByte(w, block[i]);
          sum += block[i];
        }
      }
      w = PutByte(w, (0x100u - (sum & 0xFFu)) & 0xFFu);
      sink.Commit(PutLineEnd(w));
    }
    p += n;
    // Data records carry only 16 address bits; past 64 KiB the segment
    // record names the page the next block lies in, even an erased one.
    const int s = (p & 0xF0000) >> 4;
    if (s != s0 && p < len) {
      char* w = sink.Reserve();
      if (!w) return false;
      std::memcpy(w, ":02000002", 9);
      w += 9;
      w = PutByte(w, static_cast<unsigned>(s) >> 8);
      w = PutByte(w, 0x00);
      w = PutByte(w, (0x100u - ((0x02u + 0x02u + (static_cast<unsigned>(s) >> 8)) & 0xFFu)) & 0xFFu);
      sink.Commit(PutLineEnd(w));
      s0 = s;
    }
  }
  char* w = sink.Reserve();
  if (!w) return false;
  std::memcpy(w, ":00000001FF\r\n", 13);
  sink.Commit(w + 13);
  return sink.Flush();
}

// The file a name finally stands for: saving through a symbolic link
// replaces the file it points to and keeps the link.
std::filesystem::path FollowLinks(const std::filesystem::path& name) {
  std::filesystem::path p = name;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(p, ec)) || ec) break;
    std::filesystem::path to = std::filesystem::read_symlink(p, ec);
    if (ec) break;
    p = to.is_absolute() ? to : p.parent_path() / to;
  }
  return p;
}

}  // namespace

namespace {

using SaveCause = HexSaveReport::Cause;

SaveCause CauseOf(image_file::Problem problem) {
  using image_file::Problem;
  switch (problem) {
    case Problem::NotFound:
      return SaveCause::FolderNotFound;
    case Problem::NotRegular:
    case Problem::IsFolder:
      return SaveCause::NotRegularFile;
    case Problem::NoPermission:
      return SaveCause::NoPermission;
    case Problem::ReadOnlyFileSystem:
      return SaveCause::ReadOnlyFileSystem;
    case Problem::NoSpace:
      return SaveCause::NoSpace;
    case Problem::NameTooLong:
      return SaveCause::NameTooLong;
    case Problem::None:
    case Problem::Other:
      break;
  }
  return SaveCause::Other;
}

int Failed(HexSaveReport& report, const image_file::FileError& error) {
  report.cause = CauseOf(error.problem);
  report.systemCode = error.systemCode;
  return 0;
}

// The error an injected fault stands for.
image_file::FileError InjectedError() {
  return image_file::FileError{image_file::Classify(g_saveFault.systemCode), g_saveFault.systemCode};
}

// What goes into a saved file: the HEX records, or the bytes of a binary
// image, through the sink.
using Contents = std::function<bool(RecordSink&)>;

// The contents into the open `file`, which is then flushed to the disk and
// closed, every step checked. False with `error` set on a failure; the file
// is closed then too.
bool WriteOut(image_file::OutputFile& file, const Contents& contents, image_file::FileError& error) {
  using hex_testing::SaveStep;
  bool ok;
  {
    RecordSink sink(file);
    ok = contents(sink) && sink.Flush();
  }
  if (!ok) {
    error = g_saveFault.step == SaveStep::Write ? InjectedError() : file.Error();
  } else if (g_saveFault.step == SaveStep::Sync) {
    error = InjectedError();
    ok = false;
  } else if (!file.Sync()) {
    error = file.Error();
    ok = false;
  }
  if (!ok) {
    file.Close();
    return false;
  }
  if (!file.Close()) {
    error = file.Error();
    return false;
  }
  if (g_saveFault.step == SaveStep::Close) {
    error = InjectedError();
    return false;
  }
  return true;
}

// The folder took no new file or no rename, but the file itself may be
// written: its contents are replaced where they are. Not atomic - a failure
// part-way leaves it damaged - which is why it is only the way out.
int WriteInPlace(const std::filesystem::path& target, const Contents& contents, HexSaveReport& report) {
  image_file::OutputFile file;
  if (!file.OpenExisting(target)) return Failed(report, file.Error());
  report.inPlace = true;
  image_file::FileError error;
  if (!file.Truncate(0)) {
    error = file.Error();
    file.Close();
    return Failed(report, error);
  }
  if (!WriteOut(file, contents, error)) return Failed(report, error);
  return 1;
}

// The save of every file format, as SaveHexFile describes it, with
// `contents` as what the new file holds.
int SaveReplacing(const std::filesystem::path& fileName, const Contents& contents, HexSaveReport& r) {
  using hex_testing::SaveStep;
  const std::filesystem::path target = FollowLinks(fileName);
  image_file::FileError error;
  const image_file::Kind kind = image_file::KindOf(target, &error);
  if (kind == image_file::Kind::Folder || (kind == image_file::Kind::Other && error.problem == image_file::Problem::None)) {
    r.cause = SaveCause::NotRegularFile;
    return 0;
  }
  if (kind == image_file::Kind::Other) return Failed(r, error);
  const bool replacing = kind == image_file::Kind::Regular;
  if (replacing && !image_file::MayWrite(target, &error)) {
    if (error.problem == image_file::Problem::None) {
      r.cause = SaveCause::ReadOnlyFile;
      return 0;
    }
    return Failed(r, error);
  }

  image_file::ReplacementFile replacement;
  if (replacement.Create(target) != image_file::OutputFile::CreateResult::Created) {
    error = replacement.File().Error();
    if (replacing && error.problem == image_file::Problem::NoPermission) {
      return WriteInPlace(target, contents, r);
    }
    return Failed(r, error);
  }
  if (replacing) replacement.File().TakeAttributesOf(target);

  if (!WriteOut(replacement.File(), contents, error)) return Failed(r, error);
  bool renamed;
  if (g_saveFault.step == SaveStep::Replace) {
    error = InjectedError();
    renamed = false;
  } else {
    renamed = replacement.Replace(&error);
  }
  if (!renamed) {
    // Gone before the way out, which may need the room it takes.
    replacement.Discard();
    // A sticky folder lets us create our file but not put it in the place
    // of another user's.
    if (replacing && error.problem == image_file::Problem::NoPermission) {
      return WriteInPlace(target, contents, r);
    }
    return Failed(r, error);
  }
  // The folder is not flushed after the rename: until the system writes it
  // back by itself, a power cut brings back the old file, complete; never a
  // damaged one.
  return 1;
}

// The report to fill: the caller's, or one of our own.
HexSaveReport& ReportTo(HexSaveReport* report, HexSaveReport& local) {
  HexSaveReport& r = report != nullptr ? *report : local;
  r = HexSaveReport{};
  return r;
}

}  // namespace

int SaveHexFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len,
                HexSaveReport* report) {
  HexSaveReport local;
  HexSaveReport& r = ReportTo(report, local);
  if (len < 0 || len > MaxHexSaveLength) {
    r.cause = SaveCause::BadLength;
    return 0;
  }
  return SaveReplacing(fileName, [&](RecordSink& sink) { return WriteRecords(sink, buffer, len); }, r);
}

int SaveFileContents(const std::filesystem::path& fileName, const std::uint8_t* bytes, std::size_t size,
                     HexSaveReport* report) {
  HexSaveReport local;
  return SaveReplacing(fileName, [&](RecordSink& sink) { return sink.Put(bytes, size); }, ReportTo(report, local));
}

bool WriteHexStream(std::ostream& out, const std::uint8_t* buffer, int len) {
  if (len < 0 || len > MaxHexSaveLength) return false;
  bool ok;
  {
    RecordSink sink(out);
    ok = WriteRecords(sink, buffer, len);
  }
  return ok && out.flush().good();
}

void hex_testing::InjectSaveFault(SaveStep step, std::int64_t afterBytes, int systemCode) {
  g_saveFault = SaveFault{step, afterBytes, systemCode};
}
