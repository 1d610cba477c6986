#include "device/spi_bus.h"

LinkResult SpiBus::Transfer(std::uint8_t* frame, int length) { return Transfer(frame, length, 0); }

LinkResult SpiBus::Transfer(std::uint8_t* frame, int length, int sent) {
  if (length < 1 || length > FrameLimit()) {
    lastFailure_ = LinkFailure{LinkResult::WriteFailed, length, 0, 0};
    return LinkResult::WriteFailed;
  }
  if (StopRequested()) {
    lastFailure_ = LinkFailure{LinkResult::Stopped, length, 0, 0};
    return LinkResult::Stopped;
  }
  LinkFailure failure;
  failure.expected = length;
  sent_ = sent >= 1 && sent <= length ? sent : 0;
  const LinkResult result = Exchange(frame, length, failure);
  sent_ = 0;
  if (result != LinkResult::Ok) {
    failure.result = result;
    lastFailure_ = std::move(failure);
  }
  return result;
}
