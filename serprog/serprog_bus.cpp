#include "serprog/serprog_bus.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace serprog {
namespace {

// What the engine reads where the chip does not drive MISO.
constexpr std::uint8_t kUndriven = 0xFF;

// A receive of many bytes takes the line's time on top of the bound: one
// millisecond a byte covers every line from 10 kbaud up.
std::chrono::milliseconds LineTime(std::size_t bytes) { return std::chrono::milliseconds(bytes); }

}  // namespace

SerprogBus::SerprogBus(std::unique_ptr<Programmer> programmer, serial::Clock& clock)
    : programmer_(std::move(programmer)), clock_(clock) {}

SerprogBus::~SerprogBus() { programmer_->Close(); }

LinkResult SerprogBus::Failed(LinkFailure& failure) {
  const Failure& f = programmer_->LastFailure();
  failure.expected = f.expected;
  failure.received = f.received;
  failure.systemCode = f.systemCode;
  failure.fault = f.fault;
  switch (f.result) {
    case Result::Ok:
      return LinkResult::Ok;
    case Result::WriteFailed:
      return LinkResult::WriteFailed;
    case Result::NoAnswer:
      return LinkResult::NoReply;
    case Result::ShortAnswer:
      return LinkResult::ShortReply;
    case Result::ReadFailed:
      return LinkResult::ReadFailed;
    case Result::Refused:
      failure.fault = serial::PortFault{serial::PortFault::What::CommandRefused, {}};
      return LinkResult::WriteFailed;
    case Result::NotAnAnswer:
      failure.fault = serial::PortFault{serial::PortFault::What::NotAnAnswer, {}};
      return LinkResult::ReadFailed;
    case Result::Surplus:
      return LinkResult::SurplusReply;
  }
  return LinkResult::ReadFailed;
}

LinkResult SerprogBus::Recorded(LinkResult result, const LinkFailure& failure) {
  if (result != LinkResult::Ok) {
    LinkFailure noted = failure;
    noted.result = result;
    NoteFailure(noted);
  }
  return result;
}

bool SerprogBus::FirmwarePoll(std::uint16_t ms, std::uint8_t* status, bool* busy) {
  return programmer_->Queue(EncodePollWip(ms), 1, status, busy, std::chrono::milliseconds(ms)) &&
         programmer_->Collect();
}

LinkResult SerprogBus::Exchange(std::uint8_t* frame, int length, LinkFailure& failure) {
  const std::span<const std::uint8_t> whole(frame, static_cast<std::size_t>(length));
  const std::uint8_t code = frame[0];
  FrameSplit split = SplitFrame(whole);
  // The caller's split, where it gave one, is the truth about an address
  // that ends in 0xFF; data for the chip is sent whole all the same.
  if (const int sent = SentBytes(); sent > 0 && split.receive > 0)
    split = FrameSplit{static_cast<std::size_t>(sent), whole.size() - static_cast<std::size_t>(sent)};

  if (split.receive == 0) {
    if (!programmer_->Queue(EncodeSpiOp(whole, 0), 0, nullptr)) return Failed(failure);
    if (CarriesData(code)) cycleMayRun_ = true;
    std::fill(frame, frame + length, kUndriven);
    return LinkResult::Ok;
  }

  if (code == kRdsr && split.send == 1 && cycleMayRun_ && programmer_->Offers(kCmdPollWip)) {
    std::uint8_t status = 0;
    bool busy = false;
    if (!FirmwarePoll(static_cast<std::uint16_t>(kFirmwarePoll.count()), &status, &busy)) return Failed(failure);
    if (!busy) {
      cycleMayRun_ = false;
      frame[0] = kUndriven;
      std::fill(frame + 1, frame + length, status);  // RDSR repeats the status on every byte
      return LinkResult::Ok;
    }
    // Still busy: the plain RDSR below says what the status is.
  } else if (code == kRdsr && split.send == 1 && cycleMayRun_) {
    // RDSR streamed at most once a millisecond while the answers come back,
    // so that the first status after the cycle's end is answered one round
    // trip after it, not one round trip after the engine's next poll.
    std::uint8_t status = 0xFF;
    const PollEnd end = StreamedStatus(&status, kFirmwarePoll, std::chrono::milliseconds(1));
    if (end == PollEnd::Failed) return Failed(failure);
    if (end == PollEnd::Ready) cycleMayRun_ = false;
    frame[0] = kUndriven;
    std::fill(frame + 1, frame + length, status);
    return LinkResult::Ok;
  }

  const std::vector<std::uint8_t> command =
      EncodeSpiOp(whole.first(split.send), static_cast<std::uint32_t>(split.receive));
  if (!programmer_->Queue(command, static_cast<int>(split.receive), frame + split.send) || !programmer_->Collect())
    return Failed(failure);
  std::fill(frame, frame + split.send, kUndriven);
  if (code == kRdsr && (frame[split.send] & kStatusBusy) == 0) cycleMayRun_ = false;
  return LinkResult::Ok;
}

std::optional<LinkResult> SerprogBus::StreamTransactions(std::span<const Transaction> transactions,
                                                         const TransactionDone& done) {
  LinkFailure failure;
  std::vector<FrameSplit> splits;
  splits.reserve(transactions.size());
  for (const Transaction& t : transactions) {
    // The answers due point into the caller's frames: they are read before
    // anything returns.
    if (t.frame == nullptr || t.length < 1 || t.length > FrameLimit() || StopRequested()) {
      if (!programmer_->Collect()) return Recorded(Failed(failure), failure);
      const LinkResult refused = t.frame == nullptr || t.length < 1 || t.length > FrameLimit()
                                     ? LinkResult::WriteFailed
                                     : LinkResult::Stopped;
      return Recorded(refused, LinkFailure{refused, t.length, 0, 0});
    }
    const std::span<const std::uint8_t> whole(t.frame, static_cast<std::size_t>(t.length));
    FrameSplit split = SplitFrame(whole);
    if (t.sent > 0 && t.sent <= t.length && split.receive > 0)
      split = FrameSplit{static_cast<std::size_t>(t.sent), whole.size() - static_cast<std::size_t>(t.sent)};
    if (!programmer_->Queue(EncodeSpiOp(whole.first(split.send), static_cast<std::uint32_t>(split.receive)),
                            static_cast<int>(split.receive), t.frame + split.send, nullptr, LineTime(split.receive)))
      return Recorded(Failed(failure), failure);
    if (split.receive == 0 && CarriesData(t.frame[0])) cycleMayRun_ = true;
    splits.push_back(split);
  }
  if (!programmer_->Collect()) return Recorded(Failed(failure), failure);
  for (std::size_t i = 0; i < transactions.size(); ++i) {
    const Transaction& t = transactions[i];
    std::fill(t.frame, t.frame + (splits[i].receive == 0 ? t.length : static_cast<int>(splits[i].send)), kUndriven);
  }
  if (done) {
    for (std::size_t i = 0; i < transactions.size(); ++i)
      if (!done(i)) break;
  }
  return LinkResult::Ok;
}

std::optional<LinkResult> SerprogBus::StreamWriteCycles(std::span<const Transaction> writes,
                                                        std::chrono::milliseconds bound, const CycleDone& done,
                                                        std::size_t* sent) {
  if (!programmer_->Offers(kCmdPollWip)) return std::nullopt;
  if (sent != nullptr) *sent = 0;
  if (writes.empty()) return LinkResult::Ok;
  LinkFailure failure;
  const std::uint8_t wrenFrame[] = {kWren};
  const std::vector<std::uint8_t> wren = EncodeSpiOp(wrenFrame, 0);
  const auto poll = EncodePollWip(static_cast<std::uint16_t>(kFirmwarePoll.count()));
  // One per page sent, at its index in `writes`; a deque keeps the answer
  // slots in place while they are due.
  struct Page {
    std::uint8_t status = 0xFF;
    bool busy = false;
    bool answered = false;
  };
  std::deque<Page> pages;
  std::size_t written = 0;  // pages whose poll answered ready, in order
  // A cycle that has ended has cleared WEL: a status with WEL set is another
  // answer's byte (one went missing before it), and no page from there on
  // counts as written; the stream's end then says what failed.
  bool misread = false;
  const auto advance = [&] {
    for (; !misread && written < pages.size() && pages[written].answered && !pages[written].busy; ++written) {
      if ((pages[written].status & kStatusWel) != 0) {
        misread = true;
        break;
      }
      if (done) done(written);
    }
    return !misread && written < pages.size() && pages[written].answered;  // a page still busy
  };
  const auto failed = [&] {
    advance();
    return Recorded(Failed(failure), failure);
  };

  bool stopped = false;
  for (;;) {
    bool busy = false;
    while (pages.size() < writes.size() && !busy) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      const Transaction& w = writes[pages.size()];
      Page& page = pages.emplace_back();
      if (w.frame == nullptr || w.length < 1 || w.length > FrameLimit()) {
        pages.pop_back();
        if (!programmer_->Collect()) return failed();
        advance();
        return Recorded(LinkResult::WriteFailed, LinkFailure{LinkResult::WriteFailed, w.length, 0, 0});
      }
      // The page counts as sent once its WRITE was handed to the port, even
      // when the wait for room for its poll fails after it: the chip may
      // hold it.
      if (!programmer_->Queue(wren, 0, nullptr)) return failed();
      const std::size_t beforeWrite = programmer_->CommandsWritten();
      const bool queued = programmer_->Queue(EncodeSpiOp({w.frame, static_cast<std::size_t>(w.length)}, 0), 0, nullptr);
      if (programmer_->CommandsWritten() > beforeWrite && sent != nullptr) *sent = std::max(*sent, pages.size());
      if (!queued || !programmer_->Queue(poll, 1, &page.status, &page.busy, kFirmwarePoll, &page.answered))
        return failed();
      cycleMayRun_ = true;
      busy = advance();
    }
    if (!programmer_->Collect()) return failed();
    busy = advance();
    if (busy) {
      // The page's cycle outlasted the firmware's poll: waited for up to the
      // engine's bound, then the pages after it, which the chip ignored
      // while it was busy, go again.
      std::uint8_t status = 0xFF;
      const auto left = std::max(bound - kFirmwarePoll, std::chrono::milliseconds(0));
      if (const LinkResult r = PollWhileBusy(&status, left); r != LinkResult::Ok) return r;
      pages.resize(written);
      Page& waited = pages.emplace_back();
      waited.status = static_cast<std::uint8_t>(status & ~kStatusWel);
      waited.answered = true;
      advance();
    }
    if (written == writes.size()) {
      cycleMayRun_ = false;
      return LinkResult::Ok;
    }
    if (written < pages.size()) {
      // Every answer came, and one was not what a poll answers.
      LinkFailure misanswered{LinkResult::ReadFailed, 2, 2, 0};
      misanswered.fault = serial::PortFault{serial::PortFault::What::AnswerOutOfStep, {}};
      return Recorded(LinkResult::ReadFailed, misanswered);
    }
    if (stopped) {
      cycleMayRun_ = false;
      return Recorded(LinkResult::Stopped, LinkFailure{LinkResult::Stopped, 1, 0, 0});
    }
  }
}

LinkResult SerprogBus::Stream(std::span<const Operation> ops) {
  LinkFailure failure;
  for (const Operation& op : ops) {
    if (op.send.empty() || op.send.size() > kMaxLength24 || op.receive.size() > kMaxLength24)
      return Recorded(LinkResult::WriteFailed, LinkFailure{LinkResult::WriteFailed, 0, 0, 0});
    if (!programmer_->Queue(EncodeSpiOp(op.send, static_cast<std::uint32_t>(op.receive.size())),
                            static_cast<int>(op.receive.size()), op.receive.data(), nullptr,
                            LineTime(op.receive.size())))
      return Recorded(Failed(failure), failure);
    if (CarriesData(op.send[0])) {
      cycleMayRun_ = true;
      waitedAfterWrite_ = false;
    }
  }
  return LinkResult::Ok;
}

LinkResult SerprogBus::StreamCycleWait() {
  LinkFailure failure;
  if (!programmer_->Offers(kCmdPollWip))
    return Recorded(LinkResult::WriteFailed, LinkFailure{LinkResult::WriteFailed, 0, 0, 0});
  CycleWait& wait = cycleWaits_.emplace_back();
  if (!programmer_->Queue(EncodePollWip(static_cast<std::uint16_t>(kFirmwarePoll.count())), 1, &wait.status, &wait.busy,
                          kFirmwarePoll)) {
    cycleWaits_.clear();
    return Recorded(Failed(failure), failure);
  }
  waitedAfterWrite_ = true;
  return LinkResult::Ok;
}

LinkResult SerprogBus::Settle() {
  LinkFailure failure;
  const bool collected = programmer_->Collect();
  bool busy = false;
  for (const CycleWait& wait : cycleWaits_) busy = busy || wait.busy;
  cycleWaits_.clear();
  if (!collected) return Recorded(Failed(failure), failure);
  if (busy) return Recorded(LinkResult::ChipBusy, LinkFailure{LinkResult::ChipBusy, 0, 0, 0});
  if (waitedAfterWrite_) cycleMayRun_ = false;
  return LinkResult::Ok;
}

LinkResult SerprogBus::PollWhileBusy(std::uint8_t* status, std::chrono::milliseconds bound,
                                     std::chrono::milliseconds interval) {
  LinkFailure failure;
  const serial::Clock::Duration start = clock_.Now();
  std::uint8_t last = 0xFF;
  const auto done = [&](LinkResult result) {
    if (status != nullptr) *status = last;
    if (result == LinkResult::Ok) cycleMayRun_ = false;
    if (result == LinkResult::ChipBusy) failure = LinkFailure{LinkResult::ChipBusy, 0, 0, 0};
    return Recorded(result, failure);
  };

  if (programmer_->Offers(kCmdPollWip)) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bound - (clock_.Now() - start));
      const auto ms = static_cast<std::uint16_t>(std::clamp<long long>(left.count(), 0, kFirmwarePoll.count()));
      bool busy = false;
      if (!FirmwarePoll(ms, &last, &busy)) return done(Failed(failure));
      if (!busy) return done(LinkResult::Ok);
      last |= kStatusBusy;
      if (clock_.Now() - start >= bound) return done(LinkResult::ChipBusy);
    }
  }

  switch (StreamedStatus(&last, bound, interval)) {
    case PollEnd::Ready:
      return done(LinkResult::Ok);
    case PollEnd::Busy:
      return done(LinkResult::ChipBusy);
    case PollEnd::Failed:
      break;
  }
  return done(Failed(failure));
}

SerprogBus::PollEnd SerprogBus::StreamedStatus(std::uint8_t* status, std::chrono::milliseconds bound,
                                               std::chrono::milliseconds interval) {
  // The slots of polls whose answers a former call left in flight go once
  // nothing is due any more; until then the programmer writes into them.
  if (!programmer_->Busy()) polls_.clear();
  const std::size_t first = polls_.size();
  const serial::Clock::Duration start = clock_.Now();
  serial::Clock::Duration next = start;
  const std::uint8_t rdsr[] = {kRdsr};
  const std::vector<std::uint8_t> command = EncodeSpiOp(rdsr, 1);
  std::size_t examined = first;
  for (;;) {
    const serial::Clock::Duration now = clock_.Now();
    const bool late = now - start >= bound;
    if (!late && now >= next) {
      Poll& poll = polls_.emplace_back();
      if (!programmer_->Queue(command, 1, &poll.status, nullptr, {}, &poll.done)) return PollEnd::Failed;
      next = now + interval;
    }
    // Without waiting: what has come. Once late, the polls still due are
    // waited for, as one of them may show the cycle ended.
    while (programmer_->OldestArrived() || (late && examined < polls_.size() && programmer_->Busy())) {
      if (!programmer_->CollectOne()) return PollEnd::Failed;
      if (late && examined < polls_.size() && polls_[examined].done) break;
    }
    for (; examined < polls_.size() && polls_[examined].done; ++examined) {
      *status = polls_[examined].status;
      // The polls still in flight are harmless: their answers are read
      // with the next transaction's, in order.
      if ((*status & kStatusBusy) == 0) return PollEnd::Ready;
    }
    if (late && examined == polls_.size()) return PollEnd::Busy;
    if (const serial::Clock::Duration wait = next - clock_.Now(); wait > serial::Clock::Duration::zero() && !late)
      clock_.SleepFor(wait);
  }
}

std::unique_ptr<SerprogBus> OpenSerprogBus(std::unique_ptr<serial::Port> stream, std::optional<std::uint32_t> spiHz,
                                           serial::Clock& clock, HandshakeResult* why,
                                           const std::function<bool()>& stop) {
  auto programmer = std::make_unique<Programmer>(std::move(stream), clock);
  const HandshakeResult result = programmer->Handshake(spiHz, stop);
  if (why != nullptr) *why = result;
  if (result.failure != OpenFailure::None) return nullptr;
  return std::make_unique<SerprogBus>(std::move(programmer), clock);
}

}  // namespace serprog
