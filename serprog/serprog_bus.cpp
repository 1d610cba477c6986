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
  }

  const std::vector<std::uint8_t> command = EncodeSpiOp(whole.first(split.send), static_cast<std::uint32_t>(split.receive));
  if (!programmer_->Queue(command, static_cast<int>(split.receive), frame + split.send) || !programmer_->Collect())
    return Failed(failure);
  std::fill(frame, frame + split.send, kUndriven);
  if (code == kRdsr && (frame[split.send] & kStatusBusy) == 0) cycleMayRun_ = false;
  return LinkResult::Ok;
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
    if (CarriesData(op.send[0])) cycleMayRun_ = true;
  }
  return LinkResult::Ok;
}

LinkResult SerprogBus::Settle() {
  LinkFailure failure;
  if (!programmer_->Collect()) return Recorded(Failed(failure), failure);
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

  // One answer slot per poll; a deque keeps the slots in place as it grows.
  std::deque<std::uint8_t> slots;
  std::size_t read = 0;  // slots whose answer has come
  serial::Clock::Duration next = start;
  const std::uint8_t rdsr[] = {kRdsr};
  const std::vector<std::uint8_t> command = EncodeSpiOp(rdsr, 1);
  for (;;) {
    const serial::Clock::Duration now = clock_.Now();
    const bool late = now - start >= bound;
    if (!late && now >= next) {
      slots.push_back(0xFF);
      if (!programmer_->Queue(command, 1, &slots.back())) return done(Failed(failure));
      next = now + interval;
    }
    while (programmer_->OldestArrived() || (late && programmer_->Busy())) {
      if (!programmer_->CollectOne()) return done(Failed(failure));
    }
    // Answers read by Queue to make room count as well: every slot older
    // than the answers still due has its status.
    const std::size_t answered = slots.size() - std::min(slots.size(), programmer_->DueCount());
    for (; read < answered; ++read) {
      last = slots[read];
      if ((last & kStatusBusy) == 0) {
        // The polls still in flight are harmless; their answers go.
        if (!programmer_->Collect()) return done(Failed(failure));
        return done(LinkResult::Ok);
      }
    }
    if (late && !programmer_->Busy()) return done(LinkResult::ChipBusy);
    if (const serial::Clock::Duration wait = next - clock_.Now(); wait > serial::Clock::Duration::zero() && !late)
      clock_.SleepFor(wait);
  }
}

std::unique_ptr<SerprogBus> OpenSerprogBus(std::unique_ptr<serial::Port> stream, std::optional<std::uint32_t> spiHz,
                                           serial::Clock& clock, HandshakeResult* why) {
  auto programmer = std::make_unique<Programmer>(std::move(stream));
  const HandshakeResult result = programmer->Handshake(spiHz);
  if (why != nullptr) *why = result;
  if (result.failure != OpenFailure::None) return nullptr;
  return std::make_unique<SerprogBus>(std::move(programmer), clock);
}

}  // namespace serprog
