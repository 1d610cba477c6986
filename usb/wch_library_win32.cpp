// WCH's CH341DLLA64.DLL on Windows, loaded when first needed and never
// linked or shipped: the library that WCH's CH341PAR driver installs and
// that WCH's own tools use, so a user with that driver needs nothing else.
// The functions called are declared here from the library's published
// interface (WINAPI: stdcall on 32-bit Windows, the one calling convention
// on x64; the 64-bit library is the one named here).
#include <windows.h>

#include "usb/wch_library.h"
#include "usb/makers_dll_win32.h"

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

Loaded Load() {
  static WchDll dll;
  static const Loaded loaded = [] {
    Loaded result;
    result.name = kDllName;
    HMODULE module = LoadMakersDll(L"CH341DLLA64.DLL");
    if (module == nullptr) return result;
    std::string missing;
    FindFunction(module, "CH341OpenDevice", dll.openDevice, missing);
    FindFunction(module, "CH341CloseDevice", dll.closeDevice, missing);
    FindFunction(module, "CH341SetStream", dll.setStream, missing);
    FindFunction(module, "CH341Set_D5_D0", dll.setD5D0, missing);
    FindFunction(module, "CH341StreamSPI4", dll.streamSpi4, missing);
    FindFunction(module, "CH341GetVersion", dll.getVersion, missing);
    FindFunction(module, "CH341GetDrvVersion", dll.getDrvVersion, missing);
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
