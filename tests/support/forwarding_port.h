// A port that passes every call on to the port it wraps, for test ports
// that change one or two calls (watch the frames, cut the reads off, put a
// fault on the bridge half-way) and leave the rest as the wrapped port does,
// its fault included.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "serial/serial_port.h"

namespace support {

class ForwardingPort : public serial::Port {
 public:
  explicit ForwardingPort(std::unique_ptr<serial::Port> inner) : inner_(std::move(inner)) {}
  bool SetDtr(bool on) override { return inner_->SetDtr(on); }
  bool Write(const std::uint8_t* data, std::size_t n) override { return inner_->Write(data, n); }
  serial::ReadResult Read(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) override {
    return inner_->Read(data, n, bound);
  }
  bool DiscardInput() override { return inner_->DiscardInput(); }
  std::size_t PendingInput() override { return inner_->PendingInput(); }
  int LastSystemCode() const override { return inner_->LastSystemCode(); }
  serial::PortFault LastFault() const override { return inner_->LastFault(); }

 private:
  std::unique_ptr<serial::Port> inner_;
};

}  // namespace support
