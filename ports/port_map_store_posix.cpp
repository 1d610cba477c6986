// The saved mapping in the INI file QSettings keeps the window's settings in
// on Linux and the other POSIX systems: $XDG_CONFIG_HOME/eep25/eep25.conf,
// or ~/.config/eep25/eep25.conf, group [ports].
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "ports/port_map.h"
#include "ports/settings_ini.h"
#include "text/decimal.h"

namespace ports {
namespace {

constexpr char kGroup[] = "ports";

// The folder QSettings puts the organisation's folder in; empty when there
// is none.
std::string ConfigFolder() {
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') return xdg;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home) + "/.config";
  return {};
}

std::string SettingsFile() {
  const std::string folder = ConfigFolder();
  return folder.empty() ? std::string() : folder + "/eep25/eep25.conf";
}

// The whole file; empty when it does not exist or cannot be read.
std::string ReadWhole(const std::string& path, bool* exists = nullptr) {
  std::ifstream in(path, std::ios::binary);
  if (exists != nullptr) *exists = in.is_open();
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Fail(SaveFailure* failure, SaveFailure::Cause cause, int code) {
  if (failure != nullptr) *failure = SaveFailure{cause, code};
  return false;
}

}  // namespace

SavedMap LoadSavedMap() {
  SavedMap map;
  const std::string path = SettingsFile();
  if (path.empty()) return map;
  for (const auto& [key, value] : ini::ReadGroup(ReadWhole(path), kGroup)) {
    if (key.rfind("COM", 0) != 0 || value.empty()) continue;
    if (const auto n = text::ParseDecimal<int>(std::string_view(key).substr(3), 1, kMappedPorts)) map[*n] = value;
  }
  return map;
}

bool SaveSavedMap(const SavedMap& map, SaveFailure* failure) {
  const std::string folder = ConfigFolder();
  if (folder.empty()) return Fail(failure, SaveFailure::Cause::NoPlace, 0);
  const std::string path = SettingsFile();
  ini::Values values;
  for (const auto& [n, name] : map)
    if (n >= 1 && n <= kMappedPorts && !name.empty()) values["COM" + std::to_string(n)] = name;
  bool exists = false;
  const std::string old = ReadWhole(path, &exists);
  // A file there that cannot be read may hold other settings, which a
  // new one would lose.
  struct stat there {};
  if (!exists && ::stat(path.c_str(), &there) == 0) return Fail(failure, SaveFailure::Cause::SystemError, EACCES);
  if (!exists && values.empty()) return true;
  const std::string text = ini::WriteGroup(old, kGroup, values);
  // The folders as QSettings makes them, for the user alone.
  for (const std::string& dir : {folder, folder + "/eep25"}) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail(failure, SaveFailure::Cause::SystemError, errno);
  }
  // A new file beside it, renamed over it: the settings are whole, the old
  // or the new, whatever happens meanwhile.
  const std::string fresh = path + ".new";
  std::FILE* file = std::fopen(fresh.c_str(), "wb");
  if (file == nullptr) return Fail(failure, SaveFailure::Cause::SystemError, errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int code = written ? 0 : errno;
  if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) code = code != 0 ? code : errno;
  if (std::fclose(file) != 0 && code == 0) code = errno;
  if (!written || code != 0 || std::rename(fresh.c_str(), path.c_str()) != 0) {
    if (code == 0) code = errno;
    std::remove(fresh.c_str());
    return Fail(failure, SaveFailure::Cause::SystemError, code);
  }
  return true;
}

std::string SavedMapPlace() {
  const std::string path = SettingsFile();
  return path.empty() ? std::string("~/.config/eep25/eep25.conf") : path;
}

}  // namespace ports
