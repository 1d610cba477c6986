// A programmer maker's DLL, as the Windows backends load it at run time:
// from the program's folder and System32, where the maker's driver puts it,
// never from the current folder, so that a DLL of that name left in a
// folder the user works in is not loaded. Its functions are looked up by
// name; the first one it lacks is kept, to be named in the cause (a DLL too
// old for eep25). Windows only: included by the *_win32.cpp backends alone.
#pragma once

#include <windows.h>

#include <string>

namespace usb {

// The DLL `name`, or null when it is not installed.
inline HMODULE LoadMakersDll(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

// `function` from `module`; when it is not there, `missing` gets its name
// unless it already holds an earlier one.
template <typename Fn>
void FindFunction(HMODULE module, const char* name, Fn& function, std::string& missing) {
  function = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr && missing.empty()) missing = name;
}

}  // namespace usb
