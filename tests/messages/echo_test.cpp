// What a message repeats of the user's input or a far end's text, made safe
// for a terminal: control characters shown, long texts cut with their
// length, UTF-8 kept.
#include <gtest/gtest.h>

#include <string>

#include "messages/echo.h"

namespace {

TEST(EchoText, ShowsControlCharactersCutsLongTextsAndKeepsUtf8) {
  struct Case {
    const char* what;
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"plain", "25x640", "25x640"},
      {"empty", "", ""},
      {"an escape sequence", "\x1b[31mRED", "\\x1B[31mRED"},
      {"a bell, a tab and line ends", "a\x07" "b\tc\r\nd", "a\\x07b\\tc\\r\\nd"},
      {"DEL", "x\x7fy", "x\\x7Fy"},
      {"Japanese", "チップ.hex", "チップ.hex"},
      {"a C1 control in UTF-8 (CSI)", "\xc2\x9b" "31m", "\\xC2\\x9B31m"},
      {"a byte of no UTF-8", "caf\xe9", "caf\\xE9"},
      {"an overlong form", "\xc0\xaf", "\\xC0\\xAF"},
      {"a sequence cut short", "\xe3\x82", "\\xE3\\x82"},
      {"a Windows path", "\\\\.\\COM5", "\\\\.\\COM5"},
      {"at the limit", std::string(messages::kEchoLimit, 'a'), std::string(messages::kEchoLimit, 'a')},
      {"one past it", std::string(messages::kEchoLimit + 1, 'a'),
       std::string(messages::kEchoHead, 'a') + "…（全 201 バイトのうち先頭の 60 バイト）"},
      {"100,000 characters", std::string(100000, 'x'),
       std::string(messages::kEchoHead, 'x') + "…（全 100000 バイトのうち先頭の 60 バイト）"},
      // 3 bytes each: the head ends on a character, 20 of them in 60 bytes.
      {"long Japanese", [] {
         std::string s;
         for (int i = 0; i < 100; ++i) s += "あ";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 20; ++i) s += "あ";
         return s + "…（全 300 バイトのうち先頭の 60 バイト）";
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(messages::EchoText(c.text), c.shown);
  }
}

TEST(EchoPath, ShowsAPathWholeUpToWhatASystemTakes) {
  EXPECT_EQ(messages::EchoPath("/tmp/" + std::string(4000, 'd') + "/\x1b.hex"), "/tmp/" + std::string(4000, 'd') + "/\\x1B.hex");
  const std::string tooLong(5000, 'p');
  EXPECT_EQ(messages::EchoPath(tooLong), std::string(200, 'p') + "…（全 5000 バイトのうち先頭の 200 バイト）");
}

}  // namespace
