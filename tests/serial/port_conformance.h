// The contract every backend of the serial-port layer keeps, as one suite of
// typed tests that each backend's test program runs against its own factory.
//
// To run it against a backend:
//
//   #include "tests/serial/port_conformance.h"
//
//   namespace serial::conformance {
//   class MyFactory : public PortFactory {
//     ...  // default-constructible; one fresh instance per test
//   };
//   INSTANTIATE_TYPED_TEST_SUITE_P(MyBackend, PortConformance, ::testing::Types<MyFactory>);
//   }
//
// Include this header in one source file of a test program only (it
// registers the suite).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "serial/clock.h"
#include "serial/serial_port.h"

namespace serial::conformance {

// What a backend supplies to the suite.
class PortFactory {
 public:
  virtual ~PortFactory() = default;

  // Opens a port whose far end answers every byte written while DTR is set
  // with exactly one byte. Null fails the test. Called again after the
  // previous port has been destroyed.
  virtual std::unique_ptr<Port> Open() = 0;

  // Frames of 1 to 64 bytes to send, each as one selection, and the reply the
  // far end gives to each. The default frames carry every byte value, among
  // them those a terminal in its usual mode would eat or change (0x03 ^C,
  // 0x0A LF, 0x0D CR, 0x11 XON, 0x13 XOFF); a backend whose replies depend on
  // what is sent may offer frames it can predict instead.
  virtual std::vector<std::vector<std::uint8_t>> Frames() {
    std::vector<std::vector<std::uint8_t>> frames;
    for (int start = 0; start < 256; start += 64) {
      std::vector<std::uint8_t> frame;
      for (int b = start; b < start + 64; ++b) frame.push_back(static_cast<std::uint8_t>(b));
      frames.push_back(frame);
    }
    frames.push_back({0x03, 0x0A, 0x0D, 0x11, 0x13, 0x0D, 0x0A, 0x04, 0x1A, 0x7F, 0xFF, 0x00});
    frames.push_back({0x13});
    std::vector<std::uint8_t> read18(18, 0xFF);
    read18[0] = 0x03;
    read18[1] = 0x20;
    frames.push_back(read18);
    return frames;
  }
  virtual std::vector<std::uint8_t> ExpectedReply(const std::vector<std::uint8_t>& frame) = 0;

  // Whether SetDtr can succeed here (a pseudo-terminal has no modem lines).
  virtual bool HasModemLines() const = 0;

  // The clock on which the backend measures the bound of a read.
  virtual Clock& BoundClock() = 0;

  // Makes the far end put `bytes` on the line unasked (noise, a greeting at
  // power-up), whether a port is open or not, and returns once they wait at
  // the device's end (for a port opened later, where its driver or adapter
  // keeps them). False when this far end cannot do that; the tests that need
  // it are then skipped.
  virtual bool SendUnasked(const std::vector<std::uint8_t>& bytes) {
    (void)bytes;
    return false;
  }

  // Opens a port whose far end sends without pause, without end, until the
  // port is destroyed (a broken adapter, a hostile server). Null when this
  // far end cannot; the test that needs it is then skipped.
  virtual std::unique_ptr<Port> OpenFlooded() { return nullptr; }

  // The bound of a read that is meant to time out after the whole reply has
  // come. A far end that is itself emulated on the wall clock can fall far
  // behind it on a busy machine (a sanitizer build under a parallel test
  // run), and needs a longer one to get its reply in.
  virtual std::chrono::milliseconds ShortBound() const;
};

// Long enough for any reply that does come; a test that waits this long has failed anyway.
inline constexpr std::chrono::milliseconds kReplyBound{2000};
// The bound of reads that are meant to time out: short, as the wait is real on a real port.
inline constexpr std::chrono::milliseconds kShortBound{50};

inline std::chrono::milliseconds PortFactory::ShortBound() const { return kShortBound; }

template <class Factory>
class PortConformance : public ::testing::Test {
 protected:
  // One selection: DTR on, the frame out, the reply in, DTR off.
  ::testing::AssertionResult Exchange(Port& port, const std::vector<std::uint8_t>& frame) {
    port.SetDtr(true);
    if (!port.Write(frame.data(), frame.size()))
      return ::testing::AssertionFailure() << "write failed, system code " << port.LastSystemCode();
    std::vector<std::uint8_t> reply(frame.size(), 0x5A);
    const ReadResult r = port.Read(reply.data(), reply.size(), kReplyBound);
    port.SetDtr(false);
    if (r.status != ReadResult::Status::Ok)
      return ::testing::AssertionFailure() << "read got " << r.got << " of " << frame.size() << " bytes, status "
                                           << static_cast<int>(r.status) << ", system code " << r.systemCode;
    if (r.got != frame.size()) return ::testing::AssertionFailure() << "read reported " << r.got << " bytes";
    const std::vector<std::uint8_t> expected = factory_.ExpectedReply(frame);
    if (reply != expected) {
      auto failure = ::testing::AssertionFailure() << "reply differs at byte";
      for (std::size_t i = 0; i < reply.size() && i < expected.size(); ++i)
        if (reply[i] != expected[i])
          failure << " " << i << " (0x" << std::hex << int{reply[i]} << " for 0x" << int{expected[i]} << std::dec << ")";
      return failure;
    }
    return ::testing::AssertionSuccess();
  }

  // Waits until at least n bytes are reported waiting, for at most
  // kReplyBound: bytes of the far end may still be on their way when the
  // call that made them returns. Yields rather than sleeps; on a simulated
  // line they are there at once.
  static std::size_t AwaitPending(Port& port, std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + kReplyBound;
    std::size_t pending = port.PendingInput();
    while (pending < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      pending = port.PendingInput();
    }
    return pending;
  }

  Factory factory_;
};

TYPED_TEST_SUITE_P(PortConformance);

TYPED_TEST_P(PortConformance, EveryFrameGetsItsOwnReply) {
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  const auto frames = this->factory_.Frames();
  ASSERT_FALSE(frames.empty());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "frame " << i << " of " << frames[i].size() << " bytes");
    EXPECT_TRUE(this->Exchange(*port, frames[i]));
  }
}

TYPED_TEST_P(PortConformance, ReadWaitingForMoreThanTheReplyStopsAtTheBound) {
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  const std::vector<std::uint8_t> frame = this->factory_.Frames().front();
  const std::vector<std::uint8_t> expected = this->factory_.ExpectedReply(frame);
  port->SetDtr(true);
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  std::vector<std::uint8_t> reply(frame.size() + 1, 0x5A);
  Clock& clock = this->factory_.BoundClock();
  const Clock::Duration start = clock.Now();
  const std::chrono::milliseconds bound = this->factory_.ShortBound();
  const ReadResult r = port->Read(reply.data(), reply.size(), bound);
  const Clock::Duration waited = clock.Now() - start;
  port->SetDtr(false);

  EXPECT_EQ(r.status, ReadResult::Status::Timeout);
  EXPECT_EQ(r.got, frame.size());
  reply.pop_back();
  EXPECT_EQ(reply, expected);
  EXPECT_GE(waited, bound);
  EXPECT_LT(waited, bound + std::chrono::seconds(5)) << "the bound was not kept";
}

TYPED_TEST_P(PortConformance, ReadOfNothingSucceedsWithoutWaiting) {
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  std::uint8_t byte = 0x5A;
  Clock& clock = this->factory_.BoundClock();
  const Clock::Duration start = clock.Now();
  const ReadResult r = port->Read(&byte, 0, kReplyBound);
  EXPECT_LT(clock.Now() - start, kReplyBound);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(r.got, 0u);
  EXPECT_EQ(byte, 0x5A);
}

TYPED_TEST_P(PortConformance, SetDtrSaysWhetherTheLineMovedAndKeepsThePortWorking) {
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  const bool lines = this->factory_.HasModemLines();
  EXPECT_EQ(port->SetDtr(true), lines);
  EXPECT_EQ(port->SetDtr(false), lines);
  EXPECT_EQ(port->SetDtr(false), lines);
  EXPECT_TRUE(this->Exchange(*port, this->factory_.Frames().back()));
}

TYPED_TEST_P(PortConformance, PortCanBeOpenedAgainAfterItWasClosed) {
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    std::unique_ptr<Port> port = this->factory_.Open();
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(this->Exchange(*port, this->factory_.Frames().front()));
  }
}

TYPED_TEST_P(PortConformance, ReadTakesOnlyWhatItIsAskedAndTheRestWaitsUntilDiscarded) {
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  const std::vector<std::uint8_t> frame = this->factory_.Frames().front();
  ASSERT_GE(frame.size(), 2u);
  ASSERT_TRUE(this->Exchange(*port, frame));
  EXPECT_EQ(port->PendingInput(), 0u) << "a complete reply leaves nothing behind";

  // One byte of the reply left unread stands for a byte the far end sent too many.
  const std::vector<std::uint8_t> expected = this->factory_.ExpectedReply(frame);
  port->SetDtr(true);
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  std::vector<std::uint8_t> reply(frame.size() - 1, 0x5A);
  const ReadResult r = port->Read(reply.data(), reply.size(), kReplyBound);
  port->SetDtr(false);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(r.got, reply.size());
  EXPECT_EQ(reply, std::vector<std::uint8_t>(expected.begin(), expected.end() - 1));
  EXPECT_EQ(this->AwaitPending(*port, 1), 1u) << "the unread byte is waiting";
  EXPECT_EQ(port->PendingInput(), 1u) << "asking again takes nothing";

  EXPECT_TRUE(port->DiscardInput()) << "system code " << port->LastSystemCode();
  EXPECT_EQ(port->PendingInput(), 0u);
  EXPECT_TRUE(port->DiscardInput()) << "discarding nothing is no failure";
  EXPECT_TRUE(this->Exchange(*port, frame)) << "the discarded byte must not shift the next reply";
}

TYPED_TEST_P(PortConformance, BytesSentUnaskedWhileOpenAreSeenAndDiscarded) {
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  const std::vector<std::uint8_t> stray = {0x42, 0x42, 0x42, 0x0D, 0x0A};
  if (!this->factory_.SendUnasked(stray)) GTEST_SKIP() << "this far end cannot send unasked";
  EXPECT_EQ(this->AwaitPending(*port, stray.size()), stray.size());
  EXPECT_TRUE(port->DiscardInput()) << "system code " << port->LastSystemCode();
  EXPECT_EQ(port->PendingInput(), 0u);
  for (const std::vector<std::uint8_t>& frame : {this->factory_.Frames().front(), this->factory_.Frames().back()}) {
    SCOPED_TRACE(::testing::Message() << "frame of " << frame.size() << " bytes");
    EXPECT_TRUE(this->Exchange(*port, frame));
  }
}

TYPED_TEST_P(PortConformance, OpenDiscardsWhatArrivedBeforeIt) {
  // The far end's greeting comes while no port is open.
  if (!this->factory_.SendUnasked({0x42, 0x42, 0x42})) GTEST_SKIP() << "this far end cannot send unasked";
  std::unique_ptr<Port> port = this->factory_.Open();
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->PendingInput(), 0u);
  EXPECT_TRUE(this->Exchange(*port, this->factory_.Frames().front())) << "the greeting shifted the first reply";
}

TYPED_TEST_P(PortConformance, LooksAtInputThatNeverEndsAreBounded) {
  std::unique_ptr<Port> port = this->factory_.OpenFlooded();
  if (port == nullptr) GTEST_SKIP() << "this far end cannot send without end";
  Clock& clock = this->factory_.BoundClock();
  // Generous beside kDrainBound, for a busy machine; a drain that follows
  // the stream instead never returns at all.
  const Clock::Duration guard = kDrainBound + std::chrono::seconds(2);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    Clock::Duration start = clock.Now();
    EXPECT_LE(port->PendingInput(), kMaxHeldInput);
    EXPECT_LT(clock.Now() - start, guard);
    if (round % 4 != 3) continue;
    start = clock.Now();
    EXPECT_TRUE(port->DiscardInput()) << "system code " << port->LastSystemCode();
    EXPECT_LT(clock.Now() - start, guard);
  }
}

REGISTER_TYPED_TEST_SUITE_P(PortConformance, EveryFrameGetsItsOwnReply, ReadWaitingForMoreThanTheReplyStopsAtTheBound,
                            ReadOfNothingSucceedsWithoutWaiting, SetDtrSaysWhetherTheLineMovedAndKeepsThePortWorking,
                            PortCanBeOpenedAgainAfterItWasClosed,
                            ReadTakesOnlyWhatItIsAskedAndTheRestWaitsUntilDiscarded,
                            BytesSentUnaskedWhileOpenAreSeenAndDiscarded, OpenDiscardsWhatArrivedBeforeIt,
                            LooksAtInputThatNeverEndsAreBounded);

}  // namespace serial::conformance
