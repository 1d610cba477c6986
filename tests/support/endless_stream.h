// A stream that never ends, as /dev/zero or a writer that never stops: `line`
// again and again (zero bytes when it is empty), counting what the reader
// has taken from it.
#pragma once

#include <cstdint>
#include <streambuf>
#include <string>
#include <utility>

namespace support {

class EndlessBuf : public std::streambuf {
 public:
  explicit EndlessBuf(std::string line) : piece_(line.empty() ? std::string(1, '\0') : std::move(line)) {
    while (piece_.size() < 4096) piece_ += piece_;
  }
  std::int64_t Taken() const { return taken_; }

 protected:
  int_type underflow() override {
    setg(piece_.data(), piece_.data(), piece_.data() + piece_.size());
    taken_ += static_cast<std::int64_t>(piece_.size());
    return traits_type::to_int_type(piece_[0]);
  }

 private:
  std::string piece_;
  std::int64_t taken_ = 0;
};

}  // namespace support
