// The text for a Windows console: UTF-8 cut anywhere comes out as UTF-16 in
// whole characters, whatever pieces the program writes it in.
#include "cli/console_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace cli {
namespace {

TEST(Utf8ToUtf16, WholeCharactersAndWhatIsLeft) {
  struct Case {
    const char* name;
    std::string bytes;
    std::u16string text;
    std::size_t used;
  };
  const Case cases[] = {
      {"ASCII", "COM3\r\n", u"COM3\r\n", 6},
      {"Japanese", "使い方", u"使い方", 9},
      {"a character cut after its first byte", "ポ\xE3", u"ポ", 3},
      {"cut after two of three bytes", "ポ\xE3\x83", u"ポ", 3},
      {"four bytes: a surrogate pair", "\xF0\x9F\x98\x80!", u"\U0001F600!", 5},
      {"cut in four bytes", "a\xF0\x9F\x98", u"a", 1},
      {"a stray continuation byte", "a\x80" "b", u"a\uFFFDb", 3},
      {"a lead byte that no continuation follows", "\xE3" "A", u"\uFFFDA", 2},
      {"no UTF-8 at all (Shift-JIS テ)", "\x83\x65", u"\uFFFDe", 2},
      {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD", 2},
      {"a surrogate written in UTF-8", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::u16string out;
    EXPECT_EQ(Utf8ToUtf16(c.bytes, out), c.used);
    EXPECT_EQ(out, c.text);
  }
}

// What reaches the console, write by write.
struct Console {
  std::vector<std::u16string> writes;
  bool refuse = false;
  Utf16StreamBuf::Writer Writer() {
    return [this](const char16_t* text, std::size_t n) {
      if (refuse) return false;
      writes.emplace_back(text, n);
      return true;
    };
  }
  std::u16string All() const {
    std::u16string all;
    for (const std::u16string& w : writes) all += w;
    return all;
  }
};

TEST(Utf16StreamBuf, NeverSplitsACharacter) {
  const std::string text = "eep25-cli: ポートのオープンに失敗しました。\nデバイス: \\\\.\\COM3\n";
  const std::u16string expected = u"eep25-cli: ポートのオープンに失敗しました。\nデバイス: \\\\.\\COM3\n";
  for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{5}, text.size()}) {
    SCOPED_TRACE(piece);
    Console console;
    Utf16StreamBuf buffer(console.Writer());
    std::ostream out(&buffer);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      out.write(text.data() + at, static_cast<std::streamsize>(std::min(piece, text.size() - at)));
      out.flush();  // as std::cerr does after every output
    }
    EXPECT_TRUE(out.good());
    EXPECT_EQ(console.All(), expected);
    for (const std::u16string& w : console.writes) {
      EXPECT_FALSE(w.empty());
      EXPECT_NE(w.back(), u'\uFFFD');
    }
  }
}

TEST(Utf16StreamBuf, WritesAtLineEndsAndFlushes) {
  Console console;
  Utf16StreamBuf buffer(console.Writer());
  std::ostream out(&buffer);
  out << "進捗 " << 10 << '%';
  EXPECT_TRUE(console.writes.empty());
  out << '\r' << std::flush;  // the progress bar redraws its line
  out << "行\n次";  // what it holds, once a line has ended
  EXPECT_EQ(console.writes, (std::vector<std::u16string>{u"進捗 10%\r", u"行\n次"}));
  out << "の行";
  out.flush();
  EXPECT_EQ(console.writes.back(), u"の行");
}

TEST(Utf16StreamBuf, AConsoleThatRefusesFailsTheStream) {
  Console console;
  console.refuse = true;
  Utf16StreamBuf buffer(console.Writer());
  std::ostream out(&buffer);
  out << "失敗\n";
  out.flush();
  EXPECT_TRUE(out.fail());
}

}  // namespace
}  // namespace cli
