// UTF-8 text as UTF-16, for a Windows console written with WriteConsoleW.
//
// A console decodes bytes written to it in its code page, and Wine's C
// library hands each byte to the console on its own, so a character of
// several bytes came out as as many wrong ones, even with the code page set
// to UTF-8. The text is therefore converted here, in whole characters: a
// stream buffer collects what the program writes and hands every complete
// character to a writer as UTF-16, keeping the bytes of a character that is
// cut between two writes until the rest comes. Bytes that are no UTF-8 come
// out as U+FFFD, one for each. Standard C++ only: the console itself is
// terminal_win32.cpp's.
#pragma once

#include <cstddef>
#include <functional>
#include <streambuf>
#include <string>
#include <string_view>

namespace cli {

// The complete characters at the start of `bytes` as UTF-16, appended to
// `out`; returns how many bytes they took. What is left is the start of a
// character that the bytes after it may complete (at most 3 bytes).
std::size_t Utf8ToUtf16(std::string_view bytes, std::u16string& out);

class Utf16StreamBuf : public std::streambuf {
 public:
  // Takes the text of one write; false when it could not be written, which
  // fails the stream.
  using Writer = std::function<bool(const char16_t* text, std::size_t length)>;

  explicit Utf16StreamBuf(Writer writer);

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  // Converts and writes the complete characters collected so far.
  bool Drain();

  Writer writer_;
  std::string pending_;  // bytes not yet written, the end perhaps a cut character
  std::u16string converted_;
};

}  // namespace cli
