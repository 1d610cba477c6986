// The SPI bus below the chip engine: whatever can select the chip, shift a
// frame out and take the chip's answer in. The DTR bridge on a serial port
// (device/dtr_bridge.h) is one; a programmer that is not a serial port is
// another implementation of the same interface, and the chip's instructions
// (device/eeprom.h) and the engine (device/family_ops.h) run on any of them
// unchanged.
//
// A transaction is one selection with chip select held throughout: the
// frame's bytes (1 to the bus's FrameLimit()) shifted out, as many shifted
// in over them, chip select released only after the last byte came back or
// the wait for it gave up. Nothing is buffered across transactions and nothing is
// retried. A bus bounds its own wait for a reply and says which way a
// transaction failed as a LinkResult, with the details in LastFailure().
//
// A stop request (SetStopRequest) is asked before every transaction: once
// it says true, every transaction is refused with LinkResult::Stopped and
// nothing reaches the chip, except under a StopDeferral, which the engine
// holds while a write cycle it started runs to its end.
//
// The bus also carries the clock its user waits on (the status poll), so
// that tests run a whole operation on a fake clock by handing in one bus.
//
// Two hooks let a bus that can keep several transactions in flight (a
// programmer with a command stream of its own) take more of the work at once: StreamTransactions
// (transactions of which none needs another's answer: the READs of a
// whole-chip read, the probe's status reads around WREN and WRDI) and StreamWriteCycles (WREN, WRITE and the wait for its
// cycle, page after page). By default they decline, and the engine does
// the same work one transaction at a time, as the DTR bridge needs it.
//
// One bus serves one thread; it holds no global state.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "causes/causes.h"
#include "serial/clock.h"

// How an operation of the bus or of the chip's instructions ended.
enum class LinkResult {
  Ok,
  NotOpen,      // the bus has no port behind it
  WriteFailed,  // the port refused the frame
  NoReply,      // not one byte of the reply came within the bus's bound
  ShortReply,   // some of the reply came, not all of it
  ReadFailed,   // the port reported an error while the reply was awaited
  ChipBusy,     // the chip did not finish its write cycle (WriteBlock, WaitWhileBusy)
  SurplusReply, // the bridge answered more bytes than it was sent
  Stopped,      // a stop was requested (SetStopRequest); nothing was sent
};

// The details of the last operation on a bus that did not end in
// LinkResult::Ok.
struct LinkFailure {
  LinkResult result = LinkResult::Ok;
  int expected = 0;    // bytes the transaction was to bring back
  int received = 0;    // bytes that came (for SurplusReply: at least that many)
  int systemCode = 0;  // the system's error code, when the port gave one
                       // (for a fault of a file the far end keeps: an errno value)
  // The bytes that came back cannot be a 25-series chip's answer: the first
  // one, shifted while the chip takes in the instruction, was not 0xFF (the
  // chip leaves MISO undriven then and the bridge's pull-up reads 0xFF). A
  // bridge at another line speed than the port answers like that. Judged only
  // for a reply that failed with at least one byte.
  bool notEcho = false;
  // What the port knew of its failure beyond systemCode (a lost connection,
  // a server without the COM port option, a file of the far end's that it
  // could not save), for WriteFailed and ReadFailed. The bus passes it on
  // as it came: which backend set it is no business of device/.
  serial::PortFault fault = {};
  // For a reply that failed with bytes that cannot be a chip's answer
  // (notEcho): the first of them, and for SurplusReply also of those that
  // waited after it, at most kKeptReply. A server's text in place of the
  // reply ("Port already in use") is told by messages/ from these.
  std::vector<std::uint8_t> reply = {};
};

inline constexpr std::size_t kKeptReply = 200;

// Bytes in one transaction on a bus that says nothing longer: the DTR
// bridge's frame. Every bus takes at least this much (FrameLimit).
inline constexpr int MaxFrame = 64;

class SpiBus {
 public:
  virtual ~SpiBus() = default;
  SpiBus() = default;
  SpiBus(const SpiBus&) = delete;
  SpiBus& operator=(const SpiBus&) = delete;

  // One transaction over `frame`, `length` bytes (1 to FrameLimit()) sent
  // and the reply written over them. On a failure the frame holds what came,
  // followed by what was sent. A length outside 1 to FrameLimit() sends
  // nothing and is WriteFailed; a stop request (not deferred) sends nothing
  // and is Stopped. Every result but Ok is also kept for LastFailure().
  LinkResult Transfer(std::uint8_t* frame, int length);
  // The same transaction, saying that the first `sent` bytes of the frame
  // are what the chip is told (instruction, address, data) and the rest is
  // filler shifted out only for the chip's answer. A bus that shifts both
  // ways at once has no use for it; one that sends first and then receives
  // (a half-duplex programmer) must not take an address byte of 0xFF for
  // filler. A `sent` outside 1 to `length` says nothing, as the call above.
  LinkResult Transfer(std::uint8_t* frame, int length, int sent);

  // The clock the bus's users wait on between transactions.
  virtual serial::Clock& Clock() = 0;

  // The longest transaction the bus takes, in bytes; never below MaxFrame.
  // The engine reads a whole chip in transactions as long as this allows
  // (device/family_ops.h), so a bus whose every transaction costs a round
  // trip to a device says here how much one round trip can carry. By
  // default MaxFrame, as the DTR bridge's firmware takes no more.
  virtual int FrameLimit() const { return MaxFrame; }

  // One transaction as Transfer(frame, length, sent) takes it.
  struct Transaction {
    std::uint8_t* frame = nullptr;
    int length = 0;
    int sent = 0;
  };
  // Called for each transaction of a stream that succeeded, in order; false
  // when the rest are no longer needed.
  using TransactionDone = std::function<bool(std::size_t index)>;
  // Called for each write cycle seen to end, in order.
  using CycleDone = std::function<void(std::size_t index)>;

  // The transactions as one stream, none of them depending on another's
  // answer: each frame ends as Transfer would leave it, `done` is called for
  // each in order (a bus that sent them all at once has read them all), and
  // the first failure is the result, kept for LastFailure(). nullopt: the
  // bus has no stream (the default), and the caller does them one by one.
  virtual std::optional<LinkResult> StreamTransactions(std::span<const Transaction> transactions,
                                                       const TransactionDone& done) {
    (void)transactions;
    (void)done;
    return std::nullopt;
  }
  // For each of `writes` (a WRITE frame, all of it sent): WREN, the frame,
  // and the status polled until its cycle has ended, ChipBusy when a cycle
  // is still running `bound` after it could begin. `done` is called for each
  // cycle seen to end, in order; a failure or a stop request (honoured only
  // before a WREN; a cycle that has begun is waited for) ends the run, kept
  // for LastFailure(). *sent: how many of `writes`, from the first, went
  // out (behind a failed one, some may have reached the chip all the same).
  // nullopt: the bus has no way of its own (the default), and the caller
  // does it one transaction at a time.
  virtual std::optional<LinkResult> StreamWriteCycles(std::span<const Transaction> writes,
                                                      std::chrono::milliseconds bound, const CycleDone& done,
                                                      std::size_t* sent) {
    (void)writes;
    (void)bound;
    (void)done;
    (void)sent;
    return std::nullopt;
  }

  // What the last failed operation left behind; result Ok when none failed.
  const LinkFailure& LastFailure() const { return lastFailure_; }
  // For the instructions: records a failure of their own (a chip that never
  // finished its write cycle).
  void NoteFailure(const LinkFailure& failure) { lastFailure_ = failure; }

  // Asked before every transaction; null (the default): never stop.
  void SetStopRequest(std::function<bool()> request) { stopRequest_ = std::move(request); }

 protected:
  // The transaction itself, with `length` already checked to be 1 to
  // FrameLimit() and no stop requested. A failure is returned with its
  // details.
  virtual LinkResult Exchange(std::uint8_t* frame, int length, LinkFailure& failure) = 0;
  // For Exchange: the `sent` of the transaction under way, or 0 when its
  // caller did not say.
  int SentBytes() const { return sent_; }
  // For the hooks: whether a stop is requested and not deferred, as
  // Transfer asks it before every transaction.
  bool StopRequested() const { return stopDeferrals_ == 0 && stopRequest_ && stopRequest_(); }
  // For the hooks: `failure`, with `result` as its result, becomes the last
  // failure; returns `result`.
  LinkResult Failed(LinkResult result, LinkFailure failure) {
    failure.result = result;
    lastFailure_ = failure;
    return result;
  }
  // For the hooks, before each transaction of theirs: Stopped when a stop is
  // requested, WriteFailed for a frame that is empty or longer than
  // FrameLimit(), as Transfer refuses them, recorded as Failed records
  // them; nullopt when the transaction may go.
  std::optional<LinkResult> RefusedBeforeSending(const Transaction& t) {
    if (StopRequested()) return Failed(LinkResult::Stopped, LinkFailure{LinkResult::Stopped, 1, 0, 0});
    if (t.frame == nullptr || t.length < 1 || t.length > FrameLimit())
      return Failed(LinkResult::WriteFailed, LinkFailure{LinkResult::WriteFailed, t.length, 0, 0});
    return std::nullopt;
  }

 private:
  friend class StopDeferral;
  LinkFailure lastFailure_;
  std::function<bool()> stopRequest_;
  int stopDeferrals_ = 0;
  int sent_ = 0;
};

// While one exists, the bus's stop request is not heeded. A write cycle
// that has begun is polled to its end under one, so that a stopped write
// has either written its block, confirmed, or not sent it at all.
class StopDeferral {
 public:
  explicit StopDeferral(SpiBus& bus) : bus_(bus) { ++bus_.stopDeferrals_; }
  ~StopDeferral() { --bus_.stopDeferrals_; }
  StopDeferral(const StopDeferral&) = delete;
  StopDeferral& operator=(const StopDeferral&) = delete;

 private:
  SpiBus& bus_;
};
