#include "ports/port_map.h"

#include <cstdlib>
#include <iterator>
#include <memory>

#include "ports/ports.h"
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

namespace {

FoundProgrammer::Kind FtdiKind(int product) {
  return product == usb::ftdi::kFt2232hProductId ? FoundProgrammer::Kind::Ft2232h : FoundProgrammer::Kind::Ft232h;
}

// "ftdi:VID:PID:INDEX": INDEX counts the boards of one kind in the
// library's order, as its open counts them.
class FtdiPlaces {
 public:
  std::string Name(int product) {
    const bool dual = product == usb::ftdi::kFt2232hProductId;
    return std::string(dual ? "ftdi:0403:6010:" : "ftdi:0403:6014:") + std::to_string(dual ? ft2232h_++ : ft232h_++);
  }

 private:
  unsigned ft232h_ = 0;
  unsigned ft2232h_ = 0;
};

// The boards a context of `ftdi` lists; false when it cannot list.
bool ListFtdi(const usb::ftdi::ContextFactory& ftdi, std::vector<FoundProgrammer>* found) {
  if (!ftdi) return false;
  const std::unique_ptr<usb::ftdi::Context> context = ftdi();
  std::vector<usb::ftdi::ListedBoard> boards;
  if (context == nullptr || context->ListBoards(&boards) < 0) return false;
  FtdiPlaces places;
  for (const usb::ftdi::ListedBoard& board : boards) {
    if (board.vendor != usb::ftdi::kVendorId ||
        (board.product != usb::ftdi::kFt232hProductId && board.product != usb::ftdi::kFt2232hProductId))
      continue;
    FoundProgrammer p;
    p.kind = FtdiKind(board.product);
    // By its serial where "ftdi:SERIAL" takes it (letters and digits).
    const std::string byName = "ftdi:" + board.serial;
    if (!board.serial.empty() && CheckPortName(byName) == NameProblem::None) {
      p.name = byName;
      p.serial = board.serial;
    }
    // The place is counted for every board, as the open counts them.
    const std::string byPlace = places.Name(board.product);
    if (p.name.empty()) p.name = byPlace;
    found->push_back(std::move(p));
  }
  return true;
}

// The CH341As that WCH's library opens now, by its index.
void ListWch(const usb::wch::Loader& wch, std::vector<FoundProgrammer>* found) {
  if (!wch) return;
  const usb::wch::Loaded loaded = wch();
  if (loaded.state != usb::wch::Loaded::State::Ready || loaded.library == nullptr) return;
  for (unsigned index = 0; index <= usb::wch::kMaxIndex; ++index) {
    if (!loaded.library->OpenDevice(index)) continue;
    loaded.library->CloseDevice(index);
    FoundProgrammer p;
    p.kind = FoundProgrammer::Kind::Ch341a;
    p.name = "ch341a:" + std::to_string(index);
    found->push_back(std::move(p));
  }
}

}  // namespace

std::vector<FoundProgrammer> FindProgrammers(usb::Library* library, const usb::ftdi::ContextFactory& ftdi,
                                             const usb::wch::Loader& wch) {
  std::vector<FoundProgrammer> found;
  ListWch(wch, &found);
  const bool wchFound = !found.empty();
  std::vector<FoundProgrammer> boards;
  const bool listed = ListFtdi(ftdi, &boards);
  std::vector<usb::DeviceInfo> devices;
  if (library == nullptr || library->List(&devices) != usb::Status::Ok) devices.clear();
  FtdiPlaces places;
  for (const usb::DeviceInfo& d : devices) {
    FoundProgrammer p;
    p.bus = d.bus;
    p.address = d.address;
    if (d.vendor == usb::ch341a::kVendorId && d.product == usb::ch341a::kProductId) {
      if (wchFound) continue;
      p.kind = FoundProgrammer::Kind::Ch341a;
      p.name = "ch341a:" + std::to_string(d.bus) + "-" + std::to_string(d.address);
    } else if (!listed && d.vendor == usb::ftdi::kVendorId &&
               (d.product == usb::ftdi::kFt232hProductId || d.product == usb::ftdi::kFt2232hProductId)) {
      p.kind = FtdiKind(d.product);
      p.name = places.Name(d.product);
    } else {
      continue;
    }
    found.push_back(std::move(p));
  }
  found.insert(found.end(), std::make_move_iterator(boards.begin()), std::make_move_iterator(boards.end()));
  return found;
}

std::vector<FoundProgrammer> FindProgrammersNow(bool portOpen) {
  return FindProgrammers(usb::SystemLibrary(), usb::ftdi::SystemContexts(),
                         portOpen ? usb::wch::Loader() : usb::wch::SystemLoader());
}

}  // namespace ports
