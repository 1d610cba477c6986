// One group of string values in the INI text that Qt's QSettings keeps on
// Linux and the other POSIX systems (~/.config/ORGANISATION/APPLICATION.conf),
// read and rewritten without Qt, so that eep25-cli reads what the window saved
// and the window reads what eep25-cli would.
//
// Written as QSettings writes a string: UTF-8; a value with ';', ',' or '='
// in it, or with a blank at either end, in double quotes; '"' and '\' after
// a backslash, control characters as \t, \n, \r ... or \xHH; a value that
// begins with '@' with a second '@' before it. Read: the same, with octal
// escapes too; a value with a comma outside quotes is a list to Qt, no
// string, and reads as absent. Keys are taken as they stand: only keys of
// letters, digits, '_', '-' and '.' are written (Qt escapes others).
//
// Rewriting keeps every other group and every line outside the group as it
// was; the group's own lines are replaced by the new values, in the group's
// place, or appended as a new group at the end.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace ports::ini {

using Values = std::map<std::string, std::string>;

// The string values of [group] in `text`; keys of other groups, comments
// and lines that are no key=value are passed over.
Values ReadGroup(std::string_view text, std::string_view group);

// `text` with [group] holding exactly `values` (none: the group is left
// out). LF line ends, as QSettings writes them.
std::string WriteGroup(std::string_view text, std::string_view group, const Values& values);

// A value as QSettings writes it after "key=", and back.
std::string EscapeValue(std::string_view value);
// False for a value that is no string to QSettings (a list, a @Variant).
bool UnescapeValue(std::string_view written, std::string* value);

}  // namespace ports::ini
