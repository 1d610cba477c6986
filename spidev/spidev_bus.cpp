#include "spidev/spidev_bus.h"

#include <algorithm>
#include <cerrno>
#include <vector>

namespace spidev {

int FrameLimitFor(std::uint32_t bufsiz) {
  if (bufsiz == 0 || bufsiz >= static_cast<std::uint32_t>(kMaxTransaction)) return kMaxTransaction;
  return std::max(static_cast<int>(bufsiz), MaxFrame);
}

SpidevBus::SpidevBus(std::unique_ptr<Device> device, std::uint32_t hz, serial::Clock& clock, int frameLimit)
    : device_(std::move(device)), hz_(hz), clock_(clock), frameLimit_(frameLimit) {}

LinkResult SpidevBus::Exchange(std::uint8_t* frame, int length, LinkFailure& failure) {
  if (device_ == nullptr) return LinkResult::NotOpen;
  const std::vector<std::uint8_t> sent(frame, frame + length);
  std::vector<std::uint8_t> answer(static_cast<std::size_t>(length), 0);
  int done = 0;
  const int code = device_->Transfer(sent.data(), answer.data(), static_cast<std::uint32_t>(length), hz_, &done);
  if (code != 0) {
    failure.systemCode = code;
    if (code == ENODEV) failure.fault.what = serial::PortFault::What::DeviceGone;
    if (code == EMSGSIZE) failure.fault.what = serial::PortFault::What::TransferTooLong;
    return LinkResult::ReadFailed;
  }
  // The kernel moves the whole transfer or fails it; a count short of the
  // frame would leave part of it unanswered, so none of it is taken.
  if (done != length) {
    failure.received = done < 0 ? 0 : (done > length ? length : done);
    if (done > length) return LinkResult::SurplusReply;
    failure.fault.what = serial::PortFault::What::DeviceNoAnswer;
    return LinkResult::ShortReply;
  }
  for (int i = 0; i < length; ++i) frame[i] = answer[static_cast<std::size_t>(i)];
  failure.received = length;
  return LinkResult::Ok;
}

namespace {

using Kind = serial::OpenError::Kind;
using What = serial::OpenCause::What;

std::unique_ptr<SpidevBus> Refuse(serial::OpenError& why, Kind kind, What what, int code) {
  why.kind = kind;
  why.cause.what = what;
  why.systemCode = code;
  return nullptr;
}

}  // namespace

std::unique_ptr<SpidevBus> OpenSpidevBus(const std::string& path, std::optional<std::uint32_t> spiHz, System* system,
                                         serial::Clock& clock, serial::OpenError* error) {
  serial::OpenError local;
  serial::OpenError& why = error != nullptr ? *error : local;
  why.kind = Kind::None;
  why.backend = serial::Backend::Spidev;
  why.cause = serial::OpenCause{};
  why.cause.item = path;
  if (system == nullptr) return Refuse(why, Kind::BadName, What::NotAvailable, 0);
  std::unique_ptr<Device> device;
  if (const int code = system->Open(path, &device); code != 0 || device == nullptr) {
    if (code == ENOENT || code == ENODEV || code == ENXIO) return Refuse(why, Kind::NotFound, What::None, code);
    if (code == EACCES || code == EPERM) return Refuse(why, Kind::AccessDenied, What::None, code);
    if (code == EBUSY) return Refuse(why, Kind::Busy, What::None, code);
    return Refuse(why, Kind::Other, What::None, code);
  }
  if (const int code = device->SetMode(kSpiMode0); code != 0) return Refuse(why, Kind::Other, What::SetupFailed, code);
  if (const int code = device->SetBitsPerWord(kBitsPerWord); code != 0)
    return Refuse(why, Kind::Other, What::SetupFailed, code);
  const std::uint32_t hz = spiHz.value_or(kSpidevDefaultHz);
  if (const int code = device->SetMaxSpeed(hz); code != 0) {
    if (code != EINVAL) return Refuse(why, Kind::Other, What::SetupFailed, code);
    why.cause.speed = hz;
    std::uint32_t limit = 0;
    if (device->MaxSpeed(&limit) == 0) why.cause.limit = limit;
    return Refuse(why, Kind::BadName, What::SpiClockRefused, code);
  }
  // A buffer that cannot be read is taken to be the driver's default.
  std::uint32_t bufsiz = 0;
  if (system->BufferSize(&bufsiz) != 0) bufsiz = 0;
  return std::make_unique<SpidevBus>(std::move(device), hz, clock, FrameLimitFor(bufsiz));
}

}  // namespace spidev
