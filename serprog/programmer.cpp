#include "serprog/programmer.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>
#include <vector>

#include "device/spi_bus.h"

namespace serprog {
namespace {

using serial::ReadResult;

}  // namespace

Programmer::Programmer(std::unique_ptr<serial::Port> port, serial::Clock& clock)
    : port_(std::move(port)), clock_(clock) {}

bool Programmer::StopAsked() {
  if (!stopped_ && stop_ && stop_()) stopped_ = true;
  return stopped_;
}

ReadResult Programmer::ReadAnswer(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound) {
  if (!stop_) return port_->Read(data, n, bound);
  const serial::Clock::Duration deadline = clock_.Now() + bound;
  ReadResult total{ReadResult::Status::Timeout, 0, 0};
  for (;;) {
    if (StopAsked()) return total;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.Now());
    const std::chrono::milliseconds slice = std::clamp(left, std::chrono::milliseconds(0), kStopSlice);
    ReadResult r = port_->Read(data + total.got, n - total.got, slice);
    total.got += r.got;
    if (r.status != ReadResult::Status::Timeout) {
      total.status = r.status;
      total.systemCode = r.systemCode;
      return total;
    }
    if (clock_.Now() >= deadline) return total;
  }
}

Programmer::~Programmer() { Close(); }

bool Programmer::Fail(Failure failure) {
  if (port_ != nullptr && (failure.result == Result::WriteFailed || failure.result == Result::ReadFailed))
    failure.fault = port_->LastFault();
  failure_ = failure;
  broken_ = true;
  due_.clear();
  inFlight_ = 0;
  return false;
}

bool Programmer::Synchronise(OpenFailure* why, bool confirm) {
  *why = OpenFailure::None;
  if (port_ == nullptr) {
    *why = OpenFailure::LineFailed;
    return false;
  }
  port_->DiscardInput();
  bool heardAnything = false;
  const std::uint8_t sync = kCmdSyncNop;
  bool synced = false;
  const serial::Clock::Duration deadline = clock_.Now() + kSyncBound;
  const auto left = [&] {
    return std::clamp(std::chrono::ceil<std::chrono::milliseconds>(deadline - clock_.Now()),
                      std::chrono::milliseconds(0), kSyncWait);
  };
  for (int attempt = 0; attempt < kSyncAttempts && !synced && left().count() > 0; ++attempt) {
    if (!port_->Write(&sync, 1)) {
      *why = OpenFailure::LineFailed;
      return false;
    }
    // Late answers to earlier tries are NAK, ACK as well: any pair will do.
    bool afterNak = false;
    for (int scanned = 0; scanned < kSyncScanBytes && left().count() > 0; ++scanned) {
      std::uint8_t byte = 0;
      const ReadResult r = ReadAnswer(&byte, 1, left());
      if (r.status == ReadResult::Status::Failed) {
        *why = OpenFailure::LineFailed;
        return false;
      }
      if (StopAsked()) {
        *why = OpenFailure::Stopped;
        return false;
      }
      if (r.status != ReadResult::Status::Ok) break;
      heardAnything = true;
      if (afterNak && byte == kAck) {
        synced = true;
        break;
      }
      afterNak = byte == kNak;
    }
    if (StopAsked()) {
      *why = OpenFailure::Stopped;
      return false;
    }
  }
  if (!synced) {
    *why = heardAnything ? OpenFailure::NotSerprog : OpenFailure::NoAnswer;
    return false;
  }
  // The handshake sends the confirmation with its first queries.
  if (!confirm) return true;
  // What earlier tries still had on the way is thrown away; one more
  // SYNCNOP must then be answered exactly.
  port_->DiscardInput();
  if (!port_->Write(&sync, 1)) {
    *why = OpenFailure::LineFailed;
    return false;
  }
  std::array<std::uint8_t, 2> pair{};
  const ReadResult r = ReadAnswer(pair.data(), pair.size(), kSyncWait);
  if (r.status == ReadResult::Status::Failed) {
    *why = OpenFailure::LineFailed;
    return false;
  }
  if (StopAsked()) {
    *why = OpenFailure::Stopped;
    return false;
  }
  if (r.status != ReadResult::Status::Ok || pair[0] != kNak || pair[1] != kAck) {
    *why = OpenFailure::NotSerprog;
    return false;
  }
  port_->DiscardInput();
  broken_ = false;
  return true;
}

bool Programmer::Queue(std::span<const std::uint8_t> command, int answerBytes, std::uint8_t* answer, bool* nak,
                       std::chrono::milliseconds extraWait, bool* done) {
  if (port_ == nullptr || command.empty()) return Fail(Failure{Result::WriteFailed, 0, 0, 0, 0});
  if (broken_) {
    OpenFailure why = OpenFailure::None;
    if (!Synchronise(&why)) {
      const Result result = why == OpenFailure::LineFailed ? Result::WriteFailed : Result::NoAnswer;
      return Fail(Failure{result, kCmdSyncNop, 2, 0, port_->LastSystemCode()});
    }
  }
  const std::size_t room = info_.streamBuffer;
  while (!due_.empty() && inFlight_ + command.size() > room) {
    if (!CollectOne()) return false;
  }
  ++written_;
  if (!port_->Write(command.data(), command.size()))
    return Fail(Failure{Result::WriteFailed, command[0], 1 + answerBytes, 0, port_->LastSystemCode()});
  if (nak != nullptr) *nak = false;
  if (done != nullptr) *done = false;
  due_.push_back(Due{command[0], command.size(), answerBytes, answer, nak, kAnswerBound + extraWait, done});
  inFlight_ += command.size();
  return true;
}

bool Programmer::CollectOne() {
  if (due_.empty()) return true;
  const Due due = due_.front();
  const int expected = 1 + due.answerBytes;
  std::uint8_t status = 0;
  ReadResult r = ReadAnswer(&status, 1, due.wait);
  if (r.status == ReadResult::Status::Failed)
    return Fail(Failure{Result::ReadFailed, due.command, expected, 0, r.systemCode});
  if (r.status != ReadResult::Status::Ok) return Fail(Failure{Result::NoAnswer, due.command, expected, 0, 0});
  if (status == kNak) {
    if (due.nak == nullptr) return Fail(Failure{Result::Refused, due.command, expected, 1, 0});
    *due.nak = true;
  } else if (status != kAck) {
    return Fail(Failure{Result::NotAnAnswer, due.command, expected, 1, 0});
  } else if (due.answerBytes > 0) {
    std::vector<std::uint8_t> scratch;
    std::uint8_t* into = due.answer;
    if (into == nullptr) {
      scratch.resize(static_cast<std::size_t>(due.answerBytes));
      into = scratch.data();
    }
    r = ReadAnswer(into, static_cast<std::size_t>(due.answerBytes), due.wait);
    if (r.status != ReadResult::Status::Ok) {
      const Result result = r.status == ReadResult::Status::Failed ? Result::ReadFailed : Result::ShortAnswer;
      return Fail(Failure{result, due.command, expected, 1 + static_cast<int>(r.got), r.systemCode});
    }
  }
  due_.pop_front();
  inFlight_ -= due.commandBytes;
  if (due.done != nullptr) *due.done = true;
  return true;
}

bool Programmer::Collect() {
  while (!due_.empty()) {
    if (!CollectOne()) return false;
  }
  if (port_ == nullptr) return true;
  if (const std::size_t surplus = port_->PendingInput(); surplus > 0) {
    port_->DiscardInput();
    return Fail(Failure{Result::Surplus, 0, 0, static_cast<int>(surplus), 0});
  }
  return true;
}

bool Programmer::OldestArrived() {
  if (due_.empty() || port_ == nullptr) return false;
  // ACK and the return bytes, or a NAK alone: a NAK ends the answer early,
  // which the bytes' count cannot tell, so one byte is enough to start on
  // an answer that may be a NAK.
  const std::size_t need = due_.front().nak != nullptr ? 1 : 1 + static_cast<std::size_t>(due_.front().answerBytes);
  return port_->PendingInput() >= need;
}

bool Programmer::Simple(std::span<const std::uint8_t> command, int answerBytes, std::uint8_t* answer, bool* nak) {
  return Queue(command, answerBytes, answer, nak) && Collect();
}

HandshakeResult Programmer::Handshake(std::optional<std::uint32_t> spiHz, const std::function<bool()>& stop) {
  // The stop request ends the waits of the handshake only: once the bus
  // runs, a stream is never cut off in the middle of an answer.
  stop_ = stop;
  stopped_ = false;
  HandshakeResult result = HandshakeSteps(spiHz);
  if (stopped_) result = HandshakeResult{OpenFailure::Stopped, 0, 0};
  stop_ = nullptr;
  stopped_ = false;
  return result;
}

int FrameLimitOf(const ProgrammerInfo& info) {
  const auto limit = [](const std::optional<std::uint32_t>& given) {
    return given ? static_cast<long long>(*given) : static_cast<long long>(MaxFrame);
  };
  long long frame = std::min({limit(info.writeMax), limit(info.readMax), static_cast<long long>(kMaxSerprogFrame)});
  if (info.opBuffer) frame = std::min<long long>(frame, *info.opBuffer);
  return static_cast<int>(std::max<long long>(frame, MaxFrame));
}

HandshakeResult Programmer::HandshakeSteps(std::optional<std::uint32_t> spiHz) {
  HandshakeResult result;
  info_ = ProgrammerInfo{};
  // Until the programmer says otherwise, what flashrom assumes of every
  // one: the queries go together, each a byte.
  info_.streamBuffer = kDefaultSerBuf;
  if (!Synchronise(&result.failure, false)) {
    if (port_ != nullptr) result.systemCode = port_->LastSystemCode();
    return result;
  }
  // The sync's confirmation and every query in one round trip: what the
  // tries before left on the way is thrown away first, then the
  // confirmation must be answered exactly. A query the programmer does not
  // know is answered NAK, as every unknown command is; what it answers is
  // used only where its map offers the query.
  port_->DiscardInput();
  const std::uint8_t confirm[] = {kCmdSyncNop};
  ++written_;
  if (!port_->Write(confirm, 1)) {
    result.failure = OpenFailure::LineFailed;
    result.systemCode = port_->LastSystemCode();
    return result;
  }
  struct Asked {
    std::uint8_t command;
    int bytes;
    std::array<std::uint8_t, kCmdMapBytes> answer{};
    bool nak = false;
  };
  std::deque<Asked> asked;
  bool queued = true;
  for (const auto& [command, bytes] : {std::pair<std::uint8_t, int>{kCmdQueryIface, 2},
                                       {kCmdQueryCmdMap, static_cast<int>(kCmdMapBytes)},
                                       {kCmdQueryName, static_cast<int>(kNameBytes)},
                                       {kCmdQuerySerBuf, 2},
                                       {kCmdQueryBusType, 1},
                                       {kCmdQueryWrnMaxLen, 3},
                                       {kCmdQueryRdnMaxLen, 3},
                                       {kCmdQueryOpBuf, 2}}) {
    Asked& slot = asked.emplace_back(Asked{command, bytes});
    // Q_IFACE and Q_CMDMAP every programmer answers; NAK for them is none.
    const bool optional = command != kCmdQueryIface && command != kCmdQueryCmdMap;
    queued = Queue({&slot.command, 1}, bytes, slot.answer.data(), optional ? &slot.nak : nullptr);
    if (!queued) break;
  }
  std::array<std::uint8_t, 2> pair{};
  const ReadResult confirmed = ReadAnswer(pair.data(), pair.size(), kSyncWait);
  if (StopAsked()) return HandshakeResult{OpenFailure::Stopped, 0, 0};
  if (confirmed.status == ReadResult::Status::Failed || (!queued && failure_.result == Result::WriteFailed)) {
    result.failure = OpenFailure::LineFailed;
    result.systemCode = confirmed.status == ReadResult::Status::Failed ? confirmed.systemCode : failure_.systemCode;
    return result;
  }
  if (confirmed.status != ReadResult::Status::Ok || pair[0] != kNak || pair[1] != kAck) {
    result.failure = OpenFailure::NotSerprog;
    return result;
  }
  broken_ = false;
  if (!queued || !CollectOne()) return StepFailed(result, OpenFailure::NotSerprog);
  result.version = Le16(asked[0].answer.data());
  if (result.version != kProtocolVersion) {
    result.failure = OpenFailure::Version;
    return result;
  }
  if (!Collect()) return StepFailed(result, OpenFailure::NotSerprog);
  info_.commands = CommandMap(std::span<const std::uint8_t, kCmdMapBytes>(asked[1].answer.data(), kCmdMapBytes));
  if (!Offers(kCmdSpiOp)) {
    result.failure = OpenFailure::NoSpi;
    return result;
  }
  std::uint16_t serbuf = kDefaultSerBuf;
  for (const Asked& a : asked) {
    if (a.nak || !Offers(a.command)) continue;
    switch (a.command) {
      case kCmdQueryName:
        info_.name = ProgrammerName(std::span<const std::uint8_t, kNameBytes>(a.answer.data(), kNameBytes));
        break;
      case kCmdQuerySerBuf:
        serbuf = StreamBuffer(Le16(a.answer.data()));
        break;
      case kCmdQueryBusType:
        if ((a.answer[0] & kBusSpi) == 0) {
          result.failure = OpenFailure::NoSpi;
          return result;
        }
        break;
      case kCmdQueryWrnMaxLen:
        info_.writeMax = MaxLength(Le24(a.answer.data()));
        break;
      case kCmdQueryRdnMaxLen:
        info_.readMax = MaxLength(Le24(a.answer.data()));
        break;
      case kCmdQueryOpBuf:
        info_.opBuffer = Le16(a.answer.data());
        break;
      default:
        break;
    }
  }
  return Settle(spiHz, serbuf, result);
}

HandshakeResult Programmer::StepFailed(HandshakeResult result, OpenFailure otherwise) const {
  const Result r = failure_.result;
  if (r == Result::WriteFailed || r == Result::ReadFailed) {
    result.failure = OpenFailure::LineFailed;
    result.systemCode = failure_.systemCode;
  } else if (r == Result::NoAnswer) {
    // It answered the sync, so it is there: it is slow, or it hung.
    result.failure = OpenFailure::Slow;
    result.command = failure_.command;
  } else {
    result.failure = otherwise;
  }
  return result;
}

HandshakeResult Programmer::Settle(std::optional<std::uint32_t> spiHz, std::uint16_t serbuf, HandshakeResult result) {
  if (spiHz && (!Offers(kCmdSetSpiFreq) || *spiHz == 0)) {
    result.failure = OpenFailure::SpiFreqRefused;
    return result;
  }
  bool queued = true;
  const auto set = [&](std::span<const std::uint8_t> command, int bytes, std::uint8_t* answer) {
    if (queued) queued = Queue(command, bytes, answer);
  };
  const std::array<std::uint8_t, 2> choose{kCmdSetBusType, kBusSpi};
  if (Offers(kCmdSetBusType)) set(choose, 0, nullptr);
  std::array<std::uint8_t, 4> clock{};
  const std::array<std::uint8_t, 5> frequency = EncodeSpiFreq(spiHz.value_or(1));
  if (spiHz) set(frequency, 4, clock.data());
  const std::array<std::uint8_t, 2> on{kCmdSetPinState, 1};
  const bool pinsOn = Offers(kCmdSetPinState);
  if (pinsOn) set(on, 0, nullptr);
  if (!queued) return StepFailed(result, OpenFailure::NotSerprog);
  // Only a clock asked for is waited for here: its answer is the clock
  // set. Otherwise the settings' ACKs are read with the first transaction
  // that waits, in the same round trip, and a refusal fails that one.
  if (spiHz && !Collect()) {
    // The pins go off again: the programmer is not left driving the clip
    // after an open that did not happen.
    if (pinsOn && port_ != nullptr) {
      port_->DiscardInput();
      const std::array<std::uint8_t, 2> off{kCmdSetPinState, 0};
      port_->Write(off.data(), off.size());
      std::uint8_t ack = 0;
      ReadAnswer(&ack, 1, kAnswerBound);
    }
    const std::uint8_t command = failure_.command;
    if (failure_.result == Result::Refused && command == kCmdSetBusType) return StepFailed(result, OpenFailure::NoSpi);
    if (command == kCmdSetSpiFreq) return StepFailed(result, OpenFailure::SpiFreqRefused);
    return StepFailed(result, OpenFailure::NotSerprog);
  }
  if (spiHz) info_.spiHz = Le32(clock.data());
  info_.streamBuffer = serbuf;
  info_.version = result.version;
  open_ = true;
  return result;
}

void Programmer::Close() {
  if (!open_) return;
  open_ = false;
  // A stream that broke is not synchronised again only to say goodbye: the
  // pins stay on, which the next open or a power cycle undoes. Only one
  // broken by a refusal is: the programmer answers, and a setting it
  // refused after the open (its ACK read with the first transaction) must
  // not leave it driving the clip.
  if (broken_ && failure_.result == Result::Refused) {
    OpenFailure why = OpenFailure::None;
    Synchronise(&why);
  }
  if (!broken_) Collect();
  // The pins' ACK is waited for: a port that closes throws away what it
  // has not sent yet.
  if (!broken_ && Offers(kCmdSetPinState)) {
    const std::array<std::uint8_t, 2> off{kCmdSetPinState, 0};
    Simple(off, 0, nullptr);
  }
}

}  // namespace serprog
