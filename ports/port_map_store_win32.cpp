// The saved mapping in the registry, where QSettings keeps the window's
// settings on Windows: HKEY_CURRENT_USER\Software\eep25\eep25\ports, one
// string value (REG_SZ) per port, "COM3".
#include <windows.h>

#include <string>

#include "ports/port_map.h"

namespace ports {
namespace {

constexpr wchar_t kKey[] = L"Software\\eep25\\eep25\\ports";

std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
  return wide;
}

std::string Utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n, nullptr, nullptr);
  return utf8;
}

// The string value `name` of `key`, as QSettings wrote it; false when there
// is none or it is no string.
bool ReadString(HKEY key, const std::wstring& name, std::string* value) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS || type != REG_SZ)
    return false;
  std::wstring text(bytes / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS)
    return false;
  text.resize(bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  std::string s = Utf8(text);
  // QSettings marks its other types with a leading '@' and doubles one that
  // a string begins with.
  if (s.rfind("@@", 0) == 0) {
    s.erase(0, 1);
  } else if (!s.empty() && s[0] == '@') {
    return false;
  }
  *value = s;
  return true;
}

bool Fail(SaveFailure* failure, LONG code) {
  if (failure != nullptr) *failure = SaveFailure{SaveFailure::Cause::SystemError, static_cast<int>(code)};
  return false;
}

}  // namespace

SavedMap LoadSavedMap() {
  SavedMap map;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return map;
  for (int n = 1; n <= kMappedPorts; ++n) {
    std::string value;
    if (ReadString(key, L"COM" + std::to_wstring(n), &value) && !value.empty()) map[n] = value;
  }
  RegCloseKey(key);
  return map;
}

bool SaveSavedMap(const SavedMap& map, SaveFailure* failure) {
  HKEY key = nullptr;
  DWORD how = 0;
  if (const LONG code = RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, &how);
      code != ERROR_SUCCESS)
    return Fail(failure, code);
  LONG code = ERROR_SUCCESS;
  for (int n = 1; n <= kMappedPorts && code == ERROR_SUCCESS; ++n) {
    const std::wstring name = L"COM" + std::to_wstring(n);
    const auto it = map.find(n);
    if (it == map.end() || it->second.empty()) {
      const LONG gone = RegDeleteValueW(key, name.c_str());
      if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) code = gone;
      continue;
    }
    std::wstring value = Wide(it->second[0] == '@' ? "@" + it->second : it->second);
    code = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(key);
  if (code != ERROR_SUCCESS) return Fail(failure, code);
  return true;
}

std::string SavedMapPlace() { return "HKEY_CURRENT_USER\\Software\\eep25\\eep25\\ports"; }

}  // namespace ports
