// The DTR bridge against a recording fake of the serial-port layer: which
// calls it makes, in which order, and how their failures reach the caller.
#include "device/dtr_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "sim/bridge.h"
#include "tests/device/recording_port.h"
#include "tests/device/spi_bus_conformance.h"
#include "tests/support/forwarding_port.h"

namespace {

using ::testing::ElementsAre;
using Kind = fake::Call::Kind;
using Status = serial::ReadResult::Status;
using Bytes = std::vector<std::uint8_t>;

class BridgeTest : public ::testing::Test {
 protected:
  // A bridge on a new recording port, numbered as the opener would.
  std::unique_ptr<DtrBridge> Open() {
    return std::make_unique<DtrBridge>(fake::RecordingOpener(record_)("", nullptr), clock_);
  }

  serial::FakeClock clock_;
  std::shared_ptr<fake::Record> record_ = std::make_shared<fake::Record>();
};

TEST_F(BridgeTest, WithoutAPortNothingIsCalled) {
  DtrBridge bridge(nullptr, clock_);
  bridge.SetChipSelect(true);
  bridge.SetChipSelect(false);
  std::uint8_t frame[1] = {0x06};
  EXPECT_EQ(bridge.Transfer(frame, 1), LinkResult::NotOpen);
  EXPECT_EQ(bridge.LastFailure().result, LinkResult::NotOpen);
  EXPECT_TRUE(record_->calls.empty());
}

TEST_F(BridgeTest, TheBridgeClosesItsPortOnceAsItGoes) {
  auto bridge = Open();
  EXPECT_NE(bridge->Port(), nullptr);
  EXPECT_TRUE(record_->calls.empty());
  bridge.reset();
  EXPECT_THAT(record_->Kinds(), ElementsAre(Kind::Close));
}

TEST_F(BridgeTest, TheBusClockIsTheOneItWasBuiltWith) {
  auto bridge = Open();
  EXPECT_EQ(&bridge->Clock(), &clock_);
  DtrBridge system(nullptr);
  EXPECT_EQ(&system.Clock(), &serial::SystemClock());
}

TEST_F(BridgeTest, ChipSelectIsDtr) {
  auto bridge = Open();
  bridge->SetChipSelect(true);
  bridge->SetChipSelect(false);
  ASSERT_EQ(record_->calls.size(), 2u);
  EXPECT_TRUE(record_->calls[0].kind == Kind::Dtr && record_->calls[0].on);
  EXPECT_TRUE(record_->calls[1].kind == Kind::Dtr && !record_->calls[1].on);
}

TEST_F(BridgeTest, TransactionIsStaleInputDiscardedDtrOnOneWriteOneReadDtrOffNothingToSpare) {
  for (int length : {1, 2, 18, 64}) {
    SCOPED_TRACE(length);
    record_->calls.clear();
    auto bridge = Open();
    Bytes frame(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i) frame[i] = static_cast<std::uint8_t>(0x10 + i);
    const Bytes sent = frame;

    EXPECT_EQ(bridge->Transfer(frame.data(), length), LinkResult::Ok);
    bridge.reset();

    const auto& calls = record_->calls;
    ASSERT_THAT(record_->Kinds(),
                ElementsAre(Kind::Discard, Kind::Dtr, Kind::Write, Kind::Read, Kind::Dtr, Kind::Pending, Kind::Close));
    EXPECT_TRUE(calls[1].on);
    EXPECT_EQ(calls[2].bytes, sent);
    EXPECT_EQ(calls[3].n, static_cast<std::size_t>(length));
    EXPECT_EQ(calls[3].bound, kReplyBound);
    EXPECT_FALSE(calls[4].on);
    EXPECT_EQ(frame, calls[3].bytes) << "the reply replaces the frame";
  }
}

TEST_F(BridgeTest, FailedTransfersReachTheCallerAndChipSelectStillDrops) {
  struct Case {
    std::string name;
    bool writeFails;
    Status status;
    std::size_t got;
    std::size_t surplus;
    LinkResult result;
    int received;
    std::vector<Kind> calls;
  };
  const std::vector<Kind> full{Kind::Discard, Kind::Dtr, Kind::Write, Kind::Read, Kind::Dtr};
  const std::vector<Kind> checked{Kind::Discard, Kind::Dtr, Kind::Write, Kind::Read, Kind::Dtr, Kind::Pending};
  // A reply that is no chip's answer (the fake's is not 0xFF first) and has
  // bytes to spare: those are read as well, without waiting, for the
  // message they may be.
  std::vector<Kind> checkedAndTaken = checked;
  checkedAndTaken.push_back(Kind::Read);
  const std::vector<Case> cases = {
      {"write refused", true, Status::Ok, SIZE_MAX, 0, LinkResult::WriteFailed, 0,
       {Kind::Discard, Kind::Dtr, Kind::Write, Kind::Dtr}},
      {"no reply", false, Status::Timeout, 0, 0, LinkResult::NoReply, 0, full},
      {"part of the reply", false, Status::Timeout, 5, 0, LinkResult::ShortReply, 5, full},
      {"all but one byte", false, Status::Timeout, 17, 0, LinkResult::ShortReply, 17, full},
      {"read error", false, Status::Failed, 3, 0, LinkResult::ReadFailed, 3, full},
      {"read error before any byte", false, Status::Failed, 0, 0, LinkResult::ReadFailed, 0, full},
      {"a backend claiming success with bytes missing", false, Status::Ok, 12, 0, LinkResult::ShortReply, 12, full},
      {"one byte more than was sent", false, Status::Ok, SIZE_MAX, 1, LinkResult::SurplusReply, 19, checkedAndTaken},
      {"a whole second reply waiting", false, Status::Ok, SIZE_MAX, 18, LinkResult::SurplusReply, 36,
       checkedAndTaken},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_->calls.clear();
    record_->writeFails = c.writeFails;
    record_->readStatus = c.status;
    record_->readGot = c.got;
    record_->surplus = c.surplus;
    record_->systemCode = 5;
    auto bridge = Open();
    Bytes frame(18, 0x00);
    EXPECT_EQ(bridge->Transfer(frame.data(), 18), c.result);
    const LinkFailure failure = bridge->LastFailure();
    EXPECT_EQ(failure.result, c.result);
    EXPECT_EQ(failure.expected, 18);
    EXPECT_EQ(failure.received, c.received);
    if (c.result == LinkResult::SurplusReply) {
      EXPECT_EQ(failure.systemCode, 0) << "the port reported no error";
    } else if (c.result != LinkResult::ShortReply || c.status != Status::Ok) {
      EXPECT_EQ(failure.systemCode, 5);
    }
    EXPECT_EQ(record_->Kinds(), c.calls);
    if (c.calls == checkedAndTaken) {
      EXPECT_EQ(record_->calls.back().bound, std::chrono::milliseconds(0));
      EXPECT_EQ(record_->calls.back().n, c.surplus);
      EXPECT_EQ(failure.reply.size(), 18 + c.surplus);
    }
    const auto lastDtr = std::find_if(record_->calls.rbegin(), record_->calls.rend(),
                                      [](const fake::Call& call) { return call.kind == Kind::Dtr; });
    ASSERT_NE(lastDtr, record_->calls.rend());
    EXPECT_FALSE(lastDtr->on) << "chip select left asserted";
    bridge.reset();
  }
}

TEST_F(BridgeTest, AFailedReplyWhoseFirstByteIsNotTheIdleLineIsNoChipsAnswer) {
  // The recording port answers each byte with that byte plus one: a frame
  // starting 0xFE comes back starting 0xFF, as from a chip; one starting 0x03
  // comes back starting 0x04, which no chip shifts out during an instruction.
  struct Case {
    const char* name;
    std::uint8_t first;
    Status status;
    std::size_t got;
    std::size_t surplus;
    LinkResult result;
    bool notEcho;
  };
  const Case cases[] = {
      {"short, first byte idle", 0xFE, Status::Timeout, 5, 0, LinkResult::ShortReply, false},
      {"short, first byte not idle", 0x03, Status::Timeout, 5, 0, LinkResult::ShortReply, true},
      {"surplus, first byte not idle", 0x03, Status::Ok, SIZE_MAX, 2, LinkResult::SurplusReply, true},
      {"surplus, first byte idle", 0xFE, Status::Ok, SIZE_MAX, 2, LinkResult::SurplusReply, false},
      {"nothing came", 0x03, Status::Timeout, 0, 0, LinkResult::NoReply, false},
      {"read error after a byte", 0x03, Status::Failed, 1, 0, LinkResult::ReadFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    record_->readStatus = c.status;
    record_->readGot = c.got;
    record_->surplus = c.surplus;
    auto bridge = Open();
    Bytes frame(18, 0x00);
    frame[0] = c.first;
    EXPECT_EQ(bridge->Transfer(frame.data(), 18), c.result);
    EXPECT_EQ(bridge->LastFailure().notEcho, c.notEcho);
    bridge.reset();
  }
}

TEST_F(BridgeTest, FrameLengthOutsideOneToSixtyFourSendsNothing) {
  auto bridge = Open();
  Bytes frame(65, 0x00);
  EXPECT_EQ(bridge->Transfer(frame.data(), 0), LinkResult::WriteFailed);
  EXPECT_EQ(bridge->Transfer(frame.data(), 65), LinkResult::WriteFailed);
  EXPECT_EQ(bridge->Transfer(frame.data(), -1), LinkResult::WriteFailed);
  EXPECT_TRUE(record_->calls.empty());
}

TEST_F(BridgeTest, AStopRequestRefusesTheNextTransactionButNotTheOneRunning) {
  auto bridge = Open();
  bool stop = false;
  int asked = 0;
  bridge->SetStopRequest([&] {
    ++asked;
    return stop;
  });
  std::uint8_t frame[2] = {0x05, 0xFF};
  EXPECT_EQ(bridge->Transfer(frame, 2), LinkResult::Ok);
  EXPECT_EQ(asked, 1) << "asked once, before the transaction";
  const std::size_t callsBefore = record_->calls.size();

  stop = true;
  std::uint8_t refused[2] = {0x05, 0xFF};
  EXPECT_EQ(bridge->Transfer(refused, 2), LinkResult::Stopped);
  EXPECT_EQ(record_->calls.size(), callsBefore) << "nothing was sent, DTR did not move";
  EXPECT_EQ(bridge->LastFailure().result, LinkResult::Stopped);
  EXPECT_EQ(refused[0], 0x05);
  {
    const StopDeferral cycle(*bridge);
    EXPECT_EQ(bridge->Transfer(frame, 2), LinkResult::Ok) << "a deferral lets it through";
    {
      const StopDeferral nested(*bridge);
      EXPECT_EQ(bridge->Transfer(frame, 2), LinkResult::Ok);
    }
    EXPECT_EQ(bridge->Transfer(frame, 2), LinkResult::Ok) << "the outer deferral still holds";
  }
  EXPECT_EQ(bridge->Transfer(frame, 2), LinkResult::Stopped) << "the deferral ended with its scope";

  bridge->SetStopRequest(nullptr);
  EXPECT_EQ(bridge->Transfer(frame, 2), LinkResult::Ok);
}

}  // namespace

// ---- Conformance ----

namespace {

// Counts the selections: DTR raised from low.
class SelectionCountingPort final : public support::ForwardingPort {
 public:
  using ForwardingPort::ForwardingPort;
  bool SetDtr(bool on) override {
    if (on && !on_) ++selections;
    on_ = on;
    return ForwardingPort::SetDtr(on);
  }
  int selections = 0;

 private:
  bool on_ = false;
};

class DtrBridgeRig final : public bus_conformance::Rig {
 public:
  DtrBridgeRig() {
    bridge_.SetClock(clock_);
    auto port = std::make_unique<SelectionCountingPort>(sim::OpenBridgePort(bridge_));
    port_ = port.get();
    bus_ = std::make_unique<DtrBridge>(std::move(port), clock_);
  }
  SpiBus& Bus() override { return *bus_; }
  sim::Eeprom& Chip() override { return bridge_.Chip(); }
  serial::FakeClock& Clock() override { return clock_; }
  int Selections() override { return port_->selections; }

 private:
  serial::FakeClock clock_;
  sim::Bridge bridge_;
  SelectionCountingPort* port_ = nullptr;
  std::unique_ptr<DtrBridge> bus_;
};

struct DtrBridgeFactory {
  static std::unique_ptr<bus_conformance::Rig> Make() { return std::make_unique<DtrBridgeRig>(); }
};

}  // namespace

namespace bus_conformance {
INSTANTIATE_TYPED_TEST_SUITE_P(DtrBridge, SpiBusConformance, DtrBridgeFactory);
}  // namespace bus_conformance
