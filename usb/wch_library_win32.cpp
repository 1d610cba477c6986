// WCH's CH341DLLA64.DLL on Windows, loaded when first needed and never
// linked or shipped: the library that WCH's CH341PAR driver installs and
// that WCH's own tools use, so a user with that driver needs nothing else.
// The functions called are declared here from the library's published
// interface (WINAPI: stdcall on 32-bit Windows, the one calling convention
// on x64; the 64-bit library is the one named here).
#include <windows.h>

#include "usb/wch_library.h"

namespace usb::wch {
namespace {

using OpenDeviceFn = HANDLE(WINAPI*)(ULONG);
using CloseDeviceFn = VOID(WINAPI*)(ULONG);
using SetStreamFn = BOOL(WINAPI*)(ULONG, ULONG);
using SetD5D0Fn = BOOL(WINAPI*)(ULONG, ULONG, ULONG);
using StreamSpi4Fn = BOOL(WINAPI*)(ULONG, ULONG, ULONG, PVOID);
using VersionFn = ULONG(WINAPI*)();

constexpr char kDllName[] = "CH341DLLA64.DLL";

class WchDll final : public Library {
 public:
  bool OpenDevice(unsigned index) override { return openDevice(index) != INVALID_HANDLE_VALUE; }
  void CloseDevice(unsigned index) override { closeDevice(index); }
  bool SetStream(unsigned index, std::uint32_t mode) override { return setStream(index, mode) != FALSE; }
  bool SetPins(unsigned index, std::uint8_t directions, std::uint8_t levels) override {
    return setD5D0(index, directions, levels) != FALSE;
  }
  bool StreamSpi(unsigned index, std::uint32_t chipSelect, std::uint8_t* buffer, std::uint32_t length) override {
    return streamSpi4(index, chipSelect, length, buffer) != FALSE;
  }
  std::uint32_t Version() override { return getVersion(); }
  std::uint32_t DriverVersion() override { return getDrvVersion(); }

  OpenDeviceFn openDevice = nullptr;
  CloseDeviceFn closeDevice = nullptr;
  SetStreamFn setStream = nullptr;
  SetD5D0Fn setD5D0 = nullptr;
  StreamSpi4Fn streamSpi4 = nullptr;
  VersionFn getVersion = nullptr;
  VersionFn getDrvVersion = nullptr;
};

template <typename Fn>
void Find(HMODULE module, const char* name, Fn& function, std::string& missing) {
  function = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  if (function == nullptr && missing.empty()) missing = name;
}

Loaded Load() {
  static WchDll dll;
  static const Loaded loaded = [] {
    Loaded result;
    result.name = kDllName;
    // The program's folder and System32, never the current folder.
    HMODULE module = LoadLibraryExW(L"CH341DLLA64.DLL", nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
    if (module == nullptr) return result;
    std::string missing;
    Find(module, "CH341OpenDevice", dll.openDevice, missing);
    Find(module, "CH341CloseDevice", dll.closeDevice, missing);
    Find(module, "CH341SetStream", dll.setStream, missing);
    Find(module, "CH341Set_D5_D0", dll.setD5D0, missing);
    Find(module, "CH341StreamSPI4", dll.streamSpi4, missing);
    Find(module, "CH341GetVersion", dll.getVersion, missing);
    Find(module, "CH341GetDrvVersion", dll.getDrvVersion, missing);
    if (!missing.empty()) {
      result.state = Loaded::State::TooOld;
      result.function = missing;
      return result;
    }
    result.state = Loaded::State::Ready;
    result.library = &dll;
    return result;
  }();
  return loaded;
}

}  // namespace

Loader SystemLoader() { return Load; }

}  // namespace usb::wch
