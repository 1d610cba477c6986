#include "device/link.h"

#include <algorithm>
#include <cstdio>

#include "ports/ports.h"

std::unique_ptr<serial::Port> PortHandle;

namespace {

PortOpener& Opener() {
  static PortOpener opener;
  return opener;
}

// What the first byte of every reply reads: the chip does not drive MISO
// while it takes in an instruction, and the bridge pulls it up.
constexpr std::uint8_t kUndrivenReply = 0xFF;

serial::Clock* linkClock = nullptr;
LinkFailure lastFailure;
std::function<bool()> stopRequest;
int stopDeferrals = 0;

}  // namespace

void SetPortOpener(PortOpener opener) { Opener() = std::move(opener); }

void SetLinkClock(serial::Clock& clock) { linkClock = &clock; }

void SetStopRequest(std::function<bool()> request) { stopRequest = std::move(request); }

StopDeferral::StopDeferral() { ++stopDeferrals; }
StopDeferral::~StopDeferral() { --stopDeferrals; }

serial::Clock& LinkClock() { return linkClock != nullptr ? *linkClock : serial::SystemClock(); }

LinkFailure LastLinkFailure() { return lastFailure; }

void NoteLinkFailure(const LinkFailure& failure) { lastFailure = failure; }

bool OpenPort(int index, serial::OpenError* why) {
  if (why != nullptr) *why = serial::OpenError{};
  if (index < 0) return false;
  if (PortHandle != nullptr) return false;
  // The number is index + 1 in a wider type, so that INT_MAX names a port
  // that does not exist instead of overflowing.
  char path[32];
  std::snprintf(path, sizeof path, "\\\\.\\COM%lld", static_cast<long long>(index) + 1);
  return OpenPortByName(path, why);
}

bool OpenPortByName(const std::string& path, serial::OpenError* why) {
  if (why != nullptr) *why = serial::OpenError{};
  if (PortHandle != nullptr) return false;
  const PortOpener& opener = Opener();
  PortHandle = opener ? opener(path, why) : ports::OpenSerialPort(path, why);
  if (PortHandle == nullptr) return false;
  lastFailure = LinkFailure{};
  return true;
}

void ClosePort() {
  if (PortHandle == nullptr) return;
  PortHandle.reset();
}

void SetChipSelect(bool on) {
  if (PortHandle == nullptr) return;
  PortHandle->SetDtr(on);
}

LinkResult RunTransaction(std::uint8_t* frame, int length) {
  if (PortHandle == nullptr) {
    lastFailure = LinkFailure{LinkResult::NotOpen, length, 0, 0};
    return LinkResult::NotOpen;
  }
  if (length < 1 || length > MaxFrame) {
    lastFailure = LinkFailure{LinkResult::WriteFailed, length, 0, 0};
    return LinkResult::WriteFailed;
  }
  if (stopDeferrals == 0 && stopRequest && stopRequest()) {
    lastFailure = LinkFailure{LinkResult::Stopped, length, 0, 0};
    return LinkResult::Stopped;
  }
  const auto n = static_cast<std::size_t>(length);
  // Whatever arrived since the last reply (noise, a late tail) belongs to no
  // frame. A port that cannot discard has lost its device, which the write
  // or the read below reports in its own words.
  PortHandle->DiscardInput();
  SetChipSelect(true);
  if (!PortHandle->Write(frame, n)) {
    const int code = PortHandle->LastSystemCode();
    // The simulated chip refuses a frame when it could not save the write
    // cycle that has just ended: that is the file's failure, not the line's.
    std::string file = PortHandle->LastFailedFile();
    SetChipSelect(false);
    const LinkResult result = file.empty() ? LinkResult::WriteFailed : LinkResult::ChipFileNotSaved;
    lastFailure = LinkFailure{result, length, 0, code};
    lastFailure.file = std::move(file);
    return result;
  }
  const serial::ReadResult reply = PortHandle->Read(frame, n, kReplyBound);
  // Chip select drops only now: the bridge shifts the last byte back while
  // the chip is still selected, and a write cycle starts at this edge.
  SetChipSelect(false);
  if (reply.status == serial::ReadResult::Status::Ok && reply.got == n) {
    // Looked at without waiting: a byte already there is one the bridge
    // should not have sent, and it tells that the reply may be shifted too.
    const std::size_t surplus = PortHandle->PendingInput();
    if (surplus == 0) return LinkResult::Ok;
    lastFailure = LinkFailure{LinkResult::SurplusReply, length, static_cast<int>(n + std::min<std::size_t>(surplus, 4096)), 0};
    lastFailure.notEcho = frame[0] != kUndrivenReply;
    if (lastFailure.notEcho) {
      // What waits is read without waiting, for the message it may be.
      std::vector<std::uint8_t>& kept = lastFailure.reply;
      kept.assign(frame, frame + std::min(n, kKeptReply));
      const std::size_t more = std::min(surplus, kKeptReply - kept.size());
      kept.resize(kept.size() + more);
      const serial::ReadResult rest =
          PortHandle->Read(kept.data() + kept.size() - more, more, std::chrono::milliseconds(0));
      kept.resize(kept.size() - more + rest.got);
    }
    return LinkResult::SurplusReply;
  }

  LinkResult result = LinkResult::ShortReply;
  if (reply.status == serial::ReadResult::Status::Failed)
    result = LinkResult::ReadFailed;
  else if (reply.got == 0)
    result = LinkResult::NoReply;
  lastFailure = LinkFailure{result, length, static_cast<int>(reply.got), reply.systemCode};
  lastFailure.notEcho = reply.got > 0 && frame[0] != kUndrivenReply;
  if (lastFailure.notEcho) lastFailure.reply.assign(frame, frame + std::min(reply.got, kKeptReply));
  return result;
}
