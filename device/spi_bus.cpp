#include "device/spi_bus.h"

LinkResult SpiBus::Transfer(std::uint8_t* frame, int length) {
  if (length < 1 || length > MaxFrame) {
    lastFailure_ = LinkFailure{LinkResult::WriteFailed, length, 0, 0};
    return LinkResult::WriteFailed;
  }
  if (stopDeferrals_ == 0 && stopRequest_ && stopRequest_()) {
    lastFailure_ = LinkFailure{LinkResult::Stopped, length, 0, 0};
    return LinkResult::Stopped;
  }
  LinkFailure failure;
  failure.expected = length;
  const LinkResult result = Exchange(frame, length, failure);
  if (result != LinkResult::Ok) {
    failure.result = result;
    lastFailure_ = std::move(failure);
  }
  return result;
}
