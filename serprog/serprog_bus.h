// A serprog programmer as an SPI bus (device/spi_bus.h): one transaction of
// the engine is one S_CMD_O_SPIOP, chip select held by the programmer for
// it, and nothing waits for an answer that nothing needs yet.
//
//   - A frame whose answer carries nothing (WREN, WRDI, WRITE, WRSR: see
//     serprog::SplitFrame) is sent and counts as done at once; its ACK is
//     read with the next transaction that waits for an answer, which then
//     also reports its failure. So WREN, the WRITE and the first RDSR of a
//     page cross the line together, in one round trip.
//   - A frame that wants the chip's answer (READ, RDSR) is sent and waited
//     for, with every answer still due before it, in order. Its sent part
//     is what the engine says it is (SpiBus::Transfer with `sent`), else
//     everything before the trailing filler.
//   - Where the command map offers the firmware's poll (kCmdPollWip), the
//     first RDSR after a WRITE or WRSR asks the programmer to poll until
//     the cycle has ended, at most kFirmwarePoll, so a page costs one round
//     trip whatever the adapter's latency; a chip still busy after that is
//     asked once more by a plain RDSR, and the engine's own bound goes on.
//     Without it, an RDSR while a cycle may run is streamed at most once a
//     millisecond for up to kFirmwarePoll, the answers read in order as they
//     come, and the first that shows the cycle ended is the answer: a page
//     costs its cycle and one round trip, not a round trip per poll. The
//     polls still in flight then are read with the next transaction.
//
// For callers that know more than one transaction ahead there is a batch:
// Stream queues transactions (send, then receive, each its own selection)
// within the stream buffer, StreamCycleWait queues the firmware's poll
// behind a WRITE (so that the pages of a whole write follow each other
// without a wait on the host), Settle reads what is still due, and
// PollWhileBusy streams RDSR at most once per interval until WIP clears,
// reading the answers in order (the polls still in flight when one shows
// the cycle ended are read and thrown away).
//
// The engine reaches the batch through the bus's hooks (device/spi_bus.h),
// without knowing what bus it has:
//   - StreamTransactions: the READs of a whole-chip read or comparison go
//     as one stream of O_SPIOPs, read in order; the first failure is the
//     result, as it would have been one READ at a time.
//   - StreamWriteCycles, where the map offers the firmware's poll: each
//     page's WREN, WRITE and poll are queued behind the pages before it, so
//     consecutive pages follow each other on the programmer without a wait
//     on the host; the answers are checked in order, and a page counts as
//     written once its poll answered ready. A poll that still finds the chip
//     busy is followed by PollWhileBusy up to the engine's bound, then the
//     pages after it are sent again (the chip ignores a WRITE while its
//     cycle runs); a stop request is honoured before a page's WREN, the
//     pages in flight then being read to their end. Pages behind a failed
//     one may have reached the chip: the engine is told how many went. Without the poll the
//     engine writes page by page, each cycle's wait streamed as above.
//
// The bus owns its programmer; destroying it reads what is due and turns
// the programmer's pin drivers off. How the programmer's failures read as
// LinkResult: no answer NoReply, a short one ShortReply, bytes nobody asked
// for SurplusReply, the port's errors WriteFailed or ReadFailed with the
// port's code and fault; a NAK WriteFailed and a byte that is no answer
// ReadFailed, with the serial::PortFault CommandRefused or NotAnAnswer.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "device/spi_bus.h"
#include "serial/clock.h"
#include "serprog/programmer.h"

namespace serprog {

// The longest the firmware's poll is asked to wait: a 25-series write cycle
// takes at most 10 ms, and a stuck chip is left to the engine's bound.
inline constexpr std::chrono::milliseconds kFirmwarePoll{50};

class SerprogBus final : public SpiBus {
 public:
  // Over a programmer whose handshake succeeded, waiting on `clock` (which
  // must outlive the bus).
  SerprogBus(std::unique_ptr<Programmer> programmer, serial::Clock& clock);
  ~SerprogBus() override;

  serial::Clock& Clock() override { return clock_; }
  // The longest the programmer's limits allow (FrameLimitOf).
  int FrameLimit() const override { return FrameLimitOf(programmer_->Info()); }
  std::optional<LinkResult> StreamTransactions(std::span<const Transaction> transactions,
                                               const TransactionDone& done) override;
  std::optional<LinkResult> StreamWriteCycles(std::span<const Transaction> writes, std::chrono::milliseconds bound,
                                              const CycleDone& done, std::size_t* sent) override;
  const ProgrammerInfo& Info() const { return programmer_->Info(); }

  // One transaction of the batch: `send` shifted out, then `receive.size()`
  // bytes shifted in, chip select held for both.
  struct Operation {
    std::span<const std::uint8_t> send;
    std::span<std::uint8_t> receive;
  };
  // Queues `ops` in order. The receive buffers must stay valid until Settle
  // or PollWhileBusy returns. The stop request is the engine's business
  // (SpiBus::Transfer): the batch does not ask it.
  LinkResult Stream(std::span<const Operation> ops);
  // Queues the firmware's poll (kCmdPollWip) behind what is queued: the
  // programmer answers once the write cycle a queued WRITE or WRSR started
  // has ended, or says after kFirmwarePoll that the chip is still busy.
  // Nothing waits for it here, so a whole write streams without a wait on
  // the host. Where the map does not offer the poll, WriteFailed and nothing
  // queued (PollWhileBusy then polls from the host).
  LinkResult StreamCycleWait();
  // Reads every answer still due; ChipBusy when a queued firmware poll found
  // the chip still busy.
  LinkResult Settle();
  // RDSR streamed at most once per `interval` on the bus's clock (through
  // the firmware's poll where offered) until the status shows WIP clear, or
  // ChipBusy once `bound` has passed. The last status read goes to *status.
  LinkResult PollWhileBusy(std::uint8_t* status, std::chrono::milliseconds bound,
                           std::chrono::milliseconds interval = std::chrono::milliseconds(1));

 protected:
  LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) override;

 private:
  LinkResult Failed(LinkFailure& failure);
  LinkResult Recorded(LinkResult result, const LinkFailure& failure);
  // The firmware's poll: false with a failure, else *busy says whether WIP
  // was still set after `ms`.
  bool FirmwarePoll(std::uint16_t ms, std::uint8_t* status, bool* busy);
  // RDSR streamed at most once per `interval` until an answer shows WIP
  // clear (Ready) or `bound` has passed and every poll was answered busy
  // (Busy); the last status read goes to *status. The polls still in flight
  // when one shows the cycle ended stay there.
  enum class PollEnd { Ready, Busy, Failed };
  PollEnd StreamedStatus(std::uint8_t* status, std::chrono::milliseconds bound, std::chrono::milliseconds interval);

  std::unique_ptr<Programmer> programmer_;
  serial::Clock& clock_;
  bool cycleMayRun_ = false;  // a WRITE or WRSR went since the status last showed WIP clear
  // The answers of the firmware polls StreamCycleWait queued: their status
  // and whether the chip was still busy; a deque keeps them in place.
  struct CycleWait {
    std::uint8_t status = 0xFF;
    bool busy = false;
  };
  std::deque<CycleWait> cycleWaits_;
  bool waitedAfterWrite_ = false;  // a firmware poll was queued after the last streamed WRITE or WRSR
  // The answer slots of the streamed status polls, some perhaps still in
  // flight; a deque keeps them in place as it grows.
  struct Poll {
    std::uint8_t status = 0xFF;
    bool done = false;
  };
  std::deque<Poll> polls_;
};

// The handshake on `stream`, then the bus; null with the reason in *why
// when the handshake failed (the stream is closed then).
// `stop`, when given, is asked while the handshake waits.
std::unique_ptr<SerprogBus> OpenSerprogBus(std::unique_ptr<serial::Port> stream, std::optional<std::uint32_t> spiHz,
                                           serial::Clock& clock, HandshakeResult* why,
                                           const std::function<bool()>& stop = {});

}  // namespace serprog
