#include "cli/console_text.h"

namespace cli {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// How many bytes a sequence that starts with `lead` has; 0 for a byte that
// starts none.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether `b` may stand at place `i` (1 and on) of a sequence that starts
// with `lead`: a continuation byte, narrower after the leads whose shortest
// forms, surrogates or values past U+10FFFF would otherwise pass.
bool Continues(unsigned char lead, int i, unsigned char b) {
  if (i == 1) {
    if (lead == 0xE0) return b >= 0xA0 && b <= 0xBF;
    if (lead == 0xED) return b >= 0x80 && b <= 0x9F;
    if (lead == 0xF0) return b >= 0x90 && b <= 0xBF;
    if (lead == 0xF4) return b >= 0x80 && b <= 0x8F;
  }
  return b >= 0x80 && b <= 0xBF;
}

}  // namespace

std::size_t Utf8ToUtf16(std::string_view bytes, std::u16string& out) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[at]);
    const int length = SequenceLength(lead);
    if (length == 0) {
      out += kReplacement;
      ++at;
      continue;
    }
    int good = 1;
    while (good < length && at + static_cast<std::size_t>(good) < bytes.size() &&
           Continues(lead, good, static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(good)])))
      ++good;
    if (good < length) {
      // Cut by the end of what has come: wait for the rest.
      if (at + static_cast<std::size_t>(good) == bytes.size()) break;
      // Broken by a byte that cannot follow: the bytes so far are one bad
      // sequence, and that byte starts afresh.
      out += kReplacement;
      at += static_cast<std::size_t>(good);
      continue;
    }
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (int i = 1; i < length; ++i) code = (code << 6) | (static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]) & 0x3F);
    if (code >= 0x10000) {
      code -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (code >> 10));
      out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
    } else {
      out += static_cast<char16_t>(code);
    }
    at += static_cast<std::size_t>(length);
  }
  return at;
}

Utf16StreamBuf::Utf16StreamBuf(Writer writer) : writer_(std::move(writer)) {}

Utf16StreamBuf::int_type Utf16StreamBuf::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return sync() == 0 ? traits_type::not_eof(c) : c;
  pending_ += traits_type::to_char_type(c);
  // What is held is written once a line ends, as a console shows it.
  if (traits_type::to_char_type(c) == '\n' && !Drain()) return traits_type::eof();
  return c;
}

std::streamsize Utf16StreamBuf::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  // Held until a flush or a line end; the progress bar redraws its line
  // with CR and flushes.
  if (std::string_view(s, static_cast<std::size_t>(n)).find('\n') != std::string_view::npos && !Drain()) return 0;
  return n;
}

int Utf16StreamBuf::sync() { return Drain() ? 0 : -1; }

bool Utf16StreamBuf::Drain() {
  converted_.clear();
  const std::size_t used = Utf8ToUtf16(pending_, converted_);
  pending_.erase(0, used);
  return converted_.empty() || writer_(converted_.data(), converted_.size());
}

}  // namespace cli
