// Intel HEX reader and writer. The reader is one pass over the file, read in
// large pieces, with one fixed line buffer; the writer formats records into
// a large buffer and replaces the target only once the new file is complete
// on the disk.
#include "image/hex_file.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <system_error>

#include "image/file_access.h"
#include "image/hex_file_internal.h"
#include "image/image.h"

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

inline int Digit(char c) { return kDigitValue[static_cast<unsigned char>(c)]; }
inline int ByteAt(const char* p) { return Digit(p[0]) * 16 + Digit(p[1]); }

// Pieces the reader and writer move to and from the system at a time.
constexpr std::size_t kIoChunk = 64 * 1024;

struct SaveFault {
  hex_testing::SaveStep step = hex_testing::SaveStep::None;
  std::int64_t afterBytes = 0;
};
SaveFault g_saveFault;

}  // namespace

int ParseHexField(const char* field, int width) {
  unsigned value = 0;
  for (int i = 0; i < width; ++i) value = value * 16u + kDigitValue[static_cast<unsigned char>(field[i])];
  return static_cast<int>(value);
}

// ---------------------------------------------------------------- reading

HexReader::HexReader(std::uint8_t* buffer, int len) : buffer_(buffer), len_(len) { line_[0] = '\0'; }

void HexReader::NoteFault(HexLoadReport::Cause cause) {
  error_ = true;
  if (firstFault_.cause == HexLoadReport::Cause::None) {
    firstFault_.cause = cause;
    firstFault_.line = lineNumber_;
  }
}

bool HexReader::ExamineLine() {
  if (lineLength_ == 0 || line_[0] != ':') return true;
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
  if ((sum & 0xFFu) != 0) NoteFault(HexLoadReport::Cause::BadChecksum);

  switch (type) {
    case 0x00: {
      const std::int64_t base = std::int64_t{linear_} * 65536 + std::int64_t{segment_} * 16 +
                                ParseHexField(line_ + 3, 4);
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

void HexReader::Append(const char* from, const char* to) {
  // Past 255 characters the rest of the line is passed over, never taken
  // for the start of another line.
  const std::size_t room = static_cast<std::size_t>(kMaxLine - lineLength_);
  const auto n = static_cast<std::size_t>(to - from);
  // Most lines have no CR, or one right before the LF.
  const std::size_t body = n > 0 && from[n - 1] == '\r' ? n - 1 : n;
  if (std::memchr(from, '\r', body) == nullptr) {
    const std::size_t take = std::min(body, room);
    std::memcpy(line_ + lineLength_, from, take);
    lineLength_ += static_cast<int>(take);
    return;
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
        Append(p, stop);
        break;
      }
      Append(p, lf);
      if (!EndLine()) return false;
      p = lf + 1;
    }
    return false;
  }
  while (p < end) {
    const auto* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (!lf) {
      Append(p, end);
      return true;
    }
    Append(p, lf);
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

int HexReader::Finish(HexLoadReport* report) {
  if (!endRecordSeen_ && lineLength_ > 0) {
    line_[lineLength_] = '\0';
    ExamineLine();
    lineLength_ = 0;
  }
  if (report) *report = error_ ? firstFault_ : HexLoadReport{};
  return error_ ? 0 : 1;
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
    if (report) *report = HexLoadReport{HexLoadReport::Cause::CannotOpen, 0};
    return 0;
  }
  HexReader reader(buffer, len);
  char chunk[kIoChunk];
  for (;;) {
    // A read error ends the text like the end of the file.
    const std::ptrdiff_t got = file.Read(chunk, sizeof chunk);
    if (got <= 0 || !reader.Feed(chunk, static_cast<std::size_t>(got))) break;
  }
  return reader.Finish(report);
}

// ---------------------------------------------------------------- writing

namespace {

// Collects the text of the file and hands it to the file in large writes.
class RecordSink {
 public:
  explicit RecordSink(image_file::OutputFile& file) : file_(file) {}

  // Longest line written: ":" count address type, 16 data bytes, checksum, CR LF.
  static constexpr std::size_t kMaxRecord = 1 + 2 + 4 + 2 + 2 * 16 + 2 + 2;

  char* Reserve() {
    if (used_ + kMaxRecord > sizeof buffer_ && !Flush()) return nullptr;
    return buffer_ + used_;
  }
  void Commit(char* end) { used_ = static_cast<std::size_t>(end - buffer_); }

  bool Flush() {
    const std::size_t n = used_;
    used_ = 0;
    if (g_saveFault.step == hex_testing::SaveStep::Write && written_ + std::int64_t(n) > g_saveFault.afterBytes) {
      const std::int64_t part = std::max<std::int64_t>(0, g_saveFault.afterBytes - written_);
      file_.Write(buffer_, static_cast<std::size_t>(part));
      return false;
    }
    if (!file_.Write(buffer_, n)) return false;
    written_ += std::int64_t(n);
    return true;
  }

 private:
  image_file::OutputFile& file_;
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

bool WriteRecords(RecordSink& sink, const std::uint8_t* buffer, int len) {
  int s0 = 0;
  for (int p = 0; p < len;) {
    const int n = std::min(16, len - p);
    const std::uint8_t* block = buffer + p;
    if (std::any_of(block, block + n, [](std::uint8_t b) { return b != ErasedByte; })) {
      char* w = sink.Reserve();
      if (!w) return false;
      const unsigned address = static_cast<unsigned>(p) & 0xFFFFu;
      unsigned sum = static_cast<unsigned>(n) + (address >> 8) + (address & 0xFFu);
      *w++ = ':';
      w = PutByte(w, static_cast<unsigned>(n));
      w = PutByte(w, address >> 8);
      w = PutByte(w, address & 0xFFu);
      w = PutByte(w, 0x00);
      for (int i = 0; i < n; ++i) {
        w = PutByte(w, block[i]);
        sum += block[i];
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

// A new file beside `target`, in the same folder so that the rename stays
// on one file system and is atomic.
bool CreateTempBeside(const std::filesystem::path& target, image_file::OutputFile& file,
                      std::filesystem::path& temp) {
  static std::atomic<unsigned> counter{0};
  const auto now = static_cast<unsigned long long>(
      std::chrono::steady_clock::now().time_since_epoch().count());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned long long tag = now * 1000003ull + counter.fetch_add(1) + std::uintptr_t(&temp);
    char suffix[24];
    char* w = suffix;
    *w++ = '.';
    for (int shift = 28; shift >= 0; shift -= 4) *w++ = kUpperDigits[(tag >> shift) & 0xF];
    std::memcpy(w, ".tmp", 5);
    std::filesystem::path leaf = ".";
    leaf += target.filename();
    leaf += suffix;
    temp = target.parent_path() / leaf;
    switch (file.Create(temp)) {
      case image_file::OutputFile::CreateResult::Created:
        return true;
      case image_file::OutputFile::CreateResult::Exists:
        continue;
      case image_file::OutputFile::CreateResult::Failed:
        return false;
    }
  }
  return false;
}

}  // namespace

int SaveHexFile(const std::filesystem::path& fileName, const std::uint8_t* buffer, int len) {
  using hex_testing::SaveStep;
  if (len < 0 || len > MaxHexSaveLength) return 0;

  const std::filesystem::path target = FollowLinks(fileName);
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(target, ec);
  const bool replacing = status.type() != std::filesystem::file_type::not_found;
  if (replacing) {
    if (ec || !std::filesystem::is_regular_file(status)) return 0;
    if (!image_file::MayWrite(target)) return 0;
  }

  image_file::OutputFile file;
  std::filesystem::path temp;
  if (!CreateTempBeside(target, file, temp)) return 0;
  if (replacing) file.TakeAttributesOf(target);

  bool ok;
  {
    RecordSink sink(file);
    ok = WriteRecords(sink, buffer, len);
  }
  ok = ok && g_saveFault.step != SaveStep::Sync && file.Sync();
  if (ok) ok = file.Close() && g_saveFault.step != SaveStep::Close;
  if (file.IsOpen()) file.Close();
  ok = ok && g_saveFault.step != SaveStep::Replace && image_file::RenameOver(temp, target);
  if (!ok) {
    image_file::RemoveFile(temp);
    return 0;
  }
  // The folder is not flushed after the rename: until the system writes it
  // back by itself, a power cut brings back the old file, complete; never a
  // damaged one.
  return 1;
}

void hex_testing::InjectSaveFault(SaveStep step, std::int64_t afterBytes) {
  g_saveFault = SaveFault{step, afterBytes};
}
