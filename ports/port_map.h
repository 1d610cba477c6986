// What the ports COM1 to COM10 stand for, saved for both programs: the
// window's "ポートの割り当て" dialog writes the mapping, and ResolvePortName
// (ports/ports.h) reads it, after EEP25_COMn, for the window and for
// eep25-cli's --port COMn alike.
//
// The mapping is kept where Qt's QSettings keeps the settings of the window
// (organisation "eep25", application "eep25"), as strings under the group
// "ports", one key per port ("COM3"), so that both programs read the same
// whether or not they link Qt: on Windows the registry key
// HKEY_CURRENT_USER\Software\eep25\eep25\ports (ports/port_map_store_win32.cpp),
// elsewhere the INI file $XDG_CONFIG_HOME/eep25/eep25.conf, or
// ~/.config/eep25/eep25.conf without it (ports/port_map_store_posix.cpp,
// ports/settings_ini.h). Saving replaces the whole group and keeps anything
// else the file holds. The system-wide settings QSettings would fall back
// on (/etc/xdg, HKEY_LOCAL_MACHINE) are not read: nothing writes them.
//
// The store is read at each call, so a mapping saved by the window serves
// the next command of any program. A value is a port name as EEP25_COMn
// takes it, options included; an empty one, or none, leaves the port to
// itself.
//
// What the dialog offers besides names typed in: the programmers found on
// the USB buses now (FindProgrammers): the CH341A through the USB library
// of usb/, the FTDI boards through the FTDI library's list
// (usb/ftdi_library.h: D2XX on Windows, libftdi elsewhere), each by its
// serial number ("ftdi:SERIAL") where the library gives one, else by its
// place among the boards of its kind ("ftdi:VID:PID:INDEX"). serprog
// programmers and network names have no enumeration: they are typed.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "usb/ftdi_library.h"
#include "usb/wch_library.h"

namespace usb {
class Library;
}

namespace ports {

// The ports the mapping covers: COM1 to COM10, the window's selector.
inline constexpr int kMappedPorts = 10;

// The saved names by port number (1 to kMappedPorts), only those set.
using SavedMap = std::map<int, std::string>;

// What COMn stands for now, and what said so.
struct PortMapping {
  enum class Source {
    None,         // neither: the port itself
    Environment,  // EEP25_COMn, which wins over the saved mapping
    Saved,        // the saved mapping
  };
  Source source = Source::None;
  std::string name;  // the name it is mapped to, options included; empty for None
};

// EEP25_COMn when set and not empty, else the saved name for COMn (1 to
// kMappedPorts) when there is one, else Source::None.
PortMapping MappingOf(int number);

// The value of EEP25_COMn, empty when unset.
std::string EnvironmentMapping(int number);

// The saved mapping; empty when nothing was saved or the store cannot be
// read. Names outside 1 to kMappedPorts and empty ones are left out.
SavedMap LoadSavedMap();

// Why a save failed.
struct SaveFailure {
  enum class Cause {
    None,
    NoPlace,      // no folder for the settings: neither XDG_CONFIG_HOME nor HOME is set
    SystemError,  // the system refused (see systemCode)
  };
  Cause cause = Cause::None;
  int systemCode = 0;  // errno or the registry's error code
};

// Replaces the saved mapping with `map` (only 1 to kMappedPorts, non-empty
// names); an empty map removes it. False with *failure filled when the
// store could not be written: the file is then as it was; in the registry
// the values set before the failure stay.
bool SaveSavedMap(const SavedMap& map, SaveFailure* failure = nullptr);

// Where the mapping is kept, for the user: the file's path or the
// registry key.
std::string SavedMapPlace();

// A programmer on the USB buses now, by the name that opens it.
struct FoundProgrammer {
  enum class Kind { Ch341a, Ft232h, Ft2232h };
  Kind kind = Kind::Ch341a;
  std::string name;    // "ch341a:1-4", "ch341a:0", "ftdi:FT1AAAAA", "ftdi:0403:6014:0"
  int bus = 0;         // where it sits, for the user; 0 where the library does not say
  int address = 0;
  std::string serial;  // an FTDI board's serial number, where its name is it
};

// The CH341A programmers, then the FT232H and FT2232H boards, found now:
// - the CH341As that WCH's library (`wch`, where it is loaded) opens, as
//   "ch341a:INDEX", each opened and closed again; where it opens none, those
//   that `library` lists, as "ch341a:BUS-ADDR" (libusb sees a CH341A
//   whatever its driver, but opens only one bound to WinUSB, so its entries
//   would repeat WCH's under a name that fails);
// - the boards that a context of `ftdi` lists (Context::ListBoards); where
//   `ftdi` is empty or cannot list, those of `library`'s list, by place.
// Each in its library's order. A null `library` (a build without libusb)
// or one that fails adds nothing.
std::vector<FoundProgrammer> FindProgrammers(usb::Library* library, const usb::ftdi::ContextFactory& ftdi = {},
                                             const usb::wch::Loader& wch = {});

// FindProgrammers on the system's libraries (usb::SystemLibrary(),
// usb::ftdi::SystemContexts(), usb::wch::SystemLoader()). While the caller
// holds a port open (`portOpen`), WCH's library is not asked: it closes a
// programmer by its index, and would close the one in use.
std::vector<FoundProgrammer> FindProgrammersNow(bool portOpen = false);

}  // namespace ports
