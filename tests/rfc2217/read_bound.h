// Checks the RFC 2217 port tests share, whatever server is at the far end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "serial/serial_port.h"

namespace rfc2217::testing {

inline std::chrono::milliseconds Since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
}

// A read of `n` bytes that no answer comes for ends at its bound of 50 ms
// with nothing got: not before, and not much later.
inline void ExpectReadTimesOutAtTheBound(serial::Port& port, std::size_t n) {
  using namespace std::chrono_literals;
  std::vector<std::uint8_t> buffer(n);
  const auto t0 = std::chrono::steady_clock::now();
  const serial::ReadResult r = port.Read(buffer.data(), n, 50ms);
  const auto took = Since(t0);
  EXPECT_EQ(r.status, serial::ReadResult::Status::Timeout);
  EXPECT_EQ(r.got, 0u);
  EXPECT_GE(took, 50ms);
  EXPECT_LT(took, 1000ms);
}

}  // namespace rfc2217::testing
