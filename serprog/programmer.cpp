#include "serprog/programmer.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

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

bool Programmer::Synchronise(OpenFailure* why) {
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

HandshakeResult Programmer::HandshakeSteps(std::optional<std::uint32_t> spiHz) {
  HandshakeResult result;
  info_ = ProgrammerInfo{};
  // Until the programmer says otherwise, one command at a time.
  info_.streamBuffer = 1;
  if (!Synchronise(&result.failure)) {
    if (port_ != nullptr) result.systemCode = port_->LastSystemCode();
    return result;
  }
  // Any failure of a step: the line's own, or an answer no serprog
  // programmer gives.
  const auto stepFailed = [this, &result](OpenFailure otherwise) {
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
  };

  std::array<std::uint8_t, 2> version{};
  const std::uint8_t queryIface = kCmdQueryIface;
  if (!Simple({&queryIface, 1}, 2, version.data())) return stepFailed(OpenFailure::NotSerprog);
  result.version = Le16(version.data());
  if (result.version != kProtocolVersion) {
    result.failure = OpenFailure::Version;
    return result;
  }

  std::array<std::uint8_t, kCmdMapBytes> map{};
  const std::uint8_t queryMap = kCmdQueryCmdMap;
  if (!Simple({&queryMap, 1}, static_cast<int>(map.size()), map.data())) return stepFailed(OpenFailure::NotSerprog);
  info_.commands = CommandMap(map);
  if (!Offers(kCmdSpiOp)) {
    result.failure = OpenFailure::NoSpi;
    return result;
  }

  if (Offers(kCmdQueryName)) {
    std::array<std::uint8_t, kNameBytes> name{};
    const std::uint8_t query = kCmdQueryName;
    bool nak = false;
    if (!Simple({&query, 1}, static_cast<int>(name.size()), name.data(), &nak))
      return stepFailed(OpenFailure::NotSerprog);
    if (!nak) info_.name = ProgrammerName(name);
  }

  std::uint16_t serbuf = kDefaultSerBuf;
  if (Offers(kCmdQuerySerBuf)) {
    std::array<std::uint8_t, 2> size{};
    const std::uint8_t query = kCmdQuerySerBuf;
    bool nak = false;
    if (!Simple({&query, 1}, 2, size.data(), &nak)) return stepFailed(OpenFailure::NotSerprog);
    if (!nak) serbuf = StreamBuffer(Le16(size.data()));
  }

  if (Offers(kCmdQueryBusType)) {
    std::uint8_t buses = 0;
    const std::uint8_t query = kCmdQueryBusType;
    bool nak = false;
    if (!Simple({&query, 1}, 1, &buses, &nak)) return stepFailed(OpenFailure::NotSerprog);
    if (!nak && (buses & kBusSpi) == 0) {
      result.failure = OpenFailure::NoSpi;
      return result;
    }
  }
  if (Offers(kCmdSetBusType)) {
    const std::array<std::uint8_t, 2> choose{kCmdSetBusType, kBusSpi};
    if (!Simple(choose, 0, nullptr)) return stepFailed(OpenFailure::NoSpi);
  }

  if (spiHz) {
    if (!Offers(kCmdSetSpiFreq) || *spiHz == 0) {
      result.failure = OpenFailure::SpiFreqRefused;
      return result;
    }
    std::array<std::uint8_t, 4> set{};
    if (!Simple(EncodeSpiFreq(*spiHz), 4, set.data())) return stepFailed(OpenFailure::SpiFreqRefused);
    info_.spiHz = Le32(set.data());
  }

  if (Offers(kCmdSetPinState)) {
    const std::array<std::uint8_t, 2> on{kCmdSetPinState, 1};
    if (!Simple(on, 0, nullptr)) return stepFailed(OpenFailure::NotSerprog);
  }
  info_.streamBuffer = serbuf;
  info_.version = result.version;
  open_ = true;
  return result;
}

void Programmer::Close() {
  if (!open_) return;
  open_ = false;
  // A stream that broke is not synchronised again only to say goodbye: the
  // pins stay on, which the next open or a power cycle undoes.
  if (!broken_) Collect();
  if (!broken_ && Offers(kCmdSetPinState)) {
    const std::array<std::uint8_t, 2> off{kCmdSetPinState, 0};
    Simple(off, 0, nullptr);
  }
}

}  // namespace serprog
