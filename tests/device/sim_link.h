// A fixture that puts the link on a simulated bridge of the test's own, with
// the link and the chip on one fake clock, and the port open.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/link.h"
#include "serial/clock.h"
#include "sim/bridge.h"

class SimLink : public ::testing::Test {
 protected:
  using Bytes = std::vector<std::uint8_t>;

  void SetUp() override {
    bridge_.SetClock(clock_);
    SetLinkClock(clock_);
    SetPortOpener([this](const std::string&, serial::OpenError* why) { return sim::OpenBridgePort(bridge_, why); });
    ASSERT_TRUE(OpenPort(2));
  }
  void TearDown() override {
    ClosePort();
    EXPECT_FALSE(bridge_.IsOpen());
    SetPortOpener(nullptr);
    SetLinkClock(serial::SystemClock());
  }

  // The bytes written in each selection so far, in order.
  std::vector<Bytes> Frames() const {
    std::vector<Bytes> frames;
    for (const sim::Selection& s : bridge_.Log())
      if (s.selected) frames.push_back(s.in);
    return frames;
  }

  static sim::Eeprom::Memory Ramp() {
    sim::Eeprom::Memory m;
    for (std::size_t i = 0; i < m.size(); ++i) m[i] = static_cast<std::uint8_t>(i);
    return m;
  }

  serial::FakeClock clock_;
  sim::Bridge bridge_;
};
