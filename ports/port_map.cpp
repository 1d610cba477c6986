#include "ports/port_map.h"

#include <cstdlib>

#include "usb/ch341a_stream.h"
#include "usb/ftdi_bus.h"
#include "usb/usb_library.h"

namespace ports {

std::string EnvironmentMapping(int number) {
  const std::string variable = "EEP25_COM" + std::to_string(number);
  const char* value = std::getenv(variable.c_str());
  return value != nullptr ? std::string(value) : std::string();
}

PortMapping MappingOf(int number) {
  if (std::string env = EnvironmentMapping(number); !env.empty())
    return PortMapping{PortMapping::Source::Environment, std::move(env)};
  if (number < 1 || number > kMappedPorts) return {};
  const SavedMap saved = LoadSavedMap();
  if (const auto it = saved.find(number); it != saved.end())
    return PortMapping{PortMapping::Source::Saved, it->second};
  return {};
}

std::vector<FoundProgrammer> FindProgrammers(usb::Library* library) {
  std::vector<FoundProgrammer> found;
  std::vector<usb::DeviceInfo> devices;
  if (library == nullptr || library->List(&devices) != usb::Status::Ok) return found;
  // "ftdi:VID:PID:INDEX" counts the boards of one kind in the order the
  // buses list them, as libftdi does when it opens the INDEX-th.
  unsigned ft232h = 0;
  unsigned ft2232h = 0;
  for (const usb::DeviceInfo& d : devices) {
    FoundProgrammer p;
    p.bus = d.bus;
    p.address = d.address;
    if (d.vendor == usb::ch341a::kVendorId && d.product == usb::ch341a::kProductId) {
      p.kind = FoundProgrammer::Kind::Ch341a;
      p.name = "ch341a:" + std::to_string(d.bus) + "-" + std::to_string(d.address);
    } else if (d.vendor == usb::ftdi::kVendorId && d.product == usb::ftdi::kFt232hProductId) {
      p.kind = FoundProgrammer::Kind::Ft232h;
      p.name = "ftdi:0403:6014:" + std::to_string(ft232h++);
    } else if (d.vendor == usb::ftdi::kVendorId && d.product == usb::ftdi::kFt2232hProductId) {
      p.kind = FoundProgrammer::Kind::Ft2232h;
      p.name = "ftdi:0403:6010:" + std::to_string(ft2232h++);
    } else {
      continue;
    }
    found.push_back(std::move(p));
  }
  return found;
}

std::vector<FoundProgrammer> FindProgrammersNow() { return FindProgrammers(usb::SystemLibrary()); }

}  // namespace ports
