// What the user typed, or a far end sent, shown back safely on a terminal
// or in a message box: every name, option, file name and server text that
// a message repeats goes through EchoText.
//
//   - Valid UTF-8 stays as it is (Japanese file names, a server's banner in
//     UTF-8), but not the control characters: C0 (ESC, BEL, ...), DEL and
//     C1 (U+0080 to U+009F) are shown as \xNN (a tab as \t, line ends as \r
//     and \n), so that no escape sequence reaches the terminal and none of
//     them is lost from sight either. A byte that is no part of valid UTF-8
//     is shown as \xNN too.
//   - A text longer than kEchoLimit bytes is cut (at a character boundary)
//     after its first kEchoHead bytes, and the cut says how long the whole
//     was; a file's path (EchoPath) only past kEchoPathLimit.
// Pure functions; nothing here knows where the text came from.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace messages {

inline constexpr std::size_t kEchoLimit = 200;
inline constexpr std::size_t kEchoHead = 60;
// A file's path may be as long as the system takes one (PATH_MAX, 4096 on
// Linux) and is shown whole up to there: only a path no system takes is cut.
inline constexpr std::size_t kEchoPathLimit = 4096;
inline constexpr std::size_t kEchoPathHead = 200;

std::string EchoText(std::string_view text, std::size_t limit = kEchoLimit, std::size_t head = kEchoHead);
// EchoText for a file's path.
inline std::string EchoPath(std::string_view path) { return EchoText(path, kEchoPathLimit, kEchoPathHead); }

}  // namespace messages
