// A fixture that puts a DTR bridge (bus_) on a simulated bridge of the test's
// own, with the bus and the chip on one fake clock, and the port open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "device/dtr_bridge.h"
#include "serial/clock.h"
#include "sim/bridge.h"
#include "tests/support/images.h"

class SimLink : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  void SetUp() override {
    bridge_.SetClock(clock_);
    Reopen(sim::OpenBridgePort(bridge_));
  }
  void TearDown() override {
    bus_.reset();
    EXPECT_FALSE(bridge_.IsOpen());
  }

  // The bus on `port` instead, the one before closed first.
  void Reopen(std::unique_ptr<serial::Port> port) {
    bus_.reset();
    ASSERT_NE(port, nullptr);
    bus_ = std::make_unique<DtrBridge>(std::move(port), clock_);
  }

  // The bytes written in each selection so far, in order.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> frames;
    for (const sim::Selection& s : bridge_.Log())
      if (s.selected) frames.push_back(s.in);
    return frames;
  }

  static sim::Eeprom::Memory Ramp() { return support::Ramp<sim::Eeprom::Memory>(); }

  serial::FakeClock clock_;
  sim::Bridge bridge_;
  std::unique_ptr<DtrBridge> bus_;
};
